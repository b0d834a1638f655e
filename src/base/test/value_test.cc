/*
 * Pins down how Value compares, hashes, prints, looks up keys, converts to doubles and copies, and
 * checks the SipHash hashers against fixed results. Many of the tests build a table of cases and
 * run one loop over it, printing the failing value where the expected text alone would not
 * identify it. Equality and hashing are tied together: values that compare equal must feed the
 * same bytes to the hasher, while unequal values may share a stream. The tests share no mutable
 * state; each builds its own values, so they can run in any order.
 */
#include "base/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/hash.h"
#include "base/json/json_doc.h"
#include "base/test/value_samples.h"

namespace ruvo {
namespace {

using json::JsonDoc;

// Records the hash byte stream.
class RecordingSink : public ByteSink {
 public:
  // Appends rather than replaces, since one value may arrive in several writes. The bytes are
  // copied out at once, so the caller's buffer need not outlive the call.
  void write(const void* data, size_t size) override {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + size);
  }
  std::vector<uint8_t> bytes;
};

// Uses a fresh sink for each call, so the result is exactly what this one value writes, before any
// hash function mixes it.
std::vector<uint8_t> hash_bytes(const Value& v) {
  RecordingSink sink;
  v.hash(sink);
  return sink.bytes;
}

// Lowest byte first: 19000 is 0x4A38, so le(19000, 4) gives 38 4A 00 00. The width must not exceed
// 8, because a shift of 64 or more on a 64-bit number is undefined.
std::vector<uint8_t> le(uint64_t v, int width) {
  std::vector<uint8_t> out;
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Joins the parts in the order given with nothing between them, so an expected stream can be
// spelled out field by field.
std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Taken by value so that a braced list of items can be written directly in a case and the vector
// then moved into the list.
Value list_of(std::vector<Value> items) { return Value::make_list(std::move(items)); }

// Takes the parse result's value without checking it first, so the text passed in has to be valid
// JSON.
JsonDoc json_of(std::string_view text) { return json::parse_document(text).value(); }

using testing::one_value_of_every_kind;

TEST(ValueKinds, TagOrderAndNames) {
  const auto values = one_value_of_every_kind();
  // A kind added to ValueKind needs a sample too, or this count fails. The sample must sit at the
  // index equal to its tag: Json is 24, DTime 25 and Struct 29, the same numbers the hash stream
  // test expects.
  ASSERT_EQ(values.size(), kNumValueKinds);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(static_cast<size_t>(values[i].kind()), i);
  }
  EXPECT_EQ(value_kind_name(ValueKind::TimestampTz), "TimestampTz");
  EXPECT_EQ(value_kind_name(ValueKind::InternalID), "InternalID");
  EXPECT_EQ(value_kind_name(ValueKind::DTime), "DTime");
}

// Compares every sample with every sample from a second, separately built set, so equality cannot
// rest on object identity. Several samples hold the same number, such as 7 or 5, under different
// kinds, which makes the kind itself decide. The samples must not include NaN, as it would not
// equal its copy.
TEST(ValueEquality, EveryKindEqualsItsCopyAndNoOtherKind) {
  const auto a = one_value_of_every_kind();
  const auto b = one_value_of_every_kind();
  for (size_t i = 0; i < a.size(); ++i) {
    for (size_t j = 0; j < b.size(); ++j) {
      EXPECT_EQ(a[i] == b[j], i == j) << a[i] << " vs " << b[j];
    }
  }
}

TEST(ValueEquality, KindExactAndPayloadRules) {
  struct Case {
    Value a;
    Value b;
    bool equal;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Numbers of different kinds are never equal here, even when they denote the same amount, and
  // one month differs from 30 days because interval fields are compared one by one. Order matters
  // for map pairs and struct fields but not for the keys of a JSON object. JSON keeps 1 and 1.0
  // apart. NaN differs from itself, while the two zeros are equal.
  const std::vector<Case> cases = {
      {Value::make_int64(1), Value::make_int32(1), false},
      {Value::make_int64(1), Value::make_uint64(1), false},
      {Value::make_int64(1), Value::make_double(1.0), false},
      {Value::null(), Value::null(), true},
      {Value::make_double(nan), Value::make_double(nan), false},
      {Value::make_float(std::nanf("")), Value::make_float(std::nanf("")), false},
      {Value::make_double(0.0), Value::make_double(-0.0), true},
      {Value::make_float(0.0f), Value::make_float(-0.0f), true},
      {Value::make_interval({1, 0, 0}), Value::make_interval({0, 30, 0}), false},
      {Value::make_internal_id({1, 2}), Value::make_internal_id({2, 2}), false},
      {Value::make_timestamp(5), Value::make_timestamp_ns(5), false},
      {Value::make_timestamp(5), Value::make_timestamp_tz(5), false},
      {Value::make_string("ab"), Value::make_blob({'a', 'b'}), false},
      {Value::make_string("ab"), Value::make_string("abc"), false},
      {Value::make_json(json_of("1")), Value::make_json(json_of("1.0")), false},
      {Value::make_json(json_of("-1")), Value::make_json(json_of("-1")), true},
      {Value::make_json(json_of(R"({"a":1,"b":2})")), Value::make_json(json_of(R"({"b":2,"a":1})")),
       true},
      {Value::make_union("a", Value::make_int64(1)), Value::make_union("b", Value::make_int64(1)),
       false},
      {Value::make_union("a", Value::make_int64(1)), Value::make_union("a", Value::make_int32(1)),
       false},
      {list_of({Value::make_int64(1)}), list_of({Value::make_int64(1), Value::null()}), false},
      {list_of({}), list_of({}), true},
      {Value::make_map({{Value::make_int64(1), Value::make_int64(2)},
                        {Value::make_int64(3), Value::make_int64(4)}}),
       Value::make_map({{Value::make_int64(3), Value::make_int64(4)},
                        {Value::make_int64(1), Value::make_int64(2)}}),
       false},
      {Value::make_struct({{"a", Value::null()}, {"b", Value::null()}}),
       Value::make_struct({{"b", Value::null()}, {"a", Value::null()}}), false},
      {Value::make_struct({{"a", Value::null()}}), Value::make_struct({{"a", Value::null()}}),
       true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.equal) << c.a << " vs " << c.b;
    // The swapped comparison checks symmetry, which matters where the sides differ in length or
    // kind.
    EXPECT_EQ(c.b == c.a, c.equal) << c.b << " vs " << c.a;
  }
}

TEST(ValueHash, ByteStreamPerKind) {
  struct Case {
    Value v;
    std::vector<uint8_t> bytes;
  };
  // The kind is mostly not written, so Int64(7) and Timestamp(7) give the same eight bytes. UInt8
  // and UInt16 are widened to eight bytes, whereas Int8, Int16 and Int32 keep their own width. A
  // string ends with 0xFF and a blob starts with its length. Json, DTime and Struct write just
  // their tag, and InternalID just its offset. Unions, lists and maps write only what they
  // contain, with no tag, name or count, so an empty list writes nothing.
  const std::vector<Case> cases = {
      {Value::null(), {0}},
      {Value::make_bool(true), {1}},
      {Value::make_bool(false), {0}},
      {Value::make_int8(7), {7}},
      {Value::make_int8(0), {0}},
      {Value::make_int16(-2), {0xFE, 0xFF}},
      {Value::make_int32(-2), {0xFE, 0xFF, 0xFF, 0xFF}},
      {Value::make_uint32(7), le(7, 4)},
      {Value::make_date(19000), le(19000, 4)},
      {Value::make_float(1.0f), {0x00, 0x00, 0x80, 0x3F}},
      {Value::make_uint8(7), le(7, 8)},
      {Value::make_uint16(7), le(7, 8)},
      {Value::make_int64(7), le(7, 8)},
      {Value::make_uint64(7), le(7, 8)},
      {Value::make_timestamp(7), le(7, 8)},
      {Value::make_timestamp_tz(7), le(7, 8)},
      {Value::make_timestamp_ns(7), le(7, 8)},
      {Value::make_timestamp_ms(7), le(7, 8)},
      {Value::make_timestamp_sec(7), le(7, 8)},
      {Value::make_double(1.0), le(0x3FF0000000000000ULL, 8)},
      {Value::make_int128(-1), std::vector<uint8_t>(16, 0xFF)},
      {Value::make_uint128(static_cast<uint128_t>(1) << 64), cat({le(0, 8), le(1, 8)})},
      {Value::make_string("ab"), {0x61, 0x62, 0xFF}},
      {Value::make_blob({'a', 'b'}), cat({le(2, 8), {0x61, 0x62}})},
      {Value::make_interval({1, 2, 3}), cat({le(1, 4), le(2, 4), le(3, 8)})},
      {Value::make_internal_id({9, 2}), le(2, 8)},
      {Value::make_json(json_of("[1,2]")), le(24, 8)},
      {Value::make_dtime(123), le(25, 8)},
      {Value::make_struct({{"a", Value::make_int64(1)}}), le(29, 8)},
      {Value::make_union("tag", Value::make_int8(3)), {3}},
      {list_of({Value::make_int8(1), Value::make_string("a")}), {1, 'a', 0xFF}},
      {list_of({}), {}},
      {Value::make_map({{Value::make_int8(1), Value::make_int8(2)},
                        {Value::make_int8(3), Value::make_int8(4)}}),
       {1, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(hash_bytes(c.v), c.bytes) << c.v;
}

TEST(ValueHash, NegativeZeroHashesLikeZero) {
  // 0.0 and -0.0 are equal, so they must land in the same hash bucket.
  EXPECT_EQ(hash_bytes(Value::make_double(-0.0)), hash_bytes(Value::make_double(0.0)));
  // The two zeros differ in their sign bit, so writing the raw bits would give different streams.
  // Float needs the same treatment as double.
  EXPECT_EQ(hash_bytes(Value::make_float(-0.0f)), hash_bytes(Value::make_float(0.0f)));
  EXPECT_EQ(Value::make_double(-0.0).hash64(), Value::make_double(0.0).hash64());
  // The zero rule must also hold inside containers, because a list passes on the bytes of its
  // items.
  EXPECT_EQ(list_of({Value::make_double(-0.0)}).hash64(),
            list_of({Value::make_double(0.0)}).hash64());
}

TEST(ValueHash, EqualValuesHashAlike) {
  const auto a = one_value_of_every_kind();
  const auto b = one_value_of_every_kind();
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].hash64(), b[i].hash64()) << a[i];
  // Unequal values that differ only in parts that are not written.
  EXPECT_EQ(Value::make_internal_id({1, 5}).hash64(), Value::make_internal_id({2, 5}).hash64());
  // DTime writes only its tag, so all DTime values share one hash and equality has to tell them
  // apart. The JSON and struct checks below rest on the same rule.
  EXPECT_EQ(Value::make_dtime(1).hash64(), Value::make_dtime(2).hash64());
  EXPECT_EQ(Value::make_json(json_of("1")).hash64(), Value::make_json(json_of("[]")).hash64());
  EXPECT_EQ(Value::make_struct({}).hash64(), Value::make_struct({{"x", Value::null()}}).hash64());
}

TEST(ValueHash, KeysHashContainers) {
  std::unordered_set<Value, ValueHash> set;
  set.insert(Value::make_double(0.0));
  set.insert(Value::make_double(-0.0));
  set.insert(Value::make_int64(0));
  set.insert(Value::make_int32(0));
  // Four inserts leave three entries: -0.0 is a duplicate of 0.0, while Int64(0) and Int32(0) stay
  // separate because equality is exact about kind.
  EXPECT_EQ(set.size(), 3u);
  const std::vector<Value> row = {Value::make_int64(1), Value::make_string("a")};
  // The row hasher takes a vector or a span of values and must agree with hash_values, so that a
  // row hashed either way finds the same bucket.
  EXPECT_EQ(ValueRowHash{}(row), hash_values(row));
  // The span covers only the first column, so this shows that the second column contributes to the
  // row's hash.
  EXPECT_NE(ValueRowHash{}(row), ValueRowHash{}(std::span<const Value>(row).first(1)));
}

TEST(SipHash, MatchesReferenceVectors) {
  // SipHash-2-4 reference vector (key 00..0f, message 00..0e).
  uint64_t k0 = 0, k1 = 0;
  // Loads the 16 key bytes as two little-endian words: k0 becomes 0x0706050403020100 and k1
  // becomes 0x0f0e0d0c0b0a0908. The cast to uint64_t comes before the shift, since shifting an int
  // by up to 56 bits would be undefined.
  for (int i = 0; i < 8; ++i) {
    k0 |= uint64_t(i) << (8 * i);
    k1 |= uint64_t(i + 8) << (8 * i);
  }
  std::string msg;
  // The message starts with a zero byte, so its length must be passed explicitly. Its 15 bytes
  // make one full 8-byte block and a 7-byte tail.
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  SipHasher24 h24(k0, k1);
  h24.update(msg.data(), msg.size());
  EXPECT_EQ(h24.finish(), 0xa129ca6149be45e5ULL);

  // SipHash-1-3 under zero keys (the hash CPython uses for bytes with a zero
  // hash seed).
  EXPECT_EQ(siphash13("a"), 0x407448d2b89b1813ULL);
  // Exactly one 8-byte block, so no message bytes are left over for the final block. The case
  // above has only a tail, and the one below fills two blocks.
  EXPECT_EQ(siphash13("abcdefgh"), 0x3f7b849c0b8e35eaULL);
  EXPECT_EQ(siphash13("hello world, sip"), 0x7fc0b9d0d55312c4ULL);

  // Feeding in pieces gives the same hash as one piece.
  SipHasher13 pieces;
  // The pieces are 6, 1 and 9 bytes long. After two of them 7 bytes are pending, so the third must
  // complete the first block with one byte and then fill the second, which exercises the
  // carry-over between calls.
  pieces.update("hello ", 6);
  pieces.update_u8('w');
  pieces.update("orld, sip", 9);
  EXPECT_EQ(pieces.finish(), siphash13("hello world, sip"));
}

TEST(ValueDisplay, Texts) {
  struct Case {
    Value v;
    std::string text;
  };
  // Display text writes doubles without an exponent or a trailing ".0", and strings without quotes
  // or escapes. A float prints the shortest digits that identify it as a float; widened to double
  // first, 0.1f would show extra digits. Kinds such as Date, Int128 and List keep a kind name in
  // their text.
  const std::vector<Case> cases = {
      {Value::null(), "null"},
      {Value::make_bool(false), "false"},
      {Value::make_int64(-42), "-42"},
      {Value::make_int8(-128), "-128"},
      {Value::make_uint64(std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Value::make_uint8(7), "7"},
      {Value::make_double(2.0), "2"},
      {Value::make_double(-0.0), "-0"},
      {Value::make_double(1e21), "1000000000000000000000"},
      {Value::make_double(1e-7), "0.0000001"},
      {Value::make_double(0.1), "0.1"},
      {Value::make_double(-1.5), "-1.5"},
      {Value::make_double(std::numeric_limits<double>::infinity()), "inf"},
      {Value::make_double(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value::make_double(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {Value::make_float(0.1f), "0.1"},
      {Value::make_float(std::nanf("")), "NaN"},
      {Value::make_float(16777216.0f), "16777216"},
      {Value::make_string("say \"hi\""), "say \"hi\""},
      {Value::make_date(19000), "Date(19000)"},
      {Value::make_timestamp(5), "Timestamp(5)"},
      {Value::make_int128(5), "Int128(5)"},
      {Value::make_interval({1, 2, 3}), "Interval(Interval { months: 1, days: 2, micros: 3 })"},
      {Value::make_timestamp_ns(5), "TimestampNs(Timestamp(5))"},
      {list_of({Value::make_int64(1)}), "List([Int64(1)])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_display_string(), c.text) << c.v;
  // Display texts of different kinds can coincide.
  EXPECT_EQ(Value::make_string("7").to_display_string(),
            Value::make_double(7.0).to_display_string());
}

TEST(ValueDebug, Forms) {
  struct Case {
    Value v;
    std::string text;
  };
  // The bit is shifted as unsigned because 2^127 does not fit in int128_t; the cast then yields
  // the minimum, -2^127. Its magnitude has no positive counterpart, so a printer that simply
  // negates the number would overflow.
  const int128_t int128_min = static_cast<int128_t>(static_cast<uint128_t>(1) << 127);
  // Unlike display text, debug text names the kind and keeps floating-point numbers recognizable
  // by a ".0" or an exponent. The switch to an exponent lies between 1e15 and 1e16 at the top and
  // between 1e-4 and 1e-5 at the bottom. Strings are quoted and escaped. JSON object keys come out
  // sorted, so "e" precedes "k" although the input has them the other way round.
  const std::vector<Case> cases = {
      {Value::null(), "Null"},
      {Value::make_bool(true), "Bool(true)"},
      {Value::make_int64(-5), "Int64(-5)"},
      {Value::make_int32(7), "Int32(7)"},
      {Value::make_int16(-300), "Int16(-300)"},
      {Value::make_int8(-128), "Int8(-128)"},
      {Value::make_uint64(7), "UInt64(7)"},
      {Value::make_uint32(7), "UInt32(7)"},
      {Value::make_uint16(7), "UInt16(7)"},
      {Value::make_uint8(255), "UInt8(255)"},
      {Value::make_int128(int128_min), "Int128(-170141183460469231731687303715884105728)"},
      {Value::make_uint128(7), "UInt128(7)"},
      {Value::make_double(1.0), "Double(1.0)"},
      {Value::make_double(0.5), "Double(0.5)"},
      {Value::make_double(-0.0), "Double(-0.0)"},
      {Value::make_double(1e16), "Double(1e16)"},
      {Value::make_double(1e15), "Double(1000000000000000.0)"},
      {Value::make_double(1.5e-7), "Double(1.5e-7)"},
      {Value::make_double(1e-4), "Double(0.0001)"},
      {Value::make_double(std::numeric_limits<double>::infinity()), "Double(inf)"},
      {Value::make_float(1e-5f), "Float(1e-5)"},
      {Value::make_float(1e-4f), "Float(0.0001)"},
      {Value::make_float(0.1f), "Float(0.1)"},
      {Value::make_float(-std::numeric_limits<float>::infinity()), "Float(-inf)"},
      {Value::make_string("a\"b\\c\td\x01"), R"(String("a\"b\\c\td\u{1}"))"},
      // C1 controls are control characters too; other non-ASCII text is kept.
      {Value::make_string("\x7f\xc2\x85\xc2\x9f\xc2\xa0\xc3\xa9"),
       "String(\"\\u{7f}\\u{85}\\u{9f}\xc2\xa0\xc3\xa9\")"},
      {Value::make_blob({0, 255}), "Blob([0, 255])"},
      {Value::make_blob({}), "Blob([])"},
      {Value::make_date(19000), "Date(Date(19000))"},
      {Value::make_timestamp(5), "Timestamp(Timestamp(5))"},
      {Value::make_timestamp_ns(5), "TimestampNs(Timestamp(5))"},
      {Value::make_timestamp_ms(5), "TimestampMs(Timestamp(5))"},
      {Value::make_timestamp_sec(5), "TimestampSec(Timestamp(5))"},
      {Value::make_timestamp_tz(5), "TimestampTz(TimestampTZ(5))"},
      {Value::make_interval({1, 2, 3}), "Interval(Interval { months: 1, days: 2, micros: 3 })"},
      {Value::make_internal_id({1, 2}), "InternalID(InternalID { table_id: 1, offset: 2 })"},
      {Value::make_dtime(5), "DTime(5)"},
      {Value::make_json(json_of(R"({"k":[1,-2,1.5,true,null,"x"],"e":{}})")),
       R"(Json(Object {"e": Object {}, "k": Array [Number(1), Number(-2), Number(1.5), Bool(true), Null, String("x")]}))"},
      {Value::make_union("t", Value::make_int64(1)), R"(Union("t", Int64(1)))"},
      {list_of({Value::make_int64(1), Value::null()}), "List([Int64(1), Null])"},
      {list_of({}), "List([])"},
      {Value::make_map(
           {{Value::make_string("k"), Value::make_int64(1)}, {Value::null(), list_of({})}}),
       R"(Map([(String("k"), Int64(1)), (Null, List([]))]))"},
      {Value::make_map({}), "Map([])"},
      {Value::make_struct({{"a", Value::make_bool(false)}, {"b", Value::null()}}),
       R"(Struct([("a", Bool(false)), ("b", Null)]))"},
      {Value::make_struct({}), "Struct([])"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.v.to_debug_string(), c.text);
}

TEST(ValueGetByKey, MapsAndStructs) {
  // Holds the key "k" twice, with values 1 and 2, so the lookups below show which pair wins.
  const Value map = Value::make_map({{Value::make_int64(1), Value::make_string("int key")},
                                     {Value::make_string("k"), Value::make_int64(1)},
                                     {Value::make_string("k"), Value::make_int64(2)}});
  EXPECT_EQ(map.get_by_key("k"), Value::make_int64(1));
  // The Int64 key 1 is not converted to text, so looking up "1" misses it. A miss gives Null,
  // which a caller cannot tell from a stored Null.
  EXPECT_EQ(map.get_by_key("1"), Value::null());
  EXPECT_EQ(map.get_by_key("absent"), Value::null());
  const Value st = Value::make_struct({{"a", Value::make_int32(1)}, {"a", Value::make_int32(2)}});
  EXPECT_EQ(st.get_by_key("a"), Value::make_int32(1));
  EXPECT_EQ(st.get_by_key("A"), Value::null());
  // Only maps and structs have keys. A list or string gives Null, even when it contains the very
  // text asked for.
  EXPECT_EQ(list_of({Value::make_string("k")}).get_by_key("k"), Value::null());
  EXPECT_EQ(Value::make_string("k").get_by_key("k"), Value::null());
  // With a place: the pair or field there when its key matches, else the
  // first match anywhere.
  EXPECT_EQ(map.get_by_key("k", 2), Value::make_int64(2));
  // Place 0 holds the Int64 key, which does not match, so the search falls back to the first "k"
  // and returns 1 rather than 2.
  EXPECT_EQ(map.get_by_key("k", 0), Value::make_int64(1));
  // Place 9 is past the three pairs. It must be treated as a place that does not match, not used
  // as an index.
  EXPECT_EQ(map.get_by_key("absent", 9), Value::null());
  // Both fields are named "a". The given place wins over the first match, so the result is 2,
  // where the plain lookup gives 1.
  EXPECT_EQ(st.get_by_key("a", 1), Value::make_int32(2));
  EXPECT_EQ(st.get_by_key("A", 1), Value::null());
}

TEST(ValueToF64Vec, ConversionsAndErrors) {
  EXPECT_EQ(list_of({}).to_f64_vec().value(), std::vector<double>{});
  EXPECT_EQ(list_of({Value::make_int32(1), Value::make_float(0.5f), Value::make_int64(-3),
                     Value::make_double(0.25)})
                .to_f64_vec()
                .value(),
            (std::vector<double>{1.0, 0.5, -3.0, 0.25}));
  // One bad item fails the whole conversion, even after earlier items have converted. Null has its
  // own wording in the message.
  EXPECT_EQ(list_of({Value::make_int64(1), Value::null()}).to_f64_vec().error(),
            "Expected numeric value in vector list, got NULL");
  // Being an integer is not enough: Int16 is refused, while Int32, Int64, Float and Double are
  // accepted.
  EXPECT_EQ(list_of({Value::make_int16(1)}).to_f64_vec().error(),
            "Expected numeric value in vector list, got a value of type Int16");
  EXPECT_EQ(Value::make_string("x").to_f64_vec().error(),
            "Expected List value for vector, got a value of type String");
}

// Reading into a buffer that already holds numbers gives what to_f64_vec
// gives, and fails where it fails.
TEST(ValueToF64Vec, ReadIntoUsedBufferAgreesWithConversion) {
  // Covers an empty list, mixed kinds, an int64 too large for a double to hold exactly, a bad item
  // after a good one, and values that are not lists.
  const Value cases[] = {
      list_of({}),
      list_of({Value::make_int32(1), Value::make_float(0.5f), Value::make_int64(-3),
               Value::make_double(0.25)}),
      list_of({Value::make_double(-0.0), Value::make_int64(std::numeric_limits<int64_t>::max())}),
      list_of({Value::make_int64(1), Value::null()}),
      list_of({Value::make_double(1.0), Value::make_int16(1)}),
      list_of({Value::make_string("1")}),
      Value::make_string("x"),
      Value::null(),
  };
  for (const Value& value : cases) {
    SCOPED_TRACE(value.to_debug_string());
    // Five old numbers are more than any case produces, so a read that fails to clear or shrink
    // the buffer leaves a visible tail. The empty list must leave it empty.
    std::vector<double> buffer{7.0, 8.0, 9.0, 10.0, 11.0};
    const auto converted = value.to_f64_vec();
    // Success must match first, because the converted vector may be read only when the conversion
    // succeeded. After a failed read, nothing is expected of the buffer's contents.
    ASSERT_EQ(value.read_f64_vec(buffer), converted.ok());
    if (converted.ok()) {
      EXPECT_EQ(buffer, *converted);
    }
  }
}

TEST(ValueCopy, DeepCopyIsIndependent) {
  Value a = list_of({Value::make_union("t", list_of({Value::make_string("s")})),
                     Value::make_map({{Value::make_int64(1), Value::make_json(json_of("[1]"))}})});
  Value b = a;
  EXPECT_EQ(a, b);
  // Changes the copy three levels down, in the list inside the union inside the outer list. A copy
  // that shared any of these levels would change the original too.
  b.mutable_list()[0].mutable_union().value.mutable_list().push_back(Value::null());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.as_list()[0].as_union().value.as_list().size(), 1u);
  // Moving leaves Null behind; self-assignment and assigning a part work.
  Value c = std::move(b);
  EXPECT_TRUE(b.is_null());  // NOLINT(bugprone-use-after-move)
  // The reference makes this a real self-assignment without the warning compilers can give for a
  // plain "c = c".
  const Value& same = c;
  c = same;
  // Copies the part into a temporary before assigning, so replacing c's old list cannot destroy
  // the source. The list becomes its own first item, the union.
  c = Value(c.as_list()[0]);
  EXPECT_EQ(c.kind(), ValueKind::Union);
  Value d = list_of({list_of({Value::make_int64(5)})});
  // Here the source lives inside the target. The assignment has to take the item's contents before
  // it releases the old list, or it would read freed memory.
  d = std::move(d.mutable_list()[0]);
  EXPECT_EQ(d, list_of({Value::make_int64(5)}));
}

// Values nested far deeper than any call stack allows are compared,
// hashed, printed, encoded, copied and destroyed without recursion.
TEST(ValueDeepNesting, MillionDeepListAndUnionChains) {
  constexpr int kDepth = 1'000'000;
  // Builds from the innermost value outwards, moving the chain into each new layer. Copying it
  // instead would make the work grow with the square of the depth.
  auto build = [](bool unions) {
    Value v = Value::make_int64(7);
    for (int i = 0; i < kDepth; ++i) {
      if (unions) {
        v = Value::make_union("u", std::move(v));
      } else {
        // A braced initializer would copy the item, since initializer lists cannot be moved from,
        // so the vector is filled by push_back.
        std::vector<Value> items;
        items.push_back(std::move(v));
        v = Value::make_list(std::move(items));
      }
    }
    return v;
  };
  // Lists and unions store their children differently, so each shape is run through the same
  // checks.
  for (bool unions : {false, true}) {
    Value a = build(unions);
    Value b = build(unions);
    EXPECT_TRUE(a == b);
    EXPECT_EQ(a.hash64(), b.hash64());
    // The byte stream of a chain is its innermost value's alone.
    EXPECT_EQ(a.hash64(), Value::make_int64(7).hash64());
    const std::string text = a.to_debug_string();
    // Each level adds a fixed opening and closing text: 11 + 1 characters for a union and 6 + 2
    // for a list. With the 8 characters of "Int64(7)", the totals are 12,000,008 and 8,000,008.
    // Checking the length avoids building the expected text.
    const size_t open = unions ? std::string("Union(\"u\", ").size() : std::string("List([").size();
    const size_t close = unions ? 1 : 2;
    EXPECT_EQ(text.size(), kDepth * (open + close) + std::string("Int64(7)").size());
    // Nested values have the same display and debug text, so both printers must cope with this
    // depth.
    EXPECT_EQ(a.to_display_string(), text);
    Value c = a;
    EXPECT_TRUE(c == a);
    // Change the innermost value of the copy.
    Value* p = &c;
    // Walks down with a loop, as the test itself must not recurse either. It stops at the Int64,
    // the only value in the chain that is not nested.
    while (p->is_nested()) {
      p = unions ? &p->mutable_union().value : &p->mutable_list()[0];
    }
    *p = Value::make_int64(8);
    // The chains now differ only at the very bottom, so equality has to go the whole way down to
    // see it. This also shows that the copy shares no level with the original.
    EXPECT_FALSE(c == a);
  }
}

}  // namespace
}  // namespace ruvo
