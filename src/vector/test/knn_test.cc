/*
 * Checks exact nearest-neighbour search, vector normalization and cosine similarity against
 * hand-worked values and slower reference answers. The search tests go from small literal cases,
 * through argument errors and NaN scores, to hundreds of vectors compared with scores computed one
 * pair at a time. A higher score is always better, so Euclidean distances appear negated, and
 * equal scores are ordered by position. Results are dereferenced only after an assertion that the
 * call succeeded.
 */
#include "vector/knn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "vector/distance.h"

namespace ruvo::knn {
namespace {

using ::testing::ElementsAreArray;
using Vectors = std::vector<std::vector<double>>;

// The best match for the query {1, 0} sits in the middle, so returning the vectors in input order
// would fail.
const Vectors kGrid = {{0, 1}, {1, 0}, {1, 1}};

TEST(KnnSearchTest, ScoresAndOrdersByMetric) {
  struct Case {
    const char* metric;
    std::vector<ScoredIndex> expected;
  } cases[] = {
      {"cosine", {{1, 1.0}, {2, 0.7071067811865475}, {0, 0.0}}},
      {"euclidean", {{1, -0.0}, {2, -1.0}, {0, -1.4142135623730951}}},
      {"l2", {{1, -0.0}, {2, -1.0}, {0, -1.4142135623730951}}},
      {"dot", {{1, 1.0}, {2, 1.0}, {0, 0.0}}},  // a tie in index order
  };
  const std::vector<double> query = {1, 0};
  for (const Case& c : cases) {
    auto found = search(kGrid, query, 3, c.metric);
    ASSERT_TRUE(found.ok()) << c.metric;
    EXPECT_THAT(*found, ElementsAreArray(c.expected)) << c.metric;
    // The matcher treats -0.0 and 0.0 as equal, so the sign is compared separately: an exact
    // Euclidean match scores the negated root of zero, which is -0.0.
    EXPECT_EQ(std::signbit(found->front().second), std::signbit(c.expected.front().second));
  }
}

TEST(KnnSearchTest, ChecksTheDimensionBeforeTheMetricAndNothingOnNoVectors) {
  struct Case {
    Vectors vectors;
    std::vector<double> query;
    const char* metric;
    std::string error;  // empty: succeeds
  } cases[] = {
      {{}, {1, 2, 3}, "bogus", ""},
      {kGrid, {1, 0, 0}, "bogus", "query dimension 3 != vector dimension 2"},
      {kGrid,
       {1, 0},
       "Cosine",
       "Unknown metric: Cosine. Use 'cosine', 'euclidean', 'l2', or 'dot'."},
      // Every length is checked, a later one too.
      {{{1, 0}, {1, 0, 0}}, {1, 0}, "cosine", "query dimension 2 != vector dimension 3"},
      {{{1, 0}, {2, 1}, {1}}, {1, 0}, "dot", "query dimension 2 != vector dimension 1"},
  };
  for (const Case& c : cases) {
    auto found = search(c.vectors, c.query, 5, c.metric);
    // Success maps to the empty string, so a case that expects an error also fails when the search
    // succeeds.
    EXPECT_EQ(found.ok() ? "" : found.error(), c.error);
  }
}

// Selection and sorting agree with a full sort for every k, ties and NaN
// scores included (NaN after every number).
TEST(KnnSearchTest, EveryKIsAPrefixOfTheFullOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Vectors vectors;
  // Every fifth vector scores NaN, 8 of the 40. The other 32 score 0.5 + i % 3, that is 0.5, 1.5
  // or 2.5, so long runs of ties form.
  for (int i = 0; i < 40; ++i) vectors.push_back({i % 5 == 0 ? nan : 1.0, double(i % 3)});
  const std::vector<double> query = {0.5, 1.0};
  // A k beyond the number of vectors yields all of them, here 40.
  auto everything = search(vectors, query, 1000, "dot");
  ASSERT_TRUE(everything.ok());
  ASSERT_EQ(everything->size(), 40u);
  // Stops at 32, where the numbers end: any comparison with NaN is false, so the check could not
  // hold there.
  for (size_t i = 1; i < 32; ++i) {
    const auto& [prev_index, prev] = (*everything)[i - 1];
    const auto& [index, score] = (*everything)[i];
    EXPECT_TRUE(prev > score || (prev == score && prev_index < index)) << i;
  }
  EXPECT_TRUE(std::isnan(everything->back().second));
  // The cuts fall inside groups of equals: 10 vectors score 2.5 and 11 score 1.5, so 7 splits the
  // first group, 17 the second, and 39 the NaN tail.
  for (uint64_t k : {0, 1, 2, 7, 17, 39}) {
    auto some = search(vectors, query, k, "dot");
    ASSERT_TRUE(some.ok());
    ASSERT_EQ(some->size(), k);
    for (size_t i = 0; i < k; ++i) {
      // Only positions are compared, since a NaN score would not equal itself.
      EXPECT_EQ((*some)[i].first, (*everything)[i].first) << "k " << k << " at " << i;
    }
  }
}

// Over several blocks of vectors on the wide path, with repeated vectors
// (ties) and zero vectors mixed in, every answer
// is the full list of one-at-a-time scores, best first, ties by position.
TEST(KnnSearchTest, ManyVectorsScoreAsOneAtATime) {
  // Not a multiple of 2, 4 or 8, so processing in lanes of those widths leaves a remainder to
  // handle.
  const size_t dim = 37;
  Vectors vectors;
  for (size_t i = 0; i < 700; ++i) {
    std::vector<double> v(dim);
    for (size_t j = 0; j < v.size(); ++j) {
      // The pattern restarts every 300 vectors, so 1, 301 and 601 are identical and must tie
      // exactly.
      v[j] = i % 50 == 7 ? 0.0 : std::sin(static_cast<double>((i % 300) * 31 + j * 7)) * 3.0;
    }
    vectors.push_back(std::move(v));
  }
  std::vector<double> query(dim);
  for (size_t j = 0; j < dim; ++j) query[j] = std::cos(static_cast<double>(j) * 1.3);
  using Score = double (*)(std::span<const double>, std::span<const double>);
  const std::pair<const char*, Score> metrics[] = {
      {"cosine", [](auto q, auto x) { return distance::cosine_similarity(q, x); }},
      {"dot", [](auto q, auto x) { return distance::dot(q, x); }},
      {"euclidean", [](auto q, auto x) { return -std::sqrt(distance::squared_l2(q, x)); }},
  };
  for (const auto& [metric, score] : metrics) {
    SCOPED_TRACE(metric);
    std::vector<ScoredIndex> expected;
    for (size_t i = 0; i < vectors.size(); ++i) expected.emplace_back(i, score(query, vectors[i]));
    // The list is built in position order, so a stable sort on score alone leaves ties by
    // position.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    for (uint64_t k : {1, 10, 300, 700}) {
      const auto found = search(vectors, query, k, metric);
      ASSERT_TRUE(found.ok());
      ASSERT_EQ(found->size(), k);
      for (size_t i = 0; i < k; ++i) {
        EXPECT_EQ((*found)[i].first, expected[i].first) << "k " << k << " at " << i;
        // Comparing bits demands the same rounding and the same sign of zero as the one-pair
        // functions; a change to the order of summation in only one of them can break this.
        EXPECT_EQ(std::bit_cast<uint64_t>((*found)[i].second),
                  std::bit_cast<uint64_t>(expected[i].second))
            << "k " << k << " at " << i;
      }
    }
  }
}

TEST(KnnNormalizeTest, ScalesToUnitLengthOrKeepsAZeroVector) {
  EXPECT_THAT(normalize(std::vector<double>{3, 4}), ElementsAreArray({0.6, 0.8}));
  // A zero vector has no length to divide by, so it comes back unchanged instead of as NaN.
  EXPECT_THAT(normalize(std::vector<double>{0, 0}), ElementsAreArray({0.0, 0.0}));
  EXPECT_TRUE(normalize(std::vector<double>{}).empty());
}

TEST(CosineSimilarityTest, TheCosineDistanceIsOneMinusIt) {
  const std::vector<double> a = {0.3, -1.5, 2.25, 7.0};
  const std::vector<double> b = {1.0, 0.5, -0.25, 3.0};
  const std::vector<double> zero = {0, 0, 0, 0};
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Cosine, a, b),
            1.0 - distance::cosine_similarity(a, b));
  // With a zero vector the similarity is defined as 0, which puts the distance at 1.
  EXPECT_EQ(distance::cosine_similarity(a, zero), 0.0);
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Cosine, a, zero), 1.0);
  // Vectors of different lengths also give 0.
  EXPECT_EQ(distance::cosine_similarity(a, std::vector<double>{1.0}), 0.0);
}

}  // namespace
}  // namespace ruvo::knn
