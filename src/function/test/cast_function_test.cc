// The cast family: every target with its accepted sources, refusals,
// boundary values and the text parsers' messages.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "function/scalar_function.h"
#include "function_calls.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// Both ends of the 32-bit range serve as expected cast results and, passed through Date, as day
// counts so far out that their microseconds no longer fit a 64-bit timestamp.
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
// Text whose number is too large for a double, such as 1e400, has to come out as this value and
// not as an error.
const double kInf = std::numeric_limits<double>::infinity();

// The argument counts days from 1970-01-01, so Date(0) is that day, Date(-1) the day before and
// Date(19723) is 2024-01-01.
Value Date(int32_t d) { return Value::make_date(d); }
// Counts microseconds from 1970-01-01 00:00:00, negative before it. Expected values are written as
// a day number times kDay plus the time of day, so 10:30:00 adds 37'800 seconds, or
// 37'800'000'000.
Value Ts(int64_t us) { return Value::make_timestamp(us); }
// Microseconds in a day: 86'400 seconds times 1'000'000. The value needs 64 bits, and so do its
// products with a day number.
constexpr int64_t kDay = 86'400'000'000;

// The codes without a registered name, called by family and code.
struct CodeCase {
  // Picks the target type within ScalarFamily::Cast. The rows below use 2 for Int32, 4 for Float
  // and 8 for Interval.
  uint8_t code;
  // Handed to evaluate in this order. An empty list checks the call without an argument.
  std::vector<Value> args;
  // Either the value the cast must return or, built with Err, the error text it must give.
  Expect want;
};

// Fetches the function by family and code, because these targets have no name that run_calls could
// use, then evaluates it and compares the outcome. EXPECT_TRUE lets the remaining rows run after a
// mismatch, so one run reports each failing row.
void run_codes(const std::vector<CodeCase>& cases) {
  for (const CodeCase& c : cases) {
    const auto got = ScalarFunction::builtin(ScalarFamily::Cast, c.code).evaluate(c.args);
    // The code is widened to int because a uint8_t would be streamed as a character. The empty
    // check has to come before args[0], which must not be read in a row without arguments.
    EXPECT_TRUE(matches(got, c.want)) << "code " << int{c.code} << " of "
                                      << (c.args.empty() ? "()" : c.args[0].to_debug_string());
  }
}

// A value's text is the one COPY TO writes and COPY FROM reads back.
TEST(CastFunctionTest, ToStringIsTheWrittenText) {
  // A second argument changes the target only when it is a string: cast(true, 1) ignores the 1 and
  // still gives text, while cast(7, 'STRING') goes through the type name. The largest uint128 has
  // to start as text because no 64-bit literal can hold it. Going to a coarser timestamp drops the
  // fraction, so 1500000 microseconds become 1 second. In list text an element that contains the
  // separator is quoted, which keeps "b,c" one element.
  run_calls({
      {"cast_string", {I(5)}, S("5")},
      {"string", {S("abc")}, S("abc")},
      // BLOB(x) is the bytes of that text.
      {"blob", {S("abc")}, Value::make_blob({'a', 'b', 'c'})},
      {"blob", {I(5)}, Value::make_blob({'5'})},
      {"CAST", {D(1)}, S("1")},
      {"CAST", {D(2.5)}, S("2.5")},
      {"cast", {B(true), I(1)}, S("true")},
      // A type name as the second argument makes a value of that type.
      {"cast",
       {S("340282366920938463463374607431768211455"), S("uint128")},
       Value::make_uint128(~uint128_t{0})},
      {"cast", {I(7), S("UINT128")}, Value::make_uint128(7)},
      {"cast", {I(-7), S("INT16")}, Value::make_int16(-7)},
      {"cast", {S("1.5"), S("DOUBLE")}, D(1.5)},
      {"cast", {I(7), S("STRING")}, S("7")},
      {"cast", {S("1970-01-01 00:00:01.5"), S("TIMESTAMP_MS")}, Value::make_timestamp_ms(1500)},
      {"cast", {Value::make_timestamp(1500000), S("TIMESTAMP_SEC")}, Value::make_timestamp_sec(1)},
      {"cast",
       {I(-1), S("UINT128")},
       Err("Cannot cast '-1' to UINT128: cannot parse '-1' as UINT128")},
      {"cast", {I(1), S("WIDGET")}, Err("Unknown type: WIDGET")},
      {"string", {Value::make_date(19724)}, S("2024-01-02")},
      {"string", {Value::make_timestamp(1704164645000000)}, S("2024-01-02 03:04:05")},
      {"string", {L({I(1), I(2)})}, S("[1,2]")},
      {"string", {L({S("a"), S("b,c")})}, S("[a,\"b,c\"]")},
      {"string", {}, Err("Cast requires an argument")},
  });
}

// Covers the text parser, the range check on floating and unsigned sources, and the kinds that are
// refused. Null is refused like any other unsupported kind and does not pass through as null. An
// Int128 is refused even when its value would fit.
TEST(CastFunctionTest, ToInt64) {
  // Text may carry one sign but no blanks and no fraction. Digits are read from the left and
  // overflow is reported as soon as it happens, so twenty nines followed by x give "too large" and
  // not "invalid digit". Doubles are cut toward zero, 3.99 to 3 and -3.99 to -3.
  // 9223372036854774784 is the largest double below 2^63; the next one is 2^63 itself and must be
  // refused, whereas -2^63 is exactly the minimum and is accepted.
  run_calls({
      {"int", {S(" 42")}, Err("Cannot cast string to int: invalid digit found in string")},
      {"int", {S("+42")}, I(42)},
      {"int", {S("-42")}, I(-42)},
      {"int", {S("")}, Err("Cannot cast string to int: cannot parse integer from empty string")},
      {"int", {S("+")}, Err("Cannot cast string to int: invalid digit found in string")},
      {"int", {S("4.0")}, Err("Cannot cast string to int: invalid digit found in string")},
      {"int", {S("9223372036854775807")}, I(kMax)},
      {"int", {S("-9223372036854775808")}, I(kMin)},
      {"int64",
       {S("9223372036854775808")},
       Err("Cannot cast string to int: number too large to fit in target type")},
      {"int64",
       {S("-9223372036854775809")},
       Err("Cannot cast string to int: number too small to fit in target type")},
      {"int64",
       {S("99999999999999999999x")},
       Err("Cannot cast string to int: number too large to fit in target type")},
      {"cast_int64", {D(3.99)}, I(3)},
      {"cast_int64", {D(-3.99)}, I(-3)},
      {"int", {D(9223372036854774784.0)}, I(9223372036854774784)},
      {"int", {D(-9223372036854775808.0)}, I(kMin)},
      {"int",
       {D(9223372036854775808.0)},
       Err("Cannot cast '9223372036854776000' to INT64: cannot parse '9223372036854776000' as "
           "INT64")},
      {"int", {D(kNaN)}, Err("Cannot cast 'NaN' to INT64: cannot parse 'NaN' as INT64")},
      {"int", {F(2.5f)}, I(2)},
      {"int", {B(true)}, I(1)},
      {"int",
       {U(kUMax)},
       Err("Cannot cast '18446744073709551615' to INT64: cannot parse '18446744073709551615' as "
           "INT64")},
      {"int", {U8(200)}, I(200)},
      {"int", {I16(-5)}, I(-5)},
      {"int", {I32(kMin32)}, I(kMin32)},
      {"int", {Value::make_int128(1)}, Err("Cannot cast to Int64")},
      {"int", {N()}, Err("Cannot cast to Int64")},
      {"int", {Date(1)}, Err("Cannot cast to Int64")},
      {"int", {}, Err("Cast requires an argument")},
  });
}

// These targets accept different sources than Int64 does: Int32 refuses a bool and unsigned
// values, and Float refuses 16-bit and unsigned 8-bit integers.
TEST(CastFunctionTest, ToInt32FloatAndInterval) {
  // The Int32 range is checked after the fraction is cut, so 2147483647.9 still gives the maximum.
  // 4294967297 is 2^32 + 1 and would wrap to 1 if it were merely narrowed; it must be an error
  // instead. Float text beyond the type's range, such as 1e39, becomes infinity. An integer cast
  // to an interval fills the third member and leaves the first two at zero.
  run_codes({
      {2, {I(-2147483648)}, I32(kMin32)},
      {2,
       {I(4294967297)},
       Err("Cannot cast '4294967297' to INT32: cannot parse '4294967297' as INT32")},
      {2,
       {I(2147483648)},
       Err("Cannot cast '2147483648' to INT32: cannot parse '2147483648' as INT32")},
      {2, {I(-1)}, I32(-1)},
      {2, {I16(-7)}, I32(-7)},
      {2, {D(2147483647.9)}, I32(kMax32)},
      {2, {D(-2147483648.9)}, I32(kMin32)},
      {2,
       {D(1e10)},
       Err("Cannot cast '10000000000' to INT32: cannot parse '10000000000' as INT32")},
      {2,
       {D(-1e10)},
       Err("Cannot cast '-10000000000' to INT32: cannot parse '-10000000000' as INT32")},
      {2, {F(-2.9f)}, I32(-2)},
      {2, {D(kNaN)}, Err("Cannot cast 'NaN' to INT32: cannot parse 'NaN' as INT32")},
      {2, {S("-2147483648")}, I32(kMin32)},
      {2,
       {S("2147483648")},
       Err("Cannot cast string to int32: number too large to fit in target type")},
      {2, {Value::make_uint32(5)}, Err("Cannot cast to Int32")},
      {2, {B(true)}, Err("Cannot cast to Int32")},
      {2, {U(1)}, Err("Cannot cast to Int32")},
      {4, {I(1)}, F(1)},
      {4, {D(0.1)}, F(0.1f)},
      {4, {S("0.1")}, F(0.1f)},
      {4, {S("1e39")}, F(std::numeric_limits<float>::infinity())},
      {4, {S("x")}, Err("Cannot cast string to float: invalid float literal")},
      {4, {I16(1)}, Err("Cannot cast to Float")},
      {4, {U8(1)}, Err("Cannot cast to Float")},
      {8, {I(5)}, Value::make_interval(Interval{0, 0, 5})},
      {8, {Value::make_interval(Interval{1, 2, 3})}, Value::make_interval(Interval{1, 2, 3})},
      {8, {D(5)}, Err("Cannot cast to Interval")},
      {8, {}, Err("Cast requires an argument")},
  });
}

// The name "float" also leads to a double here, as its expected values are D. Unsigned, bool and
// Int128 sources are refused although their values could be represented.
TEST(CastFunctionTest, ToDouble) {
  // Overflow gives a signed infinity and underflow gives zero, neither of them an error. Blanks,
  // hexadecimal digits and nan(1) are refused although C's strtod takes them, so a parser built on
  // strtod has to filter them out first. The NaN row can pass only if the comparison treats two
  // NaNs as equal. kMax has no exact double, and both sides of its row round to 2^63.
  run_calls({
      {"double", {U(5)}, Err("Cannot cast to Double")},
      {"double", {S("1e3")}, D(1000)},
      {"double", {S("NaN")}, D(kNaN)},
      {"float", {S("-Infinity")}, D(-kInf)},
      {"float", {S("inf")}, D(kInf)},
      {"double", {S("1.")}, D(1)},
      {"double", {S("+.5")}, D(0.5)},
      {"double", {S("-0")}, D(-0.0)},
      {"double", {S("1e400")}, D(kInf)},
      {"double", {S("-1e400")}, D(-kInf)},
      {"double", {S("1e-400")}, D(0)},
      {"double",
       {S("")},
       Err("Cannot cast string to double: cannot parse float from empty string")},
      {"double", {S(" 1")}, Err("Cannot cast string to double: invalid float literal")},
      {"double", {S(".")}, Err("Cannot cast string to double: invalid float literal")},
      {"double", {S("1e")}, Err("Cannot cast string to double: invalid float literal")},
      {"double", {S("0x10")}, Err("Cannot cast string to double: invalid float literal")},
      {"double", {S("nan(1)")}, Err("Cannot cast string to double: invalid float literal")},
      {"cast_double", {I(kMax)}, D(9223372036854775807.0)},
      {"cast_double", {I16(-3)}, D(-3)},
      {"cast_double", {F(0.5f)}, D(0.5)},
      {"cast_double", {B(true)}, Err("Cannot cast to Double")},
      {"cast_double", {Value::make_int128(1)}, Err("Cannot cast to Double")},
  });
}

// Text is matched against whole words without regard to case, and it is not trimmed: "TRUE " with
// its blank fails, and so does the abbreviation y. The message quotes the input unchanged.
TEST(CastFunctionTest, ToBool) {
  // For the 64-bit and 32-bit integers zero is false and any other number true, so 2 gives true. A
  // 16-bit integer, a double and null are refused.
  run_calls({
      {"bool", {S("TRUE")}, B(true)},
      {"bool", {S("Yes")}, B(true)},
      {"boolean", {S("1")}, B(true)},
      {"cast_bool", {S("No")}, B(false)},
      {"bool", {S("0")}, B(false)},
      {"bool", {S("y")}, Err("Cannot cast string 'y' to Bool")},
      {"bool", {S("TRUE ")}, Err("Cannot cast string 'TRUE ' to Bool")},
      {"bool", {D(2.0)}, Err("Cannot cast to Bool")},
      {"bool", {I(2)}, B(true)},
      {"bool", {I32(0)}, B(false)},
      {"bool", {I16(1)}, Err("Cannot cast to Bool")},
      {"bool", {N()}, Err("Cannot cast to Bool")},
  });
}

// Text is trimmed, split at the hyphens into year, month and day, and then checked against the
// calendar. The message tells which step failed.
TEST(CastFunctionTest, ToDate) {
  // Trimming includes Unicode blanks, here U+3000 in front and U+00A0 behind. That literal is
  // split in two because the digits of 2024 would otherwise be read as part of the hex escape. A
  // leading minus adds a fourth part, so negative years cannot be written. Day 256 does not fit 8
  // bits and fails as a number, while day 0 parses and fails as a date. Timestamp -1 gives second
  // -1, and -1 / 86400 cuts to day 0; one day earlier, second -86401 gives day -1.
  run_calls({
      {"date", {S(" 2024-02-29 ")}, Date(19782)},
      {"date",
       {S("\xE3\x80\x80"
          "2024-01-01\xC2\xA0")},
       Date(19723)},
      {"date", {S("1970-01-01")}, Date(0)},
      {"date", {S("2024-+1-+1")}, Date(19723)},
      {"date", {S("0000-03-01")}, Date(-719468)},
      {"date", {S("-9999-01-01")}, Err("Cannot parse date '-9999-01-01': expected YYYY-MM-DD")},
      {"date", {S("2023-02-29")}, Err("Invalid date '2023-02-29': day was not in range")},
      {"date", {S("2024-13-01")}, Err("Invalid month in '2024-13-01': expected YYYY-MM-DD")},
      {"date", {S("2024-00-10")}, Err("Invalid month in '2024-00-10': expected YYYY-MM-DD")},
      {"date", {S("2024-01-00")}, Err("Invalid date '2024-01-00': day was not in range")},
      {"date", {S("2024-01-256")}, Err("Invalid day in '2024-01-256': expected YYYY-MM-DD")},
      {"date", {S("x-01-01")}, Err("Invalid year in 'x-01-01': expected YYYY-MM-DD")},
      {"date", {S("2024-1x-01")}, Err("Invalid month in '2024-1x-01': expected YYYY-MM-DD")},
      {"date", {S("10000-01-01")}, Err("Invalid date '10000-01-01': year was not in range")},
      {"date", {S("2024/01/01")}, Err("Cannot parse date '2024/01/01': expected YYYY-MM-DD")},
      // Seconds are taken downward, days toward zero.
      {"date", {Ts(-1)}, Date(0)},
      {"date", {Ts(-kDay - 1)}, Date(-1)},
      {"date", {Ts(kDay * 3 + 5)}, Date(3)},
      {"date", {Date(5)}, Date(5)},
      {"date", {I(5)}, Err("Cannot cast to Date")},
  });
}

// The date part follows the rules of the date cast but with its own expected format in the
// message. The time part is parsed separately, and its messages quote only the time.
TEST(CastFunctionTest, ToTimestamp) {
  // A blank or a T separates date and time; with another letter the rest stays in the day part and
  // fails there. Fraction digits after the sixth are dropped, and a fraction without digits counts
  // as zero. Second 60 is refused, so there are no leap seconds. Day -106751991 is the earliest
  // whose microseconds fit 64 bits: the product is -9223372022400000000, and one more day would
  // pass the minimum. The int32 extremes therefore have to give the range error instead of
  // wrapping.
  run_calls({
      {"timestamp", {S("2024-01-15")}, Ts(19737 * kDay)},
      {"timestamp", {S("2024-01-15 10:30:00.5")}, Ts(19737 * kDay + 37'800'000'000 + 500'000)},
      {"timestamp",
       {S("2024-01-15 10:30:00.1234567")},
       Ts(19737 * kDay + 37'800'000'000 + 123'456)},
      {"timestamp", {S("2024-01-15 00:00:00.")}, Ts(19737 * kDay)},
      {"timestamp", {S("2024-01-15 00:00:00.x")}, Ts(19737 * kDay)},
      {"timestamp", {S("2024-01-15 +1:+2:+3")}, Ts(19737 * kDay + 3'723'000'000)},
      {"timestamp", {S("2024-01-15T10:30:00")}, Ts(19737 * kDay + 37'800'000'000)},
      {"timestamp", {S("2024-02-29T13:45:00.25")}, Ts(19782 * kDay + 49'500'000'000 + 250'000)},
      {"timestamp", {S("2024-02-29T")}, Err("Cannot parse time '': expected HH:MM:SS")},
      {"timestamp",
       {S("2024-02-29X13:45:00")},
       Err("Invalid day in '2024-02-29X13:45:00': expected YYYY-MM-DD[ HH:MM:SS[.ffffff]]")},
      {"timestamp",
       {S("2024-02-29 13:45:00Z")},
       Err("Invalid second in '13:45:00Z': expected HH:MM:SS[.ffffff]")},
      {"timestamp",
       {S("2024-13-01")},
       Err("Invalid month in '2024-13-01': expected YYYY-MM-DD[ HH:MM:SS[.ffffff]]")},
      {"timestamp",
       {S("2024/01/01")},
       Err("Cannot parse date '2024/01/01': expected YYYY-MM-DD[ HH:MM:SS[.ffffff]]")},
      {"date",
       {S("2024-02-29T13:45:00")},
       Err("Invalid day in '2024-02-29T13:45:00': expected YYYY-MM-DD")},
      {"timestamp",
       {S("2024-01-15 24:00:00")},
       Err("Invalid time '24:00:00': hour was not in range")},
      {"timestamp",
       {S("2024-01-15 10:60:00")},
       Err("Invalid time '10:60:00': minute was not in range")},
      {"timestamp",
       {S("2024-01-15 10:00:60")},
       Err("Invalid time '10:00:60': second was not in range")},
      {"timestamp", {S("2024-01-15 10:30")}, Err("Cannot parse time '10:30': expected HH:MM:SS")},
      {"timestamp",
       {S("2024-01-15 xx:00:00")},
       Err("Invalid hour in 'xx:00:00': expected HH:MM:SS[.ffffff]")},
      {"timestamp",
       {S("2024-01-15 00:-1:00")},
       Err("Invalid minute in '00:-1:00': expected HH:MM:SS[.ffffff]")},
      {"timestamp",
       {S("2024-01-15 00:00:256")},
       Err("Invalid second in '00:00:256': expected HH:MM:SS[.ffffff]")},
      {"timestamp",
       {S("2024-02-30 00:00:00")},
       Err("Invalid date '2024-02-30': day was not in range")},
      {"timestamp", {Date(1)}, Ts(kDay)},
      {"timestamp", {Date(-106751991)}, Ts(-106751991 * kDay)},
      {"timestamp", {Date(kMin32)}, Err("Timestamp error: timestamp was not in range")},
      {"timestamp", {Date(kMax32)}, Err("Timestamp error: timestamp was not in range")},
      {"timestamp", {Ts(7)}, Ts(7)},
      {"timestamp", {I(1)}, Err("Cannot cast to Timestamp")},
  });
}

}  // namespace
}  // namespace ruvo
