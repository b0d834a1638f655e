#include "algo/louvain.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

namespace ruvo {
namespace {

using Pairs = std::vector<NodePair>;
using Values = std::vector<double>;

TEST(LouvainTest, MovesNodesLocallyAndMeasuresModularity) {
  const EdgeWeights empty;
  struct Case {
    const char* name;
    Pairs edges;
    uint64_t n;
    LouvainParams params;
    Values values;
    std::optional<double> modularity;
  };
  const Case cases[] = {
      {"single edge: node 0 joins node 1, which then stays", {{0, 1}}, 2, {}, {0, 0}, 0.0},
      {"two components", {{0, 1}, {2, 3}}, 4, {}, {0, 0, 1, 1}, 0.5},
      {"path: node 0 joins node 1, node 1 stays, node 2 follows",
       {{0, 1}, {1, 2}},
       3,
       {},
       {0, 0, 0},
       0.0},
      {"isolated node stays alone", {{0, 1}}, 3, {}, {0, 0, 1}, 0.0},
      {"empty weight map weighs 1.0", {{0, 1}, {2, 3}}, 4, {&empty}, {0, 0, 1, 1}, 0.5},
      {"no passes", {{0, 1}}, 2, {&empty, 0.001, 0}, {0, 1}, -0.5},
      {"gain never above min_gain", {{0, 1}}, 2, {nullptr, 1.0, 20}, {0, 1}, -0.5},
      {"NaN min_gain moves nothing",
       {{0, 1}},
       2,
       {nullptr, std::numeric_limits<double>::quiet_NaN(), 20},
       {0, 1},
       -0.5},
      {"no edges: one community, no measure", {}, 3, {}, {0, 0, 0}, std::nullopt},
      {"no nodes", {}, 0, {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = louvain_communities(c.edges, c.n, c.params);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->algorithm, "louvain");
    EXPECT_EQ(result->values, c.values);
    if (c.modularity) {
      EXPECT_THAT(result->metrics,
                  ::testing::ElementsAre(::testing::Pair("modularity", *c.modularity)));
    } else {
      EXPECT_TRUE(result->metrics.empty());
    }
  }
}

TEST(LouvainTest, WeightsCountInTheDirectionOfTheEntry) {
  // A total weight of exactly 0 leaves every node in community 0.
  const EdgeWeights zero_sum = {{{0, 1}, 0.0}, {{1, 0}, 0.0}};
  const auto none = louvain_communities(Pairs{{0, 1}}, 2, {&zero_sum});
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->values, (Values{0, 0}));
  EXPECT_TRUE(none->metrics.empty());

  // Weighted single edge: both ends weighed 3 give m = 3; modularity of the
  // final partition {0, 1} is 6/6 - 1 = 0.
  const EdgeWeights both = {{{0, 1}, 3.0}, {{1, 0}, 3.0}};
  const auto weighted = louvain_communities(Pairs{{0, 1}}, 2, {&both, 0.001, 0});
  ASSERT_TRUE(weighted.ok());
  // Each node alone: -(3/6)^2 twice.
  EXPECT_EQ(weighted->metrics.at("modularity"), -0.5);
  const EdgeWeights one_side = {{{0, 1}, 3.0}};
  const auto lopsided = louvain_communities(Pairs{{0, 1}}, 2, {&one_side, 0.001, 0});
  ASSERT_TRUE(lopsided.ok());
  // Degrees 3 and 1, m = 2: -(3/4)^2 - (1/4)^2.
  EXPECT_EQ(lopsided->metrics.at("modularity"), -0.625);
}

TEST(LouvainTest, ABadEndpointFails) {
  const auto result = louvain_communities(Pairs{{0, 2}}, 2, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "index out of bounds: the len is 2 but the index is 2");
}

// Two cliques of `size` nodes joined by one edge.
Pairs two_cliques(uint64_t size) {
  Pairs edges;
  for (uint64_t base : {uint64_t{0}, size}) {
    for (uint64_t a = 0; a < size; ++a) {
      for (uint64_t b = a + 1; b < size; ++b) edges.emplace_back(base + a, base + b);
    }
  }
  edges.emplace_back(0, size);
  return edges;
}

TEST(LouvainTest, SeparatesDenseGroupsWhateverTheGraphsSize) {
  // A move's gain shrinks with the total weight; the bar shrinks with it.
  for (uint64_t size : {5, 30, 120}) {
    SCOPED_TRACE(size);
    const auto result = louvain_communities(two_cliques(size), 2 * size, {});
    ASSERT_TRUE(result.ok());
    Values expected(2 * size, 0.0);
    std::fill(expected.begin() + static_cast<ptrdiff_t>(size), expected.end(), 1.0);
    EXPECT_EQ(result->values, expected);
    EXPECT_GT(result->metrics.at("modularity"), 0.45);
  }
}

TEST(LouvainTest, TheBarOfAMoveIsRelativeToTheNodesShare) {
  // Single edge: each node's gain is 0.5 and its share k / 2m is 0.5, so a
  // min_gain of 1.0 puts the bar exactly at the gain (no move), just below it
  // lets the move through.
  const Pairs edge = {{0, 1}};
  const auto at_bar = louvain_communities(edge, 2, {nullptr, 1.0, 20});
  const auto below_bar = louvain_communities(edge, 2, {nullptr, 0.999, 20});
  ASSERT_TRUE(at_bar.ok() && below_bar.ok());
  EXPECT_EQ(at_bar->values, (Values{0, 1}));
  EXPECT_EQ(below_bar->values, (Values{0, 0}));
  // Scaling every weight leaves the partition as it is.
  const Pairs edges = two_cliques(8);
  EdgeWeights heavy;
  for (const auto& [a, b] : edges) heavy[{a, b}] = heavy[{b, a}] = 1000.0;
  const auto plain = louvain_communities(edges, 16, {});
  const auto scaled = louvain_communities(edges, 16, {&heavy});
  ASSERT_TRUE(plain.ok() && scaled.ok());
  EXPECT_EQ(plain->values, scaled->values);
}

// Modularity recomputed from the final partition, from scratch.
double modularity_of(const Pairs& edges, const Values& values) {
  std::map<double, double> internal, total;
  for (const auto& [a, b] : edges) {
    total[values[a]] += 1;
    total[values[b]] += 1;
    if (values[a] == values[b]) internal[values[a]] += 2;
  }
  const double two_m = 2.0 * static_cast<double>(edges.size());
  double q = 0;
  for (const auto& [c, t] : total) q += internal[c] / two_m - (t / two_m) * (t / two_m);
  return q;
}

TEST(LouvainTest, ReportsTheModularityOfThePartitionItReturns) {
  // Planted communities of 8 nodes with a few links between them.
  std::mt19937_64 rng(11);
  Pairs edges;
  const uint64_t n = 64;
  for (int i = 0; i < 400; ++i) {
    const uint64_t a = rng() % n;
    const uint64_t b = (rng() % 10 == 0) ? rng() % n : (a / 8) * 8 + rng() % 8;
    if (a != b) edges.emplace_back(a, b);
  }
  const auto result = louvain_communities(edges, n, {});
  ASSERT_TRUE(result.ok());
  const double q = result->metrics.at("modularity");
  EXPECT_NEAR(q, modularity_of(edges, result->values), 1e-9);
  EXPECT_GT(q, 0.5);
  // Ids are numbered by first appearance.
  double next = 0;
  for (double v : result->values) {
    EXPECT_LE(v, next);
    if (v == next) ++next;
  }
}

TEST(LouvainTest, ASelfLoopLiesInsideItsNodesCommunity) {
  // Each self-loop adds 2 to its node's degree and 2 to the internal weight
  // of the node's community, wherever the node goes.
  struct Case {
    const char* name;
    Pairs edges;
    uint64_t n;
  };
  Pairs planted;
  std::mt19937_64 rng(12);
  for (int i = 0; i < 300; ++i) {
    const uint64_t a = rng() % 48;
    const uint64_t b = (rng() % 10 == 0) ? rng() % 48 : (a / 8) * 8 + rng() % 8;
    planted.emplace_back(a, b);  // a == b leaves a self-loop
  }
  const Case cases[] = {
      {"only a self-loop", {{0, 0}}, 2},
      {"a self-loop beside an edge", {{0, 0}, {0, 1}}, 2},
      {"two triangles with loops",
       {{0, 1}, {1, 2}, {2, 0}, {3, 4}, {4, 5}, {5, 3}, {2, 3}, {0, 0}, {4, 4}},
       6},
      {"planted groups with loops", planted, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = louvain_communities(c.edges, c.n, {});
    ASSERT_TRUE(result.ok());
    EXPECT_NEAR(result->metrics.at("modularity"), modularity_of(c.edges, result->values), 1e-9);
  }
  const auto triangles = louvain_communities(cases[2].edges, 6, {});
  ASSERT_TRUE(triangles.ok());
  EXPECT_EQ(triangles->values, (Values{0, 0, 0, 1, 1, 1}));
}

// A graph with a few hubs and many low-degree nodes: edges join nodes drawn
// with probability falling off as a power of their position.
Pairs skewed_graph(uint64_t n, uint64_t num_edges, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<double> weight(n);
  for (uint64_t i = 0; i < n; ++i) weight[i] = std::pow(static_cast<double>(i + 1), -0.65);
  std::discrete_distribution<uint64_t> pick(weight.begin(), weight.end());
  std::set<NodePair> seen;
  Pairs edges;
  while (edges.size() < num_edges) {
    uint64_t a = pick(rng);
    uint64_t b = pick(rng);
    if (a == b) continue;
    if (a > b) std::swap(a, b);
    if (seen.insert({a, b}).second) edges.emplace_back(a, b);
  }
  return edges;
}

TEST(LouvainTest, PassesNeverLowerTheModularityAndSettle) {
  // Moves decided against a stale partition make such a graph oscillate
  // between passes; moves applied as they are chosen only climb, and a pass
  // limit well above the passes needed changes nothing.
  const Pairs edges = skewed_graph(400, 2000, 5);
  double previous = -1.0;
  for (uint64_t passes = 1; passes <= 12; ++passes) {
    SCOPED_TRACE(passes);
    const auto result = louvain_communities(edges, 400, {nullptr, 0.001, passes});
    ASSERT_TRUE(result.ok());
    const double q = result->metrics.at("modularity");
    EXPECT_NEAR(q, modularity_of(edges, result->values), 1e-9);
    EXPECT_GE(q, previous);
    previous = q;
  }
  const auto settled = louvain_communities(edges, 400, {nullptr, 0.001, 1000});
  const auto limited = louvain_communities(edges, 400, {nullptr, 0.001, 100});
  ASSERT_TRUE(settled.ok() && limited.ok());
  EXPECT_EQ(settled->values, limited->values);
  EXPECT_GT(settled->metrics.at("modularity"), 0.2);
}

}  // namespace
}  // namespace ruvo
