/*
 * Pins the JSON form of typed values in both directions: the text each value is written as, and
 * the value or error each text gives. A value is an object with one member, its kind as the key
 * and its payload as the value, except that null is the bare string "Null"; a row is an array of
 * values. Small helpers reduce encoding and decoding to strings and values, so most tests are
 * tables run through one loop. The last tests cover nesting, where the reader keeps a fixed budget
 * and the writer must cope with any depth tried.
 */
#include "base/value_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json/json_doc.h"
#include "base/test/value_samples.h"

namespace ruvo {
namespace {

using json::JsonDoc;

std::string encode(const Value& v) {
  std::string out;
  value_json::encode_value(v, out);
  return out;
}

// A refused text is recorded as a failure and a default value is returned, so the calling test
// goes on to its remaining cases.
Value decode(std::string_view text) {
  auto r = value_json::decode_value(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().to_string());
  return r.ok() ? std::move(r).value() : Value();
}

// A text that decodes when it should not yields the decoded value's debug text, which then shows
// up in the failed comparison.
std::string decode_error(std::string_view text) {
  auto r = value_json::decode_value(text);
  if (r.ok()) return "decoded as " + r.value().to_debug_string();
  return r.error().to_string();
}

std::string row_error(std::string_view text) {
  auto r = value_json::decode_row(text);
  if (r.ok()) return "decoded";
  return r.error().to_string();
}

Value list(std::vector<Value> items) { return Value::make_list(std::move(items)); }

TEST(ValueJson, WorkedExampleRow) {
  const std::vector<Value> row = {
      Value::make_int64(7),
      Value::make_string("a\tb"),
      Value::make_double(0.5),
      Value::null(),
      list({Value::make_int32(1), Value::make_int32(-2)}),
      Value::make_interval({1, 2, 500}),
  };
  std::string out;
  value_json::encode_row(row, out);
  const std::string expected =
      R"([{"Int64":7},{"String":"a\tb"},{"Double":0.5},"Null",{"List":[{"Int32":1},{"Int32":-2}]},{"Interval":{"months":1,"days":2,"micros":500}}])";
  EXPECT_EQ(out, expected);
  auto back = value_json::decode_row(out);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), row);

  std::string empty;
  value_json::encode_row({}, empty);
  EXPECT_EQ(empty, "[]");
  // Whitespace inside and after the brackets is accepted, a carriage return included.
  EXPECT_TRUE(value_json::decode_row(" [ ] \r").value().empty());
}

TEST(ValueJson, EveryKindWrittenAndReadBack) {
  const uint128_t u128_max = ~static_cast<uint128_t>(0);
  // The shift is done unsigned, since bit 127 is the sign bit of the signed type; the cast then
  // gives the smallest value, -2^127.
  const int128_t i128_min = static_cast<int128_t>(static_cast<uint128_t>(1) << 127);
  struct Case {
    Value v;
    std::string text;
  };
  // The payload shapes follow what each kind must keep. A map is an array of pairs, not an object,
  // because its keys are values of any kind and may repeat, as the two Null keys show. A struct is
  // also an array of pairs, which keeps the field order and the repeated name "a". A union is its
  // tag followed by its value. 128-bit integers are written as plain numbers with all their
  // digits.
  const std::vector<Case> cases = {
      {Value::null(), R"("Null")"},
      {Value::make_bool(true), R"({"Bool":true})"},
      {Value::make_int64(-42), R"({"Int64":-42})"},
      {Value::make_int64(std::numeric_limits<int64_t>::min()), R"({"Int64":-9223372036854775808})"},
      {Value::make_int32(7), R"({"Int32":7})"},
      {Value::make_int16(-300), R"({"Int16":-300})"},
      {Value::make_int8(-128), R"({"Int8":-128})"},
      {Value::make_uint64(std::numeric_limits<uint64_t>::max()),
       R"({"UInt64":18446744073709551615})"},
      {Value::make_uint32(7), R"({"UInt32":7})"},
      {Value::make_uint16(7), R"({"UInt16":7})"},
      {Value::make_uint8(255), R"({"UInt8":255})"},
      {Value::make_int128(-5), R"({"Int128":-5})"},
      {Value::make_int128(i128_min), R"({"Int128":-170141183460469231731687303715884105728})"},
      {Value::make_uint128(u128_max), R"({"UInt128":340282366920938463463374607431768211455})"},
      {Value::make_double(0.5), R"({"Double":0.5})"},
      {Value::make_double(-0.0), R"({"Double":-0.0})"},
      {Value::make_float(0.1f), R"({"Float":0.1})"},
      {Value::make_float(std::numeric_limits<float>::max()), R"({"Float":3.4028235e+38})"},
      {Value::make_string("a b"), R"({"String":"a b"})"},
      {Value::make_string("q\"\\/\b\f\n\r\t\x01\x1f\x7f é"),
       "{\"String\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"}"},
      {Value::make_blob({0, 255, 16}), R"({"Blob":[0,255,16]})"},
      {Value::make_blob({}), R"({"Blob":[]})"},
      {Value::make_date(365), R"({"Date":365})"},
      {Value::make_timestamp(12), R"({"Timestamp":12})"},
      {Value::make_timestamp_tz(0), R"({"TimestampTz":0})"},
      {Value::make_timestamp_ns(-1), R"({"TimestampNs":-1})"},
      {Value::make_timestamp_ms(0), R"({"TimestampMs":0})"},
      {Value::make_timestamp_sec(0), R"({"TimestampSec":0})"},
      {Value::make_interval({1, -2, 500}), R"({"Interval":{"months":1,"days":-2,"micros":500}})"},
      {Value::make_internal_id({3, 42}), R"({"InternalID":{"table_id":3,"offset":42}})"},
      {Value::make_json(json::parse_document(R"({"a":[1,true,null,-2,1.5,"s"]})").value()),
       R"({"Json":{"a":[1,true,null,-2,1.5,"s"]}})"},
      {Value::make_json(JsonDoc::make_string("x")), R"({"Json":"x"})"},
      {Value::make_dtime(60), R"({"DTime":60})"},
      {Value::make_union("num", Value::make_int32(5)), R"({"Union":["num",{"Int32":5}]})"},
      {Value::make_union("u", Value::make_union("v", Value::null())),
       R"({"Union":["u",{"Union":["v","Null"]}]})"},
      {list({Value::make_int32(1), Value::null()}), R"({"List":[{"Int32":1},"Null"]})"},
      {list({}), R"({"List":[]})"},
      {Value::make_map({{Value::make_string("k"), Value::make_int64(1)}}),
       R"({"Map":[[{"String":"k"},{"Int64":1}]]})"},
      {Value::make_map({{Value::null(), list({})}, {Value::null(), Value::make_bool(false)}}),
       R"({"Map":[["Null",{"List":[]}],["Null",{"Bool":false}]]})"},
      {Value::make_map({}), R"({"Map":[]})"},
      {Value::make_struct({{"a", Value::make_bool(false)}, {"a", Value::null()}}),
       R"({"Struct":[["a",{"Bool":false}],["a","Null"]]})"},
      {Value::make_struct({}), R"({"Struct":[]})"},
  };
  for (const auto& c : cases) {
    // Writing and reading are each held to the fixed text, so an encoder and a decoder that agree
    // on a wrong form still fail.
    EXPECT_EQ(encode(c.v), c.text);
    const Value back = decode(c.text);
    EXPECT_EQ(back, c.v) << c.text;
    // Checked on its own, so the test does not depend on how equality treats values of different
    // kinds.
    EXPECT_EQ(back.kind(), c.v.kind());
  }
  // -0.0 keeps its sign through the round trip.
  EXPECT_TRUE(std::signbit(decode(R"({"Double":-0.0})").as_double()));
}

TEST(ValueJson, OneValueOfEveryKindReadsBackEqual) {
  // This loop follows the shared sample list and needs no expected text, so a kind added to that
  // list is covered here at once.
  for (const Value& v : testing::one_value_of_every_kind()) {
    const std::string text = encode(v);
    EXPECT_EQ(decode(text), v) << text;
  }
}

TEST(ValueJson, FloatLayouts) {
  struct Case {
    Value v;
    std::string payload;
  };
  // The cases sit on both sides of each change of layout. A double is written in full at 1e15 and
  // with an exponent from 1e16, and goes over to an exponent between 0.00001 and 0.000001. A float
  // changes at 1e13 instead, and still writes 1e-6 in full but 1e-7 with an exponent. Positive
  // exponents carry a plus sign, whole numbers keep ".0", and non-finite values become null.
  const std::vector<Case> cases = {
      {Value::make_double(1e16), "1e+16"},
      {Value::make_double(1e15), "1000000000000000.0"},
      {Value::make_double(0.00001), "0.00001"},
      {Value::make_double(0.000001), "1e-6"},
      {Value::make_double(0.0), "0.0"},
      {Value::make_double(100.0), "100.0"},
      {Value::make_double(12.5), "12.5"},
      {Value::make_double(0.00012), "0.00012"},
      {Value::make_double(-1.5e-7), "-1.5e-7"},
      {Value::make_double(1.2345e20), "1.2345e+20"},
      {Value::make_double(std::numeric_limits<double>::max()), "1.7976931348623157e+308"},
      {Value::make_double(std::numeric_limits<double>::denorm_min()), "5e-324"},
      {Value::make_double(std::numeric_limits<double>::quiet_NaN()), "null"},
      {Value::make_double(std::numeric_limits<double>::infinity()), "null"},
      {Value::make_float(1e13f), "1e+13"},
      {Value::make_float(1e12f), "1000000000000.0"},
      {Value::make_float(1e-6f), "0.000001"},
      {Value::make_float(1e-7f), "1e-7"},
      {Value::make_float(0.1f), "0.1"},
      {Value::make_float(-std::numeric_limits<float>::infinity()), "null"},
  };
  for (const auto& c : cases) {
    const std::string kind(value_kind_name(c.v.kind()));
    const std::string text = "{\"" + kind + "\":" + c.payload + "}";
    EXPECT_EQ(encode(c.v), text);
    // Null is written for non-finite values but is refused when read as a Double or Float, so
    // those cases have no way back.
    if (c.payload != "null") {
      EXPECT_EQ(decode(text), c.v) << text;
    }
  }
}

// The exact form writes non-finite floats as strings of their bits, at any
// depth, and reads them back bit for bit; finite values are written as in
// the standard form, which still refuses the strings.
TEST(ValueJson, ExactFloatFormRoundTrips) {
  using value_json::FloatForm;
  // The sign bit and the low bits 0x123 are set, so a reader that returned just the default NaN
  // would be caught.
  const double kPayloadNan = std::bit_cast<double>(uint64_t{0xfff8000000000123});
  struct Case {
    Value v;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Value::make_double(std::numeric_limits<double>::infinity()), R"({"Double":"inf"})"},
      {Value::make_double(-std::numeric_limits<double>::infinity()), R"({"Double":"-inf"})"},
      {Value::make_double(std::numeric_limits<double>::quiet_NaN()),
       R"({"Double":"nan:7ff8000000000000"})"},
      {Value::make_double(kPayloadNan), R"({"Double":"nan:fff8000000000123"})"},
      {Value::make_float(-std::numeric_limits<float>::infinity()), R"({"Float":"-inf"})"},
      {Value::make_float(std::numeric_limits<float>::quiet_NaN()), R"({"Float":"nan:7fc00000"})"},
      {Value::make_double(-0.0), R"({"Double":-0.0})"},
      {list(
           {Value::make_float(1.5f), Value::make_double(-std::numeric_limits<double>::infinity())}),
       R"({"List":[{"Float":1.5},{"Double":"-inf"}]})"},
  };
  for (const auto& c : cases) {
    const std::vector<Value> row = {c.v};
    std::string text;
    value_json::encode_row(row, text, FloatForm::Exact);
    EXPECT_EQ(text, "[" + c.text + "]");
    // Both directions must name the exact form; the check after the loop shows the default reader
    // refusing its strings.
    auto back = value_json::decode_row(text, FloatForm::Exact);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().to_string();
    // Compared by the exact form's text, which carries every bit.
    std::string again;
    value_json::encode_row(*back, again, FloatForm::Exact);
    EXPECT_EQ(again, text);
  }
  EXPECT_EQ(row_error(R"([{"Double":"inf"}])"),
            "invalid type: string \"inf\", expected f64 at line 1 column 16");
  // Each text breaks one rule. 7ff0000000000000 holds the bits of infinity, not of a NaN; 7ff8 has
  // four hex digits where a double needs sixteen; and infinity is spelled "inf", not "Infinity".
  for (std::string_view bad : {R"([{"Double":"nan:7ff0000000000000"}])",
                               R"([{"Double":"nan:7ff8"}])", R"([{"Float":"Infinity"}])"}) {
    auto r = value_json::decode_row(bad, FloatForm::Exact);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_TRUE(r.error().message.starts_with("invalid value: string")) << r.error().message;
  }
}

TEST(ValueJson, AcceptedInputsBeyondTheWrittenForm) {
  // Null is written as a bare string, but the object form with a null payload is read as well.
  EXPECT_EQ(decode(R"({"Null":null})"), Value::null());
  EXPECT_EQ(decode(R"( { "Int64" : 5 } )"), Value::make_int64(5));
  EXPECT_EQ(decode(R"({"Double":1})"), Value::make_double(1.0));
  EXPECT_EQ(decode(R"({"Double":-3})"), Value::make_double(-3.0));
  EXPECT_EQ(decode(R"({"Float":3})"), Value::make_float(3.0f));
  // 1e39 fits a double but lies beyond the float range, and becomes infinity. 1e400, beyond the
  // double range, is refused for a Double as out of range; a number too small, as on the next
  // line, becomes zero instead.
  EXPECT_EQ(decode(R"({"Float":1e39})"), Value::make_float(std::numeric_limits<float>::infinity()));
  EXPECT_EQ(decode(R"({"Double":1e-400})"), Value::make_double(0.0));
  // The text -0 is read as a float although it has no fraction; as an integer it would lose the
  // sign.
  EXPECT_TRUE(std::signbit(decode(R"({"Double":-0})").as_double()));
  EXPECT_EQ(decode(R"({"Double":18446744073709551616})"),
            Value::make_double(18446744073709551616.0));
  // The array form goes by position, in the order months, days, micros; the object form below goes
  // by name, takes any order and skips the unknown member.
  EXPECT_EQ(decode(R"({"Interval":[1,2,3]})"), Value::make_interval({1, 2, 3}));
  EXPECT_EQ(decode(R"({"Interval":{"micros":3,"months":1,"days":2,"note":[true,{"x":[]}]}})"),
            Value::make_interval({1, 2, 3}));
  EXPECT_EQ(decode(R"({"InternalID":[3,4]})"), Value::make_internal_id({3, 4}));
  // The two surrogate escapes join into one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
  EXPECT_EQ(decode(R"({"String":"\u00e9\ud83d\ude00\/"})"), Value::make_string("é😀/"));
  // Json objects are kept in key order; a repeated key keeps the later value.
  EXPECT_EQ(encode(decode(R"({"Json":{"b":1,"a":2}})")), R"({"Json":{"a":2,"b":1}})");
  EXPECT_EQ(encode(decode(R"({"Json":{"a":1,"a":2}})")), R"({"Json":{"a":2}})");
  // Inside a Json payload the number's own text picks its type: 1 is unsigned, -1 signed and 1.0 a
  // float, and 2^64, one past the unsigned range, falls back to a float.
  EXPECT_EQ(decode(R"({"Json":1})").as_json(), JsonDoc::make_uint(1));
  EXPECT_EQ(decode(R"({"Json":-1})").as_json(), JsonDoc::make_int(-1));
  EXPECT_EQ(decode(R"({"Json":1.0})").as_json(), JsonDoc::make_float(1.0));
  EXPECT_EQ(decode(R"({"Json":18446744073709551616})").as_json().type(), JsonDoc::Type::Float);
}

// The texts are compared whole, so a change of wording or position fails here. A payload of the
// wrong sort is an invalid type, as 1.5 for i64, while an integer outside the range is an invalid
// value, as 128 for i8. The 128-bit kinds differ: a string or null there is an invalid number, and
// too large a number is out of range.
TEST(ValueJson, RefusalTextsWithPositions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Columns count bytes from 1. A scalar of the wrong type is reported at its last byte: in
  // {"Int64":1.5} the payload covers bytes 10 to 12, so the column is 12. A container of the wrong
  // type is reported just before its opening byte, as {"List":{}} gives 8 although the inner brace
  // is byte 9. A newline starts a new line and resets the column, so the x after two spaces on the
  // third line is at column 3.
  const std::vector<Case> cases = {
      {R"({"Int64":1.5})", "invalid type: floating point `1.5`, expected i64 at line 1 column 12"},
      {R"({"Int8":128})", "invalid value: integer `128`, expected i8 at line 1 column 11"},
      {R"({"UInt64":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
      {R"({"Double":null})", "invalid type: null, expected f64 at line 1 column 14"},
      {R"({"Float":null})", "invalid type: null, expected f32 at line 1 column 13"},
      {R"({"Int32":"5"})", "invalid type: string \"5\", expected i32 at line 1 column 12"},
      {R"({"Int32":"a\"\\\n\u0001\u0085\u00e9"})",
       "invalid type: string \"a\\\"\\\\\\n\\u{1}\\u{85}\xc3\xa9\", expected i32 at line 1 "
       "column 36"},
      {R"({"Null":0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
      {R"({"Bool":1})", "invalid type: integer `1`, expected a boolean at line 1 column 9"},
      {R"({"String":true})", "invalid type: boolean `true`, expected a string at line 1 column 14"},
      {R"({"List":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
      {R"("Int64")", "invalid type: unit variant, expected newtype variant at line 1 column 7"},
      {R"("Union")", "invalid type: unit variant, expected tuple variant at line 1 column 7"},
      {R"({"int64":1})",
       "unknown variant `int64`, expected one of `Null`, `Bool`, `Int64`, `Int32`, `Int16`, "
       "`Int8`, `UInt64`, `UInt32`, `UInt16`, `UInt8`, `Int128`, `Double`, `Float`, `String`, "
       "`Blob`, `Date`, `Timestamp`, `TimestampTz`, `TimestampNs`, `TimestampMs`, "
       "`TimestampSec`, `Interval`, `InternalID`, `UInt128`, `Json`, `DTime`, `Union`, `List`, "
       "`Map`, `Struct` at line 1 column 8"},
      {R"({"Int64":1,"Int32":2})", "expected value at line 1 column 10"},
      {R"({})", "expected value at line 1 column 2"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"Int64" 1})", "expected `:` at line 1 column 10"},
      {R"({"Int64":1)", "EOF while parsing an object at line 1 column 10"},
      {R"({)", "EOF while parsing an object at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"x", "expected value at line 1 column 1"},
      {R"("Null" x)", "trailing characters at line 1 column 8"},
      {R"({"Int64":1e2})",
       "invalid type: floating point `100.0`, expected i64 at line 1 column 12"},
      {R"({"Int64":1.0})", "invalid type: floating point `1.0`, expected i64 at line 1 column 12"},
      {R"({"Int64":-0})", "invalid type: floating point `-0.0`, expected i64 at line 1 column 11"},
      {R"({"Double":1e400})", "number out of range at line 1 column 15"},
      {R"({"UInt128":-1})", "number out of range at line 1 column 12"},
      {R"({"UInt128":340282366920938463463374607431768211456})",
       "number out of range at line 1 column 50"},
      {R"({"Int128":170141183460469231731687303715884105728})",
       "number out of range at line 1 column 49"},
      {R"({"Int128":"1"})", "invalid number at line 1 column 11"},
      {R"({"Int128":01})", "invalid number at line 1 column 12"},
      {R"({"Int128":null})", "invalid number at line 1 column 11"},
      {R"({"Int128":1.5})", "expected value at line 1 column 11"},
      {R"({"UInt8":256})", "invalid value: integer `256`, expected u8 at line 1 column 12"},
      {R"({"Blob":[1,-1]})", "invalid value: integer `-1`, expected u8 at line 1 column 13"},
      {R"({"Blob":"ab"})", "invalid type: string \"ab\", expected a sequence at line 1 column 12"},
      {R"({"Interval":{"days":2}})", "missing field `months` at line 1 column 22"},
      {R"({"Interval":{"months":1,"days":2}})", "missing field `micros` at line 1 column 33"},
      {R"({"Interval":[1,2]})",
       "invalid length 2, expected struct Interval with 3 elements at line 1 column 17"},
      {R"({"Interval":[1,2,3,4]})", "trailing characters at line 1 column 20"},
      {R"({"Interval":[1,2,3,]})", "trailing comma at line 1 column 20"},
      {R"({"Interval":5})",
       "invalid type: integer `5`, expected struct Interval at line 1 column 13"},
      {R"({"Interval":{"months":1,"days":2,"micros":1,}})", "trailing comma at line 1 column 45"},
      {R"({"Interval":{"months":1 "days":2}})", "expected `,` or `}` at line 1 column 25"},
      {R"({"Interval":{"months":1,2:3}})", "key must be a string at line 1 column 25"},
      {R"({"InternalID":{"table_id":1,"table_id":2,"offset":0}})",
       "duplicate field `table_id` at line 1 column 38"},
      {R"({"InternalID":[1]})",
       "invalid length 1, expected struct InternalID with 2 elements at line 1 column 17"},
      {R"({"InternalID":"x"})",
       "invalid type: string \"x\", expected struct InternalID at line 1 column 17"},
      {R"({"Union":["t"]})",
       "invalid length 1, expected tuple variant Value::Union with 2 elements at line 1 column 14"},
      {R"({"Union":[]})",
       "invalid length 0, expected tuple variant Value::Union with 2 elements at line 1 column 11"},
      {R"({"Union":["t","Null","Null"]})", "trailing characters at line 1 column 22"},
      {R"({"Union":"t"})",
       "invalid type: string \"t\", expected tuple variant Value::Union at line 1 column 12"},
      {R"({"Map":[[{"Int64":1}]]})",
       "invalid length 1, expected a tuple of size 2 at line 1 column 21"},
      {R"({"Map":[["Null","Null","Null"]]})", "trailing characters at line 1 column 24"},
      {R"({"Map":["Null"]})",
       "invalid type: string \"Null\", expected a tuple of size 2 at line 1 column 14"},
      {R"({"Struct":[[1,"Null"]]})",
       "invalid type: integer `1`, expected a string at line 1 column 13"},
      {R"({"String":"abc)", "EOF while parsing a string at line 1 column 14"},
      {R"({"String":"\x"})", "invalid escape at line 1 column 13"},
      {"{\"String\":\"a\x01\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {R"({"String":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 17"},
      {R"({"String":"\uD800x"})", "unexpected end of hex escape at line 1 column 18"},
      {R"({"String":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 23"},
      {R"({"String":"\u12"})", "invalid escape at line 1 column 16"},
      {"{\"String\":\"\xff\"}", "invalid unicode code point at line 1 column 12"},
      {"{\"String\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 12"},
      {R"({"Bool":tru})", "expected ident at line 1 column 12"},
      {R"({"Bool":nul)", "EOF while parsing a value at line 1 column 11"},
      {R"({"Int64":-})", "invalid number at line 1 column 11"},
      {R"({"Int64":1.})", "invalid number at line 1 column 12"},
      {R"({"Int64":1e})", "invalid number at line 1 column 12"},
      {R"({"Json":[1,]})", "trailing comma at line 1 column 12"},
      {R"({"Json":[1 2]})", "expected `,` or `]` at line 1 column 12"},
      {R"({"Json":{"a" 1}})", "expected `:` at line 1 column 14"},
      {R"({"Json":[1)", "EOF while parsing a list at line 1 column 10"},
      {"{\"List\":[\n  \"Null\",\n  x]}", "expected value at line 3 column 3"},
      {R"({"Int64":x})", "expected value at line 1 column 10"},
      {R"({"Int64":})", "expected value at line 1 column 10"},
      {R"({"Int64":)", "EOF while parsing a value at line 1 column 9"},
      {R"({"Int128":})", "invalid number at line 1 column 11"},
      {R"({"Blob":[1,"a"]})", "invalid type: string \"a\", expected u8 at line 1 column 14"},
      {"\f\"Null\"", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.text), c.error) << c.text;
}

TEST(ValueJson, RowRefusals) {
  struct Case {
    std::string text;
    std::string error;
  };
  // The outer text must be an array. A map is refused before its brace is consumed, hence column
  // 0, and a string at its closing quote, column 6. In [1] the array is fine, but a bare number is
  // no tagged value. Only whitespace may follow the closing bracket.
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
      {"\"Null\"", "invalid type: string \"Null\", expected a sequence at line 1 column 6"},
      {"x", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[\"Null\",]", "trailing comma at line 1 column 9"},
      {"[\"Null\" \"Null\"]", "expected `,` or `]` at line 1 column 9"},
      {"[1]", "expected value at line 1 column 2"},
      {"[]x", "trailing characters at line 1 column 3"},
      {"[] \n", "decoded"},
      {"[]\r", "decoded"},
  };
  for (const auto& c : cases) EXPECT_EQ(row_error(c.text), c.error) << c.text;
}

// Each List takes two levels (its object and its array) and the row one:
// 63 nested Lists fit the budget of 128, 64 do not.
TEST(ValueJson, NestingBudget) {
  auto nested_row = [](int depth) {
    Value v = list({});
    // Depth 1 is the empty list made above, so the loop starts at 1 and adds depth - 1 wrappers.
    for (int i = 1; i < depth; ++i) v = list({std::move(v)});
    std::string out;
    value_json::encode_row(std::vector<Value>{v}, out);
    return std::make_pair(v, out);
  };
  auto [v63, text63] = nested_row(63);
  auto back = value_json::decode_row(text63);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value()[0], v63);

  auto [v64, text64] = nested_row(64);
  (void)v64;
  // The 64th List's object is the 128th container.
  const size_t col = 1 + 63 * std::string(R"({"List":[)").size() + 1;
  // The row's bracket takes one byte and each of the 63 outer lists opens with nine, so the next
  // brace is at column 1 + 567 + 1 = 569.
  EXPECT_EQ(row_error(text64), "recursion limit exceeded at line 1 column " + std::to_string(col));

  // A Json document deeper than the budget is refused, not overflowing.
  std::string deep = R"({"Json":)" + std::string(200, '[') + std::string(200, ']') + "}";
  // The outer object is the first container, so the 127th bracket is the 128th; eight bytes come
  // before the brackets, which gives 8 + 127 = 135.
  EXPECT_EQ(decode_error(deep), "recursion limit exceeded at line 1 column 135");
  // Arrays inside a skipped unknown member do not count.
  std::string skipped = R"({"Interval":{"months":1,"days":2,"micros":3,"x":)" +
                        std::string(500, '[') + std::string(500, ']') + "}}";
  // Five hundred brackets would be far past the budget in a member that is kept, such as the Json
  // payload above.
  EXPECT_EQ(decode(skipped), Value::make_interval({1, 2, 3}));
}

// A value nested far deeper than the reader accepts is still written
// without exhausting the stack.
TEST(ValueJson, DeepValueEncodes) {
  constexpr int kDepth = 200'000;
  Value v = Value::make_int64(1);
  // Each round moves the value into a new union around it, so the nesting grows without copying
  // what is already built. The test ends by destroying v, so its destructor meets the same depth
  // as the encoder.
  for (int i = 0; i < kDepth; ++i) v = Value::make_union("u", std::move(v));
  const std::string text = encode(v);
  const std::string unit = R"({"Union":["u",)";
  // Each level adds the 14 bytes of the opening unit and the two closing ones, so the size is
  // 200,000 * 16 plus 11 for the innermost value, 3,200,011 bytes.
  EXPECT_EQ(text.size(), kDepth * (unit.size() + 2) + std::string(R"({"Int64":1})").size());
  EXPECT_EQ(text.substr(0, unit.size()), unit);
  // Position 0 means that the message starts with these words; the reader stops at its budget
  // instead of following the text down.
  EXPECT_EQ(decode_error(text).find("recursion limit exceeded"), 0u);
}

}  // namespace
}  // namespace ruvo
