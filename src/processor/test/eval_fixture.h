/*
 * Turns query text and plain values into the evaluator's input and its result back into one
 * string, so that a test case can be just a pair of strings. Values become typed arrays in
 * column_of, chunk_of joins these into a DataChunk, and eval_text or row_eval_text parses an
 * expression, evaluates it over the chunk and prints the outcome. Those two call different
 * evaluator entry points but print in the same form, so their results for one expression can be
 * compared directly.
 */
#pragma once

// Helpers for the evaluator's tests: expressions from query text, small
// chunks built from values, and a printed form of an evaluated column
// ("Int64: 1, null, 3", or "error: " and the message).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/parse_statement.h"
#include "processor/expression/expression_evaluator.h"

namespace ruvo::processor::testing {

// The expression of "RETURN <text>".
inline parser::Expression parse_expression(std::string_view text) {
  // The parser takes whole statements, hence the RETURN in front. Only the first item of the first
  // clause is used, so "a, b" would give just a.
  auto statement = parser::parse_statement("RETURN " + std::string(text));
  // ASSERT_TRUE needs a void function, so a parse error is recorded here and the caller goes on
  // with a default expression.
  EXPECT_TRUE(statement.ok()) << text << ": " << (statement.ok() ? "" : statement.error());
  if (!statement.ok()) return parser::Expression();
  const auto& query = std::get<parser::Query>(statement->payload());
  const auto& ret = query.clauses.front().as<parser::ClauseKind::Return>();
  return ret.expressions.front().expression;
}

// A column of the values, typed by them (physical type from the first
// non-Null value, Int64 without one).
inline TypedArray column_of(std::vector<Value> values) {
  return values_to_column(values).value();
}

// For columns whose values cannot show their type: a column of nulls alone would come out as Int64
// from the overload above.
inline TypedArray column_of(std::vector<Value> values, PhysicalType type) {
  return values_to_array(values, type, static_cast<int64_t>(values.size())).value();
}

struct NamedColumn {
  std::string name;
  TypedArray column;
};

// The row count is taken from the first column alone, so the columns must have equal lengths; an
// empty list gives zero rows. Pass with_names as false for a chunk without field names.
inline DataChunk chunk_of(std::vector<NamedColumn> columns, bool with_names = true) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  uint64_t rows = columns.empty() ? 0 : static_cast<uint64_t>(columns[0].column.length());
  for (NamedColumn& c : columns) {
    arrays.push_back(c.column.array);
    types.push_back(c.column.physical_type);
    names.push_back(c.name);
  }
  DataChunk chunk(std::move(arrays), std::move(types), rows);
  if (!with_names) return chunk;
  return std::move(chunk).with_field_names(std::move(names));
}

// The cell callback may answer an empty optional or a Null value, and both print as null. With n
// of 0 the result is the type and colon alone, such as "Int64:".
inline std::string cells_text(PhysicalType type, size_t n, const auto& cell) {
  std::string out(physical_type_name(type));
  out += ':';
  for (size_t i = 0; i < n; ++i) {
    out += i == 0 ? " " : ", ";
    const std::optional<Value> v = cell(i);
    if (!v || v->is_null()) {
      out += "null";
    } else if (v->kind() == ValueKind::List || v->kind() == ValueKind::Map ||
               v->kind() == ValueKind::Struct) {
      v->fmt_debug(out);
    } else {
      v->append_display(out);
    }
  }
  return out;
}

inline std::string text_of(const TypedArray& column) {
  return cells_text(column.physical_type, static_cast<size_t>(column.length()),
                    [&](size_t i) { return column.get_value(static_cast<int64_t>(i)); });
}

inline std::string text_of(const ValueVector& vector) {
  return cells_text(vector.physical_type(), vector.size(),
                    [&](size_t i) { return vector.get_value(i); });
}

// Both text_of overloads have to stay above this template, because argument-dependent lookup would
// not search this namespace for the column types.
template <typename R>
std::string text_or_error(const R& result) {
  if (!result.ok()) return "error: " + result.error().to_string();
  return text_of(*result);
}

inline EvalContext context() {
  EvalContext ctx;
  ctx.function_registry = SharedFunctionRegistry::with_builtins();
  return ctx;
}

inline std::string eval_text(const EvalContext& ctx, std::string_view text,
                             const DataChunk& chunk) {
  return text_or_error(evaluate(ctx, parse_expression(text), chunk));
}

inline std::string row_eval_text(const EvalContext& ctx, std::string_view text,
                                 const DataChunk& chunk) {
  return text_or_error(evaluate_to_vector(ctx, parse_expression(text), chunk));
}

// One case of a table: an expression over the table's chunk and what it
// gives.
struct Case {
  std::string expression;
  std::string expected;
};

// The maker decides the physical type column_of picks: I(1) leads to an integer column, D(1) to a
// double one.
inline Value I(int64_t v) { return Value::make_int64(v); }
inline Value D(double v) { return Value::make_double(v); }
inline Value B(bool v) { return Value::make_bool(v); }
inline Value S(std::string v) { return Value::make_string(std::move(v)); }
inline Value N() { return Value(); }

}  // namespace ruvo::processor::testing
