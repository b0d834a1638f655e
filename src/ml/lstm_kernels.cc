/*
 * Runs the inner loops that multiply weights with vectors and update arrays in place. Each loop
 * body is written once, force-inlined into a plain and an AVX2 function, and chosen at every call
 * by has_avx2(). PackedRows rearranges a matrix once so that accumulate() can then read it front
 * to back for many vectors; the other kernels work on ordinary arrays.
 */
#include "ml/lstm_kernels.h"

#include <algorithm>
#include <atomic>
#include <cstring>


// The four-double vectors below never cross a function boundary: every
// helper that takes or returns one is forced inline, so no calling
// convention for them is ever used.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ruvo::ml::kernels {

namespace {

// Four doubles; without AVX the compiler splits each operation in two.
typedef double V4 __attribute__((vector_size(kLanes * sizeof(double))));

// Copying through memcpy lets p have any alignment; the storage of a vector of doubles need not be
// aligned for four lanes.
__attribute__((always_inline)) inline V4 load(const double* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((always_inline)) inline void store(double* p, V4 v) { std::memcpy(p, &v, sizeof v); }
__attribute__((always_inline)) inline V4 splat(double x) { return V4{x, x, x, x}; }

// Groups of rows advance together so that their independent sums hide the
// latency of the additions.
template <size_t N>
__attribute__((always_inline)) inline void accumulate_groups(const double* data, size_t width,
                                                             const double* v, size_t len,
                                                             double* z) {
  V4 acc[N];
  // The sums start from what z already holds and stay in acc for the whole column loop, so z is
  // read and written once per call.
  for (size_t g = 0; g < N; ++g) acc[g] = load(z + g * kLanes);
  for (size_t j = 0; j < len; ++j) {
    const V4 x = splat(v[j]);
    for (size_t g = 0; g < N; ++g) {
      // The stride is the packed width, not len, which may be smaller. With width 3, group 1 and
      // column 2 start at (1 * 3 + 2) * 4 = 20, where rows 4 to 7 of that column lie side by side.
      const V4 product = load(data + (g * width + j) * kLanes) * x;
      acc[g] += product;
    }
  }
  for (size_t g = 0; g < N; ++g) store(z + g * kLanes, acc[g]);
}

__attribute__((always_inline)) inline void accumulate_body(const double* data, size_t width,
                                                           size_t groups, const double* v,
                                                           size_t len, double* z) {
  size_t g = 0;
  // Takes the largest blocks first: 14 groups run as 8, then 4, then 1 and 1.
  for (; g + 8 <= groups; g += 8) {
    accumulate_groups<8>(data + g * width * kLanes, width, v, len, z + g * kLanes);
  }
  for (; g + 4 <= groups; g += 4) {
    accumulate_groups<4>(data + g * width * kLanes, width, v, len, z + g * kLanes);
  }
  for (; g < groups; ++g) {
    accumulate_groups<1>(data + g * width * kLanes, width, v, len, z + g * kLanes);
  }
}

__attribute__((always_inline)) inline void axpy_body(double a, const double* x, double* y,
                                                     size_t n) {
  const V4 s = splat(a);
  size_t m = 0;
  for (; m + kLanes <= n; m += kLanes) {
    const V4 product = s * load(x + m);
    store(y + m, load(y + m) + product);
  }
  // The tail that fills no whole vector: for n = 10, entries 8 and 9. It rounds product and sum
  // just as the lanes do.
  for (; m < n; ++m) y[m] += a * x[m];
}

__attribute__((always_inline)) inline void subtract_scaled_body(const double* d, double lr,
                                                                double* p, size_t n) {
  const V4 s = splat(lr);
  size_t m = 0;
  for (; m + kLanes <= n; m += kLanes) {
    const V4 step = load(d + m) * s;
    store(p + m, load(p + m) - step);
  }
  for (; m < n; ++m) p[m] = p[m] - d[m] * lr;
}

void accumulate_plain(const double* data, size_t width, size_t groups, const double* v, size_t len,
                      double* z) {
  accumulate_body(data, width, groups, v, len, z);
}
// The inlined body is compiled again here with AVX2 enabled, so this may run only after has_avx2()
// returned true.
__attribute__((target("avx2"))) void accumulate_avx2(const double* data, size_t width,
                                                     size_t groups, const double* v, size_t len,
                                                     double* z) {
  accumulate_body(data, width, groups, v, len, z);
}
void axpy_plain(double a, const double* x, double* y, size_t n) { axpy_body(a, x, y, n); }
__attribute__((target("avx2"))) void axpy_avx2(double a, const double* x, double* y, size_t n) {
  axpy_body(a, x, y, n);
}

void subtract_scaled_plain(const double* d, double lr, double* p, size_t n) {
  subtract_scaled_body(d, lr, p, n);
}
__attribute__((target("avx2"))) void subtract_scaled_avx2(const double* d, double lr, double* p,
                                                          size_t n) {
  subtract_scaled_body(d, lr, p, n);
}

// Relaxed access is enough: the flag only picks between kernels with equal results and guards no
// other data.
std::atomic<bool> wide_disabled{false};

bool has_avx2() {
  // The processor is asked once; the test switch is read at each call.
  static const bool available = __builtin_cpu_supports("avx2");
  return available && !wide_disabled.load(std::memory_order_relaxed);
}

}  // namespace

void use_wide_kernels_for_testing(bool enabled) {
  wide_disabled.store(!enabled, std::memory_order_relaxed);
}

// Keeps a pointer to the matrix for fault_for(), so the matrix must outlive this object. Groups
// are rounded up: 10 rows make 3 groups, or 12 padded rows.
PackedRows::PackedRows(const Matrix& matrix, size_t rows, size_t max_len)
    : matrix_(&matrix), rows_(rows), groups_((rows + kLanes - 1) / kLanes) {
  // Missing rows are no error yet. width_ stays 0, so the first non-empty vector given to
  // accumulate() faults.
  if (matrix.size() < rows || rows == 0) return;
  width_ = max_len;
  for (size_t i = 0; i < rows; ++i) width_ = std::min(width_, matrix[i].size());
  if (width_ == 0) return;
  // The zeros remain in the lanes of the last group that have no row behind them.
  data_.assign(groups_ * width_ * kLanes, 0.0);
  for (size_t i = 0; i < rows; ++i) {
    const double* row = matrix[i].data();
    // Row 6 goes to group 1, lane 2, and its columns lie kLanes entries apart.
    double* out = data_.data() + (i / kLanes) * width_ * kLanes + i % kLanes;
    for (size_t j = 0; j < width_; ++j) out[j * kLanes] = row[j];
  }
}

Unexpected<MlError> PackedRows::fault_for(size_t len) const {
  // Missing rows are reported before short ones. The index given equals the length, the first
  // position past the end.
  if (matrix_->size() < rows_) return index_fault(matrix_->size(), matrix_->size());
  for (size_t i = 0; i < rows_; ++i) {
    const size_t have = (*matrix_)[i].size();
    if (have < len) return index_fault(have, have);
  }
  // Not reached: a vector longer than the kept width meets a short row.
  return index_fault(width_, width_);
}

MlResult<void> PackedRows::accumulate(std::span<const double> v, double* z) const {
  // An empty vector adds nothing and succeeds even when rows are missing.
  if (v.empty() || rows_ == 0) return {};
  if (v.size() > width_) return fault_for(v.size());
  if (has_avx2()) {
    accumulate_avx2(data_.data(), width_, groups_, v.data(), v.size(), z);
  } else {
    accumulate_plain(data_.data(), width_, groups_, v.data(), v.size(), z);
  }
  return {};
}

void axpy(double a, const double* x, double* y, size_t n) {
  if (has_avx2()) {
    axpy_avx2(a, x, y, n);
  } else {
    axpy_plain(a, x, y, n);
  }
}

void subtract_scaled(const double* d, double lr, double* p, size_t n) {
  if (has_avx2()) {
    subtract_scaled_avx2(d, lr, p, n);
  } else {
    subtract_scaled_plain(d, lr, p, n);
  }
}

MlResult<void> add_scaled_rows(const Matrix& rows, std::span<const double> scales, double* y,
                               size_t n) {
  if (n == 0) return {};
  for (size_t r = 0; r < scales.size(); ++r) {
    RUVO_ASSIGN_OR_RETURN(const Vector* row, checked_at(rows, r));
    // Checked row by row, so on a fault y already holds the contributions of the earlier rows.
    if (row->size() < n) return index_fault(row->size(), row->size());
    axpy(scales[r], row->data(), y, n);
  }
  return {};
}

}  // namespace ruvo::ml::kernels
