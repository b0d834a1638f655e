#include "function/timestamp.h"

#include "function/function_result.h"

namespace ruvo {
namespace {

// Whole seconds from the start of the year -9999 up to, not including, the
// start of the year 10000.
constexpr int64_t kMinSeconds = -377705116800;
constexpr int64_t kEndSeconds = 253402300800;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

// Days to civil date over 400-year eras (H. Hinnant's algorithm).
void civil_from_days(int64_t days, int32_t& year, uint32_t& month, uint32_t& day) {
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<uint32_t>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int32_t>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

Result<DateTime, std::string> timestamp_to_datetime(int64_t micros) {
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
  dt.day_of_year = kDaysBefore[dt.month - 1] + dt.day + (dt.month > 2 && is_leap(dt.year) ? 1 : 0);
  dt.hour = static_cast<uint32_t>(second_of_day / 3600);
  dt.minute = static_cast<uint32_t>(second_of_day / 60 % 60);
  dt.second = static_cast<uint32_t>(second_of_day % 60);
  return dt;
}

}  // namespace ruvo
