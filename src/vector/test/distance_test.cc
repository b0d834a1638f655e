#include "vector/distance.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace ruvo {
namespace {

using distance::DotAndNorms;

uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// Reference sums written out term by term in the association order that each
// evaluation path promises, independent of the kernels under test.
struct Terms {
  std::vector<double> dot, na, nb, sq, abs;
};

Terms terms_of(const std::vector<double>& a, const std::vector<double>& b) {
  Terms t;
  for (size_t i = 0; i < a.size(); ++i) {
    t.dot.push_back(a[i] * b[i]);
    t.na.push_back(a[i] * a[i]);
    t.nb.push_back(b[i] * b[i]);
    const double d = a[i] - b[i];
    t.sq.push_back(d * d);
    t.abs.push_back(std::fabs(d));
  }
  return t;
}

double sequential(const std::vector<double>& t) {
  double s = 0.0;
  for (double x : t) s += x;
  return s;
}

double two_lane(const std::vector<double>& t) {
  const size_t n = t.size();
  double even = 0.0, odd = 0.0;
  for (size_t i = 0; i + 1 < n; i += 2) {
    even += t[i];
    odd += t[i + 1];
  }
  double s = even + odd;
  if (n % 2 == 1) s += t[n - 1];
  return s;
}

double four_lane(const std::vector<double>& t) {
  const size_t n = t.size();
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  const size_t body = n / 4 * 4;
  for (size_t i = 0; i < body; ++i) s[i % 4] += t[i];
  double total = (s[0] + s[2]) + (s[1] + s[3]);
  for (size_t i = body; i < n; ++i) total += t[i];
  return total;
}

// Values spread over many orders of magnitude and both signs, so that a
// different association order almost always changes the last bits.
std::vector<double> spread_values(size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-4, 4);
  std::vector<double> v(n);
  for (double& x : v) x = std::ldexp(mantissa(rng), exponent(rng));
  return v;
}

// One huge term followed by ones: every path loses a different number of the
// ones against the huge term, so each association order gives its own sum.
std::vector<double> order_sensitive(size_t n) {
  std::vector<double> v(n, 1.0);
  v[0] = 1e16;
  return v;
}

class DistancePathTest : public ::testing::TestWithParam<size_t> {
 protected:
  void TearDown() override { distance::set_wide_kernels_disabled_for_testing(false); }
};

// Each path's sums follow its fixed association order bit for bit, on
// the AVX path and with the wide kernels switched off alike.
TEST_P(DistancePathTest, SumsFollowTheAssociationOrderOfTheirPath) {
  const size_t n = GetParam();
  const std::vector<double> ones(n, 1.0);
  for (const auto& [a, b] :
       {std::pair{spread_values(n, 7 + static_cast<uint32_t>(n)),
                  spread_values(n, 1000 + static_cast<uint32_t>(n))},
        std::pair{order_sensitive(n), ones}, std::pair{ones, order_sensitive(n)}}) {
    const Terms t = terms_of(a, b);
    for (bool wide_disabled : {false, true}) {
      SCOPED_TRACE(wide_disabled ? "wide kernels disabled" : "wide kernels allowed");
      distance::set_wide_kernels_disabled_for_testing(wide_disabled);
      double (*sum)(const std::vector<double>&) = sequential;
      if (n >= 32 && !wide_disabled && distance::wide_kernels_available()) {
        sum = four_lane;
      } else if (n >= 16) {
        sum = two_lane;
      }
      const DotAndNorms s = distance::dot_and_norms(a, b);
      EXPECT_EQ(bits(s.dot), bits(sum(t.dot)));
      EXPECT_EQ(bits(s.na), bits(sum(t.na)));
      EXPECT_EQ(bits(s.nb), bits(sum(t.nb)));
      EXPECT_EQ(bits(distance::dot(a, b)), bits(sum(t.dot)));
      EXPECT_EQ(bits(distance::squared_l2(a, b)), bits(sum(t.sq)));
      EXPECT_EQ(bits(distance::manhattan(a, b)), bits(sum(t.abs)));

      EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::Dot, a, b)), bits(-sum(t.dot)));
      EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::L2, a, b)), bits(sum(t.sq)));
      EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::Euclidean, a, b)),
                bits(std::sqrt(sum(t.sq))));
      EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::Manhattan, a, b)), bits(sum(t.abs)));
      const double cosine = 1.0 - sum(t.dot) / (std::sqrt(sum(t.na)) * std::sqrt(sum(t.nb)));
      EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::Cosine, a, b)), bits(cosine));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PathBoundaries, DistancePathTest,
                         ::testing::Values(1, 2, 3, 4, 5, 8, 15, 16, 17, 31, 32, 33, 35, 36, 40, 41,
                                           128, 131));

// The wide kernels called directly agree with the four-lane reference, so the
// intrinsics keep the lane order (and use no fused multiply-add).
TEST(DistanceKernelTest, WideKernelsMatchTheFourLaneReference) {
  if (!distance::wide_kernels_available()) GTEST_SKIP() << "processor without AVX";
  for (size_t n : {32, 33, 34, 35, 36, 39, 40, 47, 48, 100}) {
    const auto a = spread_values(n, 3);
    const auto b = spread_values(n, 4);
    const Terms t = terms_of(a, b);
    const DotAndNorms s = distance::kernels::dot_and_norms_wide(a, b);
    EXPECT_EQ(bits(s.dot), bits(four_lane(t.dot))) << n;
    EXPECT_EQ(bits(s.na), bits(four_lane(t.na))) << n;
    EXPECT_EQ(bits(s.nb), bits(four_lane(t.nb))) << n;
    EXPECT_EQ(bits(distance::kernels::squared_l2_wide(a, b)), bits(four_lane(t.sq))) << n;
    EXPECT_EQ(bits(distance::kernels::manhattan_wide(a, b)), bits(four_lane(t.abs))) << n;
  }
}

// The fixture data is sensitive to the association order: otherwise the
// tests above could not tell the paths apart.
TEST(DistanceKernelTest, PathsDifferOnOrderSensitiveData) {
  const Terms t = terms_of(order_sensitive(33), std::vector<double>(33, 1.0));
  EXPECT_NE(bits(sequential(t.dot)), bits(two_lane(t.dot)));
  EXPECT_NE(bits(two_lane(t.dot)), bits(four_lane(t.dot)));
}

// Measuring several vectors at once gives each the bits of the one-at-a-time
// distance, whatever mix of lengths and metrics, on every path.
TEST_P(DistancePathTest, BatchedDistancesMatchSingleDistances) {
  const size_t n = GetParam();
  const auto query = spread_values(n, 99);
  std::vector<std::vector<double>> storage;
  for (uint32_t i = 0; i < 11; ++i) {
    // Every fourth vector has another length (the length rule applies to it).
    storage.push_back(spread_values(i % 4 == 3 ? n + 1 : n, 200 + i));
  }
  storage.push_back(std::vector<double>(n, 0.0));  // zero norm under cosine
  for (bool wide_disabled : {false, true}) {
    distance::set_wide_kernels_disabled_for_testing(wide_disabled);
    for (size_t count = 0; count <= storage.size(); ++count) {
      std::vector<distance::Vec> vectors(storage.begin(), storage.begin() + count);
      std::vector<double> out(count);
      for (auto m : {DistanceMetric::Cosine, DistanceMetric::Euclidean, DistanceMetric::Manhattan,
                     DistanceMetric::L2, DistanceMetric::Dot}) {
        distance::metric_distances(m, query, vectors, out);
        for (size_t i = 0; i < count; ++i) {
          EXPECT_EQ(bits(out[i]), bits(distance::metric_distance(m, vectors[i], query)))
              << "metric " << static_cast<int>(m) << " vector " << i << " of " << count;
        }
      }
      std::vector<DotAndNorms> sums(count);
      distance::dot_and_norms_many(query, vectors, sums);
      for (size_t i = 0; i < count; ++i) {
        const DotAndNorms one = distance::dot_and_norms(query, vectors[i]);
        EXPECT_EQ(bits(sums[i].dot), bits(one.dot)) << "vector " << i << " of " << count;
        EXPECT_EQ(bits(sums[i].na), bits(one.na)) << "vector " << i << " of " << count;
        EXPECT_EQ(bits(sums[i].nb), bits(one.nb)) << "vector " << i << " of " << count;
      }
    }
  }
}

// Rows of one array, and the same rows given by where they start (taken in
// reverse, as a graph walk hands them over in any order), give the bits of
// the same vectors measured one by one, for every row count (short last
// groups included).
TEST_P(DistancePathTest, RowsOfOneArrayMatchSingleDistances) {
  const size_t n = GetParam();
  const auto query = spread_values(n, 99);
  std::vector<double> flat;
  for (uint32_t i = 0; i < 11; ++i) {
    const auto v = spread_values(n, 300 + i);
    flat.insert(flat.end(), v.begin(), v.end());
  }
  for (bool wide_disabled : {false, true}) {
    distance::set_wide_kernels_disabled_for_testing(wide_disabled);
    for (size_t count = 0; count <= 11; ++count) {
      const distance::RowMajor rows{flat.data(), count, n};
      std::vector<double> out(count);
      for (auto m : {DistanceMetric::Cosine, DistanceMetric::Euclidean, DistanceMetric::Manhattan,
                     DistanceMetric::L2, DistanceMetric::Dot}) {
        distance::metric_distances(m, query, rows, out);
        for (size_t i = 0; i < count; ++i) {
          EXPECT_EQ(bits(out[i]), bits(distance::metric_distance(m, rows.row(i), query)))
              << "metric " << static_cast<int>(m) << " row " << i << " of " << count;
        }
        std::vector<const double*> starts;
        for (size_t i = count; i-- > 0;) starts.push_back(rows.row(i).data());
        distance::metric_distances(m, query, starts, out);
        for (size_t i = 0; i < count; ++i) {
          EXPECT_EQ(bits(out[i]),
                    bits(distance::metric_distance(m, rows.row(count - 1 - i), query)))
              << "metric " << static_cast<int>(m) << " start " << i << " of " << count;
        }
      }
      std::vector<DotAndNorms> sums(count);
      distance::dot_and_norms_many(query, rows, sums);
      for (size_t i = 0; i < count; ++i) {
        const DotAndNorms one = distance::dot_and_norms(query, rows.row(i));
        EXPECT_EQ(bits(sums[i].dot), bits(one.dot)) << "row " << i << " of " << count;
        EXPECT_EQ(bits(sums[i].na), bits(one.na)) << "row " << i << " of " << count;
        EXPECT_EQ(bits(sums[i].nb), bits(one.nb)) << "row " << i << " of " << count;
      }
    }
  }
}

TEST(DistanceTest, LengthRuleGivesFixedResults) {
  const std::vector<double> three = {1, 2, 3};
  const std::vector<double> four = {1, 2, 3, 4};
  const std::vector<double> empty;
  for (const auto& [a, b] : {std::pair{three, four}, std::pair{empty, empty}}) {
    EXPECT_EQ(bits(distance::dot(a, b)), bits(0.0));
    EXPECT_EQ(bits(distance::squared_l2(a, b)), bits(0.0));
    EXPECT_EQ(bits(distance::manhattan(a, b)), bits(0.0));
    const DotAndNorms s = distance::dot_and_norms(a, b);
    EXPECT_EQ(bits(s.dot) | bits(s.na) | bits(s.nb), 0u);
    EXPECT_EQ(distance::metric_distance(DistanceMetric::Cosine, a, b), 1.0);
    EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::Euclidean, a, b)), bits(0.0));
    EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::Manhattan, a, b)), bits(0.0));
    EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::L2, a, b)), bits(0.0));
    EXPECT_EQ(bits(distance::metric_distance(DistanceMetric::Dot, a, b)), bits(-0.0));
  }
}

TEST(DistanceTest, MetricsOnSmallVectors) {
  const std::vector<double> a = {1, 2, 3};
  const std::vector<double> b = {4, 5, 6};
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Dot, a, b), -32.0);
  EXPECT_EQ(distance::metric_distance(DistanceMetric::L2, a, b), 27.0);
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Manhattan, a, b), 9.0);
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Euclidean, a, b), std::sqrt(27.0));
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Cosine, a, b),
            1.0 - 32.0 / (std::sqrt(14.0) * std::sqrt(77.0)));
  // A vector against itself: zero under the difference metrics.
  for (auto m : {DistanceMetric::Euclidean, DistanceMetric::Manhattan, DistanceMetric::L2}) {
    EXPECT_EQ(distance::metric_distance(m, a, a), 0.0);
  }
}

TEST(DistanceTest, ZeroVectorHasCosineDistanceOne) {
  const std::vector<double> zero(40, 0.0);
  const auto other = spread_values(40, 9);
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Cosine, zero, other), 1.0);
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Cosine, zero, zero), 1.0);
  // Squares that underflow to zero count as a zero vector.
  const std::vector<double> tiny(3, 1e-200);
  EXPECT_EQ(distance::metric_distance(DistanceMetric::Cosine, tiny, std::vector<double>{1, 1, 1}),
            1.0);
}

TEST(DistanceTest, NanPropagatesExceptCosineAgainstZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (size_t n : {3, 20, 40}) {
    std::vector<double> a(n, 1.0);
    a[n / 2] = nan;
    const std::vector<double> b(n, 2.0);
    for (auto m : {DistanceMetric::Cosine, DistanceMetric::Euclidean, DistanceMetric::Manhattan,
                   DistanceMetric::L2, DistanceMetric::Dot}) {
      EXPECT_TRUE(std::isnan(distance::metric_distance(m, a, b))) << n;
    }
    EXPECT_EQ(distance::metric_distance(DistanceMetric::Cosine, a, std::vector<double>(n, 0.0)),
              1.0);
  }
}

TEST(DistanceTest, EveryMetricIsSymmetricBitForBit) {
  for (size_t n : {5, 20, 37}) {
    const auto a = spread_values(n, 11);
    const auto b = spread_values(n, 12);
    for (auto m : {DistanceMetric::Cosine, DistanceMetric::Euclidean, DistanceMetric::Manhattan,
                   DistanceMetric::L2, DistanceMetric::Dot}) {
      EXPECT_EQ(bits(distance::metric_distance(m, a, b)), bits(distance::metric_distance(m, b, a)))
          << n;
    }
  }
}

// The single-precision distances a graph search ranks by stay within float
// rounding of the double ones, on lengths around the eight partial sums,
// with a zero vector (Cosine distance 1) among the rows.
TEST(DistanceTest, ApproxDistancesFollowTheDoubleOnes) {
  for (size_t n : {1, 7, 8, 9, 64, 67}) {
    const auto q = spread_values(n, 31);
    std::vector<std::vector<double>> vectors = {spread_values(n, 32), spread_values(n, 33),
                                                std::vector<double>(n, 0.0), q};
    for (auto m : {DistanceMetric::Cosine, DistanceMetric::Euclidean, DistanceMetric::Manhattan,
                   DistanceMetric::L2, DistanceMetric::Dot}) {
      std::vector<float> query(n);
      distance::to_approx(m, q, query.data());
      std::vector<std::vector<float>> copies(vectors.size(), std::vector<float>(n));
      std::vector<const float*> rows;
      for (size_t i = 0; i < vectors.size(); ++i) {
        distance::to_approx(m, vectors[i], copies[i].data());
        rows.push_back(copies[i].data());
      }
      std::vector<float> out(rows.size());
      distance::approx_distances(m, query, rows, out);
      for (size_t i = 0; i < vectors.size(); ++i) {
        // Rounding errors scale with the terms summed, not with the sum.
        const distance::DotAndNorms sums = distance::dot_and_norms(vectors[i], q);
        const double exact = distance::metric_distance(m, vectors[i], q);
        EXPECT_NEAR(out[i], exact, 1e-5 * (1.0 + sums.na + sums.nb + std::fabs(exact)))
            << "metric " << static_cast<int>(m) << " n " << n << " row " << i;
      }
      if (m == DistanceMetric::Cosine) {
        EXPECT_EQ(out[2], 1.0f);
      }
    }
  }
}

}  // namespace
}  // namespace ruvo
