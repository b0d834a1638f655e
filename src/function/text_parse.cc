#include "function/text_parse.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "function/function_result.h"
#include "function/text_ops.h"
#include "function/utf8_text.h"

namespace ruvo {
namespace {

constexpr std::string_view kEmptyInt = "cannot parse integer from empty string";
constexpr std::string_view kInvalidDigit = "invalid digit found in string";
constexpr std::string_view kTooLarge = "number too large to fit in target type";
constexpr std::string_view kTooSmall = "number too small to fit in target type";
constexpr std::string_view kEmptyFloat = "cannot parse float from empty string";
constexpr std::string_view kInvalidFloat = "invalid float literal";

// Digit by digit into T, so the first fault in reading order is reported.
template <typename T>
Result<T, std::string> parse_integer(std::string_view s) {
  if (s.empty()) return fail(kEmptyInt);
  bool negative = false;
  size_t i = 0;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
    if (s.size() == 1) return fail(kInvalidDigit);
  }
  if (negative && std::numeric_limits<T>::min() == 0) return fail(kInvalidDigit);
  T value = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return fail(kInvalidDigit);
    const T digit = static_cast<T>(c - '0');
    if (__builtin_mul_overflow(value, T{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, digit, &value)
                  : __builtin_add_overflow(value, digit, &value))) {
      return fail(negative ? kTooSmall : kTooLarge);
    }
  }
  return value;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != b[i]) return false;
  }
  return true;
}

// Whether s (sign removed) is a decimal literal: digits with at most one
// ".", at least one digit, then an optional exponent with digits.
bool is_decimal_literal(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t exponent_start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == exponent_start) return false;
  }
  return i == s.size();
}

template <typename T>
Result<T, std::string> parse_floating(std::string_view s) {
  if (s.empty()) return fail(kEmptyFloat);
  const bool negative = s[0] == '-';
  const std::string_view body = (s[0] == '+' || s[0] == '-') ? s.substr(1) : s;
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  }
  if (iequals(body, "nan")) return std::numeric_limits<T>::quiet_NaN();
  if (!is_decimal_literal(body)) return fail(kInvalidFloat);
  T value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range: strtod rounds to an infinity or to zero.
    const std::string copy(body);
    value = static_cast<T>(std::strtod(copy.c_str(), nullptr));
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return fail(kInvalidFloat);
  }
  return negative ? -value : value;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t month_length(int64_t y, uint32_t m) {
  static constexpr uint32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

std::string quoted(std::string_view prefix, std::string_view text, std::string_view suffix = "'") {
  std::string m(prefix);
  m.append(text).append(suffix);
  return m;
}

}  // namespace

Result<int64_t, std::string> parse_int64_text(std::string_view s) {
  return parse_integer<int64_t>(s);
}
Result<int32_t, std::string> parse_int32_text(std::string_view s) {
  return parse_integer<int32_t>(s);
}
Result<uint8_t, std::string> parse_uint8_text(std::string_view s) {
  return parse_integer<uint8_t>(s);
}
Result<double, std::string> parse_double_text(std::string_view s) {
  return parse_floating<double>(s);
}
Result<float, std::string> parse_float_text(std::string_view s) { return parse_floating<float>(s); }

int64_t days_from_civil(int64_t y, uint32_t m, uint32_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<uint32_t>(y - era * 400);
  const uint32_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

Result<int32_t, std::string> parse_date_text(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  const std::vector<std::string_view> parts = split_pieces(t, "-");
  if (parts.size() != 3) return fail(quoted("Cannot parse date '", t, "': expected YYYY-MM-DD"));
  const auto year = parse_int32_text(parts[0]);
  if (!year.ok()) return fail(quoted("Invalid year in '", t));
  const auto month = parse_uint8_text(parts[1]);
  if (!month.ok()) return fail(quoted("Invalid month in '", t));
  const auto day = parse_uint8_text(parts[2]);
  if (!day.ok()) return fail(quoted("Invalid day in '", t));
  if (*month < 1 || *month > 12) return fail(quoted("Invalid month in '", t));
  if (*year < -9999 || *year > 9999) {
    return fail(quoted("Invalid date '", t, "': year was not in range"));
  }
  if (*day < 1 || *day > month_length(*year, *month)) {
    return fail(quoted("Invalid date '", t, "': day was not in range"));
  }
  return static_cast<int32_t>(days_from_civil(*year, *month, *day));
}

Result<int64_t, std::string> parse_timestamp_text(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  const size_t space = t.find(' ');
  const std::string_view date_text = space == std::string_view::npos ? t : t.substr(0, space);
  const std::string_view time_text =
      space == std::string_view::npos ? std::string_view("00:00:00") : t.substr(space + 1);
  RUVO_ASSIGN_OR_RETURN(const int32_t days, parse_date_text(date_text));
  const std::vector<std::string_view> parts = split_pieces(time_text, ":");
  if (parts.size() != 3) {
    return fail(quoted("Cannot parse time '", time_text, "': expected HH:MM:SS"));
  }
  const size_t dot = parts[2].find('.');
  const std::string_view seconds = parts[2].substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : parts[2].substr(dot + 1);
  const auto hour = parse_uint8_text(parts[0]);
  if (!hour.ok()) return fail(quoted("Invalid hour in '", time_text));
  const auto minute = parse_uint8_text(parts[1]);
  if (!minute.ok()) return fail(quoted("Invalid minute in '", time_text));
  const auto second = parse_uint8_text(seconds);
  if (!second.ok()) return fail(quoted("Invalid second in '", time_text));
  const std::string_view prefix = "Invalid time '";
  if (*hour > 23) return fail(quoted(prefix, time_text, "': hour was not in range"));
  if (*minute > 59) return fail(quoted(prefix, time_text, "': minute was not in range"));
  if (*second > 59) return fail(quoted(prefix, time_text, "': second was not in range"));
  int64_t micros = 0;
  if (!fraction.empty()) {
    std::string digits(fraction);
    if (digits.size() < 6) digits.resize(6, '0');
    const auto parsed = parse_int64_text(std::string_view(digits).substr(0, 6));
    micros = parsed.ok() ? *parsed : 0;
  }
  return int64_t{days} * 86'400'000'000 +
         (int64_t{*hour} * 3600 + int64_t{*minute} * 60 + int64_t{*second}) * 1'000'000 + micros;
}

}  // namespace ruvo
