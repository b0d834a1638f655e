/*
 * Reads dates, timestamps and intervals from text into counts, and prints counts as ISO text. A
 * date passes through read_civil, which yields year, month and day, then through days_from_civil,
 * which yields a day number; parse_timestamp_micros takes the same path and adds the time of day
 * in microseconds. Its sums and those of parse_interval are checked, so a text too large for its
 * result fails instead of wrapping. Printing goes the other way: append_iso_timestamp splits a
 * tick count into day and time of day and leaves the day to append_iso_date.
 */
#include "formats/temporal_text.h"

#include <array>
#include <charconv>
#include <limits>

#include "base/civil_date.h"
#include "base/number_text.h"
#include "base/white_space.h"
#include "catalog/case_mapping.h"

namespace ruvo::formats {
namespace {

constexpr int64_t kMicrosPerDay = 86'400'000'000;
constexpr int64_t kMicrosPerHour = 3'600'000'000;
constexpr int64_t kMicrosPerMinute = 60'000'000;
constexpr int64_t kMicrosPerSecond = 1'000'000;

// The text cut at every `sep` into exactly N parts; none for another count.
template <size_t N>
std::optional<std::array<std::string_view, N>> split_exact(std::string_view text, char sep) {
  std::array<std::string_view, N> parts;
  size_t n = 0;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    // Checked before the store, so an extra separator ends the call instead of writing past the
    // array: with N = 3, "1-2-3-4" stops at its fourth part.
    if (n == N) return std::nullopt;
    parts[n++] =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  if (n != N) return std::nullopt;
  return parts;
}

// An optional '+' then digits, within uint32.
std::optional<uint32_t> read_u32(std::string_view text) {
  auto v = read_decimal_integer<uint32_t>(text);
  if (!v.ok()) return std::nullopt;
  return *v;
}

// Year, month and day of a "Y-M-D" text; the reason of the first bad part.
Result<CivilDate, std::string_view> read_civil(std::string_view text) {
  // The common "YYYY-MM-DD" form: the digits read as the parts below would.
  if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
    uint32_t digits[8];
    size_t n = 0;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
      // A character below '0' wraps round to a huge unsigned number, so the one test d <= 9
      // refuses characters on either side of the digits.
      digits[n++] = static_cast<uint32_t>(static_cast<uint8_t>(text[i]) - '0');
    }
    bool all_digits = true;
    for (uint32_t d : digits) all_digits &= d <= 9;
    // A text with a non-digit falls through to the general path, which accepts a '+' and names the
    // bad part: "2024-0a-05" ends there as an invalid month.
    if (all_digits) {
      const uint32_t month = digits[4] * 10 + digits[5];
      const uint32_t day = digits[6] * 10 + digits[7];
      if (month < 1 || month > 12 || day < 1 || day > 31) {
        return make_unexpected(kInvalidDateReason);
      }
      const int64_t year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
      return CivilDate{year, month, day};
    }
  }
  // Since '-' separates the parts, no part can carry a minus sign: "-01-05" has an empty year, and
  // "-2024-01-05" has four parts and fails on its format.
  const auto parts = split_exact<3>(text, '-');
  if (!parts) return make_unexpected(kDateFormatReason);
  auto year = read_decimal_integer<int32_t>((*parts)[0]);
  if (!year.ok()) return make_unexpected(kInvalidYearReason);
  const auto month = read_u32((*parts)[1]);
  if (!month) return make_unexpected(kInvalidMonthReason);
  const auto day = read_u32((*parts)[2]);
  if (!day) return make_unexpected(kInvalidDayReason);
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31) {
    return make_unexpected(kInvalidDateReason);
  }
  return CivilDate{*year, *month, *day};
}

// Adds a * b to sum, or returns false on overflow. If the addition is what overflows, sum is left
// holding a wrapped value, so a caller must give it up.
bool add_to(int64_t& sum, int64_t a, int64_t b) {
  int64_t product = 0;
  return !__builtin_mul_overflow(a, b, &product) && !__builtin_add_overflow(sum, product, &sum);
}

bool add_to32(int32_t& sum, int64_t a, int64_t b) {
  int64_t wide = sum;
  if (!add_to(wide, a, b) || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  sum = static_cast<int32_t>(wide);
  return true;
}

// `v` in decimal, zeros after the sign filling it to `width` characters.
void append_padded(std::string& out, int64_t v, int width) {
  char buf[24];
  char* const end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  const char* digits = buf;
  if (v < 0) {
    out.push_back('-');
    ++digits;
    // The sign counts towards the width: -5 at width 4 gives "-005".
    --width;
  }
  const auto count = static_cast<int>(end - digits);
  if (count < width) out.append(static_cast<size_t>(width - count), '0');
  out.append(digits, static_cast<size_t>(count));
}

}  // namespace

std::optional<int32_t> days_from_civil(int64_t year, uint32_t month, uint32_t day) {
  // The year is taken to start in March, with January and February as months 13 and 14 of the year
  // before, so a leap day comes last and needs no case of its own.
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t m = month <= 2 ? month + 12 : month;
  const int64_t era = floor_div(y, 400);
  const int64_t yoe = y - 400 * era;
  // (153 * m - 457) / 5 is the number of days from 1 March to the first of month m: 0 for March,
  // 31 for April, 61 for May.
  const int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + (153 * m - 457) / 5 + day;
  // An era of 400 years has 146097 days. For 2000-03-01, era is 5 and doe is 1, so the result is
  // 730485 + 1 - 719469 = 11017.
  const int64_t days = 146097 * era + doe - 719469;
  if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(days);
}

Result<int32_t, std::string_view> parse_date_days(std::string_view text) {
  RUVO_ASSIGN_OR_RETURN(const CivilDate date, read_civil(text));
  const auto days = days_from_civil(date.year, date.month, date.day);
  // Only a year far beyond the calendar's 32-bit day count gets here.
  if (!days) return make_unexpected(kInvalidYearReason);
  return *days;
}

Result<int64_t, std::string_view> parse_timestamp_micros(std::string_view text) {
  const auto fail = make_unexpected(kTimestampReason);
  text = trim_white_space(text);
  // Only the first space separates date from time; a second one stays in front of the hour, which
  // then does not read as a number.
  const size_t space = text.find(' ');
  const std::string_view date_text = text.substr(0, space);
  const std::string_view time_text =
      space == std::string_view::npos ? std::string_view("00:00:00") : text.substr(space + 1);
  auto date = read_civil(date_text);
  if (!date.ok()) return fail;
  const auto days = days_from_civil(date->year, date->month, date->day);
  if (!days) return fail;

  std::string_view hour_text, minute_text, second_text;
  bool has_seconds = false;
  if (auto three = split_exact<3>(time_text, ':')) {
    hour_text = (*three)[0];
    minute_text = (*three)[1];
    second_text = (*three)[2];
    has_seconds = true;
  } else if (auto two = split_exact<2>(time_text, ':')) {
    hour_text = (*two)[0];
    minute_text = (*two)[1];
  } else {
    return fail;
  }
  const auto hour = read_u32(hour_text);
  const auto minute = read_u32(minute_text);
  if (!hour || !minute) return fail;
  uint32_t second = 0;
  int64_t micros = 0;
  if (has_seconds) {
    const size_t dot = second_text.find('.');
    const auto whole = read_u32(second_text.substr(0, dot));
    if (!whole) return fail;
    second = *whole;
    if (dot != std::string_view::npos) {
      const std::string_view fraction = second_text.substr(dot + 1);
      // The first fraction digit is worth 100000 microseconds and each later one a tenth of the
      // one before, so missing digits count as zeros: ".5" gives 500000 and ".000123" gives 123.
      int64_t scale = 100000;
      for (size_t i = 0; i < 6 && i < fraction.size(); ++i, scale /= 10) {
        if (fraction[i] < '0' || fraction[i] > '9') return fail;
        micros += (fraction[i] - '0') * scale;
      }
    }
  }
  // The time of day counts forward from midnight before 1970 too: "1969-12-31 23:59:59.5" is
  // 500000 - 86400000000 + 86399000000 = -500000.
  int64_t total = micros;
  if (!add_to(total, *days, kMicrosPerDay) || !add_to(total, *hour, kMicrosPerHour) ||
      !add_to(total, *minute, kMicrosPerMinute) || !add_to(total, second, kMicrosPerSecond)) {
    return fail;
  }
  return total;
}

namespace {

// The units of an interval text, each in its singular and plural spelling.
struct IntervalUnit {
  std::string_view singular;
  int32_t Interval::*part;  // months or days; null for microseconds
  int64_t factor;
};
constexpr IntervalUnit kIntervalUnits[] = {
    {"year", &Interval::months, 12},
    {"month", &Interval::months, 1},
    {"day", &Interval::days, 1},
    {"hour", nullptr, kMicrosPerHour},
    {"minute", nullptr, kMicrosPerMinute},
    {"second", nullptr, kMicrosPerSecond},
    {"millisecond", nullptr, 1000},
    {"microsecond", nullptr, 1},
    {"us", nullptr, 1},
};

const IntervalUnit* interval_unit(std::string_view word) {
  for (const IntervalUnit& unit : kIntervalUnits) {
    if (word == unit.singular) return &unit;
    // A plural is the singular plus one 's', so "yearly" and "dayz" do not match. "us" is left out
    // because it has no plural; "uss" would otherwise pass.
    if (word.size() == unit.singular.size() + 1 && word.starts_with(unit.singular) &&
        word.back() == 's' && unit.singular != "us") {
      return &unit;
    }
  }
  return nullptr;
}

}  // namespace

// An interval is pairs of an amount and a unit; a text that is not wholly
// such pairs (a lone number, a word that is no unit, a trailing amount) is
// refused rather than read as the pairs it happens to start with.
Result<Interval, std::string_view> parse_interval(std::string_view text) {
  const auto fail = make_unexpected(kIntervalReason);
  // The tokens are views into this string, so it must live until the last one is read. Lower case
  // lets the unit table hold one spelling.
  const std::string lower = unicode_to_lower(trim_white_space(text));
  std::vector<std::string_view> tokens;
  for_each_white_space_token(lower, [&](std::string_view t) { tokens.push_back(t); });
  if (tokens.empty() || tokens.size() % 2 != 0) return fail;
  Interval out;
  for (size_t i = 0; i + 1 < tokens.size(); i += 2) {
    const auto amount = read_decimal_integer<int64_t>(tokens[i]);
    if (!amount.ok()) return fail;
    const IntervalUnit* unit = interval_unit(tokens[i + 1]);
    if (unit == nullptr) return fail;
    // Amounts for the same field add up: "1 year 2 months" gives 12 + 2 = 14 months, and "1 day 2
    // days" gives 3 days.
    const bool ok = unit->part != nullptr ? add_to32(out.*(unit->part), *amount, unit->factor)
                                          : add_to(out.micros, *amount, unit->factor);
    if (!ok) return fail;
  }
  return out;
}

void append_iso_date(std::string& out, int64_t days) {
  const CivilDate date = civil_from_days(days);
  if (date.year >= 0 && date.year <= 9999) {
    // The common case in one piece: four year digits, two of month and day.
    const auto digit = [](int64_t v) { return static_cast<char>('0' + v); };
    const int64_t y = date.year;
    const char text[10] = {digit(y / 1000),
                           digit(y / 100 % 10),
                           digit(y / 10 % 10),
                           digit(y % 10),
                           '-',
                           digit(date.month / 10),
                           digit(date.month % 10),
                           '-',
                           digit(date.day / 10),
                           digit(date.day % 10)};
    out.append(text, sizeof text);
    return;
  }
  append_padded(out, date.year, 4);
  out.push_back('-');
  append_padded(out, date.month, 2);
  out.push_back('-');
  append_padded(out, date.day, 2);
}

void append_iso_timestamp(std::string& out, int64_t ticks, int fraction_digits) {
  int64_t per_second = 1;
  for (int i = 0; i < fraction_digits; ++i) per_second *= 10;
  // Rounding down keeps the fraction and the time of day from going negative before 1970. With 6
  // digits, -1 tick is second -1 with fraction 999999, then day -1 with 86399 seconds, printed as
  // 1969-12-31 23:59:59.999999.
  const int64_t seconds = floor_div(ticks, per_second);
  int64_t fraction = ticks - seconds * per_second;
  const int64_t day = floor_div(seconds, 86400);
  const int64_t in_day = seconds - day * 86400;
  append_iso_date(out, day);
  out.push_back(' ');
  append_padded(out, in_day / 3600, 2);
  out.push_back(':');
  append_padded(out, in_day / 60 % 60, 2);
  out.push_back(':');
  append_padded(out, in_day % 60, 2);
  if (fraction == 0) return;
  int digits = fraction_digits;
  // This ends because the fraction is not zero here. The width shrinks along with the number to
  // keep its place value: 500000 at 6 digits becomes 5 at 1 and prints ".5", while 123 at 6 digits
  // prints ".000123".
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  out.push_back('.');
  append_padded(out, fraction, digits);
}

}  // namespace ruvo::formats
