/*
 * Checks the adjacency layout, the ids carried by entries, the refusal of bad endpoints and the
 * bounds check on neighbour access. Most cases go through build_csr_from_pairs, by way of a helper
 * that expects success, and compare offsets and entries with values worked out by hand.
 */
#include "algo/csr_graph.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ruvo {
namespace {

using Pairs = std::vector<NodePair>;

CsrGraph built(const Pairs& pairs, uint64_t n) {
  auto graph = build_csr_from_pairs(pairs, n);
  EXPECT_TRUE(graph.ok());
  return std::move(graph).value();
}

// (neighbour, edge id) of each entry of v.
std::vector<std::pair<uint64_t, uint64_t>> entries(const CsrGraph& graph, uint64_t v) {
  std::vector<std::pair<uint64_t, uint64_t>> out;
  for (const CsrSlot& s : graph.neighbors(v)) out.emplace_back(s.neighbor, s.edge_id);
  return out;
}

// In the mixed case nodes 0, 1 and 2 have degrees 3, 2 and 1, which sum to offsets 0, 3, 5, 6.
// Node 1 lists edge 1 before edge 2 because entries keep input order.
TEST(CsrGraphTest, LaysOutEntriesByNodeInEdgeOrder) {
  struct Case {
    const char* name;
    Pairs pairs;
    uint64_t n;
    std::vector<uint64_t> offsets;
    std::vector<std::vector<std::pair<uint64_t, uint64_t>>> entries;
  };
  const Case cases[] = {
      {"mixed",
       {{0, 2}, {1, 0}, {0, 1}},
       3,
       {0, 3, 5, 6},
       {{{2, 0}, {1, 1}, {1, 2}}, {{0, 1}, {0, 2}}, {{0, 0}}}},
      {"no edges", {}, 3, {0, 0, 0, 0}, {{}, {}, {}}},
      {"no nodes", {}, 0, {0}, {}},
      {"self-loop", {{2, 2}}, 3, {0, 0, 0, 2}, {{}, {}, {{2, 0}, {2, 0}}}},
      {"duplicates stay", {{0, 1}, {0, 1}}, 2, {0, 2, 4}, {{{1, 0}, {1, 1}}, {{0, 0}, {0, 1}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CsrGraph graph = built(c.pairs, c.n);
    EXPECT_EQ(graph.num_nodes(), c.n);
    EXPECT_EQ(graph.offsets(), c.offsets);
    EXPECT_EQ(graph.slots().size(), 2 * c.pairs.size());
    for (uint64_t v = 0; v < c.n; ++v) EXPECT_EQ(entries(graph, v), c.entries[v]) << v;
  }
}

// Ids 10 and 12 differ from the list positions 0 and 1, so a build that numbered edges itself
// would fail here.
TEST(CsrGraphTest, KeepsEdgeAndTableIdsOfEachEdge) {
  const std::vector<CsrEdge> edges = {{0, 1, 10, 4}, {1, 1, 12, 5}};
  const auto graph = build_csr(edges, 2);
  ASSERT_TRUE(graph.ok());
  EXPECT_THAT(graph->slots(), ::testing::ElementsAre(CsrSlot{10, 4, 1}, CsrSlot{10, 4, 0},
                                                     CsrSlot{12, 5, 1}, CsrSlot{12, 5, 1}));
  // From pairs: edge ids are list positions, table ids 0.
  EXPECT_THAT(built({{1, 0}}, 2).slots(),
              ::testing::ElementsAre(CsrSlot{0, 0, 1}, CsrSlot{0, 0, 0}));
}

TEST(CsrGraphTest, RefusesTheFirstEndpointOutOfRange) {
  struct Case {
    Pairs pairs;
    uint64_t n;
    const char* message;
  };
  // An index equal to the length is already out of range. In the second case both endpoints are
  // bad and src is reported; in the third, edge 1 fails before edge 2 is looked at.
  const Case cases[] = {
      {{{0, 3}}, 3, "index out of bounds: the len is 3 but the index is 3"},
      {{{5, 7}}, 3, "index out of bounds: the len is 3 but the index is 5"},
      {{{0, 1}, {1, 9}, {8, 0}}, 2, "index out of bounds: the len is 2 but the index is 9"},
      {{{0, 0}}, 0, "index out of bounds: the len is 0 but the index is 0"},
  };
  for (const Case& c : cases) {
    const auto graph = build_csr_from_pairs(c.pairs, c.n);
    ASSERT_FALSE(graph.ok());
    EXPECT_EQ(graph.error().to_string(), c.message);
  }
}

TEST(CsrGraphTest, NeighborAccessIsChecked) {
  const CsrGraph graph = built({{0, 1}}, 2);
  // Node 2 equals the node count; its range end would be offsets[3], past the three stored
  // offsets.
  EXPECT_THROW(graph.neighbors(2), std::out_of_range);
  // A default graph holds the single offset 0, hence no nodes.
  EXPECT_THROW(CsrGraph().neighbors(0), std::out_of_range);
}

TEST(CsrGraphTest, ANodeCountNoVectorCanHoldIsAnAllocationFailure) {
  // Adding one to this count would wrap to 0, so the size check has to come before the offsets are
  // allocated.
  EXPECT_THROW((void)build_csr_from_pairs({}, ~uint64_t{0}), std::bad_alloc);
}

}  // namespace
}  // namespace ruvo
