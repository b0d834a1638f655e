// Index keys: the bytes of every keyable kind, and that byte order follows
// each kind's order (a table of ascending values per kind).

#include "storage/index/index_key.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/json/json_doc.h"

namespace ruvo::storage {
namespace {

// Writes a key as upper-case byte pairs with spaces between, and an absent key as "none", so that
// values without a key fit the same table of cases.
std::string hex(const std::optional<std::string>& key) {
  if (!key) return "none";
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: where char is signed, C8 would be negative and its shift would
  // index before kHex.
  for (unsigned char c : *key) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

TEST(IndexKey, BytesOfEveryKind) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value v;
    std::string key;
  };
  // Signed integers are written high byte first with the sign bit flipped: int8 5 is 05 and
  // becomes 85. A double of 0 or more flips its sign bit too (3F F0 to BF F0), while a negative
  // one flips every bit (BF F0 00 to 40 0F FF). Texts and blobs end in 00, so a 00 inside becomes
  // 01 01 and a 01 becomes 01 02. A union writes its tag's length in four bytes, the tag, then the
  // key of its value, which for a Null adds nothing.
  const std::vector<Case> cases = {
      {Value(), "none"},
      {Value::make_list({Value::make_int64(1)}), "none"},
      {Value::make_map({}), "none"},
      {Value::make_struct({}), "none"},
      {Value::make_bool(true), "01"},
      {Value::make_bool(false), "00"},
      {Value::make_uint8(200), "C8"},
      {Value::make_int8(-128), "00"},
      {Value::make_int8(5), "85"},
      {Value::make_int16(-2), "7F FE"},
      {Value::make_uint16(258), "01 02"},
      {Value::make_int32(1), "80 00 00 01"},
      {Value::make_date(-1), "7F FF FF FF"},
      {Value::make_uint32(0xA0B0C0D0), "A0 B0 C0 D0"},
      {Value::make_int64(-1), "7F FF FF FF FF FF FF FF"},
      {Value::make_int64(0), "80 00 00 00 00 00 00 00"},
      {Value::make_int64(1), "80 00 00 00 00 00 00 01"},
      {Value::make_timestamp_ns(256), "80 00 00 00 00 00 01 00"},
      {Value::make_dtime(-256), "7F FF FF FF FF FF FF 00"},
      {Value::make_uint64(1), "00 00 00 00 00 00 00 01"},
      {Value::make_int128(-1), "7F FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
      {Value::make_uint128(static_cast<uint128_t>(1) << 64),
       "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"},
      {Value::make_double(1.0), "BF F0 00 00 00 00 00 00"},
      {Value::make_double(-1.0), "40 0F FF FF FF FF FF FF"},
      {Value::make_double(0.0), "80 00 00 00 00 00 00 00"},
      {Value::make_double(-0.0), "7F FF FF FF FF FF FF FF"},
      {Value::make_double(-inf), "00 0F FF FF FF FF FF FF"},
      {Value::make_float(1.0f), "BF 80 00 00"},
      {Value::make_string(std::string("a\0b", 3)), "61 01 01 62 00"},
      {Value::make_string(""), "00"},
      {Value::make_string("\x01\x02"), "01 02 02 00"},
      {Value::make_blob({0x01}), "01 02 00"},
      {Value::make_json(json::JsonDoc::make_uint(1)), "31 00"},
      {Value::make_interval({1, 2, 3}), "80 00 00 01 80 00 00 02 80 00 00 00 00 00 00 03"},
      {Value::make_internal_id({1, 2}), "00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 02"},
      {Value::make_union("ab", Value::make_bool(true)), "00 00 00 02 61 62 01"},
      {Value::make_union("t", Value()), "00 00 00 01 74"},
      {Value::make_union("a", Value::make_union("b", Value::make_uint8(7))),
       "00 00 00 01 61 00 00 00 01 62 07"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex(IndexKey::encode(c.v)), c.key) << c.v;

  std::string out = "x";
  // A value without a key must leave the bytes already in the buffer as they were.
  EXPECT_FALSE(IndexKey::append(Value(), out));
  EXPECT_EQ(out, "x");
  EXPECT_TRUE(IndexKey::append(Value::make_bool(true), out));
  EXPECT_EQ(out, "x\x01");
}

// Within each list the values ascend in the kind's order; their keys must
// ascend strictly as unsigned bytes, and none may be a prefix of another.
TEST(IndexKey, KeysFollowTheOrderOfTheirKind) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto d = [](double x) { return Value::make_double(x); };
  auto s = [](std::string x) { return Value::make_string(std::move(x)); };
  // Some orders here are not obvious. A negated NaN comes before minus infinity and a plain one
  // after infinity, and -0.0 comes before 0.0. Intervals and internal ids are ordered by their
  // first field that differs. The union tag "b" comes before "aa" because the tag's length is
  // written first.
  const std::vector<std::vector<Value>> ascending = {
      {Value::make_int64(std::numeric_limits<int64_t>::min()), Value::make_int64(-300),
       Value::make_int64(-1), Value::make_int64(0), Value::make_int64(255), Value::make_int64(256),
       Value::make_int64(std::numeric_limits<int64_t>::max())},
      {Value::make_int128(-(static_cast<int128_t>(1) << 100)), Value::make_int128(-1),
       Value::make_int128(0), Value::make_int128(static_cast<int128_t>(1) << 70)},
      {d(-nan), d(-inf), d(-1e300), d(-1.0), d(-1e-300), d(-0.0), d(0.0), d(1e-300), d(1.0), d(inf),
       d(nan)},
      {Value::make_float(-1.5f), Value::make_float(-0.0f), Value::make_float(0.0f),
       Value::make_float(2.0f)},
      {s(""), s(std::string(1, '\0')), s(std::string("\0\0", 2)), s("\x01"), s("\x01\x01"),
       s("\x02"), s("a"), s("ab"), s("a\xff"), s("b"), s("\xff")},
      {Value::make_interval({0, 5, 0}), Value::make_interval({1, -5, 0}),
       Value::make_interval({1, 0, -1}), Value::make_interval({1, 0, 0})},
      {Value::make_internal_id({0, 9}), Value::make_internal_id({1, 0}),
       Value::make_internal_id({1, 1})},
      {Value::make_union("b", d(1.0)), Value::make_union("aa", d(0.0)),
       Value::make_union("ab", d(-1.0))},
  };
  for (const auto& values : ascending) {
    // Neighbours are enough, since the order of bytes carries over from pair to pair.
    for (size_t i = 1; i < values.size(); ++i) {
      const std::string a = *IndexKey::encode(values[i - 1]);
      const std::string b = *IndexKey::encode(values[i]);
      // std::string compares its characters as unsigned bytes, which is the order wanted here.
      EXPECT_LT(a, b) << values[i - 1] << " vs " << values[i];
      // If one key began another, whatever bytes follow the shorter one would decide the order.
      // The other direction needs no check, as a key that begins a is not greater than a.
      EXPECT_FALSE(b.starts_with(a)) << values[i - 1] << " vs " << values[i];
    }
  }
}

}  // namespace
}  // namespace ruvo::storage
