/*
 * Splits a microsecond count into a calendar date and a time of day: floor division takes off the
 * whole seconds and then the whole days, and the three-output civil_from_days turns the days into
 * a date through the conversion in base/civil_date.h.
 */
#include "function/timestamp.h"

#include "base/civil_date.h"
#include "function/function_result.h"

namespace ruvo {
namespace {

// Whole seconds from the start of the year -9999 up to, not including, the
// start of the year 10000.
constexpr int64_t kMinSeconds = -377705116800;
constexpr int64_t kEndSeconds = 253402300800;


}  // namespace

void civil_from_days(int64_t days, int32_t& year, uint32_t& month, uint32_t& day) {
  const CivilDate date = ruvo::civil_from_days(days);
  year = static_cast<int32_t>(date.year);
  month = date.month;
  day = date.day;
}

Result<DateTime, std::string> timestamp_to_datetime(int64_t micros) {
  // Rounding down keeps the remainders non-negative before 1970: -1 gives second -1 and 999999
  // micros, then day -1 and second 86399, that is 1969-12-31 23:59:59.999999.
  const int64_t seconds = floor_div(micros, 1000000);
  if (seconds < kMinSeconds || seconds >= kEndSeconds) {
    return fail("Timestamp error: timestamp was not in range");
  }
  DateTime dt;
  dt.micros = static_cast<uint32_t>(micros - seconds * 1000000);
  const int64_t days = floor_div(seconds, 86400);
  const int64_t second_of_day = seconds - days * 86400;
  civil_from_days(days, dt.year, dt.month, dt.day);
  static constexpr uint32_t kDaysBefore[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  // 1 March 2024 gives 59 + 1 + 1 = 61.
  dt.day_of_year =
      kDaysBefore[dt.month - 1] + dt.day + (dt.month > 2 && is_leap_year(dt.year) ? 1 : 0);
  dt.hour = static_cast<uint32_t>(second_of_day / 3600);
  dt.minute = static_cast<uint32_t>(second_of_day / 60 % 60);
  dt.second = static_cast<uint32_t>(second_of_day % 60);
  return dt;
}

}  // namespace ruvo
