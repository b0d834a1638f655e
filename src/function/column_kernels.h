#pragma once

// Whole-column forms of the hottest functions, over Arrow Int64 and Float64
// arrays, with the results the row forms give:
//   - sums and extremes for the SUM, AVG, MIN and MAX accumulators (nulls
//     skipped; Int64 sums exact, as 128-bit totals; Float64 extremes ordered
//     with NaN after every number);
//
// Float64 sums add strictly in row order, continuing from `start`, so they
// equal the row-by-row accumulator bit for bit.

#include <arrow/api.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "base/result.h"
#include "function/column_result.h"

namespace ruvo::column_kernels {

__int128 sum_int64(const arrow::Int64Array& column);
double sum_double(const arrow::DoubleArray& column, double start = 0);

template <typename T>
struct Extremes {
  T min;
  T max;
};
// Absent when the column has no valid row.
std::optional<Extremes<int64_t>> extremes_int64(const arrow::Int64Array& column);
std::optional<Extremes<double>> extremes_double(const arrow::DoubleArray& column);

// The measures between two vectors of numbers taken as binary64 (Float
// elements widened). Sums add term by term in position order starting from
// -0.0, so a sum of no terms is -0.0; the cosine similarity is 1.0 when
// either sum of squares is 0.
enum class VectorMeasure : uint8_t { CosineSimilarity, Distance, InnerProduct, SquaredDistance };

// The measure from the sums over a pair of vectors.
inline double finish_measure(VectorMeasure measure, double dot, double aa, double bb,
                             double squares) {
  switch (measure) {
    case VectorMeasure::CosineSimilarity:
      if (aa == 0.0 || bb == 0.0) return 1.0;
      return dot / (std::sqrt(aa) * std::sqrt(bb));
    case VectorMeasure::InnerProduct:
      return dot;
    case VectorMeasure::Distance:
      return std::sqrt(squares);
    case VectorMeasure::SquaredDistance:
      break;
  }
  return squares;
}

// The measure of `rows` pairs of vectors of one length n at once (a[k] and
// b[k] the k-th pair), each summed in position order exactly as
// vector_measure sums it; the pairs' sums advance side by side so that
// their additions overlap.
template <VectorMeasure M, size_t Rows, typename A, typename B>
void vector_measure_rows(const A* const* a, const B* const* b, size_t n, double* out) {
  // The sums are kept apart, one array per sum, so that they stay in
  // registers through the loop.
  double dot[Rows], aa[Rows], bb[Rows], squares[Rows];
  const A* x[Rows];
  const B* y[Rows];
  for (size_t k = 0; k < Rows; ++k) {
    dot[k] = aa[k] = bb[k] = squares[k] = -0.0;
    x[k] = a[k];
    y[k] = b[k];
  }
  for (size_t i = 0; i < n; ++i) {
#pragma GCC unroll 8
    for (size_t k = 0; k < Rows; ++k) {
      const double u = static_cast<double>(x[k][i]);
      const double v = static_cast<double>(y[k][i]);
      if constexpr (M == VectorMeasure::CosineSimilarity) {
        dot[k] += u * v;
        aa[k] += u * u;
        bb[k] += v * v;
      } else if constexpr (M == VectorMeasure::InnerProduct) {
        dot[k] += u * v;
      } else {
        squares[k] += (u - v) * (u - v);
      }
    }
  }
  for (size_t k = 0; k < Rows; ++k) {
    out[k] = finish_measure(M, dot[k], aa[k], bb[k], squares[k]);
  }
}

// f(std::integral_constant<VectorMeasure, measure>{}): the measure as a
// compile-time constant.
template <typename F>
decltype(auto) with_measure(VectorMeasure measure, F&& f) {
  using enum VectorMeasure;
  switch (measure) {
    case CosineSimilarity:
      return f(std::integral_constant<VectorMeasure, CosineSimilarity>{});
    case InnerProduct:
      return f(std::integral_constant<VectorMeasure, InnerProduct>{});
    case Distance:
      return f(std::integral_constant<VectorMeasure, Distance>{});
    case SquaredDistance:
      break;
  }
  return f(std::integral_constant<VectorMeasure, SquaredDistance>{});
}

template <typename A, typename B>
double vector_measure(VectorMeasure measure, const A* a, const B* b, size_t n) {
  double out = 0;
  with_measure(measure, [&](auto m) { vector_measure_rows<m.value, 1>(&a, &b, n, &out); });
  return out;
}

// The measure the Array-family function of `code` computes; absent for the
// others (cross product, intersection).
std::optional<VectorMeasure> array_vector_measure(uint8_t code);

// One side of a vector measure over a column: a list column (variable or
// fixed size) of Float64 or Float32 elements, or one vector for every row.
struct VectorSide {
  const arrow::Array* lists = nullptr;
  std::span<const double> constant{};
};

// The measure of each row's two vectors, read from the list columns' element
// buffers: a Float64 column, null where a side's list is null. Absent when a
// side is neither form, or a row's list holds a null or differs in length
// from the other side's (the row form decides those rows).
std::optional<std::shared_ptr<arrow::Array>> vector_measures(VectorMeasure measure,
                                                             const VectorSide& a,
                                                             const VectorSide& b, int64_t rows);

}  // namespace ruvo::column_kernels
