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

template <typename A, typename B>
double vector_measure(VectorMeasure measure, const A* a, const B* b, size_t n) {
  double dot = -0.0, aa = -0.0, bb = -0.0, squares = -0.0;
  for (size_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(a[i]);
    const double y = static_cast<double>(b[i]);
    switch (measure) {
      case VectorMeasure::CosineSimilarity:
        dot += x * y;
        aa += x * x;
        bb += y * y;
        break;
      case VectorMeasure::InnerProduct:
        dot += x * y;
        break;
      case VectorMeasure::Distance:
      case VectorMeasure::SquaredDistance:
        squares += (x - y) * (x - y);
        break;
    }
  }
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
