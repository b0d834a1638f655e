#pragma once

// Calendar date and time of day of a microsecond count since 1970-01-01
// 00:00:00 (no time zone; proleptic Gregorian calendar with a year 0). Counts
// outside the years -9999 .. 9999 fail with
// "Timestamp error: timestamp was not in range".

#include <cstdint>
#include <string>

#include "base/result.h"

namespace ruvo {

struct DateTime {
  int32_t year = 1970;
  uint32_t month = 1;        // 1 .. 12
  uint32_t day = 1;          // 1 .. 31
  uint32_t day_of_year = 1;  // 1 .. 366
  uint32_t hour = 0;
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t micros = 0;  // 0 .. 999999
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

Result<DateTime, std::string> timestamp_to_datetime(int64_t micros);

// The civil date of a day count since 1970-01-01.
void civil_from_days(int64_t days, int32_t& year, uint32_t& month, uint32_t& day);

}  // namespace ruvo
