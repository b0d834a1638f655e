/*
 * Pins down how a fixed-capacity ValueVector stores, converts, refuses and returns values, and
 * what Arrow array it turns into. Most tests write through set_value, a typed setter or the raw
 * bytes, then read the rows back with get_value and, after to_arrow_array, with
 * arrow_vector::array_value, so both views must agree on payloads and nulls. The size runs through
 * the highest row written or is set by set_size, and it decides which rows are readable and how
 * long the array is. The conversion rules sit in one table of cases, while the physical types have
 * a table of their own.
 */
#include "common/value_vector.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "base/physical_type.h"
#include "common/arrow_vector.h"

namespace ruvo {
namespace {

using PT = PhysicalType;

// The codes, names and widths are spelled out as literals so that a change to any of them fails
// here. The width is that of one element in the vector's data, which for Interval is smaller than
// a whole row.
TEST(PhysicalTypeTest, CodesNamesAndWidths) {
  struct Row {
    PT type;
    uint8_t code;
    const char* name;
    size_t width;
  };
  const Row rows[] = {
      {PT::Any, 0, "Any", 1},          {PT::Bool, 1, "Bool", 1},
      {PT::Int64, 2, "Int64", 8},      {PT::Int32, 3, "Int32", 4},
      {PT::Int16, 4, "Int16", 2},      {PT::Int8, 5, "Int8", 1},
      {PT::UInt64, 6, "UInt64", 8},    {PT::UInt32, 7, "UInt32", 4},
      {PT::UInt16, 8, "UInt16", 2},    {PT::UInt8, 9, "UInt8", 1},
      {PT::Int128, 10, "Int128", 16},  {PT::Double, 11, "Double", 8},
      {PT::Float, 12, "Float", 4},     {PT::Interval, 13, "Interval", 8},
      {PT::String, 14, "String", 256}, {PT::Struct, 15, "Struct", 8},
      {PT::List, 16, "List", 16},      {PT::Array, 17, "Array", 16},
      {PT::Blob, 20, "Blob", 256},
  };
  // Ties the table to kAllPhysicalTypes: a type added there without a row here fails the test.
  ASSERT_EQ(std::size(rows), std::size(kAllPhysicalTypes));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(physical_type_code(r.type), r.code);
    EXPECT_EQ(physical_type_name(r.type), r.name);
    EXPECT_EQ(physical_type_width(r.type), r.width);
    EXPECT_EQ(physical_type_from_code(r.code), r.type);
  }
  // 18 and 19 are a gap between Array and Blob, and 21 lies past the last code; such codes give no
  // type instead of a wrong one.
  EXPECT_EQ(physical_type_from_code(18), std::nullopt);
  EXPECT_EQ(physical_type_from_code(19), std::nullopt);
  EXPECT_EQ(physical_type_from_code(21), std::nullopt);
}

// One store into a fresh vector of capacity 4 at row 1, then the value read
// back; `expected` absent means the store must fail with the standard text.
struct SetCase {
  const char* label;
  PT type;
  Value value;
  std::optional<Value> expected;
};

// Integer stores copy bits: a narrower signed source is sign-extended, an unsigned one
// zero-extended, and a wider one cut to its low bits. Floating-point values going into Int64
// saturate instead, with NaN becoming 0. Dates and timestamps keep their kind in an Int64 vector,
// whereas a dtime reads back as a plain Int64. Pairs without a conversion, even harmless-looking
// ones such as int64 into int16 or int32 into double, are refused.
std::vector<SetCase> set_cases() {
  const double inf = std::numeric_limits<double>::infinity();
  const int64_t i64max = std::numeric_limits<int64_t>::max();
  const int64_t i64min = std::numeric_limits<int64_t>::min();
  // 2^100 + 7 has bits set in both 64-bit halves, so losing or swapping a half changes the value.
  const int128_t big = (static_cast<int128_t>(1) << 100) + 7;
  // Worked numbers: 5000000000 - 2^32 = 705032704, the low 32 bits; int16 -2 is 65536 - 2 = 65534
  // as uint16. The float 9223371487098961920 is 2^63 - 2^39 and would fit an int64, yet it is
  // expected to saturate, while 2^62 converts exactly. A plain C++ cast of an out-of-range double
  // to an integer is undefined, so the saturating rows need explicit handling in the store.
  return {
      {"bool", PT::Bool, Value::make_bool(true), Value::make_bool(true)},
      {"int64", PT::Int64, Value::make_int64(-7), Value::make_int64(-7)},
      {"int64 truncated to int32", PT::Int32, Value::make_int64(5000000000),
       Value::make_int32(705032704)},
      {"int64 bits in uint64", PT::UInt64, Value::make_int64(-1),
       Value::make_uint64(std::numeric_limits<uint64_t>::max())},
      {"int64 to double", PT::Double, Value::make_int64(3), Value::make_double(3.0)},
      {"int32 sign-extended", PT::Int64, Value::make_int32(-2), Value::make_int64(-2)},
      {"int32 bits in uint32", PT::UInt32, Value::make_int32(-1), Value::make_uint32(4294967295u)},
      {"int16 into int32", PT::Int32, Value::make_int16(-2), Value::make_int32(-2)},
      {"int16 bits in uint16", PT::UInt16, Value::make_int16(-2), Value::make_uint16(65534)},
      {"int16", PT::Int16, Value::make_int16(-300), Value::make_int16(-300)},
      {"int8 into int64", PT::Int64, Value::make_int8(-1), Value::make_int64(-1)},
      {"int8 bits in uint8", PT::UInt8, Value::make_int8(-1), Value::make_uint8(255)},
      {"int8", PT::Int8, Value::make_int8(-5), Value::make_int8(-5)},
      {"uint64 2^63 into int64", PT::Int64, Value::make_uint64(9223372036854775808ull),
       Value::make_int64(i64min)},
      {"uint32 zero-extended", PT::Int64, Value::make_uint32(4000000000u),
       Value::make_int64(4000000000)},
      {"uint32", PT::UInt32, Value::make_uint32(7), Value::make_uint32(7)},
      {"uint16", PT::UInt16, Value::make_uint16(65535), Value::make_uint16(65535)},
      {"uint8 into int64", PT::Int64, Value::make_uint8(200), Value::make_int64(200)},
      {"double 1e300 saturates", PT::Int64, Value::make_double(1e300), Value::make_int64(i64max)},
      {"double -1e300 saturates", PT::Int64, Value::make_double(-1e300), Value::make_int64(i64min)},
      {"double inf saturates", PT::Int64, Value::make_double(inf), Value::make_int64(i64max)},
      {"double NaN gives 0", PT::Int64, Value::make_double(std::nan("")), Value::make_int64(0)},
      {"double truncates toward zero", PT::Int64, Value::make_double(-2.9), Value::make_int64(-2)},
      {"double 2^63 saturates", PT::Int64, Value::make_double(9223372036854775808.0),
       Value::make_int64(i64max)},
      {"double to float", PT::Float, Value::make_double(0.1), Value::make_float(0.1f)},
      {"float saturates at the largest float below 2^63", PT::Int64,
       Value::make_float(9223371487098961920.0f), Value::make_int64(i64max)},
      {"float below the threshold", PT::Int64, Value::make_float(4611686018427387904.0f),
       Value::make_int64(4611686018427387904)},
      {"float widened", PT::Double, Value::make_float(0.1f),
       Value::make_double(static_cast<double>(0.1f))},
      {"float", PT::Float, Value::make_float(2.5f), Value::make_float(2.5f)},
      {"string", PT::String, Value::make_string("héllo"), Value::make_string("héllo")},
      {"empty string", PT::String, Value::make_string(""), Value::make_string("")},
      {"255-byte string", PT::String, Value::make_string(std::string(255, 'x')),
       Value::make_string(std::string(255, 'x'))},
      // A date or timestamp reads back as its kind (its Arrow type has it).
      {"date", PT::Int64, Value::make_date(-19000), Value::make_date(-19000)},
      {"timestamp", PT::Int64, Value::make_timestamp(5), Value::make_timestamp(5)},
      {"timestamp tz", PT::Int64, Value::make_timestamp_tz(-6), Value::make_timestamp_tz(-6)},
      {"timestamp ns", PT::Int64, Value::make_timestamp_ns(7), Value::make_timestamp_ns(7)},
      {"timestamp ms", PT::Int64, Value::make_timestamp_ms(8), Value::make_timestamp_ms(8)},
      {"timestamp sec", PT::Int64, Value::make_timestamp_sec(9), Value::make_timestamp_sec(9)},
      {"dtime", PT::Int64, Value::make_dtime(10), Value::make_int64(10)},
      // Kinds a vector of their own type now holds.
      {"blob", PT::Blob, Value::make_blob({0, 1, 255}), Value::make_blob({0, 1, 255})},
      {"int128", PT::Int128, Value::make_int128(-big), Value::make_int128(-big)},
      {"interval", PT::Interval, Value::make_interval({-1, 2, -3000000000000}),
       Value::make_interval({-1, 2, -3000000000000})},
      // Refused pairs.
      {"blob into string", PT::String, Value::make_blob({1, 2}), std::nullopt},
      {"string into blob", PT::Blob, Value::make_string("a"), std::nullopt},
      {"bool into int64", PT::Int64, Value::make_bool(true), std::nullopt},
      {"int64 into bool", PT::Bool, Value::make_int64(5), std::nullopt},
      {"int64 into int16", PT::Int16, Value::make_int64(5), std::nullopt},
      {"uint64 into int32", PT::Int32, Value::make_uint64(5), std::nullopt},
      {"int32 into double", PT::Double, Value::make_int32(5), std::nullopt},
      {"date into int32", PT::Int32, Value::make_date(5), std::nullopt},
      {"uint128 into int128", PT::Int128, Value::make_uint128(5), Value::make_uint128(5)},
      {"internal id", PT::Int64, Value::make_internal_id({1, 2}), std::nullopt},
      {"list into list", PT::List, Value::make_list({Value::make_int64(1)}), std::nullopt},
      {"struct into struct", PT::Struct, Value::make_struct({}), std::nullopt},
      {"anything into any", PT::Any, Value::make_int64(1), std::nullopt},
  };
}

TEST(ValueVectorTest, SetValueTable) {
  for (const SetCase& c : set_cases()) {
    SCOPED_TRACE(c.label);
    // A new vector for each case, so that the size and row 1 show the effect of this one store.
    ValueVector v(c.type, 4);
    auto result = v.set_value(1, c.value);
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error();
      // Row 0 was never written but lies below row 1, so it counts: the size is index + 1.
      EXPECT_EQ(v.size(), 2u);
      std::optional<Value> got = v.get_value(1);
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, *c.expected);
    } else {
      ASSERT_FALSE(result.ok());
      // The text names the kind of the value first and the type of the vector second.
      EXPECT_EQ(result.error(),
                "Cannot set a value of type " + std::string(value_kind_name(c.value.kind())) +
                    " into vector of type " + std::string(physical_type_name(c.type)));
      // A refused store must leave no trace: the size stays 0, and so row 1 still reads as absent.
      EXPECT_EQ(v.size(), 0u);
      EXPECT_EQ(v.get_value(1), std::nullopt);
    }
  }
}

TEST(ValueVectorTest, RefusalTexts) {
  ValueVector strings(PT::String, 2);
  auto r = strings.set_value(0, Value::make_blob({1, 2}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot set a value of type Blob into vector of type String");

  ValueVector bools(PT::Bool, 2);
  r = bools.set_value(0, Value::make_int64(5));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot set a value of type Int64 into vector of type Bool");

  // Texts and blobs past the 255 bytes of a slot are kept whole, and a
  // shorter value stored over one replaces it.
  const std::string long_text(256, 'a');
  // A slot has 256 bytes, one for the length and 255 for the text, so 256 characters is the first
  // length that does not fit. Row 1 is written afterwards and both rows are read, which shows that
  // the long text neither spills into its neighbour nor is disturbed by it.
  ASSERT_TRUE(strings.set_value(0, Value::make_string(long_text)).ok());
  ASSERT_TRUE(strings.set_value(1, Value::make_string("b")).ok());
  EXPECT_EQ(strings.get_value(0), Value::make_string(long_text));
  // The long text has to come along in a clone too, not just the bytes of the slot.
  EXPECT_EQ(strings.clone().get_value(0), Value::make_string(long_text));
  // The static cast checks nothing; it relies on a String vector becoming a utf8 array.
  const auto texts = std::static_pointer_cast<arrow::StringArray>(strings.to_arrow_array().first);
  EXPECT_EQ(texts->GetString(0), long_text);
  EXPECT_EQ(texts->GetString(1), "b");
  ASSERT_TRUE(strings.set_value(0, Value::make_string("c")).ok());
  EXPECT_EQ(strings.get_value(0), Value::make_string("c"));

  ValueVector blobs(PT::Blob, 2);
  ASSERT_TRUE(blobs.set_value(0, Value::make_blob(Blob(300, 1))).ok());
  EXPECT_EQ(blobs.get_value(0), Value::make_blob(Blob(300, 1)));

  // The vector never grows: a position at or beyond the capacity is refused.
  ValueVector ints(PT::Int64, 2);
  // With capacity 2 the valid rows are 0 and 1, so row 2 is the first one refused.
  r = ints.set_value(2, Value::make_int64(1));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Cannot set value at position 2: vector capacity is 2");
  EXPECT_EQ(ints.size(), 0u);
  // The typed setters report a refusal as false and give no text.
  EXPECT_FALSE(ints.set_i64(2, 1));
  EXPECT_FALSE(ints.set_null(2));
}

TEST(ValueVectorTest, SizeAndUnwrittenRows) {
  ValueVector fresh(PT::Int64, 10);
  EXPECT_EQ(fresh.size(), 0u);
  EXPECT_EQ(fresh.get_value(0), std::nullopt);

  // Writing row 5 of 10 makes rows 0 to 5 readable. Skipped rows such as 3 are valid and read as
  // 0, not as null, while row 6 is past the size and reads as absent despite the free capacity.
  ASSERT_TRUE(fresh.set_value(5, Value::make_int64(7)).ok());
  EXPECT_EQ(fresh.size(), 6u);
  EXPECT_EQ(fresh.get_value(3), Value::make_int64(0));
  EXPECT_EQ(fresh.get_value(5), Value::make_int64(7));
  EXPECT_EQ(fresh.get_value(6), std::nullopt);

  // Null only clears the validity byte: the old payload stays in the data.
  ASSERT_TRUE(fresh.set_value(5, Value::null()).ok());
  EXPECT_EQ(fresh.get_value(5), std::nullopt);
  int64_t payload;
  // Row 5 of an 8-byte type starts at byte 40. get_value hides the payload of a null row, so the
  // bytes are copied out directly; memcpy does this without alignment or aliasing trouble.
  std::memcpy(&payload, fresh.data().data() + 5 * 8, 8);
  EXPECT_EQ(payload, 7);

  ValueVector strings(PT::String, 4);
  // Storing a null extends the size just as a value does: row 2 gives 3 rows, of which 0 and 1 are
  // valid empty strings.
  ASSERT_TRUE(strings.set_value(2, Value::null()).ok());
  EXPECT_EQ(strings.size(), 3u);
  EXPECT_EQ(strings.get_value(2), std::nullopt);
  EXPECT_EQ(strings.get_value(0), Value::make_string(""));
  ValueVector bools(PT::Bool, 2);
  // set_size makes rows readable without writing them, and an unwritten Bool reads as false.
  bools.set_size(2);
  EXPECT_EQ(bools.get_value(1), Value::make_bool(false));

  // Typed stores write only into vectors of their width.
  ValueVector ints(PT::Int32, 3);
  // An 8-byte store into 4-byte rows would run over the next row, so the width is checked before
  // anything is written.
  EXPECT_FALSE(ints.set_i64(0, 1));
  EXPECT_TRUE(ints.set_i32(1, -4));
  EXPECT_EQ(ints.size(), 2u);
  EXPECT_EQ(ints.get_value(1), Value::make_int32(-4));
}

// An Interval row needs 16 bytes while the type's element width is 8: rows
// must not overlap, and copies and arrays must keep every part.
TEST(ValueVectorTest, IntervalRowsKeepEveryPart) {
  // The negative parts of a and the extreme values of b fill the bytes of a row, so a neighbour
  // written over part of it shows up in the comparison. The smallest int32 is written as a
  // subtraction because the literal 2147483648 does not fit an int.
  const Interval a{-1, 2, -3000000000000};
  const Interval b{2147483647, -2147483647 - 1, 9223372036854775807};
  ValueVector v(PT::Interval, 4);
  // Four elements of 8 bytes make 32, while four whole intervals need 64. Code that reads data()
  // directly can therefore not find complete Interval rows there.
  EXPECT_EQ(v.data().size(), 4u * 8u);
  ASSERT_TRUE(v.set_value(0, Value::make_interval(a)).ok());
  ASSERT_TRUE(v.set_value(1, Value::make_interval(b)).ok());
  ASSERT_TRUE(v.set_value(3, Value::make_interval(a)).ok());
  EXPECT_EQ(v.get_value(0), Value::make_interval(a));
  EXPECT_EQ(v.get_value(1), Value::make_interval(b));
  EXPECT_EQ(v.get_value(2), Value::make_interval({0, 0, 0}));  // never written
  EXPECT_EQ(v.get_value(3), Value::make_interval(a));

  ValueVector copy = v.clone();
  // Changing the original after the copy shows that the clone shares no row storage with it.
  ASSERT_TRUE(v.set_value(1, Value::make_interval(a)).ok());
  EXPECT_EQ(copy.get_value(1), Value::make_interval(b));

  auto [array, type] = copy.to_arrow_array();
  ASSERT_TRUE(array->ValidateFull().ok());
  // Row 3 is the highest one written, so the array has four rows, including the unwritten row 2.
  ASSERT_EQ(array->length(), 4);
  EXPECT_EQ(arrow_vector::array_value(*array, 0), Value::make_interval(a));
  EXPECT_EQ(arrow_vector::array_value(*array, 1), Value::make_interval(b));
  EXPECT_EQ(arrow_vector::array_value(*array, 3), Value::make_interval(a));
}

// Bytes that are not valid UTF-8 are replaced while reading, by U+FFFD, which is EF BF BD in
// UTF-8. FF can never occur in UTF-8, and C3 at the end lacks its second byte, so each yields one
// replacement. ED A0 80 yields three, one per byte, since A0 may not follow ED. The well-formed E2
// 82 AC passes through unchanged.
TEST(ValueVectorTest, IllFormedUtf8ReadsWithReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"ok", "ok"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},
      // A truncated four-byte sequence is one maximal subpart.
      {"\xF0\x9F\x98!", "\xEF\xBF\xBD!"},
      // A surrogate encoding: ED is followed by a byte outside 80..9F.
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},
  };
  ValueVector v(PT::String, std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Write the raw slot, as an operator that fills payloads itself does.
    uint8_t* slot = v.data().data() + i * kInlineSlotBytes;
    // The slot starts with the length in one byte, followed by the text without a terminator. The
    // cases are a few bytes long, so the cast loses nothing.
    slot[0] = static_cast<uint8_t>(cases[i].bytes.size());
    std::memcpy(slot + 1, cases[i].bytes.data(), cases[i].bytes.size());
  }
  // Raw writes do not move the size, so it has to be set by hand before the rows can be read or
  // exported.
  v.set_size(std::size(cases));
  auto [array, type] = v.to_arrow_array();
  ASSERT_TRUE(array->type()->Equals(arrow::utf8()));
  // Full validation of a utf8 array also checks its encoding, so bytes copied without the
  // replacement would fail here.
  ASSERT_TRUE(array->ValidateFull().ok());
  // The type was asserted above, which is what makes this unchecked cast valid.
  const auto& strings = static_cast<const arrow::StringArray&>(*array);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v.get_value(i), Value::make_string(cases[i].text));
    EXPECT_EQ(strings.GetString(static_cast<int64_t>(i)), cases[i].text);
  }
}

TEST(ValueVectorTest, ToArrowArrayTypesAndNulls) {
  // Bool keeps its nulls.
  ValueVector bools(PT::Bool, 3);
  // A Bool row takes a whole byte in the vector but one bit in an Arrow array, so the rows have to
  // be packed and cannot be copied as they are.
  ASSERT_TRUE(bools.set_value(0, Value::make_bool(true)).ok());
  ASSERT_TRUE(bools.set_value(1, Value::null()).ok());
  ASSERT_TRUE(bools.set_value(2, Value::make_bool(false)).ok());
  auto [b, bt] = bools.to_arrow_array();
  EXPECT_EQ(bt, PT::Bool);
  ASSERT_TRUE(b->type()->Equals(arrow::boolean()));
  EXPECT_EQ(b->length(), 3);
  EXPECT_TRUE(b->IsNull(1));
  EXPECT_TRUE(static_cast<const arrow::BooleanArray&>(*b).Value(0));
  EXPECT_FALSE(static_cast<const arrow::BooleanArray&>(*b).Value(2));

  // Fixed-width types copy their rows and mark nulls in the bitmap.
  struct Case {
    PT type;
    std::shared_ptr<arrow::DataType> arrow_type;
    Value value;
  };
  // Each vector type is paired with the Arrow type it must become and a value that has to survive
  // the trip.
  const Case cases[] = {
      {PT::Int64, arrow::int64(), Value::make_int64(-9)},
      {PT::Int32, arrow::int32(), Value::make_int32(-9)},
      {PT::UInt64, arrow::uint64(), Value::make_uint64(9)},
      {PT::Double, arrow::float64(), Value::make_double(-0.5)},
      {PT::Float, arrow::float32(), Value::make_float(0.25f)},
      {PT::String, arrow::utf8(), Value::make_string("abc")},
      // These became all-null Int64 arrays before: the values were lost.
      {PT::Int16, arrow::int16(), Value::make_int16(-9)},
      {PT::Int8, arrow::int8(), Value::make_int8(-9)},
      {PT::UInt32, arrow::uint32(), Value::make_uint32(4000000000u)},
      {PT::UInt16, arrow::uint16(), Value::make_uint16(9)},
      {PT::UInt8, arrow::uint8(), Value::make_uint8(9)},
      {PT::Blob, arrow::binary(), Value::make_blob({9, 0})},
      {PT::Int128, arrow_vector::int128_type(), Value::make_int128(-9)},
      {PT::Interval, arrow_vector::interval_type(), Value::make_interval({1, 2, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(physical_type_name(c.type));
    ValueVector v(c.type, 5);
    ASSERT_TRUE(v.set_value(0, c.value).ok());
    ASSERT_TRUE(v.set_value(2, c.value).ok());
    // Row 1 is written after row 2, and the size must stay at 3: a store at a lower row never
    // shrinks it. The array then has 3 rows, following the size and not the capacity of 5.
    ASSERT_TRUE(v.set_value(1, Value::null()).ok());
    auto [array, type] = v.to_arrow_array();
    EXPECT_EQ(type, c.type);
    // Checked before the values, because array_value could read matching numbers from an array of
    // another width.
    ASSERT_TRUE(array->type()->Equals(*c.arrow_type)) << array->type()->ToString();
    ASSERT_TRUE(array->ValidateFull().ok());
    ASSERT_EQ(array->length(), 3);
    EXPECT_EQ(array->null_count(), 1);
    EXPECT_EQ(arrow_vector::array_value(*array, 0), c.value);
    EXPECT_EQ(arrow_vector::array_value(*array, 1), std::nullopt);
    EXPECT_EQ(arrow_vector::array_value(*array, 2), c.value);
  }

  // Any holds nothing: an Int64 array of nulls.
  ValueVector any(PT::Any, 3);
  // No row was marked null, yet the array reports three nulls, since an Any vector has no payload
  // to export.
  any.set_size(3);
  auto [a, at] = any.to_arrow_array();
  EXPECT_TRUE(a->type()->Equals(arrow::int64()));
  EXPECT_EQ(a->null_count(), 3);
}

TEST(ValueVectorTest, NestedVectorsToArrow) {
  // Valid rows of a List vector without a nested value read as empty lists.
  ValueVector lists(PT::List, 3);
  // Only row 1 is marked null; set_size then adds row 2 as valid. With no element to take a type
  // from, the list's element type falls back to Int64.
  ASSERT_TRUE(lists.set_value(1, Value::null()).ok());
  lists.set_size(3);
  auto [l, lt] = lists.to_arrow_array();
  ASSERT_TRUE(l->type()->Equals(*arrow_vector::list_of(arrow::int64())));
  EXPECT_TRUE(l->IsNull(1));
  EXPECT_EQ(arrow_vector::array_value(*l, 0), Value::make_list({}));

  // When every row is null the result is not a list array at all but a plain Int64 array of nulls,
  // so callers cannot count on the array's type to recognise a List vector.
  ValueVector null_lists(PT::List, 2);
  ASSERT_TRUE(null_lists.set_value(0, Value::null()).ok());
  ASSERT_TRUE(null_lists.set_value(1, Value::null()).ok());
  auto [nl, nlt] = null_lists.to_arrow_array();
  EXPECT_TRUE(nl->type()->Equals(arrow::int64()));
  EXPECT_EQ(nl->null_count(), 2);

  // A struct without fields cannot become an array: Int64 nulls.
  ValueVector structs(PT::Struct, 2);
  structs.set_size(2);
  // The two views differ here: get_value returns an empty struct for the row, whereas the array
  // holds a null.
  EXPECT_EQ(structs.get_value(0), Value::make_struct({}));
  auto [s, st] = structs.to_arrow_array();
  EXPECT_TRUE(s->type()->Equals(arrow::int64()));
  EXPECT_EQ(s->null_count(), 2);

  // Nested values kept per row travel into the array.
  ValueVector kept(PT::List, 2);
  // The null inside the list belongs to the list value, not to the row, and has to survive the
  // conversion in its place.
  const Value list = Value::make_list({Value::make_int64(1), Value::null()});
  ASSERT_TRUE(kept.set_nested_value(0, list).ok());
  // set_nested_value takes the lists that set_value refuses, but it still rejects a value that
  // does not match the vector's type. The failed store at row 1 leaves the size at 1.
  ASSERT_FALSE(kept.set_nested_value(1, Value::make_int64(1)).ok());
  EXPECT_EQ(kept.size(), 1u);
  auto [k, kt] = kept.to_arrow_array();
  EXPECT_EQ(arrow_vector::array_value(*k, 0), list);

  // A clone is independent of the original.
  ValueVector copy = kept.clone();
  // Overwriting the row with null drops the list from the original only; the copy keeps its own.
  ASSERT_TRUE(kept.set_value(0, Value::null()).ok());
  EXPECT_EQ(copy.get_value(0), list);
}

}  // namespace
}  // namespace ruvo
