// The edge list of the stored relationships: slot numbers across deleted
// edges, the node count bound, and the graph built from the result.

#include "algo/graph_edges.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace ruvo {
namespace {

using storage::RelTable;
using storage::StorageManager;

// The value a deleted slot carries as an endpoint; one case below inserts it on purpose.
constexpr uint64_t kMarker = RelTable::kDeleted;

// A stored slot: its endpoints, or nullopt for a deleted edge.
using Slot = std::optional<NodePair>;

// Rows are inserted first and then the listed ones deleted, so deleted_rows holds row numbers
// below rows.
struct NodeTableShape {
  uint64_t rows;
  std::vector<uint64_t> deleted_rows;
};

// An expected edge; `table` is the position of its relationship table in the
// case's list.
struct Expected {
  // The table is given by position because its real id is known only once the table has been
  // created.
  uint64_t src;
  uint64_t dst;
  uint64_t edge_id;
  size_t table;
};

struct Case {
  const char* name;
  std::vector<NodeTableShape> node_tables;
  std::vector<std::vector<Slot>> rel_tables;
  std::vector<Expected> edges;
  uint64_t node_count;
};

// A failed ASSERT leaves just this helper, not the calling test; the test would go on and fail on
// its later comparisons.
void add_node_table(StorageManager& sm, const std::string& name, const NodeTableShape& shape) {
  sm.create_node_table(name, {{"id", true}});
  auto table = sm.node_table_by_name_mut(name);
  ASSERT_TRUE(table);
  for (uint64_t r = 0; r < shape.rows; ++r) {
    ASSERT_TRUE((*table)->insert({Value::make_int64(static_cast<int64_t>(r))}, false, 0).ok());
  }
  for (uint64_t r : shape.deleted_rows) ASSERT_TRUE((*table)->delete_row(r, false, 0).ok());
}

// Returns the new table's id, which the caller needs for its expected edges. EXPECT is used
// because ASSERT cannot stand in a function that returns a value.
uint64_t add_rel_table(StorageManager& sm, const std::string& name,
                       const std::vector<Slot>& slots) {
  const uint64_t id = sm.create_rel_table(name, 0, 0, {});
  auto table = sm.rel_table_by_name_mut(name);
  EXPECT_TRUE(table);
  for (uint64_t e = 0; e < slots.size(); ++e) {
    // A deleted slot still needs an edge to delete, so 0-0 stands in for it. Deleting by e relies
    // on the e-th insert having taken slot e.
    const NodePair pair = slots[e].value_or(NodePair{0, 0});
    EXPECT_TRUE((*table)->insert_edge(pair.first, pair.second, {}).ok());
    if (!slots[e]) {
      EXPECT_TRUE((*table)->delete_edge(e).ok());
    }
  }
  return id;
}

// Tables come in the map's order: compare by (table, slot).
std::vector<CsrEdge> by_table_and_slot(std::vector<CsrEdge> edges) {
  // Applied to both the collected and the expected list, so the comparison does not depend on the
  // order in which tables are visited.
  std::ranges::stable_sort(edges, {},
                           [](const CsrEdge& e) { return std::tuple(e.table_id, e.edge_id); });
  return edges;
}

TEST(GraphEdgesTest, CollectsLiveEdgesOfEveryTable) {
  // The expected count is the larger of the biggest node table and the highest live endpoint plus
  // one: tables of 2 and 5 rows give 5, while edge 7-0 beside a table of 2 rows gives 8. In the
  // marker case slots 0 and 1 are dropped, and edge 2-3 keeps slot number 2 and gives 4.
  const Case cases[] = {
      {"empty database", {}, {}, {}, 0},
      {"deleted slot keeps its number",
       {},
       {{NodePair{0, 1}, std::nullopt, NodePair{1, 2}}},
       {{0, 1, 0, 0}, {1, 2, 2, 0}},
       3},
      {"only deleted slots", {{4, {}}}, {{std::nullopt, std::nullopt}}, {}, 4},
      {"node rows bound the count", {{10, {}}}, {{NodePair{3, 1}}}, {{3, 1, 0, 0}}, 10},
      {"deleted node rows keep their slots",
       {{10, {8, 9}}},
       {{NodePair{0, 1}}},
       {{0, 1, 0, 0}},
       10},
      {"largest node table, not the sum", {{2, {}}, {5, {}}}, {}, {}, 5},
      {"endpoint past every node table", {{2, {}}}, {{NodePair{7, 0}}}, {{7, 0, 0, 0}}, 8},
      {"deleted edge raises no count",
       {},
       {{NodePair{0, 1}, std::nullopt}, {NodePair{2, 2}}},
       {{0, 1, 0, 0}, {2, 2, 0, 1}},
       3},
      {"self-loops and duplicates stay",
       {},
       {{NodePair{1, 1}, NodePair{0, 1}, NodePair{0, 1}}},
       {{1, 1, 0, 0}, {0, 1, 1, 0}, {0, 1, 2, 0}},
       2},
      {"each table numbers its own slots",
       {{3, {}}},
       {{std::nullopt, NodePair{0, 2}}, {NodePair{2, 0}, std::nullopt, NodePair{1, 0}}},
       {{0, 2, 1, 0}, {2, 0, 0, 1}, {1, 0, 2, 1}},
       3},
      {"marker endpoint is no edge",
       {},
       {{NodePair{0, kMarker}, NodePair{kMarker, 1}, NodePair{2, 3}}},
       {{2, 3, 2, 0}},
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StorageManager sm;
    for (size_t t = 0; t < c.node_tables.size(); ++t) {
      add_node_table(sm, "N" + std::to_string(t), c.node_tables[t]);
    }
    // Maps a table's position in the case to its id, filled in creation order.
    std::vector<uint64_t> rel_ids;
    for (size_t t = 0; t < c.rel_tables.size(); ++t) {
      rel_ids.push_back(add_rel_table(sm, "R" + std::to_string(t), c.rel_tables[t]));
    }
    std::vector<CsrEdge> expected;
    for (const Expected& e : c.edges)
      expected.push_back({e.src, e.dst, e.edge_id, rel_ids[e.table]});

    const GraphEdges graph = collect_graph_edges(&sm);
    EXPECT_EQ(by_table_and_slot(graph.edges), by_table_and_slot(expected));
    EXPECT_EQ(graph.node_count, c.node_count);
    // Within a table, edges follow the slots.
    for (size_t i = 1; i < graph.edges.size(); ++i) {
      // Read from the unsorted result, since sorting would hide a wrong slot order. Neighbours
      // from different tables are skipped because slot numbers start again in each table.
      if (graph.edges[i].table_id == graph.edges[i - 1].table_id) {
        EXPECT_LT(graph.edges[i - 1].edge_id, graph.edges[i].edge_id);
      }
    }
    // The count bounds every endpoint, so the graph builds from the result.
    const auto built = build_csr(graph.edges, graph.node_count);
    // Fatal, because the next line reads the built graph.
    ASSERT_TRUE(built.ok()) << built.error().to_string();
    EXPECT_EQ(built->slots().size(), 2 * graph.edges.size());
  }
}

// A null storage pointer is accepted input and yields the empty result.
TEST(GraphEdgesTest, NoStorageGivesNothing) {
  const GraphEdges graph = collect_graph_edges(nullptr);
  EXPECT_TRUE(graph.edges.empty());
  EXPECT_EQ(graph.node_count, 0u);
}

}  // namespace
}  // namespace ruvo
