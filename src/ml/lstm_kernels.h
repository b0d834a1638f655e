#pragma once

// The dense loops of the LSTM. Each keeps the order of additions of every
// single sum: vector lanes only ever hold independent sums (different gate
// rows, different columns), so the wide code gives the same floats as the
// plain loop. Products and sums are rounded separately (the build forbids
// fused multiply-add).

#include <cstddef>
#include <span>
#include <vector>

#include "ml/lstm_model.h"
#include "ml/ml_error.h"

namespace ruvo::ml::kernels {

inline constexpr size_t kLanes = 4;

// The first `rows` rows of a matrix, rearranged for accumulate(): rows in
// groups of kLanes and, within a group, column by column with the group's
// rows side by side. Only the columns that every one of those rows has, and
// no more than `max_len` of them, are kept.
class PackedRows {
 public:
  PackedRows(const Matrix& matrix, size_t rows, size_t max_len);

  // z[i] += matrix[i][j] * v[j] for j ascending, for every row i below
  // `rows`; z holds padded_rows() entries. A non-empty v faults when the
  // matrix has fewer than `rows` rows or one of them is shorter than v.
  MlResult<void> accumulate(std::span<const double> v, double* z) const;

  size_t padded_rows() const { return groups_ * kLanes; }

 private:
  Unexpected<MlError> fault_for(size_t len) const;

  const Matrix* matrix_;
  size_t rows_;
  size_t groups_;
  size_t width_ = 0;  // columns kept
  std::vector<double> data_;
};

// Tests run both builds of the kernels: false forces the plain one (the
// machines at hand all have AVX2). Both give the same floats.
void use_wide_kernels_for_testing(bool enabled);

// y[m] += a * x[m] for m below n.
void axpy(double a, const double* x, double* y, size_t n);

// p[m] = p[m] - d[m] * lr for m below n.
void subtract_scaled(const double* d, double lr, double* p, size_t n);

// y[m] += rows[r][m] * scales[r] for m below n, for r ascending over
// `scales`: the column sums of a transposed product, each in row order. Every
// row used must hold n entries (a fault otherwise).
MlResult<void> add_scaled_rows(const Matrix& rows, std::span<const double> scales, double* y,
                               size_t n);

}  // namespace ruvo::ml::kernels
