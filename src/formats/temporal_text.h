#pragma once

// Dates, timestamps and intervals as text: the grammars CSV fields are read
// with, and the ISO 8601 forms the CSV writer prints (which those grammars
// read back).
//
// Days count from 1970-01-01 (day 0) on the proleptic Gregorian calendar.
// A day beyond its month's end counts on into the next month: 2024-02-30 is
// 2024-03-01. All arithmetic is checked: a text whose parts are each in
// range but whose result does not fit its payload fails with the grammar's
// reason.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/value.h"

namespace ruvo::formats {

inline constexpr std::string_view kDateFormatReason = "expected YYYY-MM-DD format";
inline constexpr std::string_view kInvalidYearReason = "invalid year";
inline constexpr std::string_view kInvalidMonthReason = "invalid month";
inline constexpr std::string_view kInvalidDayReason = "invalid day";
inline constexpr std::string_view kInvalidDateReason = "invalid calendar date";
inline constexpr std::string_view kTimestampReason = "expected YYYY-MM-DD HH:MM:SS[.ffffff] format";
inline constexpr std::string_view kIntervalReason =
    "expected duration format (e.g. '1 year 2 months 3 days 4 hours 5 minutes 6 seconds')";

// The day number of year/month/day with month in 1..12 and day in 1..31;
// none when it does not fit 32 bits.
std::optional<int32_t> days_from_civil(int64_t year, uint32_t month, uint32_t day);

// "YYYY-MM-DD" with parts of any width and an optional '+' on each; the
// failure is one of the date reasons above (the first failing step's).
Result<int32_t, std::string_view> parse_date_days(std::string_view text);

// "YYYY-MM-DD[ HH:MM[:SS[.ffffff]]]"; hours, minutes and seconds are not
// range-checked; fraction digits after the sixth are not looked at. Every
// failure is kTimestampReason.
Result<int64_t, std::string_view> parse_timestamp_micros(std::string_view text);

// Pairs of a signed amount and a unit ("1 year 2 months 3 days"), in any
// letter case; a unit is written whole, singular or plural ("us" alone for
// microseconds). A text that is not wholly such pairs (a word that is no
// unit, a lone amount) is refused, as is an amount that overflows. Every
// failure is kIntervalReason.
Result<Interval, std::string_view> parse_interval(std::string_view text);

// "2022-01-08" (years outside 0..9999 as plain signed numbers).
void append_iso_date(std::string& out, int64_t days);
// "2022-01-08 10:30:00" with a fraction of up to `fraction_digits` digits
// (trailing zeros dropped, no '.' for a whole second), from a count of
// 10^-fraction_digits seconds since the epoch.
void append_iso_timestamp(std::string& out, int64_t ticks, int fraction_digits);

}  // namespace ruvo::formats
