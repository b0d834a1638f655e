// The value makers of the write operators: the row evaluator over one row
// of a chunk and the constant evaluation with the function registry.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "eval_fixture.h"
#include "processor/operator/write/row_value.h"

namespace ruvo::processor {
namespace {

using namespace testing;

// An expression and what it gives: a value, or the error text.
struct ValueCase {
  std::string expression;
  std::optional<Value> value;
  std::string error = "";
};

std::string shown(const ValueResult& r) {
  return r.ok() ? r->to_debug_string() : "error: " + r.error().to_string();
}

std::string expected(const ValueCase& c) {
  return c.value ? c.value->to_debug_string() : "error: " + c.error;
}

const Value kNull;

TEST(RowValue, OperatorsAndLiterals) {
  const DataChunk chunk = chunk_of({{"x", column_of({I(1)})}});
  const ValueCase cases[] = {
      {"2 + 3", I(5)},
      {"1 + 2.5", D(3.5)},
      {"9007199254740993 + 0", I(9007199254740993)},
      {"9223372036854775807 + 1", std::nullopt, "Int64 addition overflow"},
      {"-9223372036854775807 - 2", std::nullopt, "Int64 subtraction overflow"},
      {"4611686018427387904 * 2", std::nullopt, "Int64 multiplication overflow"},
      {"(-9223372036854775807 - 1) / -1", std::nullopt, "Int64 division overflow"},
      {"(-9223372036854775807 - 1) % -1", I(0)},
      {"-(-9223372036854775807 - 1)", std::nullopt, "Int64 negation overflow"},
      {"7 / 2", I(3)},
      {"-7 / 2", I(-3)},
      {"7 % -2", I(1)},
      {"-7 % 2", I(-1)},
      {"7.0 / 2", D(3.5)},
      {"5 / 0", kNull},
      {"5.0 / 0", kNull},
      {"5 % 0", kNull},
      {"5.5 % 2", kNull},
      {"'a' + 'b'", S("ab")},
      {"'a' + 1", kNull},
      {"NULL = NULL", B(true)},
      {"1 = 1.0", B(false)},
      {"1 <> 2", B(true)},
      {"1 < NULL", kNull},
      {"2 >= 1.5", B(true)},
      {"true AND false", B(false)},
      {"true OR 1", kNull},
      {"upper('x')", kNull},
      {"$p", kNull},
      {"NOT true", kNull},
      {"-(2.5)", D(-2.5)},
      {"'a' STARTS WITH 'a'", kNull},
      {"x + 1", I(2)},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(shown(evaluate_row_value(parse_expression(c.expression), chunk, 0)), expected(c))
        << c.expression;
  }
}

TEST(RowValue, NamesAreLookedUpInThreeSteps) {
  const Value map = Value::make_map({MapEntry{S("age"), I(3)}});
  const DataChunk chunk = chunk_of({{"n._id", column_of({I(0), I(1)})},
                                    {"age", column_of({I(40), Value()})},
                                    {"m", column_of({map, map})},
                                    {"k.age", column_of({I(7), I(8)})}});
  const ValueCase cases[] = {
      {"k.age", I(8)},    // the field "k.age" itself
      {"m.age", I(3)},    // the entry of the map in the field "m"
      {"n.age", kNull},   // the bare field "age": null in row 1
      {"m.size", kNull},  // no such entry
      {"age", kNull},     // a variable: the field of its name
      {"nobody", kNull}, {"[1, 'x', nobody]", Value::make_list({I(1), S("x"), Value()})},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(shown(evaluate_row_value(parse_expression(c.expression), chunk, 1)), expected(c))
        << c.expression;
  }
  EXPECT_EQ(shown(evaluate_row_value(parse_expression("n.age"), chunk, 0)), "Int64(40)");
}

TEST(ConstantValue, CallsFunctionsAndEvaluatesOperators) {
  FunctionRegistry registry;
  registry.register_builtins();
  registry.insert_scalar("boom", ScalarFunction::user_defined("boom", [](Args) -> FunctionResult {
                           return make_unexpected(std::string("boom failed"));
                         }));
  const ValueCase cases[] = {
      {"upper('a')", S("A")},
      {"upper(NULL)", kNull},
      {"no_such_function(1)", kNull},
      {"boom(1)", kNull},
      {"1 + 2", I(3)},
      {"2 * 3 = 6", B(true)},
      {"9223372036854775807 + 1", std::nullopt, "Int64 addition overflow"},
      {"[1, 'x', n]", Value::make_list({I(1), S("x"), Value()})},
      {"{b: 1, a: upper('q')}",
       Value::make_map({MapEntry{S("b"), I(1)}, MapEntry{S("a"), S("Q")}})},
      {"n.x", kNull},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(shown(evaluate_constant_expression(parse_expression(c.expression), registry)),
              expected(c))
        << c.expression;
  }
}

}  // namespace
}  // namespace ruvo::processor
