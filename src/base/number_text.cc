/*
 * Turns decimal text into numbers without throwing, giving either the value or a view of a
 * constant message. Integers go through one digit loop that checks each step for overflow. Floats
 * are first matched against the grammar in is_decimal_number and only then converted by
 * std::from_chars, with strtod_l taking over for values outside the type's range. The public float
 * functions are thin wrappers over one template.
 */
#include "base/number_text.h"

#include <locale.h>

#include <charconv>
#include <cstdlib>
#include <limits>
#include <string>

namespace ruvo {
namespace {

// Results carry views of these literals, which have static storage, so a caller may keep an error
// without copying it.
constexpr std::string_view kIntEmpty = "cannot parse integer from empty string";
constexpr std::string_view kIntInvalid = "invalid digit found in string";
constexpr std::string_view kIntTooLarge = "number too large to fit in target type";
constexpr std::string_view kIntTooSmall = "number too small to fit in target type";
constexpr std::string_view kFloatEmpty = "cannot parse float from empty string";
constexpr std::string_view kFloatInvalid = "invalid float literal";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// `lower` is lower-case ASCII.
bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Setting bit 0x20 folds an upper-case letter onto its lower-case form: 'I' (0x49) becomes 'i'
    // (0x69).
    if ((a[i] | 0x20) != lower[i]) return false;
  }
  return true;
}

// Digits+, Digits+ '.' Digits*, or '.' Digits+, then an optional exponent
// 'e' sign? Digits+ (after an optional sign, already taken off).
bool is_decimal_number(std::string_view s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." stops here.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t first = i;
    while (i < s.size() && is_digit(s[i])) ++i;
    if (i == first) return false;
  }
  return i == s.size();
}

template <typename T>
Result<T, std::string_view> read_float(std::string_view text) {
  if (text.empty()) return make_unexpected(kFloatEmpty);
  const bool negative = text.front() == '-';
  std::string_view body = text;
  // from_chars accepts no leading '+', so the sign comes off here and is applied at the end. Only
  // one is removed: "+-1" leaves "-1", which the grammar refuses.
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
  }
  if (iequals(body, "nan")) return std::numeric_limits<T>::quiet_NaN();
  if (!is_decimal_number(body)) return make_unexpected(kFloatInvalid);
  T value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the range: strtod (in the C locale, whatever the host program
    // set) gives the infinity, or zero, of the value.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod_l needs a terminating NUL, which a view does not promise.
    const std::string copy(body);
    const double wide = strtod_l(copy.c_str(), nullptr, c_locale);
    // 1e400 arrives as infinity and 1e-400 as zero; read as a float, 1e39 still fits the double
    // and becomes infinity in this cast.
    value = static_cast<T>(wide);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return make_unexpected(kFloatInvalid);
  }
  // Negating also turns the zero read from "-0" into negative zero.
  return negative ? -value : value;
}

}  // namespace

template <typename T>
Result<T, std::string_view> read_decimal_integer(std::string_view text) {
  if (text.empty()) return make_unexpected(kIntEmpty);
  const bool negative = text.front() == '-';
  if (negative && !std::numeric_limits<T>::is_signed) return make_unexpected(kIntInvalid);
  if (text.front() == '+' || negative) text.remove_prefix(1);
  // A lone sign counts as an invalid digit, not as empty text.
  if (text.empty()) return make_unexpected(kIntInvalid);
  // Negative values accumulate downwards, so the smallest value reads
  // without passing through its unrepresentable magnitude.
  T value = 0;
  for (char c : text) {
    if (!is_digit(c)) return make_unexpected(kIntInvalid);
    const auto d = static_cast<T>(c - '0');
    // For int8_t, "128" reaches 12 * 10 = 120 and overflows on adding 8, while "-128" reaches -120
    // and lands exactly on -128.
    if (__builtin_mul_overflow(value, T{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, d, &value)
                  : __builtin_add_overflow(value, d, &value))) {
      return make_unexpected(negative ? kIntTooSmall : kIntTooLarge);
    }
  }
  return value;
}

// The header only declares the template, so a type missing from this list compiles in a caller but
// fails to link.
template Result<int64_t, std::string_view> read_decimal_integer<int64_t>(std::string_view);
template Result<int32_t, std::string_view> read_decimal_integer<int32_t>(std::string_view);
template Result<int16_t, std::string_view> read_decimal_integer<int16_t>(std::string_view);
template Result<int8_t, std::string_view> read_decimal_integer<int8_t>(std::string_view);
template Result<uint64_t, std::string_view> read_decimal_integer<uint64_t>(std::string_view);
template Result<uint32_t, std::string_view> read_decimal_integer<uint32_t>(std::string_view);
template Result<uint16_t, std::string_view> read_decimal_integer<uint16_t>(std::string_view);
template Result<uint8_t, std::string_view> read_decimal_integer<uint8_t>(std::string_view);
// A UINT128 column's text.
template Result<unsigned __int128, std::string_view> read_decimal_integer<unsigned __int128>(
    std::string_view);

Result<double, std::string_view> read_decimal_f64(std::string_view text) {
  return read_float<double>(text);
}
Result<float, std::string_view> read_decimal_f32(std::string_view text) {
  return read_float<float>(text);
}

}  // namespace ruvo
