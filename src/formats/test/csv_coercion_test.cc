// Field coercion of CSV texts and the date, timestamp and interval grammars.

#include "formats/csv_coercion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "formats/temporal_text.h"

namespace ruvo::formats {
namespace {

using L = LogicalType;

Value str(const char* s) { return Value::make_string(s); }

Result<Value, CsvReadError> coerce(std::string_view text, LogicalType type,
                                   std::string_view null_string = "") {
  return coerce_field(text, type, FieldPosition{7, 2, "col"}, null_string);
}

// Each row gives a text, a type and a Null text, and the value that the full coercion must return
// for them. The rows also fix which payload a type uses: Int8, Int16 and Int32 yield an int64
// value, while UInt8, UInt16 and UInt32 keep their own width.
TEST(CsvCoercion, ValuesPerType) {
  struct Case {
    std::string text;
    LogicalType type;
    // The word null in any letter case is Null under the default empty Null text, and so is a
    // blank field. With "NA" set, the match is exact: "NA" is Null, "na" stays a string, and an
    // empty String field is the empty string.
    std::string null_string;
    Value want;
  };
  // Some rows sit on a limit. 18446744073709551616 is 2^64, one more than UInt64 holds, and is
  // read as UInt128; 2^127, one more than a signed 128-bit number holds, is expected back as a
  // string for Int128. Before 1970 the coarser timestamps differ in rounding: half a millisecond
  // before the epoch gives -1 in TimestampMs, but half a second before it gives 0 in TimestampSec.
  const std::vector<Case> cases = {
      {"  42 ", L::Int64, "", Value::make_int64(42)},
      {"+007", L::Serial, "", Value::make_int64(7)},
      {"-9223372036854775808", L::Int64, "", Value::make_int64(INT64_MIN)},
      {"-128", L::Int8, "", Value::make_int8(-128)},
      {"32767", L::Int16, "", Value::make_int16(32767)},
      {"-5", L::Int32, "", Value::make_int32(-5)},
      {"+255", L::UInt8, "", Value::make_uint8(255)},
      {"65535", L::UInt16, "", Value::make_uint16(65535)},
      {"4294967295", L::UInt32, "", Value::make_uint32(4294967295u)},
      {"18446744073709551615", L::UInt64, "", Value::make_uint64(UINT64_MAX)},
      {"18446744073709551616", L::UInt128, "", Value::make_uint128(uint128_t{1} << 64)},
      {"1.", L::Double, "", Value::make_double(1.0)},
      {".5", L::Double, "", Value::make_double(0.5)},
      {"-1.25E2", L::Double, "", Value::make_double(-125.0)},
      {"1e400", L::Double, "", Value::make_double(std::numeric_limits<double>::infinity())},
      {"-Infinity", L::Float, "", Value::make_float(-std::numeric_limits<float>::infinity())},
      // Parsed straight to 32 bits: not the rounding of the 64-bit value.
      {"1.00000005960464477550", L::Float, "", Value::make_float(1.0000001f)},
      {"YES", L::Bool, "", Value::make_bool(true)},
      {"T", L::Bool, "", Value::make_bool(true)},
      {"0", L::Bool, "", Value::make_bool(false)},
      {"  a b  ", L::String, "", str("a b")},
      {"\u3000x\u00a0", L::String, "", str("x")},
      {"null", L::String, "", Value()},
      {" NuLl ", L::Date, "", Value()},
      {"", L::Int64, "", Value()},
      {"   ", L::Bool, "", Value()},
      {"NA", L::String, "NA", Value()},
      {"na", L::String, "NA", str("na")},
      {"", L::String, "NA", str("")},
      {"{\"a\": 1}", L::Json, "", str("{\"a\": 1}")},
      {"170141183460469231731687303715884105728", L::Int128, "",
       str("170141183460469231731687303715884105728")},
      {"2024-02-30", L::Date, "", Value::make_date(19783)},
      {"2024-01-05 10:30", L::Timestamp, "", Value::make_timestamp(1704450600000000)},
      {"2024-01-05 10:30", L::TimestampMs, "", Value::make_timestamp_ms(1704450600000)},
      {"1969-12-31 23:59:59.9995", L::TimestampMs, "", Value::make_timestamp_ms(-1)},
      {"2024-01-05", L::TimestampTz, "", Value::make_timestamp_tz(1704412800000000)},
      {"1969-12-31 23:59:59.5", L::TimestampSec, "", Value::make_timestamp_sec(0)},
      {"1970-01-01 00:00:01", L::TimestampNs, "", Value::make_timestamp_ns(1000000000)},
      {"-3 Days", L::Interval, "", Value::make_interval({0, -3, 0})},
      {"\\x41\\x4a", L::Blob, "", Value::make_blob({0x41, 0x4A})},
      {"\\x4", L::Blob, "", Value::make_blob({'\\', 'x', '4'})},
      {"\\xZZ", L::Blob, "", Value::make_blob({'\\', 'x', 'Z', 'Z'})},
      {"\\x+f\\\\x41", L::Blob, "", Value::make_blob({0x0F, '\\', 0x41})},
      {"a\\b", L::Blob, "", Value::make_blob({'a', '\\', 'b'})},
      {"\\x\xc3\xa9!", L::Blob, "", Value::make_blob({'\\', 'x', 0xC3, 0xA9, '!'})},
      {"[a, \"b,c\", null,]", L::List, "",
       Value::make_list({str("a"), str("b,c"), Value(), Value()})},
      {"[a,]", L::List, "NA", Value::make_list({str("a"), str("")})},
      {"[]", L::List, "", Value::make_list({})},
      {"[ ]", L::List, "", Value::make_list({})},
      {"[[1,2],[3]]", L::List, "", Value::make_list({str("[1"), str("2]"), str("[3]")})},
      {"{a=1, b=null, c}", L::Map, "",
       Value::make_map({{str("a"), str("1")}, {str("b"), Value()}, {str("c"), Value()}})},
      {"{}", L::Map, "", Value::make_map({})},
      {"{x: 1, y: [1,2], z: {p: 1, q: 2}}", L::Struct, "",
       Value::make_struct({{"x", str("1")}, {"y", str("[1,2]")}, {"z", str("{p: 1, q: 2}")}})},
      {"{\"n\": v, , w}", L::Node, "", Value::make_struct({{"\"n\"", str("v")}, {"w", Value()}})},
  };
  // The nested rows fix how far splitting goes. A List splits at commas outside quotes, even
  // inside inner brackets, so "[[1,2],[3]]" gives "[1", "2]" and "[3]", whereas a Struct keeps
  // "[1,2]" as one value. A trailing comma in a List adds an empty element, which is Null or ""
  // depending on the Null text. A Map entry without '=' has a Null value. In a Blob, an incomplete
  // or bad \x escape stays as its literal bytes.
  for (const Case& c : cases) {
    auto got = coerce(c.text, c.type, c.null_string);
    // ASSERT rather than EXPECT, because the next check reads the value, which a failed result
    // does not have.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << "'" << c.text << "' as " << logical_type_name(c.type) << " gave "
                            << *got;
  }
  // NaN is unequal to itself as a double, so it is checked with isnan instead of being a row
  // compared by ==.
  auto nan = coerce("NaN", L::Double);
  ASSERT_TRUE(nan.ok());
  EXPECT_TRUE(std::isnan(nan->as_double()));
}

// The shortcut for common fields takes a field only to give the value the
// full coercion gives; it leaves Null texts, texts to trim and failures to it.
TEST(CsvCoercion, PlainFieldsReadAsTheFullCoercionReads) {
  struct Case {
    std::string text;
    LogicalType type;
    std::string null_string;
    // False covers two kinds of field: those the full coercion can still read, such as " 42" or an
    // Int32 "1", and those it refuses too, such as "4 2" as Int64.
    bool taken;
  };
  const std::vector<Case> cases = {
      {"42", L::Int64, "", true},
      {"+007", L::Serial, "", true},
      {"-9223372036854775808", L::Int64, "", true},
      {"9223372036854775808", L::Int64, "", false},
      {"4 2", L::Int64, "", false},
      {" 42", L::Int64, "", false},
      {"42\t", L::Int64, "", false},
      {"NULL", L::Int64, "", false},
      {"7", L::Int64, "7", false},
      {"-1.25E2", L::Double, "", true},
      {"inf", L::Double, "", true},
      {"1,5", L::Double, "", false},
      {"0.1", L::Double, "", true},
      {"-0", L::Double, "", true},
      {"2.675", L::Double, "", true},
      {"999999999999999", L::Double, "", true},
      {"0.000000000000001", L::Double, "", true},
      {"1234567890123456.5", L::Double, "", true},
      {"1.", L::Double, "", true},
      {".5", L::Double, "", true},
      {"1.2.3", L::Double, "", false},
      {"-", L::Double, "", false},
      {"2024-02-30", L::Date, "", true},
      {"2024-13-01", L::Date, "", false},
      {"12024-01-01", L::Date, "", true},
      {"a b", L::String, "", true},
      {"NA", L::String, "NA", false},
      {"nUlL", L::String, "", false},
      {"x\u00a0", L::String, "", false},
      {"\u00e9t\u00e9", L::String, "", false},
      {"1", L::Int32, "", false},
      {"true", L::Bool, "", false},
  };
  for (const Case& c : cases) {
    std::vector<Value> out;
    EXPECT_EQ(coerce_plain_field(c.text, c.type, c.null_string, out), c.taken) << c.text;
    // A field that is not taken must append nothing, so that a caller can go on to the full
    // coercion without a stray value in out.
    ASSERT_EQ(out.size(), c.taken ? 1u : 0u) << c.text;
    if (!c.taken) continue;
    auto full = coerce(c.text, c.type, c.null_string);
    ASSERT_TRUE(full.ok()) << c.text;
    EXPECT_EQ(out[0], *full) << c.text;
  }
}

// Compares whole messages, so a change to the wording, the type names or the quoted value shows up
// here.
TEST(CsvCoercion, FailuresNameTypeAndReason) {
  struct Case {
    std::string text;
    LogicalType type;
    std::string error;
  };
  // The value is passed in separately from the row's text because the message does not quote it
  // unchanged in every case: the Bool rows expect "Maybe" as 'maybe' and "ÄH" as 'äh'.
  const auto prefix = [](const char* value, const char* type) {
    return std::string("Type coercion error at line 7, column 2 ('col'): cannot coerce '") + value +
           "' to " + type + ": ";
  };
  // An unsigned type refuses a minus sign even on zero, hence the "-0" row. "2024-01-05T10:00" as
  // a Date splits into three parts, the last being "05T10:00", so the day is what fails.
  // "2262-04-12" is a good date, but its midnight lies just past the last nanosecond that an int64
  // count from 1970 can hold.
  const std::vector<Case> cases = {
      {"4 2", L::Int64, prefix("4 2", "INT64") + "cannot parse '4 2' as INT64"},
      {"-1", L::UInt8, prefix("-1", "UINT8") + "cannot parse '-1' as UINT8"},
      {"256", L::UInt8, prefix("256", "UINT8") + "cannot parse '256' as UINT8"},
      {"-0", L::UInt64, prefix("-0", "UINT64") + "cannot parse '-0' as UINT64"},
      {"-1", L::UInt128, prefix("-1", "UINT128") + "cannot parse '-1' as UINT128"},
      {"128", L::Int8, prefix("128", "INT8") + "cannot parse '128' as INT8"},
      {"+", L::Int32, prefix("+", "INT32") + "cannot parse '+' as INT32"},
      {"1e3", L::Int16, prefix("1e3", "INT16") + "cannot parse '1e3' as INT16"},
      {"1,5", L::Double, prefix("1,5", "DOUBLE") + "cannot parse '1,5' as DOUBLE"},
      {"0x10", L::Float, prefix("0x10", "FLOAT") + "cannot parse '0x10' as FLOAT"},
      {"Maybe", L::Bool, prefix("maybe", "BOOL") + "expected true/false, 1/0, yes/no, or t/f"},
      {"ÄH", L::Bool, prefix("äh", "BOOL") + "expected true/false, 1/0, yes/no, or t/f"},
      {"2024-13-01", L::Date, prefix("2024-13-01", "DATE") + "invalid calendar date"},
      {"2024-01-05T10:00", L::Date, prefix("2024-01-05T10:00", "DATE") + "invalid day"},
      {"2024-01-05T10:00", L::TimestampMs,
       prefix("2024-01-05T10:00", "TIMESTAMP_MS") + "expected YYYY-MM-DD HH:MM:SS[.ffffff] format"},
      {"2262-04-12", L::TimestampNs,
       prefix("2262-04-12", "TIMESTAMP_NS") + "expected YYYY-MM-DD HH:MM:SS[.ffffff] format"},
      {"2024-01-05 1:2:3.x", L::TimestampSec,
       prefix("2024-01-05 1:2:3.x", "TIMESTAMP_SEC") +
           "expected YYYY-MM-DD HH:MM:SS[.ffffff] format"},
      {"2024-01-05 25", L::TimestampTz,
       prefix("2024-01-05 25", "TIMESTAMP_TZ") + "expected YYYY-MM-DD HH:MM:SS[.ffffff] format"},
      {"1.5 hours", L::Interval,
       prefix("1.5 hours", "INTERVAL") +
           "expected duration format (e.g. '1 year 2 months 3 days 4 hours 5 minutes 6 "
           "seconds')"},
  };
  for (const Case& c : cases) {
    auto got = coerce(c.text, c.type);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().to_string(), c.error);
  }
}

TEST(TemporalText, Dates) {
  struct Case {
    std::string text;
    // Either the day number or the reason of the first step that fails.
    std::variant<int32_t, std::string_view> want;
  };
  // "2024-13-01" is settled by the ten-character shortcut in read_civil, while "2024-0a-05" and
  // "2024-01-5x" have its shape but not its digits and check the fall back to the general path.
  // "24-01-05" is the year 24, not 2024. Days past the month's end run on: "2023-02-29" has the
  // number of 2023-03-01.
  const std::vector<Case> cases = {
      {"1970-01-01", 0},
      {"1969-12-31", -1},
      {"2000-03-01", 11017},
      {"2024-02-30", 19783},
      {"2024-03-01", 19783},
      {"2023-02-29", 19417},
      {"2024-1-5", 19727},
      {"+2024-+01-+05", 19727},
      {"24-01-05", -710758},
      {"0000-03-01", -719468},
      {"2024-00-10", kInvalidDateReason},
      {"2024-13-01", kInvalidDateReason},
      {"2024-01-32", kInvalidDateReason},
      {"2024-01", kDateFormatReason},
      {"2024/01/05", kDateFormatReason},
      {"-2024-01-05", kDateFormatReason},
      {"abcd-01-05", kInvalidYearReason},
      {"-01-05", kInvalidYearReason},
      {"2024--05", kInvalidMonthReason},
      {"2024-0a-05", kInvalidMonthReason},
      {"2024-01-5x", kInvalidDayReason},
      {"2024-01-", kInvalidDayReason},
      // The year fits 32 bits, its day number does not.
      {"2147483647-01-01", kInvalidYearReason},
  };
  for (const Case& c : cases) {
    auto got = parse_date_days(c.text);
    if (std::holds_alternative<int32_t>(c.want)) {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, std::get<int32_t>(c.want)) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), std::get<std::string_view>(c.want)) << c.text;
    }
  }
}

TEST(TemporalText, Timestamps) {
  struct Case {
    std::string text;
    std::optional<int64_t> want;
  };
  // Hours past 23 carry into the next day, so 25:00:00 on the 5th equals 01:00:00 on the 6th. The
  // 'Z' in ".1234567Z" passes because it comes after the sixth fraction digit, but the 'a' in
  // ".12a" does not. An offset such as "+02:00" adds a colon, which makes four parts. The two rows
  // of the year 294247 are the largest int64 and one microsecond more.
  const std::vector<Case> cases = {
      {"2024-01-05", 1704412800000000},
      {"2024-01-05 10:30", 1704450600000000},
      {"2024-01-05 25:00:00", 1704502800000000},
      {"2024-01-06 01:00:00", 1704502800000000},
      {"1970-01-01 00:00:00.5", 500000},
      {"1970-01-01 00:00:00.000123", 123},
      {"1970-01-01 00:00:00.1234567Z", 123456},
      {"1970-01-01 00:00:00.", 0},
      {"1970-01-01 00:00:00.12a", std::nullopt},
      {"2024-01-05T10:30:00", std::nullopt},
      {"2024-01-05 10:30:00+02:00", std::nullopt},
      {"2024-01-05  10:30", std::nullopt},
      {"2024-01-05 10", std::nullopt},
      {"2024-01-05 10:30:", std::nullopt},
      {"2024-02-30 00:00", 1709251200000000},
      {"2024-13-01", std::nullopt},
      {"294247-01-10 04:00:54.775807", INT64_MAX},
      {"294247-01-10 04:00:54.775808", std::nullopt},
      {"1970-01-01 1000000:59:59", 3600003599000000},
      {"1970-01-01 4294967295:0", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_timestamp_micros(c.text);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), kTimestampReason);
    }
  }
}

TEST(TemporalText, Intervals) {
  struct Case {
    std::string text;
    // The fields are months, days and microseconds, in that order; none stands for a refused text.
    std::optional<Interval> want;
  };
  // The overflow rows lie close to the limits: 178956971 years are 2147483652 months, 5 more than
  // an int32 holds, and 2562047788 is the largest whole number of hours whose microseconds fit an
  // int64. "2147483647 days 1 day" has two amounts that each fit, so it is their sum that must be
  // caught.
  const std::vector<Case> cases = {
      {"1 year 2 months 3 days 4 hours 5 minutes 6 seconds", Interval{14, 3, 14706000000}},
      {"2 DAYS", Interval{0, 2, 0}},
      // Text that is not wholly amount and unit pairs is refused: a lone
      // number, a word that is no unit, an amount without its unit.
      {"", std::nullopt},
      {"90", std::nullopt},
      {"P1D", std::nullopt},
      {"2 WEEKS", std::nullopt},
      {"5 ms", std::nullopt},
      {"1 fortnight", std::nullopt},
      {"-3 Days", Interval{0, -3, 0}},
      {"1 day 2", std::nullopt},
      {"1 day 2 days", Interval{0, 3, 0}},
      {"10 us", Interval{0, 0, 10}},
      {"7 milliseconds 8 microseconds", Interval{0, 0, 7008}},
      {"1 yearly 1 dayz", std::nullopt},
      {"1 year 1 days 2 Hours", Interval{12, 1, 7200000000}},
      {"  3\tMINUTES\u00a0", Interval{0, 0, 180000000}},
      {"1.5 hours", std::nullopt},
      {"one day", std::nullopt},
      // Sums beyond their fields fail instead of wrapping.
      {"178956971 years", std::nullopt},
      {"2147483647 days 1 day", std::nullopt},
      {"2562047788 hours", Interval{0, 0, 2562047788LL * 3600000000}},
      {"2562047789 hours", std::nullopt},
      {"9223372036854775807 seconds", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = parse_interval(c.text);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.text;
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got.ok()) << c.text;
      EXPECT_EQ(got.error(), kIntervalReason);
    }
  }
}

// The timestamp rows compare printed text with the text wanted; the loop after them prints dates
// and parses them again.
TEST(TemporalText, IsoTextReadsBack) {
  struct Case {
    int64_t ticks;
    int digits;
    std::string text;
  };
  // The digits give the unit of the ticks: 0 for seconds, 3 for milliseconds, 6 for microseconds
  // and 9 for nanoseconds. Trailing zeros are dropped, but leading ones must stay, as in
  // ".000000001".
  const std::vector<Case> cases = {
      {1641637800500000, 6, "2022-01-08 10:30:00.5"},
      {1641637800000000, 6, "2022-01-08 10:30:00"},
      {-1, 6, "1969-12-31 23:59:59.999999"},
      {1641637800, 0, "2022-01-08 10:30:00"},
      {1641637800123, 3, "2022-01-08 10:30:00.123"},
      {1641637800000000001, 9, "2022-01-08 10:30:00.000000001"},
  };
  for (const Case& c : cases) {
    std::string text;
    append_iso_timestamp(text, c.ticks, c.digits);
    EXPECT_EQ(text, c.text);
  }
  // The days include both sides of the epoch, 0000-03-01 (-719468) and 9999-12-31 (2932896), the
  // last date printed with a four-digit year. A negative year could not be read back, since the
  // parser takes its '-' for a separator.
  for (int32_t days : {0, -1, 19000, 11017, -719468, 2932896}) {
    std::string text;
    append_iso_date(text, days);
    auto back = parse_date_days(text);
    ASSERT_TRUE(back.ok()) << text;
    EXPECT_EQ(*back, days) << text;
  }
}

}  // namespace
}  // namespace ruvo::formats
