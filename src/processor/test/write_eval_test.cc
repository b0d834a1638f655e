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
  // An empty optional means that an error is expected. An expected Null is a filled optional
  // holding a Null value, so the two must not be swapped: kNull stands for a successful
  // evaluation, std::nullopt for a failed one.
  std::optional<Value> value;
  std::string error = "";
};

// Results are compared as debug text, which names the type: Int64(3) and Double(3.0) differ
// although the numbers are equal. The "error: " prefix keeps a failure apart from a string value
// with the same words.
std::string shown(const ValueResult& r) {
  return r.ok() ? r->to_debug_string() : "error: " + r.error().to_string();
}

std::string expected(const ValueCase& c) {
  return c.value ? c.value->to_debug_string() : "error: " + c.error;
}

// A default-constructed Value is Null.
const Value kNull;

TEST(RowValue, OperatorsAndLiterals) {
  const DataChunk chunk = chunk_of({{"x", column_of({I(1)})}});
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so integer sums must stay integers.
  // The smallest Int64 is written as -9223372036854775807 - 1 because its positive counterpart
  // does not fit; dividing it by -1 overflows, while the remainder is 0. Division truncates toward
  // zero and the remainder takes the sign of the dividend, so -7 / 2 is -3 and -7 % 2 is -1.
  // Overflow is an error, but division by zero and unsupported operands give Null. Equality
  // separates 1 from 1.0, although ordering compares integers with doubles.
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
  // The bare field "age" holds 40 in row 0 and Null in row 1, while "k.age" differs from row to
  // row, so a value read from the wrong row or field shows up.
  const DataChunk chunk = chunk_of({{"n._id", column_of({I(0), I(1)})},
                                    {"age", column_of({I(40), Value()})},
                                    {"m", column_of({map, map})},
                                    {"k.age", column_of({I(7), I(8)})}});
  // All of these are read from row 1. A dotted name is tried as a whole field name, then as an
  // entry of a map field, and otherwise gives Null. An unknown name inside a list becomes a Null
  // element and does not fail the list.
  const ValueCase cases[] = {
      {"k.age", I(8)},    // the field "k.age" itself
      {"m.age", I(3)},    // the entry of the map in the field "m"
      {"n.age", kNull},   // not the bare field "age", which is not n's
      {"m.size", kNull},  // no such entry
      {"age", kNull},     // a variable: the field of its name
      {"nobody", kNull}, {"[1, 'x', nobody]", Value::make_list({I(1), S("x"), Value()})},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(shown(evaluate_row_value(parse_expression(c.expression), chunk, 1)), expected(c))
        << c.expression;
  }
  // In row 1 the bare "age" is Null too, so "n.age" is repeated on row 0, where age is 40: a Null
  // there proves that the lookup does not fall back to the bare field.
  EXPECT_EQ(shown(evaluate_row_value(parse_expression("n.age"), chunk, 0)), "Null");
  EXPECT_EQ(shown(evaluate_row_value(parse_expression("age"), chunk, 0)), "Int64(40)");
}

// Over a whole chunk: each row's value is the row evaluator's, and the
// failure is that of the first row the row evaluator fails on, with its
// text (the first failing operand of that row).
TEST(RowValues, EveryRowAsTheRowEvaluatorGivesIt) {
  const Value map = Value::make_map({MapEntry{S("a"), I(5)}});
  const int64_t big = 4611686018427387904;  // 2^62
  // Each column places its edge cases in chosen rows. Doubling x overflows in row 1 (2^62 * 2 is
  // 2^63) but fits exactly in row 2 (-2^63), and x + 1 overflows only in row 4. The Null and the
  // zero in y fall in rows 1 and 2, so they meet division and remainder.
  const DataChunk chunk =
      chunk_of({{"i", column_of({I(0), I(1), I(2), I(3), I(-1)})},
                {"x", column_of({I(1), I(big), I(-big), I(7), I(9223372036854775807)})},
                {"y", column_of({I(2), Value(), I(0), I(-2), I(1)})},
                {"s", column_of({S("p"), S("q"), Value(), S("r"), S("s")})},
                {"m", column_of({map, map, map, map, map})},
                {"n.k", column_of({D(1.5), D(-2.0), D(0.0), D(3.0), D(4.0)})}});
  // The sums of two products test which failure is reported. In (x * 3) + (y *
  // 9223372036854775807) the left side first overflows in row 1, but the right side already does
  // in row 0, where y is 2. Row 0 must be reported, so evaluating one operand over all rows and
  // stopping at its first failure would give the wrong row.
  const char* const expressions[] = {"i",
                                     "x + 1",
                                     "i * 2",
                                     "-x",
                                     "x * 2",
                                     "1 + i",
                                     "x - y",
                                     "x / y",
                                     "x % y",
                                     "y / 0",
                                     "s + 'z'",
                                     "s + i",
                                     "m.a + i",
                                     "n.k * i",
                                     "n.k + 1",
                                     "i = y",
                                     "i < n.k",
                                     "i + (x * 2)",
                                     "(x * 2) + (i * 4611686018427387904)",
                                     "(x * 3) + (y * 9223372036854775807)",
                                     "[i, x + 1, s]",
                                     "{p: i * 2, q: x * 4}",
                                     "upper(s)",
                                     "nobody",
                                     "1 + 2",
                                     "9223372036854775807 + 1 + i",
                                     "-(x + 1)",
                                     "NOT (i = 1)"};
  for (const char* text : expressions) {
    const parser::Expression expr = parse_expression(text);
    const uint64_t rows = chunk.num_rows();
    const EvaluatedRows all = evaluate_row_values(expr, chunk, rows);
    std::optional<uint64_t> failing;
    for (uint64_t r = 0; r < rows; ++r) {
      // The single-row evaluator serves as the reference, so no expected values are written out; a
      // new expression only has to be added to the list.
      const ValueResult one = evaluate_row_value(expr, chunk, r);
      if (!one.ok()) {
        failing = r;
        ASSERT_TRUE(all.failure.has_value()) << text;
        EXPECT_EQ(all.failure->row, r) << text;
        EXPECT_EQ(all.failure->error.to_string(), one.error().to_string()) << text;
        // Rows after the first failure are not compared, because the whole-chunk result ends
        // there.
        break;
      }
      // Checked first so that at() below stays in range if the whole-chunk evaluation stopped too
      // early.
      ASSERT_LT(r, all.values.size()) << text;
      EXPECT_EQ(all.values.at(r).to_debug_string(), one->to_debug_string()) << text << " row " << r;
    }
    if (!failing) {
      EXPECT_FALSE(all.failure.has_value()) << text;
    }
    // The values cover exactly the rows before the failure: "x * 2" fails in row 1 and so leaves
    // one value, while an expression that never fails leaves all five.
    EXPECT_EQ(all.values.size(), failing.value_or(rows)) << text;
  }
  // Fewer rows than the chunk holds: nothing past them is evaluated.
  const EvaluatedRows two = evaluate_row_values(parse_expression("x * 2"), chunk, 1);
  // Row 1 would overflow under "x * 2", so the absence of a failure shows that the row limit was
  // kept.
  EXPECT_FALSE(two.failure.has_value());
  EXPECT_EQ(two.values.size(), 1u);
}

TEST(ConstantValue, CallsFunctionsAndEvaluatesOperators) {
  FunctionRegistry registry;
  registry.register_builtins();
  // This function fails on every call, which lets the cases below tell a failing function from a
  // failing operator.
  registry.insert_scalar("boom", ScalarFunction::user_defined("boom", [](Args) -> FunctionResult {
                           return make_unexpected(std::string("boom failed"));
                         }));
  // A failing function, an unknown function and a name without a row to read from all give Null,
  // whereas integer overflow is still an error. Calls nested in a map are evaluated as well, so
  // upper('q') becomes "Q" there.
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
    // Unlike the row evaluator, this one takes a registry and no chunk, which is why upper('a')
    // yields "A" here but upper('x') gives Null in the row tests.
    EXPECT_EQ(shown(evaluate_constant_expression(parse_expression(c.expression), registry)),
              expected(c))
        << c.expression;
  }
}

}  // namespace
}  // namespace ruvo::processor
