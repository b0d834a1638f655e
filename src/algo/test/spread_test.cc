/*
 * Checks spreading activation on small graphs whose results can be worked out by hand. Activation
 * leaves the seeds and crosses edges in both directions, multiplied at each hop by the decay and
 * the weight of the edge, and comes back as hits of node, activation and hop. A single run, a
 * Spreader reused over one graph and the batch form are tested in turn, with values and order
 * compared exactly.
 */
#include "algo/spread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ruvo {

// googletest finds this by argument-dependent lookup, which does not search the unnamed namespace
// below, so it has to stand outside it.
void PrintTo(const SpreadHit& h, std::ostream* os) {
  *os << "(" << h.node << ", " << h.activation << ", " << h.hop << ")";
}

namespace {

using Pairs = std::vector<NodePair>;
using Hits = std::vector<SpreadHit>;

const double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(SpreadTest, SpreadsOutwardHopByHop) {
  // Holds one direction only: going 0 to 1 gives 1.0 * 2.0 * 0.5 = 1.0, while 1 to 0 finds no
  // entry and gives 1.0 * 1.0 * 0.5 = 0.5.
  const EdgeWeights forward = {{{0, 1}, 2.0}};
  const EdgeWeights empty;
  struct Case {
    const char* name;
    Pairs edges;
    uint64_t n;
    std::vector<SpreadSeed> seeds;
    SpreadParams params;
    Hits expected;
  };
  // The params are decay, threshold and hop limit, then optional weights. In the diamond, node 3
  // gets 0.25 from node 1 and 0.25 from node 2, hence 0.5 at hop 2. The node seeded twice reports
  // 0.6, but both of its entries send 0.6 * 0.5 = 0.3, so its neighbour gets 0.6. With decay 0.1,
  // node 2 would get 0.01, which is under the threshold of 0.05.
  const Case cases[] = {
      {"path",
       {{0, 1}, {1, 2}},
       3,
       {{0, 1.0}},
       {0.5, 0.01, 3},
       {{0, 1.0, 0}, {1, 0.5, 1}, {2, 0.25, 2}}},
      {"diamond sums a hop's arrivals; ties by node",
       {{0, 1}, {0, 2}, {1, 3}, {2, 3}},
       4,
       {{0, 1.0}},
       {0.5, 0.01, 3},
       {{0, 1.0, 0}, {1, 0.5, 1}, {2, 0.5, 1}, {3, 0.5, 2}}},
      {"weight in the direction of travel",
       {{0, 1}},
       2,
       {{0, 1.0}},
       {0.5, 0.01, 3, &forward},
       {{0, 1.0, 0}, {1, 1.0, 1}}},
      {"missing reverse weight is 1.0",
       {{0, 1}},
       2,
       {{1, 1.0}},
       {0.5, 0.01, 3, &forward},
       {{1, 1.0, 0}, {0, 0.5, 1}}},
      {"empty weight map weighs 1.0",
       {{0, 1}},
       2,
       {{0, 1.0}},
       {0.5, 0.01, 3, &empty},
       {{0, 1.0, 0}, {1, 0.5, 1}}},
      {"invalid seeds are ignored",
       {{0, 1}},
       2,
       {{0, 0.0}, {1, -1.0}, {7, 1.0}, {0, kNan}},
       {0.5, 0.01, 3},
       {}},
      {"no hops keeps the seeds",
       {{0, 1}},
       2,
       {{0, 1.0}, {1, 0.001}},
       {0.5, 0.01, 0},
       {{0, 1.0, 0}}},
      {"threshold above the seed", {{0, 1}}, 2, {{0, 1.0}}, {0.5, 2.0, 3}, {}},
      {"seeded twice: later value, two frontier entries",
       {{0, 1}},
       2,
       {{0, 1.0}, {0, 0.6}},
       {0.5, 0.01, 3},
       {{0, 0.6, 0}, {1, 0.6, 1}}},
      {"below threshold is cut before it arrives",
       {{0, 1}, {1, 2}},
       3,
       {{0, 1.0}},
       {0.1, 0.05, 3},
       {{0, 1.0, 0}, {1, 0.1, 1}}},
      {"NaN decay reaches neighbours but no NaN is returned",
       {{0, 1}, {1, 2}},
       3,
       {{0, 1.0}},
       {kNan, 0.01, 3},
       {{0, 1.0, 0}}},
      {"no edges keeps the valid seeds",
       {},
       3,
       {{2, 0.5}, {1, 0.001}},
       {0.5, 0.01, 3},
       {{2, 0.5, 0}}},
      {"no seeds", {{0, 1}}, 2, {}, {0.5, 0.01, 3}, {}},
      {"no nodes", {}, 0, {{0, 1.0}}, {0.5, 0.01, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hits = run_spread_activation(c.edges, c.n, c.seeds, c.params);
    ASSERT_TRUE(hits.ok());
    EXPECT_EQ(*hits, c.expected);
  }
}

TEST(SpreadTest, ABadEndpointFailsEvenWithoutSeeds) {
  const auto hits = run_spread_activation(Pairs{{0, 3}}, 3, {}, {0.5, 0.01, 3});
  ASSERT_FALSE(hits.ok());
  EXPECT_EQ(hits.error().to_string(), "index out of bounds: the len is 3 but the index is 3");
}

TEST(SpreadTest, RunsOverOneGraphLeaveNoTrace) {
  // A ring: each run must see clean arrays whatever the runs before it reached.
  Pairs ring;
  for (uint64_t v = 0; v < 10; ++v) ring.emplace_back(v, (v + 1) % 10);
  const CsrGraph graph = std::move(build_csr_from_pairs(ring, 10)).value();
  Spreader spreader(graph);
  const SpreadParams params{0.5, 0.0, 4};
  const std::vector<SpreadSeed> first = {{3, 1.0}};
  const Hits expected = spreader.run(first, params);
  // Four hops each way from node 3 reach every node of the ring but node 8, the one opposite.
  EXPECT_EQ(expected.size(), 9u);
  for (uint64_t s = 0; s < 10; ++s) {
    // Two seeds at opposite nodes cover all ten nodes within four hops, so a value left behind
    // anywhere would show in the repeated run below.
    const std::vector<SpreadSeed> other = {{s, 0.7}, {(s + 5) % 10, 0.2}};
    (void)spreader.run(other, params);
  }
  EXPECT_EQ(spreader.run(first, params), expected);
  EXPECT_EQ(spreader.run(first, params, 2), Hits(expected.begin(), expected.begin() + 2));
}

TEST(BatchSpreadTest, SpreadsFromEachStartOnItsOwn) {
  using Batch = BatchSpread;
  struct Case {
    const char* name;
    Pairs edges;
    uint64_t n;
    std::vector<uint64_t> starts;
    uint64_t k_per_seed;
    Batch expected;
  };
  const Pairs path = {{0, 1}, {1, 2}};
  // One hop from either end of the path reaches node 1 only, with 1.0 * 0.85. A start given twice
  // yields one entry, at its first position. A start outside the graph keeps its key with no hits,
  // yet a graph without edges or nodes yields no entries at all.
  const Case cases[] = {
      {"defaults",
       path,
       3,
       {0, 2},
       20,
       {{0, {{0, 1.0, 0}, {1, 0.85, 1}}}, {2, {{2, 1.0, 0}, {1, 0.85, 1}}}}},
      {"cut to one", path, 3, {0, 2}, 1, {{0, {{0, 1.0, 0}}}, {2, {{2, 1.0, 0}}}}},
      {"cut to none keeps the keys", path, 3, {0, 2}, 0, {{0, {}}, {2, {}}}},
      {"start beyond the graph", path, 3, {5}, 20, {{5, {}}}},
      {"repeated start keeps its place",
       path,
       3,
       {2, 0, 2},
       20,
       {{2, {{2, 1.0, 0}, {1, 0.85, 1}}}, {0, {{0, 1.0, 0}, {1, 0.85, 1}}}}},
      {"no edges", {}, 3, {5}, 20, {}},
      {"no starts", path, 3, {}, 20, {}},
      {"no nodes: a bad edge goes unnoticed", {{0, 9}}, 0, {0}, 20, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto batch = run_batch_spread(c.edges, c.n, c.starts, 1, 0.85, 0.01, c.k_per_seed);
    ASSERT_TRUE(batch.ok());
    EXPECT_EQ(*batch, c.expected);
  }
  // The same kind of bad edge as in the last case, but with nodes present it is reported.
  const auto bad = run_batch_spread(Pairs{{0, 3}}, 3, std::vector<uint64_t>{0}, 1, 0.85, 0.01, 20);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().to_string(), "index out of bounds: the len is 3 but the index is 3");
}

}  // namespace
}  // namespace ruvo
