// The graph following its rows (put, remove) and carried through bytes
// (to_bytes, from_bytes).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <span>
#include <vector>

#include "vector/hnsw.h"
#include "vector/test/random_vectors.h"

namespace ruvo {
namespace hnsw_follow_test {

using test_vectors::random_vectors;

// The ids of the k nearest live vectors, by brute force.
std::vector<uint64_t> nearest(const std::vector<std::vector<double>>& vectors,
                              const std::set<uint64_t>& live, std::span<const double> q, size_t k) {
  std::vector<std::pair<double, uint64_t>> all;
  for (uint64_t id : live) {
    all.emplace_back(distance::metric_distance(DistanceMetric::L2, vectors[id], q), id);
  }
  std::sort(all.begin(), all.end());
  std::vector<uint64_t> out;
  for (size_t i = 0; i < std::min(k, all.size()); ++i) out.push_back(all[i].second);
  return out;
}

std::vector<uint64_t> ids_of(const std::vector<HnswHit>& hits) {
  std::vector<uint64_t> out;
  for (const HnswHit& h : hits) out.push_back(h.id);
  return out;
}

TEST(HnswFollowTest, RemovedAndReplacedNodesAreNeverAnswered) {
  auto vectors = random_vectors(300, 3, 5);
  HnswIndex index(DistanceMetric::L2);
  std::set<uint64_t> live;
  for (uint64_t id = 0; id < vectors.size(); ++id) {
    index.put(vectors[id], id);
    live.insert(id);
  }
  // Every third row taken out, every fifth given a new vector.
  auto moved = random_vectors(300, 3, 6);
  for (uint64_t id = 0; id < vectors.size(); ++id) {
    if (id % 3 == 0) {
      index.remove(id);
      live.erase(id);
    } else if (id % 5 == 0) {
      vectors[id] = moved[id];
      index.put(vectors[id], id);
    }
  }
  EXPECT_EQ(index.size(), live.size());
  EXPECT_GT(index.retired(), 0u);
  EXPECT_FALSE(index.find(3).has_value());
  EXPECT_TRUE(index.holds(10, vectors[10]));
  EXPECT_FALSE(index.holds(10, moved[11]));
  for (const auto& q : random_vectors(40, 3, 7)) {
    EXPECT_THAT(ids_of(index.search(q, 5)),
                ::testing::ElementsAreArray(nearest(vectors, live, q, 5)));
  }
  // A row put back after its removal is answered again.
  index.put(vectors[3], 3);
  EXPECT_EQ(ids_of(index.search(vectors[3], 1)), std::vector<uint64_t>{3});
}

TEST(HnswFollowTest, PutOfTheVectorHeldChangesNothing) {
  auto vectors = random_vectors(50, 4, 8);
  HnswIndex index(DistanceMetric::Cosine);
  for (uint64_t id = 0; id < vectors.size(); ++id) index.put(vectors[id], id);
  const std::vector<uint8_t> before = index.to_bytes();
  for (uint64_t id = 0; id < vectors.size(); ++id) index.put(vectors[id], id);
  EXPECT_EQ(index.to_bytes(), before);
  EXPECT_EQ(index.retired(), 0u);
}

TEST(HnswFollowTest, BytesCarryTheWholeGraph) {
  for (DistanceMetric metric : {DistanceMetric::L2, DistanceMetric::Cosine}) {
    auto vectors = random_vectors(400, 6, 9);
    HnswIndex index(metric);
    for (uint64_t id = 0; id < vectors.size(); ++id) index.put(vectors[id], id);
    for (uint64_t id = 0; id < vectors.size(); id += 7) index.remove(id);
    index.insert(std::vector<double>{1.0, 2.0}, 1000);  // a vector of another length
    const auto copy = HnswIndex::from_bytes(index.to_bytes(), metric);
    ASSERT_TRUE(copy.has_value());
    EXPECT_EQ(copy->to_bytes(), index.to_bytes());
    EXPECT_EQ(copy->size(), index.size());
    EXPECT_EQ(copy->retired(), index.retired());
    for (const auto& q : random_vectors(20, 6, 10))
      EXPECT_EQ(copy->search(q, 10), index.search(q, 10));
    // Both go on alike.
    HnswIndex a = std::move(*copy);
    a.put(vectors[1], 5000);
    index.put(vectors[1], 5000);
    EXPECT_EQ(a.to_bytes(), index.to_bytes());
  }
  const auto empty =
      HnswIndex::from_bytes(HnswIndex(DistanceMetric::L2).to_bytes(), DistanceMetric::L2);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(HnswFollowTest, DamagedBytesAreRefused) {
  auto vectors = random_vectors(100, 4, 11);
  HnswIndex index(DistanceMetric::L2);
  for (uint64_t id = 0; id < vectors.size(); ++id) index.put(vectors[id], id);
  const std::vector<uint8_t> whole = index.to_bytes();
  // Cut anywhere, or grown by a byte: never accepted.
  for (size_t keep : {size_t{0}, size_t{7}, size_t{80}, whole.size() / 2, whole.size() - 1}) {
    EXPECT_FALSE(HnswIndex::from_bytes(std::span(whole).first(keep), DistanceMetric::L2)) << keep;
  }
  std::vector<uint8_t> longer = whole;
  longer.push_back(0);
  EXPECT_FALSE(HnswIndex::from_bytes(longer, DistanceMetric::L2));
  // A count, a vector length or a slot of a list beyond the graph.
  struct Case {
    size_t at;  // byte offset of a word
    uint64_t value;
  };
  const size_t record0 = 80;  // the first record, after the ten words
  for (const Case& c : {Case{0, 1'000'000}, Case{24, 9}, Case{48, 100}, Case{record0 + 16, 33},
                        Case{record0 + 16 + 8, 1000}}) {
    std::vector<uint8_t> bad = whole;
    std::memcpy(bad.data() + c.at, &c.value, c.at >= record0 ? 4 : 8);
    EXPECT_FALSE(HnswIndex::from_bytes(bad, DistanceMetric::L2)) << c.at;
  }
}

}  // namespace hnsw_follow_test
}  // namespace ruvo
