// Date and time functions at the calendar edges: leap days, ISO weeks, the
// years -9999 and 9999, negative timestamps and every error text.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "function/scalar/calendar.h"
#include "function_calls.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// Turns a calendar date into days from 1970-01-01. Inputs and expected dates both pass through
// this conversion, so rows that expect plain numbers, such as day 366 of 2024, are the ones that
// check the calendar independently.
int64_t day_of(int64_t y, uint32_t m, uint32_t d) { return calendar::days_from_civil(y, m, d); }

Value Day(int64_t y, uint32_t m, uint32_t d) {
  // Narrowing loses nothing for the years used here: from -9999 to 9999 the day count stays below
  // five million either way.
  return Value::make_date(static_cast<int32_t>(day_of(y, m, d)));
}

// Omitted time fields are zero, so Ts(2024, 1, 1, 23) is 23:00 exactly. The time parameters are
// 64-bit so that their product with 1000000 cannot overflow an int.
Value Ts(int64_t y, uint32_t m, uint32_t d, int64_t h = 0, int64_t mi = 0, int64_t s = 0,
         int64_t us = 0) {
  // Hours are folded into minutes and minutes into seconds before scaling: 23:00 is (23 * 60 + 0)
  // * 60 = 82800 seconds. A date before 1970 has a negative day part, and the time of day is still
  // added forward from its midnight.
  return Value::make_timestamp(day_of(y, m, d) * 86400000000 + ((h * 60 + mi) * 60 + s) * 1000000 +
                               us);
}

// Year, month, day, hour, minute and second all differ, so a function that returns the wrong field
// cannot pass by accident. The date lies after February 29 of a leap year, which makes its day of
// the year depend on the leap day.
const Value kMoment = Ts(2024, 3, 15, 10, 20, 30, 123456);  // a Friday

// Part names are matched without regard to case, and the second argument must be a date or a
// timestamp; text that looks like a date is refused. A null part name is reported as an unknown
// part, while an integer is reported by its type.
TEST(DateTest, DatePartFields) {
  // ISO weeks may belong to the neighbouring year: Sunday 2021-01-03 is still in week 53 of 2020,
  // and Monday 2024-12-30 is already in week 1 of 2025. March 1 is day 61 in 2000 but day 60 in
  // 1900, since 1900 is no leap year. Millisecond and microsecond cover only the fraction of the
  // second. Timestamp 253402300800000000 is the first instant of year 10000, just past the range,
  // and 2^62 seconds would overflow when scaled to microseconds.
  run_calls({
      {"date_part", {S("YEAR"), kMoment}, I(2024)},
      {"date_part", {S("month"), kMoment}, I(3)},
      {"date_part", {S("quarter"), kMoment}, I(1)},
      {"date_part", {S("day"), kMoment}, I(15)},
      {"date_part", {S("dayofyear"), kMoment}, I(31 + 29 + 15)},
      {"date_part", {S("dow"), kMoment}, I(5)},
      {"date_part", {S("isodow"), kMoment}, I(5)},
      {"date_part", {S("hour"), kMoment}, I(10)},
      {"date_part", {S("minute"), kMoment}, I(20)},
      {"date_part", {S("second"), kMoment}, I(30)},
      {"date_part", {S("millisecond"), kMoment}, I(123)},
      {"date_part", {S("microsecond"), kMoment}, I(123456)},
      {"date_part", {S("dayofweek"), Day(2024, 1, 7)}, I(7)},
      {"date_part", {S("week"), Day(2021, 1, 3)}, I(53)},
      {"date_part", {S("weekofyear"), Day(2024, 12, 30)}, I(1)},
      {"date_part", {S("week"), Day(2020, 12, 31)}, I(53)},
      {"date_part", {S("dayofyear"), Day(2024, 12, 31)}, I(366)},
      {"date_part", {S("dayofyear"), Day(2023, 12, 31)}, I(365)},
      {"date_part", {S("dayofyear"), Day(2000, 3, 1)}, I(61)},
      {"date_part", {S("dayofyear"), Day(1900, 3, 1)}, I(60)},
      // Seconds since 1970, floored for instants before it.
      {"date_part", {S("epoch"), Ts(1970, 1, 2)}, I(86400)},
      {"date_part", {S("epoch"), Value::make_timestamp(-1)}, I(-1)},
      {"date_part", {S("epoch"), Day(1969, 12, 31)}, I(-86400)},
      // A negative timestamp falls on the previous day.
      {"date_part", {S("day"), Value::make_timestamp(-1)}, I(31)},
      {"date_part", {S("hour"), Value::make_timestamp(-1)}, I(23)},
      // Every timestamp kind is read in its own unit.
      {"date_part", {S("second"), Value::make_timestamp_ms(2000000)}, I(20)},
      {"date_part", {S("millisecond"), Value::make_timestamp_ms(-1)}, I(999)},
      {"date_part", {S("minute"), Value::make_timestamp_sec(-60)}, I(59)},
      {"date_part", {S("epoch"), Value::make_timestamp_sec(-61)}, I(-61)},
      {"date_part", {S("microsecond"), Value::make_timestamp_ns(1999)}, I(1)},
      {"date_part", {S("microsecond"), Value::make_timestamp_ns(-1)}, I(999999)},
      {"date_part", {S("epoch"), Value::make_timestamp_ns(-1)}, I(-1)},
      {"date_part",
       {S("year"), Value::make_timestamp_sec(int64_t{1} << 62)},
       Err("Timestamp error: timestamp was not in range")},
      {"date_part", {S("year"), Day(-9999, 1, 1)}, I(-9999)},
      {"date_part", {S("year"), Day(9999, 12, 31)}, I(9999)},
      {"date_part", {S("fortnight"), kMoment}, Err("Unknown date_part: fortnight")},
      {"date_part", {N(), kMoment}, Err("Unknown date_part: null")},
      {"date_part", {I(1), kMoment}, Err("Expected string, got Int64")},
      {"date_part", {S("year"), S("2024-01-01")}, Err("Expected date/timestamp, got String")},
      {"date_part",
       {S("year"), Value::make_date(static_cast<int32_t>(calendar::kMaxDay + 1))},
       Err("Date overflow")},
      {"date_part",
       {S("year"), Value::make_timestamp(253402300800000000)},
       Err("Timestamp error: timestamp was not in range")},
      {"date_part", {S("year")}, Err("date_part requires 2 arguments")},
  });
}

// All three work on whole days: truncating or adding to a timestamp returns a date, and units
// smaller than a day are refused except in date_diff, which scales its day count.
TEST(DateTest, TruncDiffAndAdd) {
  // Weeks begin on Monday, so Sunday 2024-01-07 goes back to January 1. Month and year differences
  // count calendar steps and not elapsed time: January 31 to February 1 is one month. Week
  // differences cut toward zero, so -8 days are -1 week where rounding down would give -2. Adding
  // -14 months to January 2024 has to borrow two years to reach November 2022. Amounts of kMax
  // days or kMin years must end in the range error and not wrap around into a valid date.
  run_calls({
      {"date_trunc", {S("day"), kMoment}, Day(2024, 3, 15)},
      {"date_trunc", {S("week"), Day(2024, 1, 7)}, Day(2024, 1, 1)},
      {"date_trunc", {S("week"), Day(2024, 1, 1)}, Day(2024, 1, 1)},
      {"date_trunc", {S("month"), kMoment}, Day(2024, 3, 1)},
      {"date_trunc", {S("quarter"), Day(2024, 8, 15)}, Day(2024, 7, 1)},
      {"date_trunc", {S("Year"), Value::make_timestamp(-1)}, Day(1969, 1, 1)},
      {"date_trunc", {S("hour"), kMoment}, Err("date_trunc not supported for: hour")},
      {"date_trunc", {S("day")}, Err("date_trunc requires 2 arguments")},
      // Times of day are ignored: 23:00 to 01:00 the next day is one day.
      {"date_diff", {S("hour"), Ts(2024, 1, 1, 23), Ts(2024, 1, 2, 1)}, I(24)},
      {"date_diff", {S("month"), Day(2024, 1, 31), Day(2024, 2, 1)}, I(1)},
      {"date_diff", {S("week"), Day(2024, 1, 9), Day(2024, 1, 1)}, I(-1)},
      {"date_diff", {S("year"), Day(2024, 12, 31), Day(2025, 1, 1)}, I(1)},
      {"date_diff",
       {S("microsecond"), Day(-9999, 1, 1), Day(9999, 12, 31)},
       I((calendar::kMaxDay - calendar::kMinDay) * 86400000000)},
      {"date_diff", {S("quarter"), kMoment, kMoment}, Err("date_diff not supported for: quarter")},
      {"date_diff", {S("day"), kMoment}, Err("date_diff requires 3 arguments")},
      // Months and years clamp the day to the target month.
      {"date_add", {S("month"), I(1), Day(2024, 1, 31)}, Day(2024, 2, 29)},
      {"date_add", {S("month"), I(1), Day(2023, 1, 31)}, Day(2023, 2, 28)},
      {"date_add", {S("month"), I(-1), Day(2024, 3, 31)}, Day(2024, 2, 29)},
      {"date_add", {S("month"), I(-14), Day(2024, 1, 15)}, Day(2022, 11, 15)},
      {"date_add", {S("year"), I(1), Day(2024, 2, 29)}, Day(2025, 2, 28)},
      {"date_add", {S("day"), Value::make_int32(1), kMoment}, Day(2024, 3, 16)},
      {"date_add", {S("week"), I(-1), Day(2024, 1, 3)}, Day(2023, 12, 27)},
      {"date_add", {S("day"), I(1), Day(9999, 12, 31)}, Err("Date error: year was not in range")},
      {"date_add", {S("week"), I(-1), Day(-9999, 1, 3)}, Err("Date error: year was not in range")},
      {"date_add", {S("day"), I(kMax), Day(2000, 1, 1)}, Err("Date error: year was not in range")},
      {"date_add", {S("month"), I(1), Day(9999, 12, 1)}, Err("Date error: year was not in range")},
      {"date_add", {S("year"), I(kMin), Day(2000, 1, 1)}, Err("Date error: year was not in range")},
      {"date_add", {S("hour"), I(1), kMoment}, Err("date_add not supported for: hour")},
      {"date_add", {S("day"), D(1.5), kMoment}, Err("Expected numeric value for date operation")},
      {"date_add", {S("day"), I(1)}, Err("date_add requires 3 arguments")},
  });
}

// Single-field functions must agree with date_part on the same moment. A plain date has hour 0,
// and null is refused instead of giving null.
TEST(DateTest, FieldsNamesAndMakeDate) {
  // Centuries start with the year ending in 01, so 2000 is still in the 20th and 2001 in the 21st.
  // There is no century zero: year 0 gives -1 and year -100 gives -2. Of the make_date arguments
  // each must be an integer, and the message names the one that is not. February 29 exists in 2024
  // but not in 1900.
  run_calls({
      {"year", {kMoment}, I(2024)},
      {"month", {kMoment}, I(3)},
      {"day", {kMoment}, I(15)},
      {"hour", {kMoment}, I(10)},
      {"minute", {kMoment}, I(20)},
      {"second", {kMoment}, I(30)},
      {"hour", {Day(2024, 3, 15)}, I(0)},
      {"year", {S("2024-01-01")}, Err("Expected date/timestamp, got String")},
      {"year", {N()}, Err("Expected date/timestamp, got Any")},
      {"year", {}, Err("year requires 1 argument")},
      {"dayname", {Day(2024, 1, 7)}, S("Sunday")},
      {"dayname", {Day(1970, 1, 1)}, S("Thursday")},
      {"monthname", {kMoment}, S("March")},
      {"last_day", {Day(2023, 2, 10)}, Day(2023, 2, 28)},
      {"last_day", {Day(2024, 2, 10)}, Day(2024, 2, 29)},
      {"last_day", {Day(2023, 12, 5)}, Day(2023, 12, 31)},
      {"last_day", {Day(9999, 12, 5)}, Err("Date error: year was not in range")},
      {"century", {Day(2000, 6, 1)}, I(20)},
      {"century", {Day(2001, 1, 1)}, I(21)},
      {"century", {Day(1, 1, 1)}, I(1)},
      {"century", {Day(0, 1, 1)}, I(-1)},
      {"century", {Day(-100, 1, 1)}, I(-2)},
      {"make_date", {I(2024), I(2), I(29)}, Day(2024, 2, 29)},
      {"make_date", {I(-9999), I(1), I(1)}, Day(-9999, 1, 1)},
      {"make_date", {I(2024), I(2), I(30)}, Err("Invalid date: day was not in range")},
      {"make_date", {I(1900), I(2), I(29)}, Err("Invalid date: day was not in range")},
      {"make_date", {I(10000), I(1), I(1)}, Err("Invalid date: year was not in range")},
      {"make_date", {I(2024), I(13), I(1)}, Err("Invalid month: 13")},
      {"make_date", {I(2024), I(257), I(1)}, Day(2024, 1, 1)},
      {"make_date", {D(2024), I(1), I(1)}, Err("make_date year must be integer")},
      {"make_date", {I(2024), S("1"), I(1)}, Err("make_date month must be integer")},
      {"make_date", {I(2024), I(1), N()}, Err("make_date day must be integer")},
      {"make_date", {I(2024), I(1)}, Err("make_date requires 3 arguments (year, month, day)")},
  });
}

// Conversions between counts from 1970 and timestamps, which hold microseconds: epoch_ms
// multiplies by 1000 and to_timestamp by 1000000.
TEST(DateTest, EpochConversions) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Converting a NaN or an oversized double to an integer is undefined in C++, so to_timestamp
  // must settle these cases itself: NaN gives 0 and 1e300 stops at kMax. to_epoch_ms cuts toward
  // zero, -1500 microseconds to -1, unlike the epoch part of date_part, which rounds down. It
  // reads seconds, milliseconds and nanoseconds in their own units but refuses a timestamp with a
  // time zone and a plain date.
  run_calls({
      {"epoch_ms", {I(1500)}, Value::make_timestamp(1500000)},
      {"epoch_ms", {D(1.5)}, Err("epoch_ms requires integer milliseconds")},
      {"to_timestamp", {I(2)}, Value::make_timestamp(2000000)},
      {"to_timestamp", {D(1.5)}, Value::make_timestamp(1500000)},
      {"to_timestamp", {D(nan)}, Value::make_timestamp(0)},
      {"to_timestamp", {D(1e300)}, Value::make_timestamp(kMax)},
      {"to_timestamp", {S("1")}, Err("to_timestamp requires numeric seconds")},
      {"to_epoch_ms", {Value::make_timestamp(-1500)}, I(-1)},
      {"to_epoch_ms", {Value::make_timestamp_sec(4000)}, I(4000000)},
      {"to_epoch_ms", {Value::make_timestamp_ms(-1500)}, I(-1500)},
      {"to_epoch_ms", {Value::make_timestamp_ns(4000000)}, I(4)},
      {"to_epoch_ms",
       {Value::make_timestamp_tz(4000)},
       Err("to_epoch_ms requires a timestamp argument")},
      {"to_epoch_ms", {Day(2024, 1, 1)}, Err("to_epoch_ms requires a timestamp argument")},
  });
}

TEST(DateTest, ClockFunctionsIgnoreArguments) {
  // The date must be fetched before the timestamp. In the reverse order a midnight between the
  // calls would put the timestamp on the day before the date, which the last check does not allow.
  const FunctionResult date = call_function("current_date", {I(1)});
  const FunctionResult now = call_function("current_timestamp", {});
  // Stops the test here on an error, because value() below needs results that succeeded.
  ASSERT_TRUE(date.ok() && now.ok());
  EXPECT_EQ(date.value().kind(), ValueKind::Date);
  EXPECT_EQ(now.value().kind(), ValueKind::Timestamp);
  // Both read the same clock, so the instant lies on today's date or the
  // day after it (a call made across midnight).
  const int64_t day = now.value().as_timestamp() / 86400000000;
  // Both sides count days from 1970, so they compare directly. The division above cuts toward
  // zero, which equals rounding down for a present-day, positive timestamp.
  EXPECT_TRUE(day == date.value().as_date() || day == date.value().as_date() + 1);
}

}  // namespace
}  // namespace ruvo
