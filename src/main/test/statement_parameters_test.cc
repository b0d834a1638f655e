// Parameters in statement text: values written as literals, the scan that
// must read the text as the engine's lexer does, and values that come back
// exactly through a connection, whichever road they take.

#include "main/statement_parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "main/connection.h"
#include "main/database.h"
#include "main/parameter_literal.h"

namespace ruvo::main {
namespace {

// ---- literals ----------------------------------------------------------------

std::string literal(const Value& value) {
  // The parameter name is fixed to "p", so refusals that name the parameter say $p. A refusal is
  // folded into the returned text behind "error: ", which lets one table of expected strings cover
  // both literals and refusals.
  auto written = value_to_literal(value, "p");
  return written.ok() ? *written : "error: " + written.error().message();
}

Value list(std::vector<Value> items) { return Value::make_list(std::move(items)); }
Value record(std::vector<StructField> fields) { return Value::make_struct(std::move(fields)); }

// A container is written by writing what it holds, so one value without a literal refuses the
// whole: the empty blob two lists down fails just as a bare blob does. In the map with a blob
// value and an Int64 key, the expected message is about the key although the blob comes in an
// earlier entry, so keys must be checked before values are written.
TEST(Literals, EveryKindWritesItsLiteralOrRefuses) {
  // NaN and the infinities have no numeric literal to be written as, so they must end in an error
  // and not in text such as "nan", which would read as a name.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value value;
    const char* expected;
  };
  // INT64_MIN is written as a subtraction because its digits without the sign,
  // 9223372036854775808, exceed INT64_MAX; -9223372036854775807 - 1 stays in range at each step. A
  // uint64 goes through cast_uint64 only when it is above INT64_MAX; at that limit it is plain
  // digits. Doubles keep a decimal point, so 3.0 does not turn into the integer 3, and are spelled
  // without an exponent, as with 1e20 and 1.5e-7. A float is widened first, hence 0.1f gives
  // 0.10000000149011612.
  const Case cases[] = {
      {Value::null(), "NULL"},
      {Value::make_bool(true), "TRUE"},
      {Value::make_bool(false), "FALSE"},
      {Value::make_int64(-1), "-1"},
      {Value::make_int64(INT64_MAX), "9223372036854775807"},
      {Value::make_int64(INT64_MIN), "(-9223372036854775807 - 1)"},
      {Value::make_int8(-128), "-128"},
      {Value::make_uint64(UINT64_MAX), "cast_uint64('18446744073709551615')"},
      {Value::make_uint64(INT64_MAX), "9223372036854775807"},
      {Value::make_uint8(255), "255"},
      {Value::make_int128(static_cast<int128_t>(static_cast<uint128_t>(1) << 127)),
       "-170141183460469231731687303715884105728"},
      {Value::make_uint128(~static_cast<uint128_t>(0)), "340282366920938463463374607431768211455"},
      {Value::make_double(2.5), "2.5"},
      {Value::make_double(3.0), "3.0"},
      {Value::make_double(1e20), "100000000000000000000.0"},
      {Value::make_double(1.5e-7), "0.00000015"},
      {Value::make_double(-0.0), "-0.0"},
      {Value::make_float(0.1f), "0.10000000149011612"},
      {Value::make_double(nan),
       "error: Cannot interpolate parameter $p: NaN is not a finite number"},
      {Value::make_double(-inf),
       "error: Cannot interpolate parameter $p: -inf is not a finite number"},
      {Value::make_float(static_cast<float>(inf)),
       "error: Cannot interpolate parameter $p: inf is not a finite number"},
      {Value::make_string("it's a \\ \"q\"\n"), "'it\\'s a \\\\ \"q\"\n'"},
      {Value::make_string("caf\u00e9 \u6f22"), "'caf\u00e9 \u6f22'"},
      {list({}), "[]"},
      {list({Value::make_int64(1), Value::make_string("x"), Value::null()}), "[1, 'x', NULL]"},
      {record({}), "{}"},
      {record({{"a", Value::make_int64(1)},
               {"two words", list({Value::make_bool(true)})},
               {"1st", Value::null()},
               {"", Value::null()},
               {"\u00e9t\u00e9", Value::null()}}),
       "{a: 1, `two words`: [TRUE], `1st`: NULL, ``: NULL, `\u00e9t\u00e9`: NULL}"},
      {record({{"a`b", Value::null()}}), "{`a``b`: NULL}"},
      {Value::make_map({{Value::make_string("k"), Value::make_int64(1)}}), "{k: 1}"},
      {Value::make_map({{Value::make_string("k"), Value::make_blob({1})},
                        {Value::make_int64(5), Value::null()}}),
       "error: Cannot interpolate a map whose key is a value of type Int64: map keys are strings"},
      {list({Value::make_int64(1), Value::make_double(nan)}),
       "error: Cannot interpolate parameter $p: NaN is not a finite number"},
      {Value::make_blob({1, 2}),
       "error: Cannot interpolate parameter of type blob into a Cypher literal"},
      {Value::make_date(1),
       "error: Cannot interpolate parameter of type date into a Cypher literal"},
      {Value::make_timestamp_ms(1),
       "error: Cannot interpolate parameter of type timestamp into a Cypher literal"},
      {Value::make_interval({1, 2, 3}),
       "error: Cannot interpolate parameter of type interval into a Cypher literal"},
      {Value::make_internal_id({3, 7}),
       "error: Cannot interpolate parameter of type internal_id into a Cypher literal"},
      {Value::make_json(json::JsonDoc::make_null()),
       "error: Cannot interpolate parameter of type json into a Cypher literal"},
      {Value::make_dtime(1),
       "error: Cannot interpolate parameter of type dtime into a Cypher literal"},
      {Value::make_union("t", Value::make_int64(1)),
       "error: Cannot interpolate parameter of type union into a Cypher literal"},
      {list({list({Value::make_blob({})})}),
       "error: Cannot interpolate parameter of type blob into a Cypher literal"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so a single run reports each wrong literal
  // together with its value.
  for (const Case& c : cases) EXPECT_EQ(literal(c.value), c.expected) << c.value;
}

// A name stays bare when it starts with a letter and goes on with letters, digits or underscores,
// as Doc_1 does. The other names here need backticks, the empty one included. A backtick inside is
// doubled, so the name "`" becomes four: the opening one, the doubled one and the closing one.
// String literals escape with a backslash instead, and the backslash itself must be escaped too.
TEST(Literals, NamesAndTextsReadBackAsWritten) {
  EXPECT_EQ(write_identifier("Doc_1"), "Doc_1");
  EXPECT_EQ(write_identifier("1doc"), "`1doc`");
  EXPECT_EQ(write_identifier("my-doc \u00e9"), "`my-doc \u00e9`");
  EXPECT_EQ(write_identifier(""), "``");
  EXPECT_EQ(write_identifier("a`b"), "`a``b`");
  EXPECT_EQ(write_identifier("`"), "````");
  EXPECT_EQ(write_string_literal("it's a \\ path"), "'it\\'s a \\\\ path'");
}

TEST(Literals, NestingIsBounded) {
  Value deep = Value::make_int64(1);
  // The <= makes kMaxParameterNesting + 1 lists around the integer, one more than allowed. The
  // loop further down uses < and stops exactly at the limit, so the two together pin the boundary
  // from both sides.
  for (size_t i = 0; i <= kMaxParameterNesting; ++i) deep = list({std::move(deep)});
  EXPECT_EQ(literal(deep), "error: Cannot interpolate parameter $p: nested deeper than " +
                               std::to_string(kMaxParameterNesting) + " levels");
  Value shallow = Value::make_int64(1);
  for (size_t i = 0; i < kMaxParameterNesting; ++i) shallow = list({std::move(shallow)});
  EXPECT_TRUE(value_to_literal(shallow, "p").ok());
}

// A list UNWIND reads as constants is taken without its literal checked
// apart: every such list must have a literal.
TEST(Literals, EveryListReadAsConstantsHasALiteral) {
  Value shallow = Value::make_int64(1);
  // Starting at 1 gives kMaxParameterNesting - 1 lists. Wrapped once more in the table below, the
  // value is exactly at the limit; wrapped twice, it is one level over it.
  for (size_t i = 1; i < kMaxParameterNesting; ++i) shallow = list({std::move(shallow)});
  // The table mixes lists that have a literal with four that have none: the one nested too deep,
  // the NaN, the blob and the map with an integer key. has_unwound_value must turn those four
  // down, because a list it accepts goes on to check_literal, which has to succeed.
  const std::vector<Value> values = {
      list({}),
      list({Value::null(), Value::make_bool(false), Value::make_string("it's"),
            Value::make_int64(0), Value::make_double(0.5)}),
      list({record({{"a b", Value::make_int64(std::numeric_limits<int64_t>::max())},
                    {"`", list({record({})})}})}),
      list({Value::make_map({{Value::make_string("k"), Value::make_double(1e300)}})}),
      list({shallow}),
      list({list({shallow})}),
      list({Value::make_int64(-1)}),
      list({Value::make_double(NAN)}),
      list({Value::make_blob(Blob{1})}),
      list({Value::make_map({{Value::make_int64(1), Value::make_int64(1)}})}),
  };
  size_t unwound = 0;
  for (const Value& value : values) {
    if (!parser::has_unwound_value(value)) continue;
    ++unwound;
    EXPECT_TRUE(check_literal(value, "p").ok()) << value.to_debug_string();
  }
  // The loop skips what has_unwound_value refuses, so it would also pass if everything were
  // refused. The exact count rules that out, and it has to be updated when a list is added that is
  // read as constants.
  EXPECT_EQ(unwound, 5u);
}

// ---- the scan --------------------------------------------------------------

std::string interpolated(const std::string& text, const ParamMap* params) {
  // As with literal() above, an error becomes text behind "error: " so that a case can expect
  // either outcome.
  auto out = interpolate_params(text, params);
  return out.ok() ? *out : "error: " + out.error().message();
}

TEST(Interpolation, ReplacesOnlyWhatTheLexerReadsAsStatementText) {
  // The value of y is itself the text "$x", and x is a parameter too. If the scan went over its
  // own output, $y would end up as '1' instead of '$x'.
  const ParamMap params = {
      {"x", Value::make_int64(1)},
      {"name", Value::make_string("O'Brien")},
      {"y", Value::make_string("$x")},
  };
  struct Case {
    const char* text;
    const char* expected;
  };
  // The name after "$" ends at the first character that cannot belong to it, so $x.y gives 1.y and
  // $x$x gives 11. In 'it\'s $x', $x the escaped quote does not close the string, so only the
  // second reference is replaced. In 'a\\', $x the two backslashes form a pair, the next quote
  // does close the string, and the reference after it is replaced. In 4//2 $x the two slashes
  // start a comment, not a division, so the rest of the line is copied.
  const Case cases[] = {
      {"RETURN $x", "RETURN 1"},
      {"RETURN $name", "RETURN 'O\\'Brien'"},
      // Case-insensitive fallback, with the name as written in the message.
      {"RETURN $NAME", "RETURN 'O\\'Brien'"},
      {"RETURN $other", "error: Missing parameter $other \u2014 provide it via params= dict"},
      // Copied once, unchanged: a digit, a blank, the end after "$".
      {"RETURN $1, $ x, $", "RETURN $1, $ x, $"},
      {"RETURN a$x", "RETURN a1"},
      {"RETURN $x$x, $x.y", "RETURN 11, 1.y"},
      // A literal is never scanned again.
      {"RETURN $y", "RETURN '$x'"},
      // Strings of either quote, the other quote inside them plain text.
      {"RETURN '$x', \"$x\", \"it's $x\", 'say \"$x\"' + $x",
       "RETURN '$x', \"$x\", \"it's $x\", 'say \"$x\"' + 1"},
      // A backslash inside a string takes the next character with it.
      {"RETURN 'it\\'s $x', $x", "RETURN 'it\\'s $x', 1"},
      {"RETURN \"a\\\"$x\", $x", "RETURN \"a\\\"$x\", 1"},
      {"RETURN 'a\\\\', $x", "RETURN 'a\\\\', 1"},
      // Backtick names and line comments are copied whole.
      {"MATCH (`n $x`) RETURN $x", "MATCH (`n $x`) RETURN 1"},
      {"RETURN $x // it's $x\nRETURN $x", "RETURN 1 // it's $x\nRETURN 1"},
      {"RETURN 4//2 $x", "RETURN 4//2 $x"},
      {"RETURN 4/2, $x", "RETURN 4/2, 1"},
      // Non-ASCII text passes byte for byte, inside and outside quotes.
      {"RETURN '\u00e9t\u00e9 $x', \u6f22$x", "RETURN '\u00e9t\u00e9 $x', \u6f221"},
      // An unclosed string or name runs to the end.
      {"RETURN 'open $x", "RETURN 'open $x"},
      {"RETURN `open $x", "RETURN `open $x"},
  };
  for (const Case& c : cases) EXPECT_EQ(interpolated(c.text, &params), c.expected) << c.text;
}

TEST(Interpolation, WithoutParametersTheTextIsKept) {
  const ParamMap empty;
  // The cast is needed because a braced list in a range-based for must deduce a single element
  // type, and a bare nullptr has a type of its own. Having no map and having an empty map must act
  // alike: $x is kept and is not reported as missing.
  for (const ParamMap* params : {static_cast<const ParamMap*>(nullptr), &empty}) {
    EXPECT_EQ(interpolated("RETURN $x, '$y'", params), "RETURN $x, '$y'");
  }
}

// A value is turned into a literal only when the text refers to it. The blob b sits in the map for
// both calls, yet only the statement naming $b fails, so callers may pass more parameters than a
// statement uses.
TEST(Interpolation, AReferencedValueWithoutLiteralFailsAnUnreferencedOneDoesNot) {
  const ParamMap params = {{"b", Value::make_blob({1})}, {"x", Value::make_int64(2)}};
  EXPECT_EQ(interpolated("RETURN $x", &params), "RETURN 2");
  EXPECT_EQ(interpolated("RETURN $b", &params),
            "error: Cannot interpolate parameter of type blob into a Cypher literal");
}

// ---- through a connection -----------------------------------------------------

struct Engine {
  // gtest's ASSERT macros return from the enclosing function and cannot be used in a constructor,
  // so a failed open is recorded with EXPECT_TRUE.
  Engine() {
    auto opened = Database::open(":memory:");
    EXPECT_TRUE(opened.ok());
    db = *opened;
    connection = std::make_unique<Connection>(db);
  }
  // Members are destroyed in reverse order of declaration, so the connection goes before this
  // handle to its database. Keep db declared first.
  std::shared_ptr<Database> db;
  std::unique_ptr<Connection> connection;
};

// Texts that would change the statement if the scan or the literal let
// them: quotes, escapes, names, comments, line breaks, separators,
// references and a whole injected clause.
const std::vector<std::string>& hostile_texts() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid for callers.
  static const std::vector<std::string> texts = {
      "'",
      "\\",
      "\\'",
      "\"",
      "`",
      "``x`",
      "//",
      "a\nb",
      "x\n// y\n'",
      ";",
      "$other",
      "}) DETACH DELETE n //",
      "\u00e9t\u00e9 \u6f22\u5b57 \U0001F600",
      "",
      "\\n\\t",
      "'; RETURN 2 //",
      "\r\n",
  };
  return texts;
}

TEST(HostileValues, ComeBackExactlyThroughTheEngine) {
  Engine engine;
  for (const std::string& text : hostile_texts()) {
    const ParamMap params = {{"s", Value::make_string(text)}};
    // The second $s stands in a line comment and must stay as it is. Were it replaced, a text such
    // as "a\nb" would end the comment at its line break and leave b to be parsed as part of the
    // statement.
    auto result = engine.connection->query("RETURN $s AS v // $s\n", &params);
    // ASSERT is used here because the lines below read the result, which holds nothing to read
    // after an error. A text that broke out of its literal would show up as a parse error, another
    // row count or another value.
    ASSERT_TRUE(result.ok()) << text << ": " << result.error().message();
    ASSERT_EQ(result->total_rows, 1u) << text;
    EXPECT_EQ(result->chunks.front().get_value(0, 0), Value::make_string(text)) << text;
  }
}

TEST(HostileValues, NumbersAtTheirLimitsComeBackExactly) {
  Engine engine;
  // These sit where digits or signs are easily lost: both ends of int64, the smallest positive
  // double (5e-324), a very large one, negative zero, and 0.1, which has no exact binary form.
  const Value values[] = {
      Value::make_int64(INT64_MIN), Value::make_int64(INT64_MAX), Value::make_int64(-1),
      Value::make_double(-0.0),     Value::make_double(1e300),    Value::make_double(5e-324),
      Value::make_double(0.1),      Value::make_double(-2.5),
  };
  for (const Value& value : values) {
    const ParamMap params = {{"v", value}};
    auto result = engine.connection->query("RETURN $v", &params);
    ASSERT_TRUE(result.ok()) << value << ": " << result.error().message();
    const DataChunk& chunk = result->chunks.front();
    EXPECT_EQ(chunk.get_value(0, 0), value);
    // Under IEEE rules -0.0 equals 0.0, so comparing the numbers may not notice a lost sign. The
    // sign bit is compared separately for doubles.
    if (value.kind() == ValueKind::Double) {
      EXPECT_EQ(std::signbit(chunk.get_value(0, 0)->as_double()), std::signbit(value.as_double()))
          << value;
    }
  }
}

// The answers follow from plain arithmetic on the values: -$neg is -(-3), which is 3, and $A *
// $neg is 2 * -3, which is -6, with $A found as "a" by the case-insensitive fallback. The empty
// map and the null pointer must both leave the statement alone, so '$a' comes back as that very
// string.
TEST(ConnectionParameters, EachRoadAnswersAsTheTextWithTheLiteralsWould) {
  Engine engine;
  const ParamMap params = {{"a", Value::make_int64(2)},
                           {"neg", Value::make_int64(-3)},
                           {"s", Value::make_string("x'y")}};
  const ParamMap empty;
  struct Case {
    const char* text;
    const ParamMap* params;
    const char* expected;  // the one cell, or "error: <message>"
  };
  const Case cases[] = {
      // Built with the values.
      {"  RETURN $a + 1 ", &params, "3"},
      {"RETURN $s", &params, "x'y"},
      // A negative number next to a sign is written as its literal.
      {"RETURN -$neg", &params, "3"},
      {"RETURN $A * $neg", &params, "-6"},
      {"RETURN $missing", &params,
       "error: Missing parameter $missing \u2014 provide it via params= dict"},
      // Without parameters the text runs as written, references included.
      {"RETURN '$a'", &empty, "$a"},
      {"RETURN 1", nullptr, "1"},
  };
  for (const Case& c : cases) {
    auto result = engine.connection->query(c.text, c.params);
    // This stays empty when the query succeeds with a row count other than one. No case expects an
    // empty string, so such a result fails the comparison and cannot pass unnoticed.
    std::string got;
    if (!result.ok()) {
      got = "error: " + result.error().message();
    } else if (result->total_rows == 1) {
      got = result->chunks.front().get_value(0, 0)->to_display_string();
    }
    EXPECT_EQ(got, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ruvo::main
