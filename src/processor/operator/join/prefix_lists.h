#pragma once
// PrefixLists: a run of hops cut by LIMIT over the first edges of their
// tables alone. Such a run may first walk only a table's first edges, when
// its lists are not laid out yet: a hop over some of a table's edges finds
// some of the same matches, so every row the run gives is a row of the
// whole answer, and a LIMIT without ORDER BY may keep any of them. The
// lists of a table's first edges are laid out from those edges' ends alone
// and kept by the table (RelTable::stored_lists_before).

#include <cstdint>
#include <set>
#include <utility>

#include "planner/logical_joins.h"
#include "storage/table/adjacency.h"
#include "storage/table/rel_table.h"

namespace ruvo::processor {

class PrefixLists {
 public:
  // The first `edges` edges, for the hops `hops` alone (the plans a hop's
  // row runs on its own, such as an EXISTS subquery's, walk every edge).
  PrefixLists(uint64_t edges, std::set<const planner::LogicalExtend*> hops)
      : edges_(edges), hops_(std::move(hops)) {}

  // Whether the hop walks the first edges alone.
  bool walks_first(const planner::LogicalExtend& hop) const { return hops_.contains(&hop); }
  // The lists of one direction over the table's first edges; none when
  // its lists are laid out already, its ends are in memory, or it holds no
  // more edges than that (the whole lists serve then).
  const storage::Adjacency* lists(const storage::RelTable& table, bool forward) const {
    return table.laid_out(forward) ? nullptr : table.stored_lists_before(forward, edges_);
  }

 private:
  uint64_t edges_;
  std::set<const planner::LogicalExtend*> hops_;
};

}  // namespace ruvo::processor
