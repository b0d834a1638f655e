#pragma once

// Day-number arithmetic of the proleptic Gregorian calendar (day 0 is
// 1970-01-01) within the years -9999 .. 9999, and the Date values made from
// it: a day outside that range is "Date error: year was not in range".

#include <cstdint>
#include <string_view>

#include "base/civil_date.h"
#include "function/function_result.h"
#include "function/timestamp.h"

namespace ruvo::calendar {

inline constexpr int32_t kMinYear = -9999;
inline constexpr int32_t kMaxYear = 9999;
// The day numbers of -9999-01-01 and 9999-12-31.
inline constexpr int64_t kMinDay = -4371587;
inline constexpr int64_t kMaxDay = 2932896;

inline constexpr std::string_view kYearOutOfRange = "Date error: year was not in range";

using ruvo::days_in_month;

// The day number of a civil date (H. Hinnant's algorithm over 400-year eras).
inline int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Monday 1 .. Sunday 7; 1970-01-01 was a Thursday.
inline int64_t iso_weekday(int64_t day) {
  const int64_t r = ((day + 3) % 7 + 7) % 7;
  return r + 1;
}

// The ISO 8601 week number (1 .. 53): the week holding the year's first
// Thursday is week 1.
inline int64_t iso_week(int64_t day) {
  const int64_t thursday = day - iso_weekday(day) + 4;
  int32_t year;
  uint32_t month, dom;
  civil_from_days(thursday, year, month, dom);
  return (thursday - days_from_civil(year, 1, 1)) / 7 + 1;
}

inline FunctionResult make_date_value(int64_t day) {
  if (day < kMinDay || day > kMaxDay) return fail(kYearOutOfRange);
  return Value::make_date(static_cast<int32_t>(day));
}

}  // namespace ruvo::calendar
