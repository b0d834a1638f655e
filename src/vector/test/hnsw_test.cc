#include "vector/hnsw.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace ruvo {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr DistanceMetric kAllMetrics[] = {DistanceMetric::Cosine, DistanceMetric::Euclidean,
                                          DistanceMetric::Manhattan, DistanceMetric::L2,
                                          DistanceMetric::Dot};

size_t level_of(const HnswIndex& index, uint64_t id) {
  return index.find(id)->neighbours.size() - 1;
}

std::vector<std::vector<double>> random_vectors(size_t count, size_t dim, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> out(count, std::vector<double>(dim));
  for (auto& v : out) {
    for (double& x : v) x = normal(rng);
  }
  return out;
}

TEST(HnswTest, FirstNodeTakesTheHighestLevelWithoutDrawing) {
  HnswIndex index(DistanceMetric::L2);
  index.insert({1.0, 2.0}, 7);
  EXPECT_EQ(index.entry_point(), 7u);
  EXPECT_EQ(index.max_level(), 32u);
  EXPECT_EQ(index.rng_state(), 42u);
  const HnswNode* node = index.find(7);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->neighbours.size(), 33u);
  for (const auto& list : node->neighbours) EXPECT_TRUE(list.empty());
}

TEST(HnswTest, LevelsFollowTheGeneratorFromItsInitialState) {
  HnswIndex index(DistanceMetric::L2);
  for (uint64_t id = 0; id < 9; ++id) index.insert({static_cast<double>(id)}, id);
  std::vector<size_t> levels;
  for (uint64_t id = 1; id < 9; ++id) levels.push_back(level_of(index, id));
  EXPECT_THAT(levels, ElementsAre(0, 0, 0, 0, 0, 1, 1, 0));
  EXPECT_EQ(index.entry_point(), 0u);
  EXPECT_EQ(index.max_level(), 32u);
}

TEST(HnswTest, TwoNodesLinkToEachOtherOnEverySharedLayer) {
  HnswIndex index(DistanceMetric::Cosine);
  index.insert({1.0, 0.0}, 0);
  index.insert({0.0, 1.0}, 1);
  EXPECT_NE(index.rng_state(), 42u);
  const size_t level = level_of(index, 1);
  for (size_t layer = 0; layer <= level; ++layer) {
    EXPECT_THAT(index.find(0)->neighbours[layer], ElementsAre(1));
    EXPECT_THAT(index.find(1)->neighbours[layer], ElementsAre(0));
  }
}

TEST(HnswTest, ClearKeepsTheGeneratorSoARebuildDrawsOtherLevels) {
  HnswIndex index(DistanceMetric::L2);
  for (uint64_t id = 0; id < 9; ++id) index.insert({static_cast<double>(id)}, id);
  const uint64_t state = index.rng_state();
  index.clear();
  EXPECT_TRUE(index.empty());
  EXPECT_FALSE(index.entry_point().has_value());
  EXPECT_EQ(index.max_level(), 0u);
  EXPECT_EQ(index.rng_state(), state);
  for (uint64_t id = 0; id < 9; ++id) index.insert({static_cast<double>(id)}, id);
  EXPECT_EQ(index.entry_point(), 0u);
  EXPECT_EQ(level_of(index, 0), 32u);
  std::vector<size_t> levels;
  for (uint64_t id = 1; id < 9; ++id) levels.push_back(level_of(index, id));
  EXPECT_NE(levels, (std::vector<size_t>{0, 0, 0, 0, 0, 1, 1, 0}));
}

TEST(HnswTest, SearchLayerFromAnAbsentEntryReturnsItAtInfinity) {
  HnswIndex index(DistanceMetric::L2);
  const std::vector<double> q = {0.0};
  EXPECT_THAT(index.search_layer(99, q, 0, 10),
              ElementsAre(HnswHit{std::numeric_limits<double>::infinity(), 99}));
  index.insert({1.0}, 0);
  EXPECT_THAT(index.search_layer(99, q, 0, 10),
              ElementsAre(HnswHit{std::numeric_limits<double>::infinity(), 99}));
}

TEST(HnswTest, TopKCountsAreBoundedByKAndTheGraph) {
  HnswIndex index(DistanceMetric::L2);
  const std::vector<double> q = {0.5};
  EXPECT_TRUE(index.search(q, 3).empty());
  index.insert({0.0}, 0);
  index.insert({1.0}, 1);
  EXPECT_TRUE(index.search(q, 0).empty());
  EXPECT_EQ(index.search(q, 3).size(), 2u);
  // A caller's k far beyond the graph reserves only what the graph can fill.
  EXPECT_EQ(index.search(q, std::numeric_limits<uint64_t>::max()).size(), 2u);
  EXPECT_EQ(index.search_layer(0, q, 0, uint64_t{1} << 62).size(), 2u);
}

// With at most 33 nodes every node links to every other on layer 0, so the
// search sees the whole graph and must return the exact top k, ordered by
// distance and then id.
TEST(HnswTest, TopKOnASmallGraphIsExactAndOrdered) {
  const auto vectors = random_vectors(30, 8, 5);
  const auto queries = random_vectors(5, 8, 6);
  for (DistanceMetric metric : kAllMetrics) {
    HnswIndex index(metric);
    for (uint64_t id = 0; id < vectors.size(); ++id) index.insert(vectors[id], id);
    for (const auto& q : queries) {
      std::vector<HnswHit> exact;
      for (uint64_t id = 0; id < vectors.size(); ++id) {
        exact.push_back({distance::metric_distance(metric, vectors[id], q), id});
      }
      std::sort(exact.begin(), exact.end(), [](const HnswHit& a, const HnswHit& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.id < b.id;
      });
      for (uint64_t k : {1, 5, 30, 40}) {
        std::vector<HnswHit> expected(exact.begin(),
                                      exact.begin() + std::min<size_t>(k, exact.size()));
        EXPECT_THAT(index.search(q, k), ElementsAreArray(expected))
            << "metric " << static_cast<int>(metric) << " k " << k;
      }
    }
  }
}

TEST(HnswTest, QueryOfAnotherLengthTiesEverythingAndBreaksTiesById) {
  const std::vector<double> q = {1.0, 2.0};
  const std::pair<DistanceMetric, double> cases[] = {{DistanceMetric::Cosine, 1.0},
                                                     {DistanceMetric::Euclidean, 0.0},
                                                     {DistanceMetric::Manhattan, 0.0},
                                                     {DistanceMetric::L2, 0.0},
                                                     {DistanceMetric::Dot, -0.0}};
  for (const auto& [metric, tie] : cases) {
    HnswIndex index(metric);
    for (uint64_t id = 10; id > 0; --id) index.insert({1.0 * id, 2.0, 3.0}, id);
    const auto hits = index.search(q, 3);
    ASSERT_EQ(hits.size(), 3u);
    for (uint64_t i = 0; i < 3; ++i) {
      EXPECT_EQ(hits[i].id, i + 1);
      EXPECT_EQ(std::signbit(hits[i].distance), std::signbit(tie));
      EXPECT_EQ(hits[i].distance, tie);
    }
  }
}

// Node 0 at the origin and nodes 1..32 at 10..41 on a line: node 0's layer-0
// list fills up with 1..32 in insertion order.
HnswIndex line_with_full_origin() {
  HnswIndex index(DistanceMetric::L2);
  index.insert({0.0}, 0);
  for (uint64_t id = 1; id <= 32; ++id) index.insert({9.0 + id}, id);
  return index;
}

std::vector<uint64_t> ids(uint64_t from, uint64_t to) {
  std::vector<uint64_t> out(to - from + 1);
  std::iota(out.begin(), out.end(), from);
  return out;
}

TEST(HnswTest, FullListKeepsTheClosestAndDropsTheFarthest) {
  HnswIndex index = line_with_full_origin();
  ASSERT_THAT(index.find(0)->neighbours[0], ElementsAreArray(ids(1, 32)));
  index.insert({-5.0}, 33);  // closer to node 0 than any listed neighbour
  std::vector<uint64_t> expected = {33};
  for (uint64_t id : ids(1, 31)) expected.push_back(id);
  EXPECT_THAT(index.find(0)->neighbours[0], ElementsAreArray(expected));
}

TEST(HnswTest, FullListKeepsTheExistingNeighbourOnATie) {
  HnswIndex index = line_with_full_origin();
  index.insert({-41.0}, 33);  // as far from node 0 as its farthest neighbour (id 32 at 41)
  EXPECT_THAT(index.find(33)->neighbours[0], ::testing::Contains(0u));
  EXPECT_THAT(index.find(0)->neighbours[0], ElementsAreArray(ids(1, 32)));
}

TEST(HnswTest, InsertUnderAnExistingIdReplacesTheNode) {
  HnswIndex index(DistanceMetric::L2);
  for (uint64_t id = 0; id < 5; ++id) index.insert({1.0 * id}, id);
  index.insert({100.0}, 3);
  EXPECT_EQ(index.size(), 5u);
  EXPECT_THAT(index.find(3)->vector, ElementsAre(100.0));
  const std::vector<double> q = {100.0};
  EXPECT_EQ(index.search(q, 1).front(), (HnswHit{0.0, 3}));
}

TEST(HnswTest, AnyIdCanBeStoredIncludingTheLargest) {
  const uint64_t ids[] = {std::numeric_limits<uint64_t>::max(), 0, 1ull << 63, 5};
  HnswIndex index(DistanceMetric::L2);
  double x = 0.0;
  for (uint64_t id : ids) index.insert({x++}, id);
  EXPECT_EQ(index.size(), 4u);
  x = 0.0;
  for (uint64_t id : ids) {
    ASSERT_NE(index.find(id), nullptr) << id;
    EXPECT_THAT(index.find(id)->vector, ElementsAre(x++));
  }
  EXPECT_EQ(index.find(7), nullptr);
  const std::vector<double> q = {0.0};
  EXPECT_EQ(index.search(q, 1).front().id, std::numeric_limits<uint64_t>::max());
  index.clear();
  EXPECT_EQ(index.find(std::numeric_limits<uint64_t>::max()), nullptr);
  EXPECT_EQ(index.find(0), nullptr);
}

TEST(IdSlotMapTest, GrowsAndKeepsEverySlot) {
  IdSlotMap map;
  for (uint64_t id = 0; id < 1000; ++id) map.assign(id * 7919, id);
  map.assign(std::numeric_limits<uint64_t>::max(), 1000);
  map.assign(7919, 42);  // reassigned
  EXPECT_EQ(map.size(), 1001u);
  EXPECT_EQ(map.find(7919), 42u);
  EXPECT_EQ(map.find(999 * 7919), 999u);
  EXPECT_EQ(map.find(std::numeric_limits<uint64_t>::max()), 1000u);
  EXPECT_EQ(map.find(1), IdSlotMap::kNotFound);
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.find(0), IdSlotMap::kNotFound);
}

// IEEE total order: -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
uint64_t total_order_key(double d) {
  const uint64_t b = std::bit_cast<uint64_t>(d);
  return (b >> 63) != 0 ? ~b : b | (uint64_t{1} << 63);
}

// NaN distances must neither crash a sort or heap nor leave the order
// undefined: hits come out ascending by (distance, id) in the IEEE total order,
// whatever the sign of the NaN the arithmetic produced.
TEST(HnswTest, NanDistancesKeepADefinedOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (DistanceMetric metric : kAllMetrics) {
    HnswIndex index(metric);
    auto vectors = random_vectors(80, 4, 9);
    for (size_t i = 0; i < vectors.size(); i += 3) vectors[i][1] = i % 2 == 0 ? nan : -nan;
    for (uint64_t id = 0; id < vectors.size(); ++id) index.insert(vectors[id], id);
    for (const std::vector<double>& q :
         {std::vector<double>{0.5, 0.5, 0.5, 0.5}, std::vector<double>{nan, 0.0, 0.0, 0.0}}) {
      const auto hits = index.search(q, 80);
      ASSERT_FALSE(hits.empty());
      size_t nan_hits = 0;
      for (size_t i = 0; i < hits.size(); ++i) {
        nan_hits += std::isnan(hits[i].distance) ? 1 : 0;
        if (i == 0) continue;
        const uint64_t prev = total_order_key(hits[i - 1].distance);
        const uint64_t cur = total_order_key(hits[i].distance);
        EXPECT_TRUE(prev < cur || (prev == cur && hits[i - 1].id < hits[i].id)) << i;
      }
      EXPECT_GT(nan_hits, 0u);
    }
  }
}

}  // namespace
}  // namespace ruvo
