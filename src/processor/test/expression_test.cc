// The evaluator over hand-built chunks: tables of (expression, chunk ->
// column or error).

#include <cmath>
#include <limits>

#include "eval_fixture.h"
#include "function/scalar_function.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

using namespace testing;

// The two ends of Int64. Adding one to kMax or negating kMin gives a number Int64 cannot hold, and
// the overflow cases below rest on that.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Goes through eval_text alone, so a case that must hold for the row form too needs its own
// row_eval_text check. EXPECT_EQ lets the rest of the table run after a mismatch, and the
// expression is printed because all cases fail at the same source line.
void run_cases(const EvalContext& ctx, const DataChunk& chunk, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(eval_text(ctx, c.expression, chunk), c.expected) << c.expression;
  }
}

// A name that reads as a number is tried as a position first: "2" gives column 2, which holds 12,
// and not the field named "2", which holds 10. A leading plus is accepted, while "-2", "+" and a
// number too long for 64 bits are no positions and are looked up as names. "7" is a position, but
// past the three columns, so its error gives the index.
TEST(EvaluatorNames, VariablesResolveByPositionThenFirstEqualName) {
  const EvalContext ctx = context();
  // The field named "2" is column 0; "x" appears twice.
  const DataChunk chunk =
      chunk_of({{"2", column_of({I(10)})}, {"x", column_of({I(11)})}, {"x", column_of({I(12)})}});
  // Names the grammar cannot write as variables are built by hand.
  const struct {
    const char* name;
    // Both forms agree on values but word their errors differently: the row form adds the names or
    // the number of fields of the chunk. Hence two expected texts per case.
    std::string columnar;
    std::string row;
  } cases[] = {
      {"2", "Int64: 12", "Int64: 12"},
      {"+2", "Int64: 12", "Int64: 12"},
      {"-2", "error: Variable '-2' not found in field_names",
       "error: Variable '-2' not found in chunk field_names ['2', 'x', 'x']"},
      {"x", "Int64: 11", "Int64: 11"},
      {"y", "error: Variable 'y' not found in field_names",
       "error: Variable 'y' not found in chunk field_names ['2', 'x', 'x']"},
      {"7", "error: Variable '7' (index 7) not found in chunk fields",
       "error: Variable '7' (index 7) not found in chunk with 3 fields"},
      {"+", "error: Variable '+' not found in field_names",
       "error: Variable '+' not found in chunk field_names ['2', 'x', 'x']"},
      {"99999999999999999999", "error: Variable '99999999999999999999' not found in field_names",
       "error: Variable '99999999999999999999' not found in chunk field_names ['2', 'x', 'x']"},
  };
  for (const auto& c : cases) {
    const parser::Expression var = parser::expr::Variable{c.name};
    EXPECT_EQ(text_or_error(evaluate(ctx, var, chunk)), c.columnar) << c.name;
    EXPECT_EQ(text_or_error(evaluate_to_vector(ctx, var, chunk)), c.row) << c.name;
  }
  // With no names there is nothing to match "n" against, so the columnar form refuses, even though
  // the chunk has just one column.
  const DataChunk unnamed = chunk_of({{"", column_of({I(5)})}}, /*with_names=*/false);
  EXPECT_EQ(eval_text(ctx, "n", unnamed),
            "error: Variable 'n' not found (chunk has no field_names)");
  // The row form takes the first column of a chunk without names.
  EXPECT_EQ(row_eval_text(ctx, "n", unnamed), "Int64: 5");
  // The base here is the 5 of the first column. A plain number has no properties, so the result is
  // null and not an error, and a column of nothing but nulls is shown as Int64.
  EXPECT_EQ(row_eval_text(ctx, "n.name", unnamed), "Int64: null");
  // Without columns there is no first column to take, and without rows no value to give: the
  // result is an empty column and not an error.
  EXPECT_EQ(row_eval_text(ctx, "n", DataChunk()), "Int64:");
}

// A property is found only under its variable: a bare column named like the
// key is an alias or another variable's, never the property.
TEST(EvaluatorNames, PropertiesTryTheDottedColumnThenTheKeyNeverTheBareColumn) {
  const EvalContext ctx = context();
  // The same property is read from a struct, whose keys are field names, and from a map, whose
  // keys are values themselves, so each needs its own case.
  const Value alice = Value::make_struct({{"name", S("alice")}, {"age", I(30)}});
  const Value bob = Value::make_map({{S("name"), S("bob")}});
  const struct {
    const char* label;
    DataChunk chunk;
    std::string expected;
  } cases[] = {
      {"dotted column wins", chunk_of({{"n", column_of({alice})}, {"n.name", column_of({S("x")})}}),
       "String: x"},
      {"struct field", chunk_of({{"n", column_of({alice})}}), "String: alice"},
      {"map key", chunk_of({{"n", column_of({bob})}}), "String: bob"},
      {"bare column alone", chunk_of({{"name", column_of({S("y")})}}),
       "error: Variable 'n' not found in chunk field_names ['name']"},
      {"no row has the key: all null, never the base",
       chunk_of({{"n", column_of({Value::make_struct({{"age", I(3)}})})}}), "Int64: null"},
      {"key missing, bare column present",
       chunk_of({{"n", column_of({Value::make_struct({{"age", I(3)}})})},
                 {"name", column_of({S("z")})}}),
       "Int64: null"},
      {"bare column beside the dotted one",
       chunk_of({{"name", column_of({S("z")})}, {"n.name", column_of({S("x")})}}), "String: x"},
      {"nothing matches", chunk_of({{"m", column_of({I(1)})}}),
       "error: Variable 'n' not found in chunk field_names ['m']"},
  };
  // One expected text serves both forms: for a property even the error wording is the same and
  // lists the chunk's names, unlike the bare variables in the test before.
  for (const auto& c : cases) {
    EXPECT_EQ(eval_text(ctx, "n.name", c.chunk), c.expected) << c.label;
    EXPECT_EQ(row_eval_text(ctx, "n.name", c.chunk), c.expected) << c.label;
  }
  // The base of a property need not be a variable: the map literal is evaluated first and then
  // asked for b. The column k is not read; the chunk only supplies the single row.
  const DataChunk one = chunk_of({{"k", column_of({I(1)})}});
  EXPECT_EQ(eval_text(ctx, "{a: 1, b: 'x'}.b", one), "String: x");
}

// A constant is repeated for each row of the chunk, here twice. NULL brings no type of its own and
// comes out as Int64. The parts of a list or map are evaluated per row, so [x, NULL] holds 1 in
// the first row and 2 in the second. Types must agree inside nested values too: the first map
// makes a an Int64, so the 'x' at the same place in the second is refused.
TEST(EvaluatorLiterals, ConstantsListsAndMaps) {
  const EvalContext ctx = context();
  const DataChunk chunk = chunk_of({{"x", column_of({I(1), I(2)})}});
  run_cases(ctx, chunk,
            {
                {"NULL", "Int64: null, null"},
                {"true", "Bool: true, true"},
                {"1.5", "Double: 1.5, 1.5"},
                {"'ab'", "String: ab, ab"},
                {"[x, NULL]", "List: List([Int64(1), Null]), List([Int64(2), Null])"},
                {"[]", "List: List([]), List([])"},
                {"{a: x}", "Struct: Struct([(\"a\", Int64(1))]), Struct([(\"a\", Int64(2))])"},
                {"$p", "error: Missing parameter $p \u2014 provide it via params= dict"},
                {"[{a: 1}, {a: 'x'}]",
                 "error: Cannot build a column of type List holding [{a: 1}, {a: 'x'}]: 'x' "
                 "(String) differs in type from the values before it at its place"},
                {"*",
                 "error: STAR expression should be expanded by the binder before reaching "
                 "the evaluator"},
            });
  // With no rows there is no value to take a type from, yet the column still has the literal's
  // type.
  EXPECT_EQ(eval_text(ctx, "'a'", DataChunk()), "String:");
}

// An equal element gives true. Failing that, a null on the left or among the elements gives null,
// and otherwise the answer is false. An empty list gives false even for a null on the left, since
// there is nothing to compare with. Numbers match across types, so 1 is found in [1.0], and a
// right side that is no list counts as a list of one. NOT IN swaps true and false and leaves null
// alone.
TEST(EvaluatorIn, ThreeValuedMembership) {
  const EvalContext ctx = context();
  // The -0.0 in d must match both the integer 0 and 0.0. The lists in l differ by row, so the
  // right side cannot be worked out once for the whole chunk: row 0 asks 1 IN [2, NULL], which is
  // null, and row 2 asks 3 IN [3], which is true.
  const DataChunk chunk =
      chunk_of({{"x", column_of({I(1), N(), I(3)})},
                {"l", column_of({Value::make_list({I(2), N()}), Value::make_list({I(1)}),
                                 Value::make_list({I(3)})})},
                {"d", column_of({D(-0.0), D(2.5), N()})},
                {"s", column_of({S("a"), S("b"), N()})}});
  run_cases(ctx, chunk,
            {
                {"1 IN [2, NULL]", "Bool: null, null, null"},
                {"1 IN [1, NULL]", "Bool: true, true, true"},
                {"1 NOT IN [2, NULL]", "Bool: null, null, null"},
                {"NULL IN [1]", "Bool: null, null, null"},
                {"1 IN [1.0]", "Bool: true, true, true"},
                {"x IN [3.0, 7]", "Bool: false, null, true"},
                {"d IN [2, 0]", "Bool: true, false, null"},
                {"x IN NULL", "Bool: null, null, null"},
                {"x IN []", "Bool: false, false, false"},
                {"NULL IN []", "Bool: false, false, false"},
                {"1 IN 1", "Bool: true, true, true"},
                {"x IN [1, 3]", "Bool: true, null, true"},
                {"x NOT IN [1, x]", "Bool: false, null, false"},
                {"x IN l", "Bool: null, null, true"},
                {"d IN [0.0, 7]", "Bool: true, false, null"},
                {"s IN ['b', 'c']", "Bool: false, true, null"},
                {"s IN [1, NULL]", "Bool: null, null, null"},
            });
}

TEST(EvaluatorLogic, KleeneAndOrXorWithNulls) {
  const EvalContext ctx = context();
  // The rows pair true with null, true with false, false with null, and null with null. A false
  // decides AND and a true decides OR whatever the other side is, so row 2 of a AND b is false and
  // row 0 of a OR b is true. No single side decides XOR, so it is null wherever either side is.
  const DataChunk chunk = chunk_of({{"a", column_of({B(true), B(true), B(false), N()})},
                                    {"b", column_of({N(), B(false), N(), N()})}});
  run_cases(ctx, chunk,
            {
                {"a AND b", "Bool: null, false, false, null"},
                {"a OR b", "Bool: true, true, null, null"},
                {"a XOR b", "Bool: null, true, null, null"},
                {"NOT a", "Bool: false, false, true, null"},
                // NULL is an Int64 column: the row form's short cuts decide.
                {"false AND NULL", "Bool: false, false, false, false"},
                {"true OR NULL", "Bool: true, true, true, true"},
                {"a AND NULL", "Bool: null, null, false, null"},
                {"NOT NULL", "Int64: null, null, null, null"},
                {"a IS NULL", "Bool: false, false, false, true"},
                {"b IS NOT NULL", "Bool: false, true, false, false"},
            });
}

TEST(EvaluatorArithmetic, BoundariesAndFallbacks) {
  const EvalContext ctx = context();
  // zero_once and zeros separate one failing row from all rows failing. A zero divisor in one row
  // leaves a null there as long as another row succeeds: 1 / 0 and 1 / 2 give null, 0. When both
  // rows divide by zero the error itself comes out.
  const DataChunk chunk =
      chunk_of({{"big", column_of({I(kMax), I(1)})},
                {"small", column_of({I(kMin), I(6)})},
                {"one", column_of({I(1), I(1)})},
                {"zero_once", column_of({I(0), I(2)})},
                {"zeros", column_of({I(0), I(0)})},
                {"d", column_of({D(1.0), D(-0.0)})},
                {"i32", column_of({Value::make_int32(2), Value::make_int32(3)})},
                {"s", column_of({S("a"), S("b")})}});
  // An overflow is stricter than a zero divisor: big + one fails as a whole, although row 1 would
  // give 2. The smallest Int64 modulo -1 is 0 here and must not reach the plain C++ operator,
  // where that pair is undefined. Division truncates toward zero, so -7 / 2 is -3, and a remainder
  // takes the sign of the left side, so 7 % -2 is 1. An integer literal is Int64, which is why i32
  // + 1 widens while i32 + i32 stays Int32.
  run_cases(ctx, chunk,
            {
                {"big + one", "error: Int64 addition overflow"},
                {"small - one", "error: Int64 subtraction overflow"},
                {"big * big", "error: Int64 multiplication overflow"},
                {"small / -1", "error: Int64 division overflow"},
                {"small % -1", "Int64: 0, 0"},
                {"-small", "error: Int64 negation overflow"},
                {"one / zero_once", "Int64: null, 0"},
                {"one / zeros", "error: Division by zero"},
                {"one % zeros", "error: Modulo by zero"},
                {"d / 0.0", "Double: inf, NaN"},
                {"-d", "Double: -1, 0"},
                {"one + d", "Double: 2, 1"},
                {"i32 + i32", "Int32: 4, 6"},
                {"i32 + 1", "Int64: 3, 4"},
                {"-i32", "Int32: -2, -3"},
                {"s + s", "String: aa, bb"},
                {"s < 'b'", "Bool: true, false"},
                {"7 % -2", "Int64: 1, 1"},
                {"-7 / 2", "Int64: -3, -3"},
                {"s STARTS WITH 'a'", "Bool: true, false"},
                {"s + 1", "error: Cannot add String and Int64"},
            });
}

// As constants and stored values compare: 0.0 equals -0.0, and a NaN is
// equal to nothing and orders against nothing.
TEST(EvaluatorArithmetic, FloatsCompareAsNumbers) {
  const EvalContext ctx = context();
  const double nan = std::nan("");
  // The rows pair NaN with NaN, NaN with 1.0, -0.0 with 0.0, and a large number with NaN. An
  // ordering must not be built by negating its opposite: in row 0 a > b is false and a <= b is
  // false as well. Only <> is the negation of =, so it is true wherever a NaN takes part.
  const DataChunk chunk = chunk_of({{"a", column_of({D(nan), D(nan), D(-0.0), D(1e308)})},
                                    {"b", column_of({D(nan), D(1.0), D(0.0), D(nan)})}});
  run_cases(ctx, chunk,
            {
                {"a = b", "Bool: false, false, true, false"},
                {"a <> b", "Bool: true, true, false, true"},
                {"a > b", "Bool: false, false, false, false"},
                {"a < b", "Bool: false, false, false, false"},
                {"a <= b", "Bool: false, false, true, false"},
            });
}

TEST(EvaluatorCalls, NullAndErrorPolicy) {
  const EvalContext ctx = context();
  const DataChunk chunk =
      chunk_of({{"x", column_of({I(0), I(5), N()})}, {"s", column_of({S("ab"), N(), S("c")})}});
  // A failing row becomes null when another row succeeds: 10 / x is null for 0 and 2 for 5.
  // Arguments are evaluated before the function is looked up, so Nope(y) complains about y and not
  // about Nope. The results of one call must fit one column: 0, 5 and 1.5 widen to Double, while
  // 'ab' and 1 have no type in common.
  run_cases(ctx, chunk,
            {
                {"upper(s)", "String: AB, null, C"},
                {"coalesce(s, 'z')", "String: ab, z, c"},
                {"concat('a', NULL)", "Int64: null, null, null"},
                {"10 / x", "Int64: null, 2, null"},
                {"Nope(x)", "error: Unknown function: 'Nope'"},
                {"Nope(y)", "error: Variable 'y' not found in field_names"},
                {"abs('a')", "error: Abs requires numeric"},
                {"coalesce(x, 1.5)", "Double: 0, 5, 1.5"},
                {"coalesce(s, 1)",
                 "error: Cannot store 1 (Int64) in a column of type String: the values of one "
                 "column share a type"},
            });
}

TEST(EvaluatorCalls, EveryRowFailingReportsTheFirstRowsMessage) {
  EvalContext ctx = context();
  auto registry = std::make_shared<SharedFunctionRegistry>(FunctionRegistry());
  // The message carries the argument, so the two rows fail with different texts, "row 7" and "row
  // 8". That is what shows which row's error is reported when none succeeds.
  registry->register_scalar_udf(
      "fails", ScalarFunction::user_defined("fails", [](Args args) {
        return FunctionResult(::ruvo::fail("row " + args[0].to_display_string()));
      }));
  ctx.function_registry = registry;
  const DataChunk chunk = chunk_of({{"x", column_of({I(7), I(8)})}});
  EXPECT_EQ(eval_text(ctx, "fails(x)", chunk), "error: row 7");
  EXPECT_EQ(row_eval_text(ctx, "fails(x)", chunk), "error: row 7");
}

// The row form computes every operator through its registered function.
TEST(EvaluatorRowForm, OperatorsThroughTheirFunctions) {
  const EvalContext ctx = context();
  // Int32 on purpose: here i + i comes out as Int64, while the columnar form keeps Int32 for the
  // same sum. The map literal differs too, as its cells are Map values here and Struct values
  // there, so expected texts cannot be shared between the two forms.
  const Value two = Value::make_int32(2);
  const Value four = Value::make_int32(4);
  const DataChunk chunk = chunk_of({{"a", column_of({B(true), B(false), N()})},
                                    {"i", column_of({two, N(), four})},
                                    {"x", column_of({I(1), I(2), I(0)})}});
  const Case cases[] = {
      {"i + i", "Int64: 4, null, 8"},
      {"a AND NULL", "Bool: null, false, null"},
      {"a OR NULL", "Bool: true, null, null"},
      {"NOT a", "Bool: false, true, null"},
      {"-x", "Int64: -1, -2, 0"},
      {"6 / x", "Int64: 6, 3, null"},
      {"x IN [2, NULL]", "Bool: null, true, null"},
      {"a IS NULL", "Bool: false, false, true"},
      {"{k: x}",
       "Struct: Map([(String(\"k\"), Int64(1))]), Map([(String(\"k\"), Int64(2))]), "
       "Map([(String(\"k\"), Int64(0))])"},
      {"[x]", "List: List([Int64(1)]), List([Int64(2)]), List([Int64(0)])"},
      {"'" + std::string(256, 'a') + "'", "String: " + std::string(256, 'a') + ", " +
                                              std::string(256, 'a') + ", " + std::string(256, 'a')},
      {"9223372036854775807 + x", "error: Int64 addition overflow"},
  };
  // run_cases cannot be used here because it evaluates through eval_text.
  for (const Case& c : cases) {
    EXPECT_EQ(row_eval_text(ctx, c.expression, chunk), c.expected) << c.expression;
  }
}

TEST(EvaluatorCalls, CallsWithoutArgumentsRunOncePerRow) {
  const EvalContext ctx = context();
  // A call without arguments has no argument column to take its length from, so the number of
  // results must come from the chunk's three rows.
  const DataChunk chunk = chunk_of({{"x", column_of({I(1), I(2), I(3)})}});
  EXPECT_EQ(eval_text(ctx, "pi()", chunk),
            "Double: 3.141592653589793, 3.141592653589793, 3.141592653589793");
  const auto r = evaluate(ctx, parse_expression("rand()"), chunk);
  // The result is dereferenced and indexed below, so a failure or a short column has to stop the
  // test here.
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->length(), 3);
  // The drawn numbers cannot be predicted, so the check is that two rows differ. One draw repeated
  // for the whole column would make them equal.
  EXPECT_NE(r->get_value(0)->as_double(), r->get_value(1)->as_double());
  EXPECT_EQ(row_eval_text(ctx, "pi() > 3", chunk), "Bool: true, true, true");
}

TEST(EvaluatorTypes, EveryPhysicalTypeIsStoredAndRead) {
  // Several values are chosen so that a narrower path would lose them: the UInt64 is the largest
  // there is and does not fit Int64, and 1 << 100 needs more than 64 bits.
  const Value values[] = {
      B(true),
      I(-5),
      Value::make_int32(-6),
      Value::make_int16(-7),
      Value::make_int8(-8),
      Value::make_uint64(18446744073709551615ULL),
      Value::make_uint32(9),
      Value::make_uint16(10),
      Value::make_uint8(11),
      Value::make_int128(static_cast<__int128>(1) << 100),
      D(1.25),
      Value::make_float(2.5f),
      Value::make_interval({1, 2, 3}),
      S(std::string(300, 'a')),
      Value::make_blob({1, 2}),
      Value::make_list({I(1), N()}),
      Value::make_struct({{"a", I(1)}}),
  };
  for (const Value& v : values) {
    const PhysicalType type = physical_type_of_value(v.kind());
    // The null after the value checks that an absent cell stays absent and is not read back as a
    // zero or an empty value of the type.
    const std::vector<Value> run = {v, N()};
    const TypedArray column = values_to_array(run, type, 2).value();
    EXPECT_EQ(column.physical_type, type);
    EXPECT_EQ(column.get_value(0), v) << v;
    EXPECT_FALSE(column.get_value(1).has_value()) << v;
    // Through a value vector and back.
    ValueVector vector(type, 2);
    const auto stored = store_value(vector, 0, v);
    ASSERT_TRUE(stored.ok()) << v;
    EXPECT_EQ(cell_or_null(vector, 0), v);
  }
  // Temporal kinds become their numbers; a value another type cannot hold
  // exactly is refused.
  EXPECT_EQ(
      text_of(column_of({Value::make_date(19000), Value::make_timestamp(5)}, PhysicalType::Int64)),
      "Int64: 19000, 5");
  // Without a given type the column takes one that holds all its values, so 1 and 2.5 together
  // become Double.
  EXPECT_EQ(values_to_column(std::vector<Value>{I(1), D(2.5)})->physical_type,
            PhysicalType::Double);
  // Int8 ends at 127, so 300 is refused and not cut down to its low bits.
  const std::vector<Value> mixed = {I(300)};
  EXPECT_EQ(values_to_array(mixed, PhysicalType::Int8, 1).error().to_string(),
            "Cannot store 300 (Int64) in a column of type Int8: the values of one column share "
            "a type");
  ValueVector ints(PhysicalType::Int64, 3);
  EXPECT_EQ(store_value(ints, 1, S("long")).error(),
            "Cannot store 'long' (String) in a column of type Int64: the values of one column "
            "share a type");
  // A Bool is not taken as a number: true is refused and does not become 1.
  EXPECT_EQ(store_value(ints, 1, B(true)).error(),
            "Cannot store true (Bool) in a column of type Int64: the values of one column share "
            "a type");
  // An Int16 column is read as Int16 and passed to functions as such.
  const DataChunk chunk =
      chunk_of({{"h", column_of({Value::make_int16(4), Value::make_int16(-1)})}});
  // The literal 1 is Int64, so the sum widens from Int16 to Int64. Reading the column alone keeps
  // Int16.
  EXPECT_EQ(eval_text(context(), "h + 1", chunk), "Int64: 5, 0");
  EXPECT_EQ(row_eval_text(context(), "h", chunk), "Int16: 4, -1");
}

// A sequence whose callback counts its calls.
struct CountingSequence {
  // Shared, so that the callback and the test that reads the count look at the same number.
  std::shared_ptr<int64_t> calls = std::make_shared<int64_t>(0);
  SequenceCallback callback() const {
    // The lambda captures its own share of the counter and not this, so it stays valid even if it
    // outlives the CountingSequence.
    auto calls_ = calls;
    return [calls_](std::string_view name, SequenceOp op) -> Result<int64_t, ExecutionError> {
      // Fails before the counter is touched, so a call for "bad" uses up no number.
      if (name == "bad") return make_unexpected(ExecutionError::other("no sequence bad"));
      // Next steps first and returns the new number, so the first call gives 1. Other operations
      // return the current number unchanged.
      if (op == SequenceOp::Next) ++*calls_;
      return *calls_;
    };
  }
};

// The steps share one counter and run in a fixed order, each expected number continuing from the
// one before: 1 to 3, 4 to 6, then 7 and 8, and at the end 9 to 11. Adding or moving a successful
// nextval shifts the numbers after it.
TEST(EvaluatorSequences, ASideEffectRunsOncePerRowThroughTheFallback) {
  EvalContext ctx = context();
  const DataChunk chunk = chunk_of(
      {{"x", column_of({I(1), I(2), I(3)})}, {"seq", column_of({S("s"), S("s"), S("bad")})}});
  EXPECT_EQ(eval_text(ctx, "nextval('s')", chunk),
            "error: No sequence callback configured for 'nextval'");
  CountingSequence counter;
  ctx.sequence_callback = std::make_shared<const SequenceCallback>(counter.callback());
  // Int64 + Double is refused by the kernel and computed row by row over
  // the operand columns already evaluated.
  EXPECT_EQ(eval_text(ctx, "nextval('s') + 0.5", chunk), "Double: 1.5, 2.5, 3.5");
  // Evaluating nextval again for the fallback would leave 6 here and not 3.
  EXPECT_EQ(*counter.calls, 3);
  // The negation sits between the sequence and the addition: 4 becomes -4, and adding 0.5 gives
  // -3.5. The count of 6 below shows one call per row for the nested form as well.
  EXPECT_EQ(eval_text(ctx, "-nextval('s') + 0.5", chunk), "Double: -3.5, -4.5, -5.5");
  EXPECT_EQ(*counter.calls, 6);
  EXPECT_EQ(eval_text(ctx, "currval('s')", chunk), "Int64: 6, 6, 6");
  // The last row names "bad" and fails, but two rows succeeded, so it turns into null. In the next
  // check every row fails and the message comes out.
  EXPECT_EQ(eval_text(ctx, "nextval(seq)", chunk), "Int64: 7, 8, null");
  EXPECT_EQ(eval_text(ctx, "nextval('bad')", chunk), "error: no sequence bad");
  EXPECT_EQ(eval_text(ctx, "nextval(x)", chunk), "error: nextval expects a string, got Int64");
  EXPECT_EQ(eval_text(ctx, "currval(NULL)", chunk), "error: currval expects a string, got Any");
  EXPECT_EQ(eval_text(ctx, "nextval()", chunk), "error: nextval requires a sequence name argument");
  // Starting at 9, right after the 8 above, shows that the refused calls in between did not
  // advance the sequence.
  EXPECT_EQ(row_eval_text(ctx, "nextval('s')", chunk), "Int64: 9, 10, 11");
}

// Answers EXISTS with one row when the outer row's x is even.
class EvenRows : public SubqueryExecutor {
 public:
  Result<std::vector<DataChunk>, ExecutionError> run(const parser::Query&, const DataChunk& outer,
                                                     const ReadView&) const override {
    // Counted before the checks, so a run that ends in an error counts as well.
    ++runs;
    // Reads column 0 of row 0, so the caller has to pass the current outer row as the first row of
    // outer, with x as its first column.
    const std::optional<int64_t> x = outer.get_i64(0, 0);
    if (!x) return make_unexpected(ExecutionError::other("no outer row"));
    // An odd x gives no chunks, which EXISTS takes as false. For an even x the outer row itself is
    // returned, since EXISTS needs only that a row is there and not what it holds.
    if (*x % 2 != 0) return std::vector<DataChunk>{};
    return std::vector<DataChunk>{outer};
  }
  // Mutable because run is const in the interface it overrides.
  mutable int runs = 0;
};

TEST(EvaluatorExists, EachRowRunsWithItsOwnBindings) {
  EvalContext ctx = context();
  const DataChunk chunk = chunk_of({{"x", column_of({I(1), I(2), I(4)})}});
  const char* text = "EXISTS { MATCH (a) RETURN a }";
  EXPECT_EQ(eval_text(ctx, text, chunk), "error: No subquery executor configured");
  // The pointer keeps its concrete type, so that runs can still be read after the context has
  // taken its share.
  auto executor = std::make_shared<EvenRows>();
  ctx.subquery_executor = executor;
  EXPECT_EQ(eval_text(ctx, text, chunk), "Bool: false, true, true");
  // One run for each of the rows 1, 2 and 4. Evaluating the subquery once for the chunk would
  // leave 1 here and give the same answer for all rows.
  EXPECT_EQ(executor->runs, 3);
}

TEST(EvaluatorLambdas, FilterTransformReduce) {
  const EvalContext ctx = context();
  // The null list in row 1 sets the functions apart: list_transform turns it into an empty list,
  // while list_reduce gives null.
  const DataChunk chunk = chunk_of({{"l", column_of({Value::make_list({I(1), I(2), I(3)}), N()})}});
  // A list_reduce lambda names only the accumulator; the element is the one other variable in the
  // body, on whichever side it stands. Over [1, 2, 3], acc + x * 2 runs 0, 2, 6, 12. With both x
  // and y in the body the element is ambiguous, hence the error. A lambda body sees its parameter
  // and not the chunk's columns, so l is unknown inside list_transform. The special handling goes
  // by the lower-case name, so LIST_FILTER leaves its lambda to ordinary evaluation, which refuses
  // it.
  run_cases(
      ctx, chunk,
      {
          {"list_filter([1, 2, 3, 4], x -> x > 2)",
           "List: List([Int64(3), Int64(4)]), List([Int64(3), Int64(4)])"},
          {"list_filter([0, 1, 2], x -> x)",
           "List: List([Int64(1), Int64(2)]), List([Int64(1), Int64(2)])"},
          {"list_transform(l, x -> x * 10)",
           "List: List([Int64(10), Int64(20), Int64(30)]), List([])"},
          {"list_filter(NULL, x -> true)", "List: List([]), List([])"},
          {"list_reduce(l, 0, acc -> acc + x)", "Int64: 6, null"},
          {"list_reduce(l, 0, acc -> x + acc)", "Int64: 6, null"},
          {"list_reduce(l, 0, acc -> acc + x * 2)", "Int64: 12, null"},
          {"list_reduce([], 5, acc -> acc + x)", "Int64: 5, 5"},
          {"list_reduce([1.5], 0.0, acc -> acc + x)", "Double: 1.5, 1.5"},
          {"list_reduce(['a', 'b'], '', acc -> acc + x)", "String: ab, ab"},
          {"list_reduce(l, 0, acc -> acc + x + y)",
           "error: list_reduce body names more than one variable besides the "
           "accumulator 'acc': 'x' 'y'"},
          {"list_transform(l, x -> l)", "error: Variable 'l' not found in chunk field_names ['x']"},
          {"list_filter(x -> x)", "error: list_filter requires a list argument"},
          {"list_transform(x -> x)", "error: list_transform requires a list argument"},
          {"list_reduce(x -> x)", "error: list_reduce requires a list argument"},
          {"list_reduce(l, acc -> acc)", "error: list_reduce requires an initial value argument"},
          {"LIST_FILTER(l, x -> x)",
           "error: Lambda expression should only appear as argument to "
           "list_transform/filter/reduce"},
      });
}

TEST(EvaluatorUnary, NodeVariablesAsPropertyColumns) {
  const EvalContext ctx = context();
  // There is no column n, so n counts as null in a row only when all its "n." columns are null
  // there. Row 0 has a name, row 1 an age and row 2 neither. The column nx holds a value in row 2
  // and would make n present if the prefix were matched without its dot.
  const DataChunk props = chunk_of({{"n.name", column_of({S("a"), N(), N()})},
                                    {"n.age", column_of({N(), I(3), N()})},
                                    {"nx", column_of({N(), N(), I(1)})}});
  run_cases(ctx, props,
            {
                {"n IS NULL", "Bool: false, false, true"},
                {"n IS NOT NULL", "Bool: true, true, false"},
                {"m IS NULL", "error: Variable 'm' not found in field_names"},
            });
  // A column named n takes precedence over the property columns: n.name is null here, and going by
  // it alone would give true.
  const DataChunk own = chunk_of({{"n.name", column_of({N()})}, {"n", column_of({I(1)})}});
  EXPECT_EQ(eval_text(ctx, "n IS NULL", own), "Bool: false");
}

TEST(EvaluatorRowRoutines, CaseAndListPredicatesNeedTheExecutorRoutines) {
  // These expressions depend on routines that the plain test context does not supply, and their
  // absence must show as an error and not as a null result.
  const EvalContext ctx = context();
  const DataChunk chunk = chunk_of({{"x", column_of({I(1)})}});
  EXPECT_EQ(eval_text(ctx, "CASE WHEN x > 0 THEN 1 END", chunk),
            "error: No row routines configured for CASE");
  EXPECT_EQ(eval_text(ctx, "ANY(y IN [1] WHERE y > 0)", chunk),
            "error: No row routines configured for list predicates");
}

}  // namespace
}  // namespace ruvo::processor
