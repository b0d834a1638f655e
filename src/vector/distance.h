#pragma once

// Sums and distances over two vectors of 64-bit floats.
//
// Every sum follows a fixed association order chosen by the common length n,
// so that a distance is the same bit for bit wherever it is computed:
//   n < 16        one accumulator, left to right;
//   16 <= n       even- and odd-index partial sums, added, then the odd tail
//                 (also used for n >= 32 when the processor lacks AVX);
//   32 <= n, AVX  four partial sums s0..s3 over i mod 4, combined as
//                 (s0 + s2) + (s1 + s3), then the n mod 4 tail terms in order.
// Products are rounded before they are added (never a fused multiply-add).
//
// Length rule: when the lengths differ, or both are empty, every sum is +0.0
// and no element is read. Nothing here allocates or fails.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/enum_table.h"

namespace ruvo {

// The one-byte distance code of a vector index. Smaller means closer.
enum class DistanceMetric : uint8_t {
  Cosine = 0,     // 1 - dot / (sqrt(na) * sqrt(nb)); 1.0 when a norm is 0
  Euclidean = 1,  // sqrt(sum (a - b)^2)
  Manhattan = 2,  // sum |a - b|
  L2 = 3,         // sum (a - b)^2, squared, no root
  Dot = 4,        // -sum a * b
};

inline constexpr auto kDistanceMetrics = make_enum_table<DistanceMetric>({
    {DistanceMetric::Cosine, "Cosine"},
    {DistanceMetric::Euclidean, "Euclidean"},
    {DistanceMetric::Manhattan, "Manhattan"},
    {DistanceMetric::L2, "L2"},
    {DistanceMetric::Dot, "Dot"},
});
constexpr const auto& enum_table(DistanceMetric) { return kDistanceMetrics; }

namespace distance {

using Vec = std::span<const double>;

struct DotAndNorms {
  double dot = 0.0;  // sum a_i * b_i
  double na = 0.0;   // sum a_i^2
  double nb = 0.0;   // sum b_i^2
};

double dot(Vec a, Vec b);
DotAndNorms dot_and_norms(Vec a, Vec b);
double squared_l2(Vec a, Vec b);
double manhattan(Vec a, Vec b);
double metric_distance(DistanceMetric metric, Vec a, Vec b);

// dot / (sqrt(na) * sqrt(nb)): the product of the two roots, not the root of
// the product; 0.0 when either sum of squares is exactly 0.0. The Cosine
// distance is 1 minus it (1.0 for a zero vector).
double cosine_similarity(const DotAndNorms& sums);
double cosine_similarity(Vec a, Vec b);

// The distances of several vectors to one query: out[i] is, bit for bit,
// metric_distance(metric, vectors[i], query). Vectors of the query's length
// are measured four at a time on the sequential and the wide path (the same
// association order per vector, the latency of one sum hidden behind the
// others).
// Requires out.size() == vectors.size().
void metric_distances(DistanceMetric metric, Vec query, std::span<const Vec> vectors,
                      std::span<double> out);

// The three sums of several vectors with one query: out[i] is, bit for bit,
// dot_and_norms(query, vectors[i]) (na the query's sum of squares, nb the
// vector's), measured four at a time like metric_distances.
// Requires out.size() == vectors.size().
void dot_and_norms_many(Vec query, std::span<const Vec> vectors, std::span<DotAndNorms> out);

// Vectors of one length stored one after another in one array (row-major,
// as a C-ordered NumPy array holds them).
struct RowMajor {
  const double* data = nullptr;
  size_t rows = 0;
  size_t cols = 0;
  Vec row(size_t i) const { return {data + i * cols, cols}; }
};

// The same two over the rows of one array (out.size() == rows.rows), with
// the same results bit for bit; the rows a little ahead are asked into the
// cache while earlier ones are measured.
void metric_distances(DistanceMetric metric, Vec query, const RowMajor& rows,
                      std::span<double> out);
void dot_and_norms_many(Vec query, const RowMajor& rows, std::span<DotAndNorms> out);

// The same two over vectors that all have the query's length, given by where
// they start (out.size() == rows.size()), with the same results bit for bit.
// No row is asked into the cache here: a graph walk asks for its rows while
// it still works on the ones before.
void metric_distances(DistanceMetric metric, Vec query, std::span<const double* const> rows,
                      std::span<double> out);

// Single-precision distances, for ranking the candidates of a graph search
// whose answers are measured again in double. The sums keep several partial
// sums (the order of association is not promised), so a result is an
// approximation of metric_distance. For Cosine both vectors must be stored
// scaled to unit length (a zero vector left zero, see unit_f32): the distance
// is then 1 minus their dot product. out[i] is the distance of rows[i] (each
// `query.size()` elements) to `query`.
void approx_distances(DistanceMetric metric, std::span<const float> query,
                      std::span<const float* const> rows, std::span<float> out);
// `v` in single precision as approx_distances takes it for `metric` (scaled
// to unit length in double first for Cosine), written to `out` (v.size()
// elements). False when a finite element became infinite (beyond the range
// of float), where single-precision distances would rank nothing.
bool to_approx(DistanceMetric metric, Vec v, float* out);

// Whether vectors of 32 or more elements take the 256-bit kernels: the
// processor's AVX support, asked once per process.
bool wide_kernels_available();

// The evaluation paths, exposed so that tests can hold each against the
// association order it promises. Each requires a.size() == b.size(); the wide
// ones also require at least 32 elements and a processor with AVX.
namespace kernels {
DotAndNorms dot_and_norms_sequential(Vec a, Vec b);
double squared_l2_sequential(Vec a, Vec b);
double manhattan_sequential(Vec a, Vec b);
DotAndNorms dot_and_norms_two_lane(Vec a, Vec b);
double squared_l2_two_lane(Vec a, Vec b);
double manhattan_two_lane(Vec a, Vec b);
DotAndNorms dot_and_norms_wide(Vec a, Vec b);
double squared_l2_wide(Vec a, Vec b);
double manhattan_wide(Vec a, Vec b);
}  // namespace kernels

// Test hook: when set, the wide kernels are never chosen, as on a processor
// without AVX. Not for production use.
void set_wide_kernels_disabled_for_testing(bool disabled);

}  // namespace distance
}  // namespace ruvo
