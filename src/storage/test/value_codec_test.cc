/*
 * Tests the binary form of values: a tag byte, then a payload in which numbers, lengths and counts
 * are little-endian and each length or count takes four bytes. One test pins the exact bytes of
 * encode_value and decodes them back, and others hold encode_values, encode_flat, encode_small and
 * decode_fixed to what encode_value and decode_value do. The rest feed in truncated, malformed,
 * deeply nested or falsely counted input and expect a particular error, not a crash or a huge
 * allocation. The tests share no data, but AddressSpaceLimit changes a limit of the whole process
 * while it is in scope.
 */
#include "storage/column/value_codec.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/json/json_doc.h"
#include "base/test/value_samples.h"

namespace ruvo::storage::value_codec {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes encode(const Value& v) {
  Bytes out;
  encode_value(out, v);
  return out;
}

// The end position is dropped, so bytes left over after the value go unnoticed here. Tests that
// care how much was consumed call decode_value with their own position.
Result<Value, DecodeError> decode(const Bytes& b) {
  size_t pos = 0;
  return decode_value(b, pos);
}

// The innermost empty list counts as the first level, so the loop wraps it depth - 1 times: depth
// 3 gives [[[]]]. A depth of 0 also gives one empty list.
Value nest_lists(size_t depth) {
  Value v = Value::make_list({});
  for (size_t i = 1; i < depth; ++i) {
    std::vector<Value> items;
    // Moved into the vector because a braced list would copy the whole nest again at each level,
    // which is quadratic work at the depths used below.
    items.push_back(std::move(v));
    v = Value::make_list(std::move(items));
  }
  return v;
}

TEST(ValueCodecTest, EncodesTheFixedByteLayout) {
  struct Case {
    const char* name;
    Value value;
    Bytes bytes;
  };
  // Composite rows embed whole encodings of their members. In "list", 0x17 and the count 2 are
  // followed by 0x02 with eight bytes for the int64 1, then by the lone 0x00 of Null. Struct field
  // names and union tags carry a length but no tag byte of their own, as in "struct": count 1,
  // name length 1, 0x61, then the value 0x09 0x07.
  const std::vector<Case> cases = {
      {"null", Value::null(), {0x00}},
      {"bool", Value::make_bool(true), {0x01, 0x01}},
      {"int32", Value::make_int32(-2), {0x03, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"string", Value::make_string("abc"), {0x0D, 0x03, 0x00, 0x00, 0x00, 0x61, 0x62, 0x63}},
      {"empty string", Value::make_string(""), {0x0D, 0x00, 0x00, 0x00, 0x00}},
      {"list",
       Value::make_list({Value::make_int64(1), Value::null()}),
       {0x17, 0x02, 0x00, 0x00, 0x00, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0, 0x00}},
      {"interval",
       Value::make_interval({1, 2, 3}),
       {0x15, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}},
      {"uint128", Value::make_uint128(1), {0x1A, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"union",
       Value::make_union("t", Value::make_int8(-1)),
       {0x1D, 0x01, 0x00, 0x00, 0x00, 0x74, 0x05, 0xFF}},
      {"struct",
       Value::make_struct({StructField{"a", Value::make_uint8(7)}}),
       {0x19, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x61, 0x09, 0x07}},
      {"json",
       Value::make_json(json::parse_document("{\"b\": [1, 2]}").value()),
       {0x1B, 0x0B, 0, 0, 0, '{', '"', 'b', '"', ':', '[', '1', ',', '2', ']', '}'}},
      {"internal id",
       Value::make_internal_id({3, 4}),
       {0x16, 3, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}},
      {"dtime", Value::make_dtime(-1), {0x1C, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"bool false", Value::make_bool(false), {0x01, 0x00}},
      {"int64", Value::make_int64(-2), {0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"int16", Value::make_int16(-2), {0x04, 0xFE, 0xFF}},
      {"int8", Value::make_int8(-2), {0x05, 0xFE}},
      {"uint64", Value::make_uint64(0x0102030405060708ull), {0x06, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"uint32", Value::make_uint32(0x01020304u), {0x07, 4, 3, 2, 1}},
      {"uint16", Value::make_uint16(0x0102), {0x08, 2, 1}},
      {"uint8", Value::make_uint8(0xAB), {0x09, 0xAB}},
      {"int128",
       Value::make_int128(-2),
       {0x0A, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF}},
      {"uint128 high",
       Value::make_uint128(uint128_t{1} << 64),
       {0x1A, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"double", Value::make_double(1.0), {0x0B, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"float", Value::make_float(1.0f), {0x0C, 0, 0, 0x80, 0x3F}},
      {"blob", Value::make_blob({0xFF, 0x00}), {0x0E, 0x02, 0, 0, 0, 0xFF, 0x00}},
      {"date", Value::make_date(-1), {0x0F, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"timestamp", Value::make_timestamp(1), {0x10, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"timestamp tz", Value::make_timestamp_tz(1), {0x11, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"timestamp ns", Value::make_timestamp_ns(1), {0x12, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"timestamp ms", Value::make_timestamp_ms(1), {0x13, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"timestamp sec", Value::make_timestamp_sec(1), {0x14, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"interval negative",
       Value::make_interval({-1, -2, -3}),
       {0x15, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF}},
      {"map with non-text keys",
       Value::make_map({MapEntry{Value::make_int8(1), Value::make_bool(true)},
                        MapEntry{Value::null(), Value::make_uint8(2)}}),
       {0x18, 0x02, 0, 0, 0, 0x05, 0x01, 0x01, 0x01, 0x00, 0x09, 0x02}},
      {"nested list",
       Value::make_list({Value::make_list({Value::make_string("")})}),
       {0x17, 0x01, 0, 0, 0, 0x17, 0x01, 0, 0, 0, 0x0D, 0, 0, 0, 0}},
      {"union of a struct",
       Value::make_union("", Value::make_struct({})),
       {0x1D, 0, 0, 0, 0, 0x19, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode(c.value), c.bytes);
    // Decodes the bytes of the table, not the encoder's output, so an error made alike in both
    // directions cannot cancel out.
    auto back = decode(c.bytes);
    ASSERT_TRUE(back.ok()) << back.error().message;
    EXPECT_EQ(*back, c.value);
  }
}

TEST(ValueCodecTest, EveryKindRoundTrips) {
  std::vector<Value> values = ruvo::testing::one_value_of_every_kind();
  // Further values for the round trip: extremes such as the largest uint64 and uint16, negative
  // fractions and dates, an int128 beyond 64 bits, and a map that has a Null key and a list as a
  // value.
  const std::vector<Value> edges = {
      Value::make_uint64(~0ull),
      Value::make_uint32(7),
      Value::make_uint16(65535),
      Value::make_int128(-(int128_t{1} << 100)),
      Value::make_double(-0.5),
      Value::make_float(1.25f),
      Value::make_blob({0, 255, 1}),
      Value::make_date(-19000),
      Value::make_timestamp(1),
      Value::make_timestamp_tz(2),
      Value::make_timestamp_ns(3),
      Value::make_timestamp_ms(4),
      Value::make_timestamp_sec(5),
      Value::make_map({MapEntry{Value::make_int64(1), Value::make_string("x")},
                       MapEntry{Value::null(), Value::make_list({Value::make_bool(false)})}}),
  };
  values.insert(values.end(), edges.begin(), edges.end());
  for (const Value& v : values) {
    auto back = decode(encode(v));
    ASSERT_TRUE(back.ok()) << v;
    EXPECT_EQ(*back, v);
  }
}

// encode_values writes what encode_value writes for each value in turn,
// behind what the buffer holds, whether or not every value takes the flat
// form; encode_flat writes the same bytes, or none where they do not fit.
TEST(ValueCodecTest, ValuesEncodeAsEachInTurn) {
  const std::vector<Value> every = ruvo::testing::one_value_of_every_kind();
  // The rows cover an empty batch, a batch of scalars and strings with one text of 300 bytes,
  // whose length needs more than one byte, a list between two scalars, and every kind together.
  const std::vector<std::vector<Value>> rows = {
      {},
      {Value::make_int64(-5), Value::make_string(""), Value::null(), Value::make_double(0.25),
       Value::make_date(19000), Value::make_bool(true), Value::make_float(-1.5f),
       Value::make_uint8(200), Value::make_string(std::string(300, 'q'))},
      {Value::make_string("a"), Value::make_list({Value::make_int64(1)}), Value::make_int32(7)},
      every,
  };
  for (const std::vector<Value>& row : rows) {
    std::vector<const Value*> pointers;
    for (const Value& v : row) pointers.push_back(&v);
    // Both buffers start with one byte already in them, so an encoder that clears the buffer or
    // writes from its start instead of appending fails the comparison.
    Bytes expected = {0xAB};
    Bytes got = {0xAB};
    for (const Value& v : row) encode_value(expected, v);
    encode_values(got, pointers);
    EXPECT_EQ(got, expected);
  }
  for (const Value& v : every) {
    SCOPED_TRACE(v.to_display_string());
    const Bytes whole = encode(v);
    // The three spare bytes show that the returned count is the length of the encoding and not the
    // size of the room offered.
    Bytes room(whole.size() + 3, 0xEE);
    const size_t n = encode_flat(v, room);
    // Zero means that the value has no flat form. An encoding has at least its tag byte, so zero
    // cannot be a real length, and n - 1 below does not wrap.
    if (n == 0) continue;
    EXPECT_EQ(Bytes(room.begin(), room.begin() + static_cast<ptrdiff_t>(n)), whole);
    // One byte too few must give 0 and leave the filler untouched, so a partial write before the
    // size check would show up. For Null, n is 1 and the room is empty.
    Bytes tight(n - 1, 0xEE);
    EXPECT_EQ(encode_flat(v, tight), 0u);
    EXPECT_EQ(tight, Bytes(n - 1, 0xEE));
  }
}

TEST(ValueCodecTest, AnyNonZeroBoolByteIsTrue) {
  auto r = decode({0x01, 0x02});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, Value::make_bool(true));
}

// The position must stop exactly behind each value, since nothing separates them: "hi" takes 1 + 4
// + 2 = 7 bytes and the int32 takes 5, so it goes from 0 to 7 to 12.
TEST(ValueCodecTest, BackToBackValuesDecodeInTurn) {
  Bytes b = encode(Value::make_string("hi"));
  const size_t first_end = b.size();
  encode_value(b, Value::make_int32(9));
  size_t pos = 0;
  EXPECT_EQ(*decode_value(b, pos), Value::make_string("hi"));
  EXPECT_EQ(pos, first_end);
  EXPECT_EQ(*decode_value(b, pos), Value::make_int32(9));
  EXPECT_EQ(pos, b.size());
}

TEST(ValueCodecTest, DecodeErrors) {
  struct Case {
    Bytes bytes;
    DecodeErrorKind kind;
    std::string message;
  };
  const auto eod = DecodeErrorKind::EndOfData;
  // The message depends on where the input ends: before a tag, inside a fixed-width number, length
  // or count, or inside the data that a length announced. A list claiming 2^32 - 1 members with
  // nothing behind it fails at its first member's tag. In the row ending in 0x1F, the first member
  // is a good Null and the second has the unknown tag.
  const std::vector<Case> cases = {
      {{}, eod, "unexpected EOF reading value tag"},
      {{0x01}, eod, "eof reading bool"},
      {{0x05}, eod, "eof reading i8"},
      {{0x09}, eod, "eof reading u8"},
      {{0x03, 0x01, 0x00}, eod, "unexpected EOF reading value"},
      {{0x15, 1, 0, 0, 0, 2, 0}, eod, "unexpected EOF reading value"},
      {{0x0D, 0x05, 0, 0}, eod, "unexpected EOF reading value"},
      {{0x0D, 0x05, 0, 0, 0, 0x61}, eod, "eof reading string data"},
      {{0x0E, 0x02, 0, 0, 0, 0x61}, eod, "eof reading blob data"},
      {{0x19, 0x01, 0, 0, 0, 0x03, 0, 0, 0, 0x61}, eod, "eof reading struct field name"},
      {{0x1B, 0x04, 0, 0, 0, '{'}, eod, "eof reading json data"},
      {{0x1D, 0x02, 0, 0, 0, 't'}, eod, "eof reading union tag"},
      {{0x17, 0xFF, 0xFF, 0xFF, 0xFF}, eod, "unexpected EOF reading value tag"},
      {{0x18, 0x01, 0, 0, 0, 0x00}, eod, "unexpected EOF reading value tag"},
      {{0x02, 1, 2, 3, 4, 5, 6, 7}, eod, "unexpected EOF reading value"},
      {{0x04, 1}, eod, "unexpected EOF reading value"},
      {{0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9}, eod, "unexpected EOF reading value"},
      {{0x0B, 0, 0, 0}, eod, "unexpected EOF reading value"},
      {{0x0C, 0, 0, 0}, eod, "unexpected EOF reading value"},
      {{0x16, 3, 0, 0, 0, 0, 0, 0, 0, 4}, eod, "unexpected EOF reading value"},
      {{0x1A, 1, 2, 3, 4, 5, 6, 7, 8}, eod, "unexpected EOF reading value"},
      {{0x1C, 1}, eod, "unexpected EOF reading value"},
      {{0x17, 0x01, 0}, eod, "unexpected EOF reading value"},
      {{0x19, 0x01, 0, 0, 0, 0x01, 0, 0, 0, 0x61}, eod, "unexpected EOF reading value tag"},
      {{0x1D, 0x00, 0, 0, 0}, eod, "unexpected EOF reading value tag"},
      {{0x17, 0x02, 0, 0, 0, 0x00, 0x1F}, DecodeErrorKind::InvalidData, "unknown value tag: 0x1f"},
      {{0x1E}, DecodeErrorKind::InvalidData, "unknown value tag: 0x1e"},
      {{0xFF}, DecodeErrorKind::InvalidData, "unknown value tag: 0xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto r = decode(c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
}

TEST(ValueCodecTest, InvalidUtf8BecomesReplacementCharacters) {
  struct Case {
    Bytes text;
    std::string expected;
  };
  // Bad text still decodes, with U+FFFD (EF BF BD) for each part that cannot be continued. The
  // literal before "b" is split because b is a hex digit and would otherwise be read as part of
  // the escape \xA9.
  const std::vector<Case> cases = {
      {{0xFF}, "\xEF\xBF\xBD"},
      {{'a', 0xC3, 0xA9, 'b'},
       "a\xC3\xA9"
       "b"},
      {{0xE0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // E0 needs A0..BF next
      {{0xF0, 0x9F, 0x98}, "\xEF\xBF\xBD"},                          // one truncated sequence
      {{0xED, 0xA0, 0x80}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {{'x', 0xC3}, "x\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // The length counts the stored bytes before replacement: the surrogate's 3 bytes become 9 in
    // the result. Only the low length byte is filled in, so a text must stay under 256 bytes.
    Bytes b = {0x0D, static_cast<uint8_t>(c.text.size()), 0, 0, 0};
    b.insert(b.end(), c.text.begin(), c.text.end());
    auto r = decode(b);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->as_string(), c.expected);
  }
}

TEST(ValueCodecTest, JsonPayloadMayEndInWhiteSpaceOnly) {
  auto json_bytes = [](std::string text) {
    Bytes b = {0x1B, static_cast<uint8_t>(text.size()), 0, 0, 0};
    b.insert(b.end(), text.begin(), text.end());
    return b;
  };
  auto ok = decode(json_bytes("[1] \t\r\n"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->as_json(), json::parse_document("[1]").value());
  auto bad = decode(json_bytes("[1] x"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().kind, DecodeErrorKind::InvalidData);
  // The expected text is built from the parser's own error, so rewording the parser's messages
  // does not break this test, while losing the "invalid json: " prefix does.
  EXPECT_EQ(bad.error().message,
            "invalid json: " + json::parse_document("[1] x").error().to_string());
}

// Damaged bytes that claim a deep nesting are refused instead of recursing
// without bound; values the decoder would refuse are refused before they
// are stored.
TEST(ValueCodecTest, NestingIsBounded) {
  // The limit is inclusive: 256 levels pass both the decoder and check_encodable, and 257 fail
  // both. The two must agree, or a value could be stored that cannot be read back.
  Value deepest_ok = nest_lists(kMaxNestingDepth);
  auto back = decode(encode(deepest_ok));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, deepest_ok);
  EXPECT_TRUE(check_encodable(deepest_ok).ok());

  Value too_deep = nest_lists(kMaxNestingDepth + 1);
  // encode_value does not enforce the limit itself and writes the 257 levels, which is why
  // check_encodable has to be asked before storing.
  auto refused = decode(encode(too_deep));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, DecodeErrorKind::InvalidData);
  EXPECT_EQ(refused.error().message, "value nesting deeper than 256 levels");
  EXPECT_FALSE(check_encodable(too_deep).ok());

  // A million nested list headers: refused, without exhausting the stack.
  Bytes damaged;
  for (int i = 0; i < 1000000; ++i) damaged.insert(damaged.end(), {0x17, 1, 0, 0, 0});
  EXPECT_FALSE(decode(damaged).ok());

  // Encoding does not recurse either.
  Bytes deep_bytes = encode(nest_lists(100000));
  // Each level is a tag and a four-byte count, hence 5 bytes. Only the size is checked because the
  // decoder refuses this depth. The temporary value is also destroyed here, so its destructor has
  // to cope with 100000 levels as well.
  EXPECT_EQ(deep_bytes.size(), 100000u * 5);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kLimitsAddressSpace = false;  // the shadow memory needs the room
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
// Tested in a nested #if because a preprocessor without __has_feature could not parse the call,
// even behind a defined() in the same condition.
constexpr bool kLimitsAddressSpace = false;
#else
constexpr bool kLimitsAddressSpace = true;
#endif
#else
constexpr bool kLimitsAddressSpace = true;
#endif

// Limits the process's address space to what it maps now plus `headroom`
// for the scope; restores the old limit after.
class AddressSpaceLimit {
 public:
  // Each early return leaves active_ false, so the scope then runs without a limit and the
  // destructor changes nothing.
  explicit AddressSpaceLimit(uint64_t headroom) {
    if (!kLimitsAddressSpace || ::getrlimit(RLIMIT_AS, &old_) != 0) return;
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    if (!(statm >> pages)) return;
    rlimit lower = old_;
    // The first number in statm is the mapped size in pages. With 100,000 pages of 4096 bytes and
    // a headroom of 512 MiB, the limit becomes 409,600,000 + 536,870,912 = 946,470,912 bytes. Only
    // the soft limit changes, because an unprivileged process could not raise a lowered hard limit
    // again.
    lower.rlim_cur = pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) + headroom;
    active_ = ::setrlimit(RLIMIT_AS, &lower) == 0;
  }
  ~AddressSpaceLimit() {
    if (active_) ::setrlimit(RLIMIT_AS, &old_);
  }
  // A copy would restore the old limit when it is destroyed, while the first object still counts
  // on the lowered one.
  AddressSpaceLimit(const AddressSpaceLimit&) = delete;
  AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

 private:
  rlimit old_{};
  bool active_ = false;
};

// Counts read from the input may lie at every level: what the decoder
// reserves ahead for them, summed over the levels, stays a small multiple
// of the input's length, so 1 MB of nested headers claiming 2^32 - 1 members
// each ends in the end-of-data error, not in an exhausted memory.
TEST(ValueCodecTest, ReservationsStayWithinTheInputsSize) {
  for (uint8_t tag : {kTagList, kTagMap, kTagStruct}) {
    Bytes input;
    // These 255 levels and the list added below make 256, the deepest nesting accepted, so the
    // input is not refused for its depth before the counts matter.
    for (size_t i = 0; i < kMaxNestingDepth - 1; ++i) {
      input.insert(input.end(), {tag, 0xFF, 0xFF, 0xFF, 0xFF});
      if (tag == kTagStruct) input.insert(input.end(), {0, 0, 0, 0});  // empty field name
    }
    input.push_back(kTagList);
    input.insert(input.end(), {0xFF, 0xFF, 0xFF, 0xFF});
    // Each zero byte is a complete Null, so the innermost list reads members up to the end of the
    // input and fails at the next tag. For lists and maps the headers take 256 * 5 = 1280 bytes,
    // leaving 1,047,296 Nulls.
    input.resize(1 << 20, 0);  // Null members
    // Starts as a success, so if decoding throws and nothing is assigned, the check after the
    // scope still fails. Declaring it outside lets the later checks run with the old limit
    // restored.
    Result<Value, DecodeError> r = Value::null();
    {
      // Capping each level's reservation at the bytes left would not be enough: 256 levels of
      // nearly a million members each come close to 2^28 members, which fill 512 MiB at two bytes
      // apiece.
      AddressSpaceLimit limit(512ull << 20);
      EXPECT_NO_THROW(r = decode(input)) << int{tag};
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, DecodeErrorKind::EndOfData);
    EXPECT_EQ(r.error().message, "unexpected EOF reading value tag");
  }
}

TEST(ValueCodecTest, LengthsBeyondTheFieldAreRefused) {
  const uint64_t limit = 4;  // stands in for 4 GiB - 1
  EXPECT_TRUE(check_encodable(Value::make_string("abcd"), limit).ok());
  // The limit itself is allowed, one byte more is not, and the check reaches into the list's
  // members. Blobs, struct field names and union tags are held to it too, since their lengths are
  // stored in the same four bytes.
  auto r = check_encodable(Value::make_list({Value::make_string("abcde")}), limit);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "string of 5 bytes is too long to store (the limit is 4 bytes)");
  EXPECT_FALSE(check_encodable(Value::make_blob(Blob(5)), limit).ok());
  EXPECT_FALSE(
      check_encodable(Value::make_struct({StructField{"field", Value::null()}}), limit).ok());
  EXPECT_FALSE(check_encodable(Value::make_union("union", Value::null()), limit).ok());
}

}  // namespace
}  // namespace ruvo::storage::value_codec

namespace ruvo::storage::value_codec {
namespace {

// The error-free fast path agrees with decode_value wherever it answers,
// also on the number of bytes the value takes when more bytes follow it.
TEST(ValueCodecTest, FixedWidthFastPathAgreesWithDecodeValue) {
  const std::vector<Value> values = ruvo::testing::one_value_of_every_kind();
  // Both functions may decline a value by returning 0, which skips its comparisons. Without these
  // counts, functions that always declined would pass.
  size_t answered = 0;
  size_t small_forms = 0;
  for (const Value& v : values) {
    const Bytes b = encode(v);
    Value fast;
    Bytes followed = b;
    // A whole encoded string follows, so a count that includes the following bytes differs from
    // b.size().
    followed.insert(followed.end(), {0x0D, 1, 0, 0, 0, 'x'});
    if (const size_t taken = decode_fixed(followed, fast); taken > 0) {
      ++answered;
      EXPECT_EQ(fast, v);
      EXPECT_EQ(taken, b.size()) << v;
    }
    uint8_t small[kMaxSmallEncoded];
    if (const size_t n = encode_small(v, small); n > 0) {
      ++small_forms;
      EXPECT_EQ(Bytes(small, small + n), b) << v;
    }
    // Cut short, the fast path declines and decode_value names the error.
    Value none;
    // A one-byte encoding such as Null's would leave nothing when cut, so it is left out.
    if (b.size() > 1) {
      EXPECT_FALSE(decode_fixed(std::span(b).first(b.size() - 1), none)) << v;
    }
  }
  // Every kind but String, Blob, Json, Union, List, Map and Struct; the
  // small forms leave out the 16-byte Int128, UInt128, Interval and
  // InternalID too.
  EXPECT_EQ(answered, values.size() - 7);
  // Both totals rely on the samples holding one value of each kind, so a new kind without a fixed
  // or small form means adjusting the 7 or the 4.
  EXPECT_EQ(small_forms, answered - 4);
}

}  // namespace
}  // namespace ruvo::storage::value_codec
