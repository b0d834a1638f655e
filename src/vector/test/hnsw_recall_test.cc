// Recall of the HNSW graph against exact search on data where a graph built
// from the nearest candidates alone falls apart into islands: tight Gaussian
// clusters, and uniform random vectors for contrast. L2, k = 10.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/test/large_stack.h"
#include "vector/hnsw.h"

namespace ruvo {
namespace {

// Sanitizer builds run a smaller case of the same shape; the release build
// runs the full one.
constexpr size_t kCount = testing::kSanitized ? 2000 : 20000;
constexpr size_t kDim = 32;
constexpr size_t kQueries = 200;
constexpr size_t kK = 10;

using Vectors = std::vector<std::vector<double>>;

struct Data {
  Vectors base;
  Vectors queries;
};

// `clusters` = 0: uniform in [0, 1) per coordinate. Otherwise every vector is
// a random one of `clusters` centres (standard normal) plus Gaussian noise of
// deviation 0.1; the queries are drawn the same way.
Data make_data(size_t clusters, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> uniform;
  Vectors centres(clusters, std::vector<double>(kDim));
  for (auto& c : centres) {
    for (double& x : c) x = normal(rng);
  }
  auto draw = [&] {
    std::vector<double> v(kDim);
    if (clusters == 0) {
      for (double& x : v) x = uniform(rng);
      return v;
    }
    const auto& centre = centres[rng() % clusters];
    for (size_t i = 0; i < kDim; ++i) v[i] = centre[i] + 0.1 * normal(rng);
    return v;
  };
  Data data;
  for (size_t i = 0; i < kCount; ++i) data.base.push_back(draw());
  for (size_t i = 0; i < kQueries; ++i) data.queries.push_back(draw());
  return data;
}

std::vector<uint64_t> exact_top_k(const Vectors& base, const std::vector<double>& q) {
  std::vector<std::pair<double, uint64_t>> all;
  all.reserve(base.size());
  for (uint64_t id = 0; id < base.size(); ++id) {
    all.emplace_back(distance::metric_distance(DistanceMetric::L2, base[id], q), id);
  }
  std::partial_sort(all.begin(), all.begin() + kK, all.end());
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < kK; ++i) ids.push_back(all[i].second);
  return ids;
}

double recall_at_10(const Data& data) {
  HnswIndex index(DistanceMetric::L2);
  for (uint64_t id = 0; id < data.base.size(); ++id) index.insert(data.base[id], id);
  size_t found = 0;
  for (const auto& q : data.queries) {
    const auto truth = exact_top_k(data.base, q);
    const std::unordered_set<uint64_t> expected(truth.begin(), truth.end());
    for (const HnswHit& hit : index.search(q, kK)) found += expected.count(hit.id);
  }
  return static_cast<double>(found) / static_cast<double>(kQueries * kK);
}

TEST(HnswRecallTest, ClusteredData) {
  const double recall = recall_at_10(make_data(100, 2024));
  RecordProperty("recall", std::to_string(recall));
  EXPECT_GE(recall, 0.95);
}

TEST(HnswRecallTest, UniformData) {
  const double recall = recall_at_10(make_data(0, 2025));
  RecordProperty("recall", std::to_string(recall));
  EXPECT_GE(recall, 0.95);
}

}  // namespace
}  // namespace ruvo
