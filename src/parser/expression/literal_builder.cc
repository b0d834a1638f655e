#include "parser/expression/literal_builder.h"

#include <locale.h>

#include <clocale>
#include <cstdlib>

#include "parser/parse_entry.h"

namespace ruvo::parser {

namespace {

constexpr std::string_view kIntEmpty = "cannot parse integer from empty string";
constexpr std::string_view kIntInvalid = "invalid digit found in string";
constexpr std::string_view kIntTooLarge = "number too large to fit in target type";
constexpr std::string_view kIntTooSmall = "number too small to fit in target type";
constexpr std::string_view kFloatEmpty = "cannot parse float from empty string";
constexpr std::string_view kFloatInvalid = "invalid float literal";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower[i]) return false;
  }
  return true;
}

// Digits+, Digits+ '.' Digits*, or '.' Digits+, then an optional exponent
// 'e' sign? Digits+ (after an optional sign, already taken off).
bool is_decimal_number(std::string_view s) {
  size_t i = 0;
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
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

locale_t c_locale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

std::string decode_string_literal(std::string_view text) {
  if (!text.empty() && (text.front() == '\'' || text.front() == '"')) text.remove_prefix(1);
  if (!text.empty() && (text.back() == '\'' || text.back() == '"')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) continue;
    char resolved = 0;
    switch (text[i + 1]) {
      case '\\':
        resolved = '\\';
        break;
      case 'n':
        resolved = '\n';
        break;
      case 'r':
        resolved = '\r';
        break;
      case 't':
        resolved = '\t';
        break;
      case '"':
        resolved = '"';
        break;
      case '\'':
        resolved = '\'';
        break;
      default:
        // Kept as written with the character after it (a whole UTF-8
        // sequence, whose bytes are never a backslash).
        ++i;
        continue;
    }
    out.append(text.substr(run, i - run));
    out.push_back(resolved);
    ++i;
    run = i + 1;
  }
  out.append(text.substr(run));
  return out;
}

Result<int64_t, std::string_view> read_int64(std::string_view text) {
  if (text.empty()) return make_unexpected(kIntEmpty);
  const bool negative = text.front() == '-';
  if (text.front() == '+' || text.front() == '-') text.remove_prefix(1);
  if (text.empty()) return make_unexpected(kIntInvalid);
  // Negative values accumulate downwards, so the smallest value reads
  // without passing through its unrepresentable magnitude.
  int64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return make_unexpected(kIntInvalid);
    const int64_t d = c - '0';
    if (__builtin_mul_overflow(value, int64_t{10}, &value) ||
        (negative ? __builtin_sub_overflow(value, d, &value)
                  : __builtin_add_overflow(value, d, &value))) {
      return make_unexpected(negative ? kIntTooSmall : kIntTooLarge);
    }
  }
  return value;
}

Result<uint64_t, std::string_view> read_uint64(std::string_view text) {
  if (text.empty()) return make_unexpected(kIntEmpty);
  if (text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return make_unexpected(kIntInvalid);
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c)) return make_unexpected(kIntInvalid);
    if (__builtin_mul_overflow(value, uint64_t{10}, &value) ||
        __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
      return make_unexpected(kIntTooLarge);
    }
  }
  return value;
}

Result<double, std::string_view> read_f64(std::string_view text) {
  if (text.empty()) return make_unexpected(kFloatEmpty);
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  if (!iequals(body, "inf") && !iequals(body, "infinity") && !iequals(body, "nan") &&
      !is_decimal_number(body)) {
    return make_unexpected(kFloatInvalid);
  }
  // The C locale keeps the decimal point a '.', whatever the host program
  // set; overflow gives the infinity of the sign, as wanted.
  const std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale());
}

BuildResult<Expression> build_literal(const Pair& pair) {
  auto number_error = [&](std::string_view kind, std::string_view reason) {
    return build_error(std::string(kind) + ": " + std::string(reason) + " (for string '" +
                       std::string(pair.text()) + "')");
  };
  switch (pair.rule()) {
    case Rule::string:
      return Expression::constant(Literal::string(decode_string_literal(pair.text())));
    case Rule::integer: {
      auto v = read_int64(trim_white_space(pair.text()));
      if (!v.ok()) return number_error("Int", v.error());
      return Expression::constant(Literal::integer(*v));
    }
    case Rule::float_: {
      auto v = read_f64(trim_white_space(pair.text()));
      if (!v.ok()) return number_error("Float", v.error());
      return Expression::constant(Literal::floating(*v));
    }
    case Rule::boolean_literal:
      return Expression::constant(Literal::boolean(iequals(pair.text(), "true")));
    case Rule::null_literal:
      return Expression::constant(Literal::null());
    default:
      return build_error("Unknown literal: " + std::string(pair.name()));
  }
}

}  // namespace ruvo::parser
