#pragma once

// What the columnar form, the row form and the calls of the evaluator share:
// the operator table, name and property resolution, and the row-by-row call
// of a registered function.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "function/checked_int.h"
#include "function/scalar_function.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/execution_error.h"

namespace ruvo::processor::detail {

// One binary operator: its column kernel (empty: none) and the registered
// function of its row form (empty for IN and NOT IN).
struct BinaryOperatorInfo {
  parser::BinaryOperator op;
  std::string_view kernel;
  std::string_view function;
};

inline constexpr std::array<BinaryOperatorInfo, 21> kBinaryOperators = {{
    {parser::BinaryOperator::Add, "add", "+"},
    {parser::BinaryOperator::Subtract, "sub", "-"},
    {parser::BinaryOperator::Multiply, "mul", "*"},
    {parser::BinaryOperator::Divide, "div", "/"},
    {parser::BinaryOperator::Modulo, "mod", "%"},
    {parser::BinaryOperator::Equal, "eq", "="},
    {parser::BinaryOperator::NotEqual, "neq", "<>"},
    {parser::BinaryOperator::LessThan, "lt", "<"},
    {parser::BinaryOperator::LessThanOrEqual, "lt_eq", "<="},
    {parser::BinaryOperator::GreaterThan, "gt", ">"},
    {parser::BinaryOperator::GreaterThanOrEqual, "gt_eq", ">="},
    {parser::BinaryOperator::And, "and", "AND"},
    {parser::BinaryOperator::Or, "or", "OR"},
    {parser::BinaryOperator::Xor, "xor", "XOR"},
    {parser::BinaryOperator::Concat, "", "concat"},
    {parser::BinaryOperator::In, "", ""},
    {parser::BinaryOperator::NotIn, "", ""},
    {parser::BinaryOperator::StartsWith, "", "starts_with"},
    {parser::BinaryOperator::EndsWith, "", "ends_with"},
    {parser::BinaryOperator::Contains, "", "contains"},
    {parser::BinaryOperator::Like, "", "like"},
}};

constexpr bool binary_operators_in_order() {
  for (size_t i = 0; i < kBinaryOperators.size(); ++i) {
    if (static_cast<size_t>(kBinaryOperators[i].op) != i) return false;
  }
  return true;
}
static_assert(binary_operators_in_order());

constexpr const BinaryOperatorInfo& binary_operator_info(parser::BinaryOperator op) {
  return kBinaryOperators[static_cast<size_t>(op)];
}

// The registered function of NOT and of negation.
inline constexpr std::string_view kNotFunction = "NOT";
inline constexpr std::string_view kNegateFunction = "-";

// Whether the expression is a constant of the statement: a literal, or
// lists, maps, operators and calls over constants alone (but no call that
// runs once a row whatever its arguments, as rand() or a sequence's).
bool is_constant_expression(const EvalContext& ctx, const parser::Expression& expr);

// The column of an expression as an operand of another: a constant
// expression is computed once, over one row, and is a constant column;
// over no rows, and for any other expression, the column evaluate gives.
ArrayResult evaluate_operand(const EvalContext& ctx, const parser::Expression& expr,
                             const DataChunk& chunk);

// A constant's value: Integer as Int64, Float as Double.
Value literal_value(const parser::Literal& literal);

// A name that reads as a column position: an optional "+", then decimal
// digits only (at least one) without overflowing 64 bits.
std::optional<uint64_t> column_position(std::string_view name);

// The first field named `name`.
std::optional<size_t> field_position(const DataChunk& chunk, std::string_view name);

// A spread node or relationship as one value a row, the form an expression
// reads it in: a Struct of its spread columns under their own names ("id",
// "name", ..., "_id", as RETURN lists them), Null in a row without it (an
// OPTIONAL MATCH that found nothing), also where a column of its own name
// stands beside them (the end of a variable-length traversal holds its id
// there). Absent when `var` is not spread over the chunk.
std::optional<std::vector<Value>> element_values(const DataChunk& chunk, std::string_view var);

// The chunk's field names as ['a', 'b'].
std::string field_name_list(const DataChunk& chunk);

// Where a property access finds its values.
struct PropertySource {
  enum class Kind : uint8_t {
    Column,  // the chunk's column `column`
    Values,  // `values`, one a row
    Base,    // the base expression's values, looked up by key row by row
    Array,   // `array`, one cell a row
  };
  Kind kind;
  size_t column = 0;
  std::vector<Value> values;
  std::shared_ptr<arrow::Array> array;
};

// Which message a matched position beyond the columns gives.
enum class Form : uint8_t { Columnar, Row };

Result<PropertySource, ExecutionError> resolve_property(const parser::expr::PropertyAccess& access,
                                                        const DataChunk& chunk, Form form);

// The column of a property access: a column of the chunk, the values found
// by key, or the base's values looked up by key.
ArrayResult property_column(const EvalContext& ctx, const parser::expr::PropertyAccess& access,
                            const DataChunk& chunk, Form form);

// The rows of a List or Map literal: each element computed once over the
// chunk, then one List a row, or one Map (a Struct when `map_as_struct`).
Result<std::vector<Value>, ExecutionError> literal_rows(const EvalContext& ctx,
                                                        const parser::Expression& expr,
                                                        const DataChunk& chunk,
                                                        bool map_as_struct);

// `key` of every value (Null where a value lacks it).
std::vector<Value> values_by_key(std::span<const Value> values, std::string_view key);

// Looks the name up in the context's registry.
Result<ScalarFunction, ExecutionError> find_function(const EvalContext& ctx,
                                                     std::string_view name);

// A one-row chunk of row `row` of `chunk`: its columns sliced, its types
// and field names.
DataChunk row_of(const DataChunk& chunk, uint64_t row);

// AND and OR decide some rows without calling the function: the value, or
// none when the row is left to the function.
std::optional<Value> logic_short_cut(std::string_view name, const Value& left,
                                     const Value& right);

// An integer overflow of the function library, which never becomes a Null
// row.
bool is_overflow_message(std::string_view message);

inline size_t column_size(const TypedArray& c) { return static_cast<size_t>(c.length()); }
inline size_t column_size(const ValueVector& c) { return c.size(); }

// Runs `fn` on every row of the argument columns and gives one value a row,
// under the row policy the evaluator's header describes.
template <typename Column>
Result<std::vector<Value>, ExecutionError> call_rows(const ScalarFunction& fn,
                                                     std::string_view name,
                                                     std::span<const Column> args,
                                                     size_t rows) {
  std::vector<Value> results;
  results.reserve(rows);
  std::optional<std::string> first_error;
  bool any_value = false;
  const bool logic = (name == "AND" || name == "OR") && args.size() >= 2;
  std::vector<Value> values(args.size());
  // A constant argument's one cell is read once, not once a row.
  std::vector<bool> constant(args.size(), false);
  for (size_t a = 0; a < args.size(); ++a) {
    if constexpr (std::is_same_v<Column, TypedArray>) {
      constant[a] = args[a].is_constant() && rows > 0 && column_size(args[a]) > 0;
      if (constant[a]) values[a] = cell_or_null(args[a], 0);
    }
  }
  for (size_t r = 0; r < rows; ++r) {
    for (size_t a = 0; a < args.size(); ++a) {
      if (constant[a]) continue;
      values[a] = r < column_size(args[a]) ? cell_or_null(args[a], r) : Value();
    }
    if (logic) {
      if (std::optional<Value> decided = logic_short_cut(name, values[0], values[1])) {
        any_value = any_value || !decided->is_null();
        results.push_back(std::move(*decided));
        continue;
      }
    }
    FunctionResult out = fn.evaluate_row(values);
    if (!out.ok()) {
      if (is_overflow_message(out.error())) return fail(std::move(out).error());
      if (!first_error) first_error = std::move(out).error();
      results.emplace_back();
      continue;
    }
    any_value = any_value || !out->is_null();
    results.push_back(std::move(out).value());
  }
  if (!any_value && first_error) return fail(std::move(*first_error));
  return results;
}

// nextval and currval over the sequence names in `names` (absent: every
// row null), one value a row.
Result<std::vector<Value>, ExecutionError> sequence_rows(const EvalContext& ctx,
                                                         std::string_view name,
                                                         const ScalarFunction& fn,
                                                         const TypedArray* names, size_t rows);

}  // namespace ruvo::processor::detail
