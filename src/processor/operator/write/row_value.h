#pragma once

// The value makers of the write operators. They compute property values
// with the executor's evaluator (evaluate_write_values below), so that a
// written value is what RETURN gives. Two small interpreters remain: the
// row-wise evaluation, for plans run without a function registry, and the
// constant evaluation of expressions that need no row.
//
// Both compute one parse-tree expression into one Value with the same rules
// for literals, operators, lists and maps:
//   - Add, Subtract, Multiply: exact Int64 arithmetic for two Int64s, 64-bit
//     floating arithmetic for other numeric pairs (Int64, Int32, Int128,
//     Double, Float), text concatenation for two Strings under Add;
//   - Divide: Null for a zero divisor; Int64 quotient truncated toward zero;
//   - Modulo: Int64 remainder with the dividend's sign (x % -1 is 0), Null
//     for anything else;
//   - Equal / NotEqual: kind and payload (NULL = NULL is true, 1 = 1.0 is
//     false); the orderings compare two numeric operands as floats;
//   - And / Or of two Bools; negation of an Int64 or a Double;
//   - every other operator, operand combination or expression kind: Null.
// An Int64 result that does not fit (the smallest Int64 divided by -1 and
// negated included) fails with the function library's overflow text; it
// is never wrapped.
//
// They differ in what they read:
//   - evaluate_row_value reads one row of a chunk: a variable is the first
//     field of its name; a property access n.p is the field "n.p", else the
//     entry p of a map or struct in the field "n", else the field "p", else
//     Null. Function calls and parameters give Null.
//   - evaluate_constant_expression reads no chunk (variables and properties
//     give Null) and calls the registry's scalar functions: a Null argument
//     gives Null without a lookup; an unknown function or a failing call
//     gives Null.

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "common/data_chunk.h"
#include "function/function_registry.h"
#include "parser/expression.h"
#include "processor/execution_error.h"
#include "processor/expression/eval_context.h"

namespace ruvo::processor {

using ValueResult = Result<Value, ExecutionError>;

ValueResult evaluate_row_value(const parser::Expression& expr, const DataChunk& chunk,
                               uint64_t row);

// The values of one expression in the rows [0, size) of a chunk, held by
// their shape: one value for every row, an Int64 array without nulls, an
// evaluated array (a row's value is its cell read by the array's own type,
// Null for a null cell), or one value a row.
class RowValues {
 public:
  static RowValues constant(Value value, uint64_t size);
  static RowValues int64s(std::shared_ptr<arrow::Int64Array> array, uint64_t size);
  // `array` holds at least `size` cells.
  static RowValues cells(std::shared_ptr<arrow::Array> array, uint64_t size);
  static RowValues values(std::vector<Value> values);

  uint64_t size() const { return size_; }
  Value at(uint64_t row) const;
  // Appends at(r) for the n rows from `first` to the list, each value built
  // in its slot.
  void append(uint64_t first, uint64_t n, std::vector<Value>& to) const;
  // The one value of every row, when held so.
  const Value* constant_value() const { return shape_ == Shape::Constant ? &constant_ : nullptr; }
  // The Int64 array (of at least size() cells), when held so.
  const std::shared_ptr<arrow::Int64Array>& int64_array() const { return ints_; }
  // The evaluated array, when held so.
  const std::shared_ptr<arrow::Array>& cell_array() const { return cells_; }

 private:
  enum class Shape : uint8_t { Constant, Int64s, Cells, Values };
  Shape shape_ = Shape::Constant;
  uint64_t size_ = 0;
  Value constant_;
  std::shared_ptr<arrow::Int64Array> ints_;
  const int64_t* raw_ = nullptr;
  std::shared_ptr<arrow::Array> cells_;
  std::vector<Value> values_;
};

// The first row of a chunk whose evaluation failed, with its failure.
struct RowFailure {
  uint64_t row;
  ExecutionError error;
};

// An expression evaluated over the first rows of a chunk: the values of
// the rows before the first failing one (all of them without a failure).
struct EvaluatedRows {
  RowValues values;
  std::optional<RowFailure> failure;
};

// evaluate_row_value over the rows [0, rows) of `chunk` at once: the same
// values, and the failure of the first row that fails with that row's
// failure. The fields an expression reads are found once for the chunk,
// and Int64 arithmetic runs over whole arrays.
EvaluatedRows evaluate_row_values(const parser::Expression& expr, const DataChunk& chunk,
                                  uint64_t rows);

// Whether evaluate_row_value reads the row for the expression: a variable
// or property access outside a function call (whose arguments it does not
// evaluate). Without, every row gives the same value or failure.
bool reads_row(const parser::Expression& expr);

// The values the write operators store: `expr` over the rows [0, rows) of
// `chunk` as the executor's evaluator computes it, so that a written value
// is what RETURN of the expression gives on that row (functions, CASE,
// comparisons, parameters, lists and maps alike). An evaluation that fails
// fails at row 0: nothing of the chunk is written. A literal is held as one
// value for every row. Without a context (a plan run without a function
// registry), evaluate_row_values.
EvaluatedRows evaluate_write_values(const EvalContext* ctx, const parser::Expression& expr,
                                    const DataChunk& chunk, uint64_t rows);
// evaluate_write_values for row `row` alone.
ValueResult evaluate_write_value(const EvalContext* ctx, const parser::Expression& expr,
                                 const DataChunk& chunk, uint64_t row);
// An expression that reads no row, over one row without columns.
ValueResult evaluate_write_constant(const EvalContext& ctx, const parser::Expression& expr);

// The caller holds the registry's lock (SharedFunctionRegistry::with_lock).
ValueResult evaluate_constant_expression(const parser::Expression& expr,
                                         const FunctionRegistry& registry);

}  // namespace ruvo::processor
