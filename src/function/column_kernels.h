#pragma once

// Whole-column forms of the hottest functions, over Arrow Int64 and Float64
// arrays, with the results the row forms give:
//   - sums and extremes for the SUM, AVG, MIN and MAX accumulators (nulls
//     skipped; Int64 sums exact, as 128-bit totals; Float64 extremes ordered
//     with NaN after every number);
//   - "+", "-", "*" and the six comparisons over two columns of one type
//     (a row is null where either input is null). An Int64 result that
//     leaves the Int64 range refuses the whole column with the row form's
//     message, so a caller can fall back to evaluating row by row.
//
// Float64 sums add strictly in row order, continuing from `start`, so they
// equal the row-by-row accumulator bit for bit.

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <optional>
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

enum class ArithmeticOp : uint8_t { Add, Subtract, Multiply };
enum class CompareOp : uint8_t { Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual };

// Both columns Int64 or both Float64, of one length; anything else is
// refused with a message naming the types.
ColumnResult arithmetic(ArithmeticOp op, const arrow::Array& left, const arrow::Array& right);
// A Boolean column.
ColumnResult compare(CompareOp op, const arrow::Array& left, const arrow::Array& right);

}  // namespace ruvo::column_kernels
