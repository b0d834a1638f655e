#pragma once

// The path search behind the variable-length traversal: from one source node
// it finds the nodes reachable over the relationships of a list of
// relationship tables, each with the path that reaches it, read in place
// from the tables' adjacency maps (nothing is copied per search).
//
// A node is its node table and its offset there. Inside the search it is a
// key: offset * K + k, where K is the number of node tables the relationship
// tables join and k the node table's place among them (with one node table,
// or a source whose table cannot be told, the key is the offset and tables
// are not told apart). A relationship is its table's position in the list
// and its edge number in that table. The neighbours of a node are, by
// direction, its forward pairs (the tables in list order whose source table
// is the node's, each table's pairs in its own order), its backward pairs
// (the tables whose destination table is the node's), or the forward pairs
// followed by the backward ones.
//
// Every path found is an entry of an arena: its end node, the entry it
// extends, the relationship it adds, its hop count and cost. Entries never
// change once made and an entry's parent is an earlier entry, so the path of
// an entry is always its own and every walk along parents ends. Each node
// holds one current entry, which gives its row:
//   - Walk and Acyclic: breadth-first; a node is entered once, at its least
//     hop count.
//   - Trail: breadth-first over trails (no relationship twice on a path); a
//     node entered again over another trail takes the latest one.
//   - Weighted (a weight per relationship): least cost first, ties on the
//     smaller node offset; a node takes a path only when it is strictly
//     cheaper than the one it holds, compared on exact costs (a path whose
//     cost is not a number is dropped). A path of at
//     least as many hops as there are nodes seen holds a cycle; it is not
//     extended, so negative cycles cannot make the search run on.
// A Walk or Acyclic search for one target node searches from both ends at
// once (each step widening the side whose frontier has fewer relationships
// to follow) until the two meet, which gives the least hop count; the path
// reported is then the one the breadth-first search would have entered
// the target by: among the least paths, the first in the order the
// neighbours are listed at each hop.
// A path of `upper` hops is never extended; a node's row is reported when
// its hop count lies within [lower, upper].
//
// The tables are read through the pointers given; the caller holds their
// read guards for as long as the search runs.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "storage/table/rel_table.h"

namespace ruvo::processor {

inline constexpr uint64_t kNoEntry = UINT64_MAX;

// The ids ascending, each once.
std::vector<uint64_t> sorted_distinct(std::vector<uint64_t> ids);

struct PathSearchSettings {
  uint64_t lower = 0;
  uint64_t upper = 0;
  planner::ExtendDirection direction = planner::ExtendDirection::Fwd;
  planner::PathSemantic semantic = planner::PathSemantic::Walk;
  // Only the way back to the source is sought: the search's one row is the
  // source's path of no hops when the lower bound is 0, else its least
  // return to itself (breadth-first, whatever the semantic or weights).
  bool to_source = false;
  // Present for the weighted search: per table, the property column that
  // holds its weights (none: every weight of that table is 1.0).
  std::optional<std::vector<std::optional<size_t>>> weight_columns{};
  // Edges the statement does not see; null: it sees every edge.
  const UnseenRows* unseen = nullptr;
  // The node table of the sources; when absent, node tables are not told
  // apart.
  std::optional<uint64_t> source_table{};
  // When present, the node table of the only nodes whose rows are reported.
  std::optional<uint64_t> end_table{};
  // When present, the only nodes whose rows are reported (offsets in the
  // one node table every path ends in, ascending): the
  // breadth-first search without the trail rule stops once it entered them
  // all, since a node it entered keeps its entry.
  std::optional<std::vector<uint64_t>> targets{};
};

// One path: its end node and how it got there.
struct PathEntry {
  uint64_t node = 0;
  uint64_t parent = kNoEntry;
  uint64_t edge = 0;
  uint32_t table = 0;
  uint64_t hops = 0;
  double cost = 0;
};

// Per-node slots, reset in O(1) between searches: a dense stamped array for
// offsets below the bound (grown as far as the offsets met), a hash map for
// any other. The dense arrays of a finished traversal are kept for the next
// one on the same thread (up to a size), so that a statement searching from
// one source does not clear an array as long as the node table.
class NodeSlots {
 public:
  explicit NodeSlots(uint64_t dense_bound);
  ~NodeSlots();
  NodeSlots(const NodeSlots&) = delete;
  NodeSlots& operator=(const NodeSlots&) = delete;
  void clear();
  // The slot's entry, or kNoEntry.
  uint64_t get(uint64_t node) const;
  void set(uint64_t node, uint64_t entry);

  // A slot is set in this search when its stamp is the current one; the
  // entries of other slots are never read.
  struct Dense {
    std::vector<uint32_t> stamps;
    std::vector<uint64_t> entries;
    uint32_t stamp = 0;
  };

 private:
  Dense dense_;
  std::unordered_map<uint64_t, uint64_t> others_;
  uint64_t dense_bound_;
};

class PathSearch {
 public:
  // `node_bound`: node offsets are expected below it (others still work,
  // through the slower slots).
  PathSearch(std::span<const storage::RelTable* const> tables, PathSearchSettings settings,
             uint64_t node_bound);

  // Searches from the node at offset `source` of the sources' table,
  // replacing the previous search's results.
  void run(uint64_t source);

  // The sources' node table when node tables are told apart.
  std::optional<uint64_t> source_table() const { return kinds_.source_table; }
  // The offset of a node key (PathEntry::node).
  uint64_t offset_of(uint64_t node) const { return kinds_.count == 1 ? node : node / kinds_.count; }
  // The node table of a node key; none when node tables are not told apart.
  std::optional<uint64_t> table_of(uint64_t node) const {
    if (kinds_.count == 1) return std::nullopt;
    return kinds_.ids[kind_of(node)];
  }

  // How node tables are told apart: K, the sources' table and its place,
  // and per relationship table the places of its source and destination
  // tables (none when K is 1).
  struct NodeKinds {
    uint64_t count = 1;
    // The node tables by place (empty when K is 1).
    std::vector<uint64_t> ids{};
    std::optional<uint64_t> source_table{};
    uint32_t source = 0;
    std::vector<std::array<uint32_t, 2>> tables{};
  };

  // The entries of the rows of the last search: each reached node's current
  // entry within the hop bounds, nodes in the order they were first reached.
  const std::vector<uint64_t>& rows() const { return rows_; }
  const PathEntry& entry(uint64_t index) const { return entries_[index]; }
  // Appends the edge numbers of an entry's path, from the source's side to
  // the end node's side, and to `steps` (when given) the table position of
  // each of those relationships.
  void append_path_edges(uint64_t index, std::vector<int64_t>& out,
                         std::vector<uint32_t>* steps = nullptr) const;
  // Appends the node offsets of an entry's path, from the source to the end
  // node, and to `steps` the table position of the relationship by which each
  // node after the source was entered.
  void append_path_nodes(uint64_t index, std::vector<int64_t>& nodes,
                         std::vector<uint32_t>& steps) const;

  // The weight of a relationship: its weight column's Int64, Int32, Double
  // or Float value; 1.0 for NaN, any other value, a missing cell or no
  // column.
  double weight(uint32_t table, uint64_t edge) const;

 private:
  // Calls f(forward) for the sides of the adjacency the direction reads:
  // true for the forward pairs, false for the backward ones (swapped when
  // `reversed`).
  template <typename F>
  void for_each_side(bool reversed, F&& f) const;
  // With `reversed`, the nodes that have `node` as a neighbour instead.
  template <typename F>
  void for_each_neighbour(uint64_t node, F&& f, bool reversed = false) const;
  // The number of pairs for_each_neighbour lists, hidden ones included.
  uint64_t degree(uint64_t node, bool reversed) const;
  uint64_t add_entry(const PathEntry& e);
  bool on_path(uint64_t index, uint32_t table, uint64_t edge) const;
  bool is_target(uint64_t node) const;
  void breadth_first();
  void least_cost();
  bool searches_both_ends() const;
  // A node's marks while both ends are searched (0: none).
  uint64_t marks(uint64_t node) const;
  void both_ends(uint64_t target);
  void first_least_path(uint64_t hops, uint64_t forward_radius);

  // The key of a node of the table at place `kind`.
  uint64_t key_of(uint64_t offset, uint32_t kind) const { return offset * kinds_.count + kind; }
  uint32_t kind_of(uint64_t node) const {
    return kinds_.count == 1 ? 0 : static_cast<uint32_t>(node % kinds_.count);
  }

  std::span<const storage::RelTable* const> tables_;
  PathSearchSettings settings_;
  NodeKinds kinds_;
  // The place of `end_table` among the node tables, when they are told
  // apart (UINT32_MAX: no table of the walk).
  std::optional<uint32_t> end_kind_;
  // Per table, the edges other running transactions deleted, which the
  // search still walks: by source, then by destination.
  std::vector<std::array<storage::AdjacencyMap, 2>> deleted_;
  // Per table (none when no table has one): the before-images of the edges
  // other running transactions changed or deleted, whose weights are read
  // from them.
  std::vector<UnseenRows::RowImages> images_;
  std::vector<PathEntry> entries_;
  NodeSlots current_;
  std::vector<uint64_t> reached_;  // nodes, in first-reached order
  std::vector<uint64_t> rows_;
  // The search from both ends: each side's frontier, and per hop of the
  // path being laid, the neighbours still to try.
  struct Step {
    uint64_t node;
    uint64_t edge;
    uint32_t table;
  };
  std::array<std::vector<uint64_t>, 2> frontiers_;
  std::vector<uint64_t> next_frontier_;
  std::vector<std::vector<Step>> choices_;
};

}  // namespace ruvo::processor
