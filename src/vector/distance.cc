#include "vector/distance.h"

#include <immintrin.h>

#include <atomic>
#include <cmath>
#include <cstddef>

namespace ruvo::distance {

namespace {

constexpr size_t kTwoLaneFrom = 16;
constexpr size_t kWideFrom = 32;

std::atomic<bool> wide_disabled_for_testing{false};

// The evaluation path of a common length n.
enum class Path { Sequential, TwoLane, Wide };

// Whether the 256-bit kernels may run: the processor has AVX and the test
// hook is off.
bool avx_allowed() {
  return wide_kernels_available() && !wide_disabled_for_testing.load(std::memory_order_relaxed);
}

Path path_for(size_t n) {
  if (n < kTwoLaneFrom) return Path::Sequential;
  return n >= kWideFrom && avx_allowed() ? Path::Wide : Path::TwoLane;
}

// Whether vectors of length n are measured four at a time against one query:
// on the sequential and on the wide path (the same order of association per
// vector either way).
bool grouped(size_t n) { return n > 0 && (n < kTwoLaneFrom || path_for(n) == Path::Wide); }

bool comparable(Vec a, Vec b) { return a.size() == b.size() && !a.empty(); }

// One sum over the terms f(a_i, b_i) along the sequential or two-lane path.
// Terms are computed into a local before they are added, so each product is
// rounded on its own.
template <typename Term>
double sequential_sum(Vec a, Vec b, Term term) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += term(a[i], b[i]);
  return s;
}

template <typename Term>
double two_lane_sum(Vec a, Vec b, Term term) {
  const size_t n = a.size();
  const size_t even_end = n & ~size_t{1};
  double even = 0.0;
  double odd = 0.0;
  for (size_t i = 0; i < even_end; i += 2) {
    even += term(a[i], b[i]);
    odd += term(a[i + 1], b[i + 1]);
  }
  double s = even + odd;
  if (n & 1) s += term(a[n - 1], b[n - 1]);
  return s;
}

// Term functors (not function pointers, so that the loops inline them).
struct Product {
  double operator()(double x, double y) const { return x * y; }
};
struct DiffSquared {
  double operator()(double x, double y) const {
    const double d = x - y;
    return d * d;
  }
};
struct AbsDiff {
  double operator()(double x, double y) const { return std::fabs(x - y); }
};
constexpr Product product;
constexpr DiffSquared diff_squared;
constexpr AbsDiff abs_diff;

// ---- 256-bit kernels -------------------------------------------------------
// One 4-lane accumulator per sum: lane k holds the terms of i = k (mod 4) in
// index order (eight elements per step, then one group of four), combined as
// (s0 + s2) + (s1 + s3); the remaining n mod 4 terms follow one by one.

__attribute__((target("avx"))) inline double combine_lanes(__m256d acc) {
  const __m128d low = _mm256_castpd256_pd128(acc);     // s0, s1
  const __m128d high = _mm256_extractf128_pd(acc, 1);  // s2, s3
  const __m128d pair = _mm_add_pd(low, high);          // s0+s2, s1+s3
  return _mm_cvtsd_f64(pair) + _mm_cvtsd_f64(_mm_unpackhi_pd(pair, pair));
}

__attribute__((target("avx"))) DotAndNorms wide_dot_and_norms(const double* a, const double* b,
                                                              size_t n) {
  __m256d dot = _mm256_setzero_pd();
  __m256d na = _mm256_setzero_pd();
  __m256d nb = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d a0 = _mm256_loadu_pd(a + i);
    const __m256d b0 = _mm256_loadu_pd(b + i);
    const __m256d a1 = _mm256_loadu_pd(a + i + 4);
    const __m256d b1 = _mm256_loadu_pd(b + i + 4);
    dot = _mm256_add_pd(dot, _mm256_mul_pd(a0, b0));
    na = _mm256_add_pd(na, _mm256_mul_pd(a0, a0));
    nb = _mm256_add_pd(nb, _mm256_mul_pd(b0, b0));
    dot = _mm256_add_pd(dot, _mm256_mul_pd(a1, b1));
    na = _mm256_add_pd(na, _mm256_mul_pd(a1, a1));
    nb = _mm256_add_pd(nb, _mm256_mul_pd(b1, b1));
  }
  if (i + 4 <= n) {
    const __m256d a0 = _mm256_loadu_pd(a + i);
    const __m256d b0 = _mm256_loadu_pd(b + i);
    dot = _mm256_add_pd(dot, _mm256_mul_pd(a0, b0));
    na = _mm256_add_pd(na, _mm256_mul_pd(a0, a0));
    nb = _mm256_add_pd(nb, _mm256_mul_pd(b0, b0));
    i += 4;
  }
  DotAndNorms r{combine_lanes(dot), combine_lanes(na), combine_lanes(nb)};
  for (; i < n; ++i) {
    r.dot += a[i] * b[i];
    r.na += a[i] * a[i];
    r.nb += b[i] * b[i];
  }
  return r;
}

// The dot component of wide_dot_and_norms alone: the same lanes in the same
// order, without the two norms nobody asked for.
__attribute__((target("avx"))) double wide_dot(const double* a, const double* b, size_t n) {
  __m256d acc = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4)));
  }
  if (i + 4 <= n) {
    acc = _mm256_add_pd(acc, _mm256_mul_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i)));
    i += 4;
  }
  double s = combine_lanes(acc);
  for (; i < n; ++i) s += a[i] * b[i];
  return s;
}

__attribute__((target("avx"))) double wide_squared_l2(const double* a, const double* b, size_t n) {
  __m256d acc = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i));
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(d0, d0));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(d1, d1));
  }
  if (i + 4 <= n) {
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i));
    acc = _mm256_add_pd(acc, _mm256_mul_pd(d0, d0));
    i += 4;
  }
  double s = combine_lanes(acc);
  for (; i < n; ++i) s += diff_squared(a[i], b[i]);
  return s;
}

__attribute__((target("avx"))) double wide_manhattan(const double* a, const double* b, size_t n) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d acc = _mm256_setzero_pd();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i));
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(a + i + 4), _mm256_loadu_pd(b + i + 4));
    acc = _mm256_add_pd(acc, _mm256_andnot_pd(sign, d0));
    acc = _mm256_add_pd(acc, _mm256_andnot_pd(sign, d1));
  }
  if (i + 4 <= n) {
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(a + i), _mm256_loadu_pd(b + i));
    acc = _mm256_add_pd(acc, _mm256_andnot_pd(sign, d0));
    i += 4;
  }
  double s = combine_lanes(acc);
  for (; i < n; ++i) s += abs_diff(a[i], b[i]);
  return s;
}

// ---- four vectors against one query on the wide path -----------------------
// Each vector keeps its own accumulator, updated in exactly the order of the
// single-vector kernels above.

struct Four {
  const double* x[4];
  // With a kernel's Ahead: the vectors lie in one array, and the elements
  // this many places further on are asked into the cache while these are
  // measured.
  size_t ahead = 0;

  template <bool Ahead>
  void prefetch(int j, size_t i) const {
    if constexpr (Ahead) __builtin_prefetch(x[j] + i + ahead);
  }
};

template <bool Ahead>
__attribute__((target("avx"))) void wide_squared_l2_x4(const double* q, Four v, size_t n,
                                                       double* out) {
  __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d q0 = _mm256_loadu_pd(q + i);
    const __m256d q1 = _mm256_loadu_pd(q + i + 4);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      v.prefetch<Ahead>(j, i);
      const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(v.x[j] + i), q0);
      const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(v.x[j] + i + 4), q1);
      acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(d0, d0));
      acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(d1, d1));
    }
  }
  const bool group = i + 4 <= n;
  if (group) {
    const __m256d q0 = _mm256_loadu_pd(q + i);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(v.x[j] + i), q0);
      acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(d0, d0));
    }
    i += 4;
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    double s = combine_lanes(acc[j]);
    for (size_t t = i; t < n; ++t) s += diff_squared(v.x[j][t], q[t]);
    out[j] = s;
  }
}

template <bool Ahead>
__attribute__((target("avx"))) void wide_manhattan_x4(const double* q, Four v, size_t n,
                                                      double* out) {
  const __m256d sign = _mm256_set1_pd(-0.0);
  __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d q0 = _mm256_loadu_pd(q + i);
    const __m256d q1 = _mm256_loadu_pd(q + i + 4);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      v.prefetch<Ahead>(j, i);
      const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(v.x[j] + i), q0);
      const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(v.x[j] + i + 4), q1);
      acc[j] = _mm256_add_pd(acc[j], _mm256_andnot_pd(sign, d0));
      acc[j] = _mm256_add_pd(acc[j], _mm256_andnot_pd(sign, d1));
    }
  }
  if (i + 4 <= n) {
    const __m256d q0 = _mm256_loadu_pd(q + i);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(v.x[j] + i), q0);
      acc[j] = _mm256_add_pd(acc[j], _mm256_andnot_pd(sign, d0));
    }
    i += 4;
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    double s = combine_lanes(acc[j]);
    for (size_t t = i; t < n; ++t) s += abs_diff(v.x[j][t], q[t]);
    out[j] = s;
  }
}

// Dot products, and with `norms` also each vector's sum of squares.
template <bool Norms, bool Ahead>
__attribute__((target("avx"))) void wide_dot_x4(const double* q, Four v, size_t n, double* dot,
                                                double* norms) {
  __m256d acc[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
  __m256d nrm[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                    _mm256_setzero_pd()};
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256d q0 = _mm256_loadu_pd(q + i);
    const __m256d q1 = _mm256_loadu_pd(q + i + 4);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      v.prefetch<Ahead>(j, i);
      const __m256d x0 = _mm256_loadu_pd(v.x[j] + i);
      const __m256d x1 = _mm256_loadu_pd(v.x[j] + i + 4);
      acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(x0, q0));
      if constexpr (Norms) nrm[j] = _mm256_add_pd(nrm[j], _mm256_mul_pd(x0, x0));
      acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(x1, q1));
      if constexpr (Norms) nrm[j] = _mm256_add_pd(nrm[j], _mm256_mul_pd(x1, x1));
    }
  }
  if (i + 4 <= n) {
    const __m256d q0 = _mm256_loadu_pd(q + i);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const __m256d x0 = _mm256_loadu_pd(v.x[j] + i);
      acc[j] = _mm256_add_pd(acc[j], _mm256_mul_pd(x0, q0));
      if constexpr (Norms) nrm[j] = _mm256_add_pd(nrm[j], _mm256_mul_pd(x0, x0));
    }
    i += 4;
  }
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    double s = combine_lanes(acc[j]);
    double m = Norms ? combine_lanes(nrm[j]) : 0.0;
    for (size_t t = i; t < n; ++t) {
      s += v.x[j][t] * q[t];
      if constexpr (Norms) m += v.x[j][t] * v.x[j][t];
    }
    dot[j] = s;
    if constexpr (Norms) norms[j] = m;
  }
}

// ---- four vectors against one query on the sequential path ----------------
// Each vector keeps its own accumulator, adding its terms in index order as
// the single-vector sum does; the four sums advance together, so that the
// latency of one addition is hidden behind the others.

enum class Term { Product, DiffSquared, AbsDiff };

template <Term T>
double term1(double x, double q) {
  if constexpr (T == Term::Product) return product(x, q);
  if constexpr (T == Term::DiffSquared) return diff_squared(x, q);
  return abs_diff(x, q);
}

// The sums of T over the four vectors with the query into out[0..4), and
// with `Norms` each vector's sum of squares into norms[0..4).
template <Term T, bool Norms, bool Ahead>
void sequential_x4(const double* q, const Four& v, size_t n, double* out, double* norms) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  double m[4] = {0.0, 0.0, 0.0, 0.0};
  if constexpr (Ahead) {
    for (int j = 0; j < 4; ++j) v.prefetch<Ahead>(j, 0);
  }
  for (size_t i = 0; i < n; ++i) {
    const double qi = q[i];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const double x = v.x[j][i];
      s[j] += term1<T>(x, qi);
      if constexpr (Norms) m[j] += x * x;
    }
  }
  for (int j = 0; j < 4; ++j) {
    out[j] = s[j];
    if constexpr (Norms) norms[j] = m[j];
  }
}

// Four vectors against one query on the path of their length n (sequential
// or wide; grouped(n) holds).
template <Term T, bool Norms, bool Ahead>
void measure_x4(const double* q, const Four& v, size_t n, double* out, double* norms) {
  if (n < kTwoLaneFrom) {
    sequential_x4<T, Norms, Ahead>(q, v, n, out, norms);
  } else if constexpr (T == Term::Product) {
    wide_dot_x4<Norms, Ahead>(q, v, n, out, norms);
  } else if constexpr (T == Term::DiffSquared) {
    wide_squared_l2_x4<Ahead>(q, v, n, out);
  } else {
    wide_manhattan_x4<Ahead>(q, v, n, out);
  }
}

double cosine_from_sums(double dot, double na, double nb) {
  return 1.0 - cosine_similarity(DotAndNorms{dot, na, nb});
}

}  // namespace

bool wide_kernels_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return available;
}

void set_wide_kernels_disabled_for_testing(bool disabled) {
  wide_disabled_for_testing.store(disabled, std::memory_order_relaxed);
}

namespace kernels {

DotAndNorms dot_and_norms_sequential(Vec a, Vec b) {
  DotAndNorms r;
  for (size_t i = 0; i < a.size(); ++i) {
    r.dot += a[i] * b[i];
    r.na += a[i] * a[i];
    r.nb += b[i] * b[i];
  }
  return r;
}
double squared_l2_sequential(Vec a, Vec b) { return sequential_sum(a, b, diff_squared); }
double manhattan_sequential(Vec a, Vec b) { return sequential_sum(a, b, abs_diff); }

DotAndNorms dot_and_norms_two_lane(Vec a, Vec b) {
  const size_t n = a.size();
  const size_t even_end = n & ~size_t{1};
  DotAndNorms even;
  DotAndNorms odd;
  for (size_t i = 0; i < even_end; i += 2) {
    even.dot += a[i] * b[i];
    even.na += a[i] * a[i];
    even.nb += b[i] * b[i];
    odd.dot += a[i + 1] * b[i + 1];
    odd.na += a[i + 1] * a[i + 1];
    odd.nb += b[i + 1] * b[i + 1];
  }
  DotAndNorms r{even.dot + odd.dot, even.na + odd.na, even.nb + odd.nb};
  if (n & 1) {
    r.dot += a[n - 1] * b[n - 1];
    r.na += a[n - 1] * a[n - 1];
    r.nb += b[n - 1] * b[n - 1];
  }
  return r;
}
double squared_l2_two_lane(Vec a, Vec b) { return two_lane_sum(a, b, diff_squared); }
double manhattan_two_lane(Vec a, Vec b) { return two_lane_sum(a, b, abs_diff); }

DotAndNorms dot_and_norms_wide(Vec a, Vec b) {
  return wide_dot_and_norms(a.data(), b.data(), a.size());
}
double squared_l2_wide(Vec a, Vec b) { return wide_squared_l2(a.data(), b.data(), a.size()); }
double manhattan_wide(Vec a, Vec b) { return wide_manhattan(a.data(), b.data(), a.size()); }

}  // namespace kernels

DotAndNorms dot_and_norms(Vec a, Vec b) {
  if (!comparable(a, b)) return {};
  switch (path_for(a.size())) {
    case Path::Sequential:
      return kernels::dot_and_norms_sequential(a, b);
    case Path::TwoLane:
      return kernels::dot_and_norms_two_lane(a, b);
    case Path::Wide:
      return kernels::dot_and_norms_wide(a, b);
  }
  return {};
}

double dot(Vec a, Vec b) {
  if (!comparable(a, b)) return 0.0;
  switch (path_for(a.size())) {
    case Path::Sequential:
      return sequential_sum(a, b, product);
    case Path::TwoLane:
      return two_lane_sum(a, b, product);
    case Path::Wide:
      // Equal to the dot component of the wide three-sum kernel.
      return wide_dot(a.data(), b.data(), a.size());
  }
  return 0.0;
}

double squared_l2(Vec a, Vec b) {
  if (!comparable(a, b)) return 0.0;
  switch (path_for(a.size())) {
    case Path::Sequential:
      return kernels::squared_l2_sequential(a, b);
    case Path::TwoLane:
      return kernels::squared_l2_two_lane(a, b);
    case Path::Wide:
      return kernels::squared_l2_wide(a, b);
  }
  return 0.0;
}

double manhattan(Vec a, Vec b) {
  if (!comparable(a, b)) return 0.0;
  switch (path_for(a.size())) {
    case Path::Sequential:
      return kernels::manhattan_sequential(a, b);
    case Path::TwoLane:
      return kernels::manhattan_two_lane(a, b);
    case Path::Wide:
      return kernels::manhattan_wide(a, b);
  }
  return 0.0;
}

double cosine_similarity(const DotAndNorms& sums) {
  if (sums.na == 0.0 || sums.nb == 0.0) return 0.0;
  return sums.dot / (std::sqrt(sums.na) * std::sqrt(sums.nb));
}

double cosine_similarity(Vec a, Vec b) { return cosine_similarity(dot_and_norms(a, b)); }

double metric_distance(DistanceMetric metric, Vec a, Vec b) {
  switch (metric) {
    case DistanceMetric::Cosine: {
      const DotAndNorms s = dot_and_norms(a, b);
      return cosine_from_sums(s.dot, s.na, s.nb);
    }
    case DistanceMetric::Euclidean:
      return std::sqrt(squared_l2(a, b));
    case DistanceMetric::Manhattan:
      return manhattan(a, b);
    case DistanceMetric::L2:
      return squared_l2(a, b);
    case DistanceMetric::Dot:
      return -dot(a, b);
  }
  // Codes outside the five never reach here: the enum is built only from them.
  return 1.0;
}

namespace {

// Rows ahead of the ones being measured that are asked into the cache when
// the vectors lie in one array: the next group of four, so that its loads
// overlap this group's arithmetic (further ahead only crowds the cache).
constexpr size_t kRowsAhead = 4;

// Hands the vectors row(0) .. row(count - 1) of the query's length to
// `group(four, slots, pending)` four at a time when grouped(n) (a short last
// group repeats its first vector in the unused lanes, whose results the
// group drops), and every other one to `single(i)`.
template <typename Row, typename Group, typename Single>
void in_groups(Vec query, size_t count, size_t ahead, Row row, Group group, Single single) {
  const size_t n = query.size();
  const bool wide = grouped(n);
  Four four{};
  four.ahead = ahead;
  size_t slot[4];
  size_t pending = 0;
  for (size_t i = 0; i < count; ++i) {
    const Vec v = row(i);
    if (wide && v.size() == n) {
      four.x[pending] = v.data();
      slot[pending] = i;
      if (++pending == 4) {
        group(four, slot, pending);
        pending = 0;
      }
    } else {
      single(i);
    }
  }
  if (pending > 0) {
    for (size_t j = pending; j < 4; ++j) four.x[j] = four.x[0];
    group(four, slot, pending);
  }
}

template <bool Ahead, typename Row>
void distances_of(DistanceMetric metric, Vec query, size_t count, size_t ahead, Row row,
                  std::span<double> out) {
  const size_t n = query.size();
  double query_norm = 0.0;  // the query's sum of squares, in the order of its path
  bool have_query_norm = false;
  auto group = [&](const Four& four, const size_t* slot, size_t pending) {
    double first[4];
    double second[4];
    switch (metric) {
      case DistanceMetric::Cosine:
        if (!have_query_norm) {
          query_norm = dot(query, query);
          have_query_norm = true;
        }
        measure_x4<Term::Product, true, Ahead>(query.data(), four, n, first, second);
        for (size_t j = 0; j < pending; ++j)
          out[slot[j]] = cosine_from_sums(first[j], second[j], query_norm);
        return;
      case DistanceMetric::Euclidean:
        measure_x4<Term::DiffSquared, false, Ahead>(query.data(), four, n, first, nullptr);
        for (size_t j = 0; j < pending; ++j) out[slot[j]] = std::sqrt(first[j]);
        return;
      case DistanceMetric::Manhattan:
        measure_x4<Term::AbsDiff, false, Ahead>(query.data(), four, n, first, nullptr);
        for (size_t j = 0; j < pending; ++j) out[slot[j]] = first[j];
        return;
      case DistanceMetric::L2:
        measure_x4<Term::DiffSquared, false, Ahead>(query.data(), four, n, first, nullptr);
        for (size_t j = 0; j < pending; ++j) out[slot[j]] = first[j];
        return;
      case DistanceMetric::Dot:
        measure_x4<Term::Product, false, Ahead>(query.data(), four, n, first, nullptr);
        for (size_t j = 0; j < pending; ++j) out[slot[j]] = -first[j];
        return;
    }
  };
  in_groups(query, count, ahead, row, group,
            [&](size_t i) { out[i] = metric_distance(metric, row(i), query); });
}

template <bool Ahead, typename Row>
void sums_of(Vec query, size_t count, size_t ahead, Row row, std::span<DotAndNorms> out) {
  const size_t n = query.size();
  // The query's sum of squares in the order of its path: the na of every
  // dot_and_norms with this query.
  double query_norm = 0.0;
  bool have_query_norm = false;
  auto group = [&](const Four& four, const size_t* slot, size_t pending) {
    if (!have_query_norm) {
      query_norm = dot(query, query);
      have_query_norm = true;
    }
    double dots[4];
    double norms[4];
    measure_x4<Term::Product, true, Ahead>(query.data(), four, n, dots, norms);
    for (size_t j = 0; j < pending; ++j) out[slot[j]] = {dots[j], query_norm, norms[j]};
  };
  in_groups(query, count, ahead, row, group,
            [&](size_t i) { out[i] = dot_and_norms(query, row(i)); });
}

}  // namespace

void metric_distances(DistanceMetric metric, Vec query, std::span<const Vec> vectors,
                      std::span<double> out) {
  distances_of<false>(metric, query, vectors.size(), 0, [&](size_t i) { return vectors[i]; }, out);
}

void metric_distances(DistanceMetric metric, Vec query, const RowMajor& rows,
                      std::span<double> out) {
  distances_of<true>(
      metric, query, rows.rows, kRowsAhead * rows.cols, [&](size_t i) { return rows.row(i); }, out);
}

void metric_distances(DistanceMetric metric, Vec query, std::span<const double* const> rows,
                      std::span<double> out) {
  distances_of<false>(
      metric, query, rows.size(), 0, [&](size_t i) { return Vec{rows[i], query.size()}; }, out);
}

void dot_and_norms_many(Vec query, std::span<const Vec> vectors, std::span<DotAndNorms> out) {
  sums_of<false>(query, vectors.size(), 0, [&](size_t i) { return vectors[i]; }, out);
}

void dot_and_norms_many(Vec query, const RowMajor& rows, std::span<DotAndNorms> out) {
  sums_of<true>(
      query, rows.rows, kRowsAhead * rows.cols, [&](size_t i) { return rows.row(i); }, out);
}

}  // namespace ruvo::distance

namespace ruvo::distance {

namespace {

// Eight partial sums a step, in one vector register; long vectors keep four
// such registers, combined lane by lane as (s0 + s1) + (s2 + s3), so that
// their additions do not wait on each other. The eight lanes are then folded
// in halves (lane j with lane j + 4, then j + 2, then j + 1) and the tail
// elements follow one by one. The 256-bit kernel and the portable one keep
// the same order.
constexpr size_t kApproxLanes = 8;
constexpr size_t kApproxLanesLong = 4 * kApproxLanes;

// The terms, on single elements and on eight at a time.
struct ApproxProduct {
  float operator()(float x, float y) const { return x * y; }
  __attribute__((target("avx2"))) __m256 operator()(__m256 x, __m256 y) const {
    return _mm256_mul_ps(x, y);
  }
};
struct ApproxDiffSquared {
  float operator()(float x, float y) const { return (x - y) * (x - y); }
  __attribute__((target("avx2"))) __m256 operator()(__m256 x, __m256 y) const {
    const __m256 d = _mm256_sub_ps(x, y);
    return _mm256_mul_ps(d, d);
  }
};
struct ApproxAbsDiff {
  float operator()(float x, float y) const { return std::fabs(x - y); }
  __attribute__((target("avx2"))) __m256 operator()(__m256 x, __m256 y) const {
    return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(x, y));
  }
};

struct PortableSum {
  template <typename Term>
  static void step(float* acc, const float* a, const float* b, size_t at, Term term) {
    for (size_t j = 0; j < kApproxLanes; ++j) acc[j] += term(a[at + j], b[at + j]);
  }

  template <typename Term>
  float operator()(const float* a, const float* b, size_t n, Term term) const {
    float acc[kApproxLanes] = {};
    size_t i = 0;
    if (n >= kApproxLanesLong) {
      float acc1[kApproxLanes] = {};
      float acc2[kApproxLanes] = {};
      float acc3[kApproxLanes] = {};
      for (; i + kApproxLanesLong <= n; i += kApproxLanesLong) {
        step(acc, a, b, i, term);
        step(acc1, a, b, i + kApproxLanes, term);
        step(acc2, a, b, i + 2 * kApproxLanes, term);
        step(acc3, a, b, i + 3 * kApproxLanes, term);
      }
      for (size_t j = 0; j < kApproxLanes; ++j) acc[j] = (acc[j] + acc1[j]) + (acc2[j] + acc3[j]);
    }
    for (; i + kApproxLanes <= n; i += kApproxLanes) step(acc, a, b, i, term);
    for (size_t j = 0; j < 4; ++j) acc[j] += acc[j + 4];
    for (size_t j = 0; j < 2; ++j) acc[j] += acc[j + 2];
    float sum = acc[0] + acc[1];
    for (; i < n; ++i) sum += term(a[i], b[i]);
    return sum;
  }
};

struct WideSum {
  template <typename Term>
  __attribute__((target("avx2"))) static __m256 term_at(const float* a, const float* b, size_t at,
                                                        Term term) {
    return term(_mm256_loadu_ps(a + at), _mm256_loadu_ps(b + at));
  }

  template <typename Term>
  __attribute__((target("avx2"))) float operator()(const float* a, const float* b, size_t n,
                                                   Term term) const {
    __m256 acc = _mm256_setzero_ps();
    size_t i = 0;
    if (n >= kApproxLanesLong) {
      __m256 acc1 = _mm256_setzero_ps();
      __m256 acc2 = _mm256_setzero_ps();
      __m256 acc3 = _mm256_setzero_ps();
      for (; i + kApproxLanesLong <= n; i += kApproxLanesLong) {
        acc = _mm256_add_ps(acc, term_at(a, b, i, term));
        acc1 = _mm256_add_ps(acc1, term_at(a, b, i + kApproxLanes, term));
        acc2 = _mm256_add_ps(acc2, term_at(a, b, i + 2 * kApproxLanes, term));
        acc3 = _mm256_add_ps(acc3, term_at(a, b, i + 3 * kApproxLanes, term));
      }
      acc = _mm256_add_ps(_mm256_add_ps(acc, acc1), _mm256_add_ps(acc2, acc3));
    }
    for (; i + kApproxLanes <= n; i += kApproxLanes)
      acc = _mm256_add_ps(acc, term_at(a, b, i, term));
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1));
    const __m128 pair = _mm_add_ps(half, _mm_movehl_ps(half, half));
    float sum = _mm_cvtss_f32(pair) + _mm_cvtss_f32(_mm_shuffle_ps(pair, pair, 1));
    for (; i < n; ++i) sum += term(a[i], b[i]);
    return sum;
  }
};

// The kernels below are flattened: every call in them is inlined, so that the
// 256-bit sums inline into the function compiled for AVX2.
template <typename Sum>
void approx_rows(Sum sum, DistanceMetric metric, const float* q, size_t n, const float* const* rows,
                 float* out, size_t count) {
  for (size_t r = 0; r < count; ++r) {
    const float* v = rows[r];
    switch (metric) {
      case DistanceMetric::Cosine:
        out[r] = 1.0f - sum(q, v, n, ApproxProduct{});
        break;
      case DistanceMetric::Dot:
        out[r] = -sum(q, v, n, ApproxProduct{});
        break;
      case DistanceMetric::L2:
      case DistanceMetric::Euclidean: {
        const float squares = sum(q, v, n, ApproxDiffSquared{});
        out[r] = metric == DistanceMetric::L2 ? squares : std::sqrt(squares);
        break;
      }
      case DistanceMetric::Manhattan:
        out[r] = sum(q, v, n, ApproxAbsDiff{});
        break;
    }
  }
}

__attribute__((target("avx2"), flatten)) void approx_rows_wide(DistanceMetric metric,
                                                               const float* q, size_t n,
                                                               const float* const* rows, float* out,
                                                               size_t count) {
  approx_rows(WideSum{}, metric, q, n, rows, out, count);
}

__attribute__((flatten)) void approx_rows_narrow(DistanceMetric metric, const float* q, size_t n,
                                                 const float* const* rows, float* out,
                                                 size_t count) {
  approx_rows(PortableSum{}, metric, q, n, rows, out, count);
}

bool avx2_available() {
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
}

}  // namespace

void approx_distances(DistanceMetric metric, std::span<const float> query,
                      std::span<const float* const> rows, std::span<float> out) {
  if (avx2_available()) {
    approx_rows_wide(metric, query.data(), query.size(), rows.data(), out.data(), rows.size());
  } else {
    approx_rows_narrow(metric, query.data(), query.size(), rows.data(), out.data(), rows.size());
  }
}

bool to_approx(DistanceMetric metric, Vec v, float* out) {
  double scale = 1.0;
  if (metric == DistanceMetric::Cosine) {
    const double norm = std::sqrt(dot_and_norms(v, v).na);
    scale = norm > 0.0 ? 1.0 / norm : 0.0;
  }
  bool fits = true;
  for (size_t i = 0; i < v.size(); ++i) {
    const double x = v[i] * scale;
    out[i] = static_cast<float>(x);
    fits = fits && (std::isfinite(out[i]) || !std::isfinite(x));
  }
  return fits;
}

}  // namespace ruvo::distance
