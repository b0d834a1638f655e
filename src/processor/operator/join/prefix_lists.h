#pragma once
// PrefixLists: the lists of the first edges of relationship tables, for a
// run of hops cut by LIMIT. Such a run may first walk only a table's first
// edges, when its lists are not laid out yet: a hop over some of a table's
// edges finds some of the same matches, so every row the run gives is a
// row of the whole answer, and a LIMIT without ORDER BY may keep any of
// them. The lists of each (table, direction, edge count) are laid out once
// per statement, from those edges' ends alone (RelTable::stored_ends_before),
// and shared by the runs that ask for them.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "planner/logical_joins.h"
#include "storage/table/adjacency.h"
#include "storage/table/rel_table.h"

namespace ruvo::processor {

class PrefixLists {
 public:
  // The lists of the first `edges` edges, for the hops `hops` alone (the
  // plans a hop's row runs on its own, such as an EXISTS subquery's, walk
  // every edge).
  PrefixLists(uint64_t edges, std::set<const planner::LogicalExtend*> hops)
      : edges_(edges), hops_(std::move(hops)) {}

  // Whether the hop walks the first edges alone.
  bool walks_first(const planner::LogicalExtend& hop) const { return hops_.contains(&hop); }
  // The lists of one direction over the table's first edges; none when
  // its lists are laid out already, its ends are in memory, or it holds no
  // more edges than that (the whole lists serve then).
  const storage::Adjacency* lists(const storage::RelTable& table, bool forward);

 private:
  uint64_t edges_;
  std::set<const planner::LogicalExtend*> hops_;
  std::mutex mutex_;
  std::map<std::tuple<uint64_t, bool>, std::unique_ptr<const storage::Adjacency>> lists_;
};

}  // namespace ruvo::processor
