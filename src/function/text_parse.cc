/*
 * Reads numbers, dates and timestamps from text and reports failures as complete messages. The
 * number parsers wrap the shared decimal readers. Dates are trimmed, split into three fields,
 * checked and turned into days since 1970-01-01. Timestamps use the same date reader for their
 * first part, then add the time of day to give microseconds. The two differ in the form named in
 * the messages, which is passed down to the date reader.
 */
#include "function/text_parse.h"

#include <vector>

#include "base/civil_date.h"
#include "base/number_text.h"
#include "base/white_space.h"
#include "function/function_result.h"
#include "function/text_ops.h"
#include "function/utf8_text.h"

namespace ruvo {
namespace {

std::string quoted(std::string_view prefix, std::string_view text, std::string_view suffix = "'") {
  std::string m(prefix);
  m.append(text).append(suffix);
  return m;
}

}  // namespace

namespace {

// Copies the reader's error view into a string of its own, so callers need not care how long the
// viewed text lives; a good value passes through.
template <typename T>
Result<T, std::string> owned(Result<T, std::string_view> r) {
  if (!r.ok()) return fail(r.error());
  return *r;
}

}  // namespace

Result<int64_t, std::string> parse_int64_text(std::string_view s) {
  return owned(read_decimal_integer<int64_t>(s));
}
Result<int32_t, std::string> parse_int32_text(std::string_view s) {
  return owned(read_decimal_integer<int32_t>(s));
}
Result<uint8_t, std::string> parse_uint8_text(std::string_view s) {
  return owned(read_decimal_integer<uint8_t>(s));
}
Result<double, std::string> parse_double_text(std::string_view s) {
  return owned(read_decimal_f64(s));
}
Result<float, std::string> parse_float_text(std::string_view s) {
  return owned(read_decimal_f32(s));
}

// Counts days from 1970-01-01 in the Gregorian calendar, using 400-year eras of 146097 days. For
// 1970-01-01 the shifted year is 1969, the era 4, the year of era 369 and the day of year 306; the
// day of era is then 135080, and 4 * 146097 + 135080 - 719468 = 0. The date must be valid already,
// as nothing is checked here.
int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  // Years start in March here, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // lands in era -1 with a year of era of 399, which keeps yoe from going negative.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<uint32_t>(y - era * 400);
  const uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

constexpr std::string_view kDateForm = "YYYY-MM-DD";
constexpr std::string_view kTimestampForm = "YYYY-MM-DD[ HH:MM:SS[.ffffff]]";
constexpr std::string_view kTimeForm = "HH:MM:SS[.ffffff]";

// A refusal of a field that is not a number: "{what} in '{text}': expected {form}".
std::string unreadable(std::string_view what, std::string_view text, std::string_view form) {
  std::string m(what);
  m.append(" in '").append(text).append("': expected ").append(form);
  return m;
}

// parse_date_text of the trimmed text t; a field that is not a number, and
// a month outside 1 .. 12, are refused naming `form`, the form the caller
// reads.
Result<int32_t, std::string> date_days(std::string_view t, std::string_view form) {
  const std::vector<std::string_view> parts = split_pieces(t, "-");
  if (parts.size() != 3)
    return fail(quoted("Cannot parse date '", t, "': expected " + std::string(form)));
  const auto year = parse_int32_text(parts[0]);
  if (!year.ok()) return fail(unreadable("Invalid year", t, form));
  const auto month = parse_uint8_text(parts[1]);
  if (!month.ok()) return fail(unreadable("Invalid month", t, form));
  const auto day = parse_uint8_text(parts[2]);
  if (!day.ok()) return fail(unreadable("Invalid day", t, form));
  // Comes before the day check because days_in_month needs a real month. It uses the same message
  // as a month that is not a number.
  if (*month < 1 || *month > 12) return fail(unreadable("Invalid month", t, form));
  if (*year < -9999 || *year > 9999) {
    return fail(quoted("Invalid date '", t, "': year was not in range"));
  }
  if (*day < 1 || *day > days_in_month(*year, *month)) {
    return fail(quoted("Invalid date '", t, "': day was not in range"));
  }
  // The year limits checked above make the cast to 32 bits fit: 9999-12-31 is day 2932896.
  return static_cast<int32_t>(days_from_civil(*year, *month, *day));
}

}  // namespace

Result<int32_t, std::string> parse_date_text(std::string_view text) {
  return date_days(trim_white_space(text), kDateForm);
}

Result<int64_t, std::string> parse_timestamp_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  // The date ends at the first space or ISO 'T' (as Python's isoformat()
  // writes it); no date field holds either.
  const size_t space = t.find_first_of(" T");
  const std::string_view date_text = space == std::string_view::npos ? t : t.substr(0, space);
  // A date alone means midnight, and the filled-in time runs through the same field checks as a
  // written one.
  const std::string_view time_text =
      space == std::string_view::npos ? std::string_view("00:00:00") : t.substr(space + 1);
  // The date is read first, so when both halves are bad the message is about the date.
  RUVO_ASSIGN_OR_RETURN(const int32_t days, date_days(date_text, kTimestampForm));
  const std::vector<std::string_view> parts = split_pieces(time_text, ":");
  if (parts.size() != 3) {
    return fail(quoted("Cannot parse time '", time_text, "': expected HH:MM:SS"));
  }
  const size_t dot = parts[2].find('.');
  const std::string_view seconds = parts[2].substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : parts[2].substr(dot + 1);
  const auto hour = parse_uint8_text(parts[0]);
  if (!hour.ok()) return fail(unreadable("Invalid hour", time_text, kTimeForm));
  const auto minute = parse_uint8_text(parts[1]);
  if (!minute.ok()) return fail(unreadable("Invalid minute", time_text, kTimeForm));
  const auto second = parse_uint8_text(seconds);
  if (!second.ok()) return fail(unreadable("Invalid second", time_text, kTimeForm));
  const std::string_view prefix = "Invalid time '";
  // The fields are unsigned, so only upper limits need a check. A second of 60 is refused, which
  // leaves no room for leap seconds.
  if (*hour > 23) return fail(quoted(prefix, time_text, "': hour was not in range"));
  if (*minute > 59) return fail(quoted(prefix, time_text, "': minute was not in range"));
  if (*second > 59) return fail(quoted(prefix, time_text, "': second was not in range"));
  int64_t micros = 0;
  if (!fraction.empty()) {
    std::string digits(fraction);
    // Zeros go on the right because the digits are a fraction: "5" becomes 500000 microseconds.
    // Digits after the sixth are cut off, not rounded, so "1234567" gives 123456.
    if (digits.size() < 6) digits.resize(6, '0');
    const auto parsed = parse_int64_text(std::string_view(digits).substr(0, 6));
    micros = parsed.ok() ? *parsed : 0;
  }
  // Widening to 64 bits comes before the multiplication, as a single day already exceeds 32 bits
  // in microseconds. The time is added to negative days too: 1969-12-31 23:59:59.999999 is
  // -86400000000 + 86399999999 = -1.
  return int64_t{days} * 86'400'000'000 +
         (int64_t{*hour} * 3600 + int64_t{*minute} * 60 + int64_t{*second}) * 1'000'000 + micros;
}

}  // namespace ruvo
