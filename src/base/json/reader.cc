/*
 * Reads JSON from one text buffer on demand: the caller asks for the kind of value it expects, and
 * the shared cursor pos_ moves past it. A read peeks at one byte to choose its branch, then hands
 * over to the helpers for words, strings and numbers. Containers take a unit of nesting budget
 * when opened and give it back when closed, so begin calls must be paired with the matching next
 * or end calls. read_document builds a whole tree by recursion, while skip_value steps over a
 * value with a stack of its own. After an error the cursor stays where reading stopped; it is not
 * wound back.
 */
#include "base/json/reader.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/debug_string.h"
#include "base/json/writer.h"
#include "base/utf8.h"

namespace ruvo::json {
namespace {

// Takes an int so that the -1 peek() gives at the end of the text can be passed in and counts as
// no digit.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Gives 0 to 15, so 'b' is 11, or -1 for other characters; callers must test the sign before using
// the result as unsigned.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// --- positions -------------------------------------------------------------

JsonError Reader::error_at(size_t index, std::string message) const {
  uint64_t line = 1;
  size_t line_start = 0;
  const char* base = text_.data();
  for (const char* p = base;;) {
    // The length limits the search to bytes before index, so a newline at index itself is not
    // counted. With index right after a newline, the length is 0 and so is the column.
    const void* nl = std::memchr(p, '\n', index - (p - base));
    if (nl == nullptr) break;
    ++line;
    p = static_cast<const char*>(nl) + 1;
    line_start = p - base;
  }
  return JsonError{std::move(message), line, index - line_start};
}

// Reports the last byte consumed, so callers step over an offending byte before calling this.
JsonError Reader::error(std::string message) const { return error_at(pos_, std::move(message)); }

// Reports the byte that was looked at but not consumed: for "[x" with pos_ at 1 the column is 2,
// the x. At the end of the text the position is held to the text's length.
JsonError Reader::peek_error(std::string message) const {
  return error_at(std::min(text_.size(), pos_ + 1), std::move(message));
}

// Judges by the first byte alone and does not consume it, so Number is also the answer for a
// malformed "-x"; the read that follows finds the fault. An unknown first byte is a token and not
// an error, which leaves the refusal to the caller.
Reader::R<Token> Reader::peek_value() {
  switch (peek()) {
    case -1:
      return make_unexpected(peek_error("EOF while parsing a value"));
    case 'n':
      return Token::Null;
    case 't':
      return Token::True;
    case 'f':
      return Token::False;
    case '"':
      return Token::String;
    case '[':
      return Token::Array;
    case '{':
      return Token::Object;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return Token::Number;
    default:
      return Token::Invalid;
  }
}

// --- lexical pieces -----------------------------------------------------------

Reader::R<void> Reader::expect_ident(std::string_view rest) {
  // The caller has already taken the first letter, and rest holds the others. What follows the
  // word is not examined: after "nullx" the x is left for the next read.
  for (char expected : rest) {
    if (pos_ >= text_.size()) return make_unexpected(error("EOF while parsing a value"));
    const char c = text_[pos_++];
    if (c != expected) return make_unexpected(error("expected ident"));
  }
  return {};
}

// Starts just after the opening quote and ends just after the closing one. Text is appended, not
// assigned, so out should come in empty, and after an error it may hold part of the string.
Reader::R<void> Reader::parse_string_into(std::string& out) {
  const auto* data = reinterpret_cast<const unsigned char*>(text_.data());
  const size_t n = text_.size();
  for (;;) {
    // Bytes that need no decoding are gathered into one run and appended together; a quote, a
    // backslash, a control byte or the end of the text closes the run.
    const size_t run = pos_;
    while (pos_ < n) {
      const unsigned char c = data[pos_];
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      // A byte of 0x80 or above must begin a sequence that utf8_step accepts within the bytes
      // left, and the result is the step over it. On refusal one byte is stepped over, so that the
      // error position names it.
      const int len = utf8_step(reinterpret_cast<const uint8_t*>(data) + pos_, n - pos_);
      if (len < 0) {
        ++pos_;
        return make_unexpected(error("invalid unicode code point"));
      }
      pos_ += len;
    }
    out.append(text_.data() + run, pos_ - run);
    if (pos_ >= n) return make_unexpected(error("EOF while parsing a string"));
    const unsigned char c = data[pos_++];
    if (c == '"') return {};
    // The run stops only at a quote, a backslash or a byte below 0x20, and the quote has returned
    // already, so anything else here is a control character.
    if (c != '\\')
      return make_unexpected(
          error("control character (\\u0000-\\u001F) found while parsing a string"));
    if (pos_ >= n) return make_unexpected(error("EOF while parsing a string"));
    const char e = text_[pos_++];
    switch (e) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        // Reads exactly four hex digits and moves the shared cursor, so that it can serve both
        // halves of a surrogate pair; 00e9 gives 233.
        auto hex4 = [&]() -> R<uint32_t> {
          uint32_t v = 0;
          for (int i = 0; i < 4; ++i) {
            if (pos_ >= n) return make_unexpected(error("EOF while parsing a string"));
            const int h = hex_value(text_[pos_++]);
            if (h < 0) return make_unexpected(error("invalid escape"));
            v = v * 16 + static_cast<uint32_t>(h);
          }
          return v;
        };
        RUVO_ASSIGN_OR_RETURN(uint32_t cp, hex4());
        // A value from the trailing range can only be the second half of a pair, so it is refused
        // when it comes first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return make_unexpected(error("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A leading surrogate must be followed by \u and a trailing one.
          for (char want : {'\\', 'u'}) {
            if (pos_ >= n) return make_unexpected(error("EOF while parsing a string"));
            if (text_[pos_++] != want)
              return make_unexpected(error("unexpected end of hex escape"));
          }
          RUVO_ASSIGN_OR_RETURN(uint32_t low, hex4());
          if (low < 0xDC00 || low > 0xDFFF) {
            return make_unexpected(error("lone leading surrogate in hex escape"));
          }
          // Each half carries ten bits above its base. For D83D and DE00 these are 0x3D and 0x200,
          // so the sum is 0x10000 + 0xF400 + 0x200 = 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return make_unexpected(error("invalid escape"));
    }
  }
}

// Returns a view of the input itself when the string is plain ASCII without escapes, which avoids
// a copy. Otherwise the view is into scratch, so scratch must stay alive and unchanged while the
// result is in use.
Reader::R<std::string_view> Reader::parse_string_view(std::string& scratch) {
  const size_t start = pos_;
  const size_t n = text_.size();
  size_t i = pos_;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text_[i]);
    if (c == '"') {
      pos_ = i + 1;
      return text_.substr(start, i - start);
    }
    if (c == '\\' || c < 0x20 || c >= 0x80) break;
    ++i;
  }
  // The quick scan moved only i, so pos_ is still at the start of the content and the full parse
  // begins there again. An unterminated string comes this way too and gets its error from that
  // parse.
  scratch.clear();
  RUVO_TRY(parse_string_into(scratch));
  return std::string_view(scratch);
}

// Needs pos_ on an existing byte, since the first access has no bounds check; callers have peeked
// a minus or a digit. The integer part is summed up during the scan, while fraction and exponent
// are only checked and left to from_chars. Reading stops at the first byte that cannot continue
// the number, so "12x" gives 12 and leaves the x.
Reader::R<JsonNumber> Reader::parse_number() {
  const size_t start = pos_;
  const size_t n = text_.size();
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return make_unexpected(error("EOF while parsing a value"));
  const char first = text_[pos_++];
  uint64_t significand = 0;
  bool overflow = false;
  if (first == '0') {
    // A zero may stand alone or before a point or exponent, but not before another digit: 0.5
    // passes and 05 is refused.
    if (pos_ < n && is_digit(text_[pos_])) return make_unexpected(peek_error("invalid number"));
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<uint64_t>(first - '0');
    while (pos_ < n && is_digit(text_[pos_])) {
      const uint64_t d = static_cast<uint64_t>(text_[pos_] - '0');
      // Tests before multiplying, because the product could wrap. With 1844674407370955161 so far,
      // a 5 still fits, as the bound is 1844674407370955161, but a 6 lowers the bound to
      // 1844674407370955160 and overflows. Later digits are still scanned, and the number is then
      // read as a float.
      if (!overflow && significand > (std::numeric_limits<uint64_t>::max() - d) / 10)
        overflow = true;
      if (!overflow) significand = significand * 10 + d;
      ++pos_;
    }
  } else {
    return make_unexpected(error("invalid number"));
  }
  bool is_float = overflow;
  if (pos_ < n && text_[pos_] == '.') {
    ++pos_;
    if (pos_ >= n) return make_unexpected(peek_error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) return make_unexpected(peek_error("invalid number"));
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  if (pos_ < n && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
    if (pos_ >= n) return make_unexpected(error("EOF while parsing a value"));
    if (!is_digit(text_[pos_])) {
      ++pos_;
      return make_unexpected(error("invalid number"));
    }
    while (pos_ < n && is_digit(text_[pos_])) ++pos_;
    is_float = true;
  }
  JsonNumber num;
  if (!is_float) {
    if (!negative) {
      num.type = JsonNumber::Type::UInt;
      num.u = significand;
      return num;
    }
    // The magnitude may be 2^63, one more than the largest signed value. Subtracting it from zero
    // while still unsigned avoids negating a signed number that could not hold it.
    if (significand != 0 && significand <= uint64_t{1} << 63) {
      num.type = JsonNumber::Type::NegInt;
      num.i = static_cast<int64_t>(0 - significand);
      return num;
    }
    // -0 and integers below the signed 64-bit minimum are floats.
  }
  num.type = JsonNumber::Type::Float;
  const char* b = text_.data() + start;
  const char* e = text_.data() + pos_;
  // On an out-of-range result from_chars leaves num.f untouched and does not tell too large from
  // too small, so the block below has to decide.
  auto res = std::from_chars(b, e, num.f);
  if (res.ec == std::errc::result_out_of_range) {
    // Too large is refused; too small (nonzero digits far below the
    // smallest subnormal) reads as zero of the number's sign. Decide by the
    // decimal exponent of the first nonzero digit.
    const char* p = b + (negative ? 1 : 0);
    long exp10 = 0;
    bool seen_nonzero = false;
    long int_digits = 0;
    long lead_frac_zeros = 0;
    bool in_frac = false;
    for (; p < e && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') {
        in_frac = true;
        continue;
      }
      if (!in_frac) {
        // Zeros before the first nonzero digit do not count, so 0.5 has no integer digits and 120
        // has three.
        if (seen_nonzero || *p != '0') {
          seen_nonzero = true;
          ++int_digits;
        }
      } else if (!seen_nonzero) {
        if (*p == '0') {
          ++lead_frac_zeros;
        } else {
          seen_nonzero = true;
        }
      }
    }
    // This is the power of ten of the first nonzero digit before the written exponent is added:
    // 123.4 gives 2, and 0.001, with two zeros after the point, gives -3.
    exp10 = int_digits > 0 ? int_digits - 1 : -(lead_frac_zeros + 1);
    if (p < e) {
      ++p;
      bool neg_exp = false;
      if (*p == '+' || *p == '-') neg_exp = *p++ == '-';
      long x = 0;
      // The bound stops x at 999999999 at most, so a very long exponent cannot overflow a long.
      for (; p < e && x < 100000000; ++p) x = x * 10 + (*p - '0');
      exp10 += neg_exp ? -x : x;
    }
    // Only numbers far outside the range of a double get here, so the sign of the exponent settles
    // it: 1e400 gives 400 and is refused, 1e-400 gives -400 and becomes zero.
    if (exp10 >= 0) return make_unexpected(error("number out of range"));
    num.f = negative ? -0.0 : 0.0;
  }
  return num;
}

// Consumes and checks one scalar and drops its value. Strings are still decoded, so a bad escape
// is refused here too. An opening bracket counts as an unexpected byte, so callers must deal with
// containers first.
Reader::R<void> Reader::read_scalar_any() {
  const int c = peek();
  switch (c) {
    case -1:
      return make_unexpected(peek_error("EOF while parsing a value"));
    case 'n':
      ++pos_;
      return expect_ident("ull");
    case 't':
      ++pos_;
      return expect_ident("rue");
    case 'f':
      ++pos_;
      return expect_ident("alse");
    case '"': {
      ++pos_;
      std::string scratch;
      return parse_string_into(scratch);
    }
    default:
      if (c == '-' || is_digit(c)) {
        RUVO_TRY(parse_number());
        return {};
      }
      return make_unexpected(peek_error("expected value"));
  }
}

// --- refusal texts --------------------------------------------------------------

std::string Reader::describe_number(const JsonNumber& n) {
  std::string s;
  switch (n.type) {
    case JsonNumber::Type::UInt:
      s = "integer `" + std::to_string(n.u) + "`";
      break;
    case JsonNumber::Type::NegInt:
      s = "integer `" + std::to_string(n.i) + "`";
      break;
    case JsonNumber::Type::Float:
      s = "floating point `";
      append_json_f64(s, n.f);
      s.push_back('`');
      break;
  }
  return s;
}

std::string Reader::describe_string(std::string_view text) {
  std::string s = "string ";
  append_debug_quoted(s, text);
  return s;
}

// Reads the unwanted scalar to its end so that the message can show its value, and a malformed one
// yields its own syntax error instead. The cursor has then moved past the scalar, so the caller
// cannot try the same value as another type. Arrays and objects are named from their bracket,
// which is not consumed.
JsonError Reader::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string found;
  switch (c) {
    case -1:
      return peek_error("EOF while parsing a value");
    case 'n': {
      ++pos_;
      auto r = expect_ident("ull");
      if (!r.ok()) return std::move(r).error();
      found = "null";
      break;
    }
    case 't': {
      ++pos_;
      auto r = expect_ident("rue");
      if (!r.ok()) return std::move(r).error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      ++pos_;
      auto r = expect_ident("alse");
      if (!r.ok()) return std::move(r).error();
      found = "boolean `false`";
      break;
    }
    case '"': {
      ++pos_;
      std::string s;
      auto r = parse_string_into(s);
      if (!r.ok()) return std::move(r).error();
      found = describe_string(s);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      if (c == '-' || is_digit(c)) {
        auto r = parse_number();
        if (!r.ok()) return std::move(r).error();
        found = describe_number(*r);
        break;
      }
      return peek_error("expected value");
  }
  std::string msg = "invalid type: ";
  msg += found;
  msg += ", expected ";
  msg += expected;
  return error(std::move(msg));
}

JsonError Reader::invalid_value(std::string_view found, std::string_view expected) const {
  std::string msg = "invalid value: ";
  msg += found;
  msg += ", expected ";
  msg += expected;
  return error(std::move(msg));
}

JsonError Reader::invalid_length(size_t length, std::string_view expected) const {
  std::string msg = "invalid length " + std::to_string(length) + ", expected ";
  msg += expected;
  return error(std::move(msg));
}

JsonError Reader::missing_field(std::string_view name) const {
  std::string msg = "missing field `";
  msg += name;
  msg += '`';
  return error(std::move(msg));
}

JsonError Reader::unknown_field(std::string_view name) const {
  std::string msg = "unknown field `";
  msg += name;
  msg += '`';
  // The cursor is past the colon by the time a field name is judged, so the position comes from
  // key_end_. Reading another key, even in a nested object, overwrites it, so this error and
  // duplicate_field must be made before that.
  return error_at(key_end_, std::move(msg));
}

JsonError Reader::duplicate_field(std::string_view name) const {
  std::string msg = "duplicate field `";
  msg += name;
  msg += '`';
  return error_at(key_end_, std::move(msg));
}

JsonError Reader::unknown_variant(std::string_view name,
                                  std::span<const std::string_view> variants) const {
  std::string msg = "unknown variant `";
  msg += name;
  msg += "`, ";
  // The wording follows the count: one name gives "expected `a`", two give "expected `a` or `b`",
  // and three give "expected one of `a`, `b`, `c`".
  if (variants.empty()) {
    msg += "there are no variants";
  } else {
    msg += "expected ";
    if (variants.size() == 2) {
      msg += "`" + std::string(variants[0]) + "` or `" + std::string(variants[1]) + "`";
    } else {
      if (variants.size() > 2) msg += "one of ";
      for (size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) msg += ", ";
        msg += '`';
        msg += variants[i];
        msg += '`';
      }
    }
  }
  return error(std::move(msg));
}

// --- scalars ---------------------------------------------------------------------

Reader::R<void> Reader::read_null(std::string_view expected) {
  // Any other first byte, and the end of the text, goes to invalid_type, which picks the fitting
  // message; read_bool, read_string and read_number do likewise.
  if (peek() == 'n') {
    ++pos_;
    return expect_ident("ull");
  }
  return make_unexpected(invalid_type(expected));
}

Reader::R<bool> Reader::read_bool(std::string_view expected) {
  const int c = peek();
  if (c == 't') {
    ++pos_;
    RUVO_TRY(expect_ident("rue"));
    return true;
  }
  if (c == 'f') {
    ++pos_;
    RUVO_TRY(expect_ident("alse"));
    return false;
  }
  return make_unexpected(invalid_type(expected));
}

Reader::R<std::string> Reader::read_string(std::string_view expected) {
  if (peek() != '"') return make_unexpected(invalid_type(expected));
  ++pos_;
  std::string s;
  RUVO_TRY(parse_string_into(s));
  return s;
}

Reader::R<JsonNumber> Reader::read_number(std::string_view expected) {
  const int c = peek();
  if (c == '-' || is_digit(c)) return parse_number();
  return make_unexpected(invalid_type(expected));
}

template <typename T>
Reader::R<T> Reader::read_int(std::string_view expected) {
  // The number is read at full width and then checked against T, so 300 for uint8_t is an invalid
  // value and does not wrap. Floats are refused even when whole: 1.0, -0 and integers beyond 64
  // bits arrive as Float and are reported as an invalid type.
  RUVO_ASSIGN_OR_RETURN(JsonNumber num, read_number(expected));
  switch (num.type) {
    case JsonNumber::Type::UInt:
      if (num.u <= static_cast<uint64_t>(std::numeric_limits<T>::max()))
        return static_cast<T>(num.u);
      break;
    case JsonNumber::Type::NegInt:
      // For an unsigned T no branch is compiled, and a negative number falls through to the
      // invalid value error.
      if constexpr (std::is_signed_v<T>) {
        if (num.i >= static_cast<int64_t>(std::numeric_limits<T>::min()))
          return static_cast<T>(num.i);
      }
      break;
    case JsonNumber::Type::Float: {
      std::string msg = "invalid type: " + describe_number(num) + ", expected ";
      msg += expected;
      return make_unexpected(error(std::move(msg)));
    }
  }
  return make_unexpected(invalid_value(describe_number(num), expected));
}

// The template's body is in this source file, so other files can link only to the widths listed
// here; a new width needs its own line.
template Reader::R<int64_t> Reader::read_int<int64_t>(std::string_view);
template Reader::R<int32_t> Reader::read_int<int32_t>(std::string_view);
template Reader::R<int16_t> Reader::read_int<int16_t>(std::string_view);
template Reader::R<int8_t> Reader::read_int<int8_t>(std::string_view);
template Reader::R<uint64_t> Reader::read_int<uint64_t>(std::string_view);
template Reader::R<uint32_t> Reader::read_int<uint32_t>(std::string_view);
template Reader::R<uint16_t> Reader::read_int<uint16_t>(std::string_view);
template Reader::R<uint8_t> Reader::read_int<uint8_t>(std::string_view);

// Integers are accepted and converted, which rounds above 2^53: 9007199254740993 becomes
// 9007199254740992.
Reader::R<double> Reader::read_f64(std::string_view expected) {
  RUVO_ASSIGN_OR_RETURN(JsonNumber num, read_number(expected));
  switch (num.type) {
    case JsonNumber::Type::UInt:
      return static_cast<double>(num.u);
    case JsonNumber::Type::NegInt:
      return static_cast<double>(num.i);
    case JsonNumber::Type::Float:
      return num.f;
  }
  return 0.0;
}

// Integers go straight from 64 bits to float, while a fraction has already become a double in
// parse_number and is narrowed here.
Reader::R<float> Reader::read_f32(std::string_view expected) {
  RUVO_ASSIGN_OR_RETURN(JsonNumber num, read_number(expected));
  switch (num.type) {
    case JsonNumber::Type::UInt:
      return static_cast<float>(num.u);
    case JsonNumber::Type::NegInt:
      return static_cast<float>(num.i);
    case JsonNumber::Type::Float:
      return static_cast<float>(num.f);
  }
  return 0.0f;
}

namespace {

// Scans decimal digits into an unsigned 128-bit magnitude no larger than
// `limit`.
struct DigitScan {
  // The status also tells where the scan left the cursor: kNoDigit has not moved it, kLeadingZero
  // is past the zero, and kOverflow is past the digit that did not fit. The callers choose between
  // error and peek_error accordingly.
  enum class Status { kOk, kNoDigit, kLeadingZero, kOverflow } status = Status::kOk;
  unsigned __int128 value = 0;
};

// Moves the caller's cursor through pos and stops at the first non-digit, so "1.5" yields 1 and
// leaves ".5" to the next read. The limit must be at least 9, or the subtraction in the overflow
// test could wrap.
DigitScan scan_digits(std::string_view text, size_t& pos, unsigned __int128 limit) {
  DigitScan out;
  const size_t n = text.size();
  if (pos >= n || !is_digit(text[pos])) {
    out.status = DigitScan::Status::kNoDigit;
    return out;
  }
  if (text[pos] == '0' && pos + 1 < n && is_digit(text[pos + 1])) {
    ++pos;
    out.status = DigitScan::Status::kLeadingZero;
    return out;
  }
  while (pos < n && is_digit(text[pos])) {
    const unsigned d = static_cast<unsigned>(text[pos] - '0');
    ++pos;
    // Same test as in parse_number, against a chosen limit. With limit 127 and value 12, a 7
    // passes because 120 / 10 is 12, while an 8 fails because 119 / 10 is 11.
    if (out.value > (limit - d) / 10) {
      out.status = DigitScan::Status::kOverflow;
      return out;
    }
    out.value = out.value * 10 + d;
  }
  return out;
}

}  // namespace

// Scans the digits itself because JsonNumber holds integers of 64 bits only. It takes no expected
// text, so a string or a bracket is reported as an invalid number, not as a wrong type.
Reader::R<__int128> Reader::read_int128() {
  const int c = peek();
  if (c == -1) return make_unexpected(peek_error("EOF while parsing a value"));
  bool negative = false;
  if (c == '-') {
    negative = true;
    ++pos_;
  }
  // The negative side reaches one further, to 2^127, so the limit depends on the sign.
  const unsigned __int128 max_pos = (static_cast<unsigned __int128>(1) << 127) - 1;
  const DigitScan s = scan_digits(text_, pos_, negative ? max_pos + 1 : max_pos);
  switch (s.status) {
    case DigitScan::Status::kNoDigit:
      return make_unexpected(peek_error("invalid number"));
    case DigitScan::Status::kLeadingZero:
      return make_unexpected(peek_error("invalid number"));
    case DigitScan::Status::kOverflow:
      return make_unexpected(error("number out of range"));
    case DigitScan::Status::kOk:
      break;
  }
  // The subtraction is unsigned and wraps to the two's complement pattern, so a magnitude of 2^127
  // becomes the smallest value; -0 gives plain 0.
  if (negative) return static_cast<__int128>(0 - s.value);
  return static_cast<__int128>(s.value);
}

Reader::R<unsigned __int128> Reader::read_uint128() {
  const int c = peek();
  if (c == -1) return make_unexpected(peek_error("EOF while parsing a value"));
  if (c == '-') {
    // The minus is consumed first so that the error names it; -0 is refused here as well.
    ++pos_;
    return make_unexpected(error("number out of range"));
  }
  const DigitScan s = scan_digits(text_, pos_, ~static_cast<unsigned __int128>(0));
  switch (s.status) {
    case DigitScan::Status::kNoDigit:
      return make_unexpected(peek_error("invalid number"));
    case DigitScan::Status::kLeadingZero:
      return make_unexpected(peek_error("invalid number"));
    case DigitScan::Status::kOverflow:
      return make_unexpected(error("number out of range"));
    case DigitScan::Status::kOk:
      break;
  }
  return s.value;
}

// --- containers -------------------------------------------------------------------

Reader::R<void> Reader::enter() {
  // The last unit is never spent: a budget of 3 allows two containers inside each other and
  // refuses the third. A success must be matched by a leave() when the container closes, or later
  // siblings would find less budget.
  if (budget_ <= 1) return make_unexpected(peek_error("recursion limit exceeded"));
  --budget_;
  return {};
}

Reader::R<void> Reader::begin_array(std::string_view expected) {
  const int c = peek();
  if (c != '[') {
    if (c == -1) return make_unexpected(peek_error("EOF while parsing a value"));
    return make_unexpected(invalid_type(expected));
  }
  // The budget is checked before the bracket is consumed, so the limit error points at the
  // bracket.
  RUVO_TRY(enter());
  ++pos_;
  return {};
}

// Pass true right after the opening bracket and false after each element. True means an element
// should be read next; false means the closing bracket has been consumed. The budget is not
// touched, because skip_value uses this without having called enter().
Reader::R<bool> Reader::seq_next(bool first) {
  int c = peek();
  if (c == ']') {
    ++pos_;
    return false;
  }
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
    if (c == ']') return make_unexpected(peek_error("trailing comma"));
    if (c == -1) return make_unexpected(peek_error("EOF while parsing a value"));
    return true;
  }
  if (c == -1) return make_unexpected(peek_error("EOF while parsing a list"));
  // The byte after the opening bracket is not judged here: in "[,1]" the comma is refused by the
  // value read that follows.
  if (first) return true;
  return make_unexpected(peek_error("expected `,` or `]`"));
}

// Adds the budget to seq_next. Once it returns false the array is fully closed, and end_array must
// not be called as well.
Reader::R<bool> Reader::array_next(bool first) {
  RUVO_ASSIGN_OR_RETURN(bool more, seq_next(first));
  if (!more) leave();
  return more;
}

// Closes an array when the caller has read the elements it wants and has not been told false by
// array_next.
Reader::R<void> Reader::end_array() {
  const int c = peek();
  if (c == ']') {
    ++pos_;
    leave();
    return {};
  }
  if (c == ',') {
    // Looks past the comma to tell two mistakes apart: "[1,]" has a trailing comma, while "[1,2]"
    // has one element too many.
    ++pos_;
    if (peek() == ']') return make_unexpected(peek_error("trailing comma"));
    return make_unexpected(peek_error("trailing characters"));
  }
  if (c == -1) return make_unexpected(peek_error("EOF while parsing a list"));
  return make_unexpected(peek_error("trailing characters"));
}

Reader::R<void> Reader::begin_object(std::string_view expected) {
  const int c = peek();
  if (c != '{') {
    if (c == -1) return make_unexpected(peek_error("EOF while parsing a value"));
    return make_unexpected(invalid_type(expected));
  }
  RUVO_TRY(enter());
  ++pos_;
  return {};
}

Reader::R<void> Reader::read_colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return {};
  }
  if (c == -1) return make_unexpected(peek_error("EOF while parsing an object"));
  return make_unexpected(peek_error("expected `:`"));
}

// An empty result means the closing brace has been consumed. Otherwise both key and colon are
// behind the cursor and the member's value comes next. Like seq_next, it leaves the budget alone.
Reader::R<std::optional<std::string>> Reader::map_next_key(bool first) {
  int c = peek();
  if (c == '}') {
    ++pos_;
    return std::optional<std::string>();
  }
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c == -1) {
    return make_unexpected(peek_error("EOF while parsing an object"));
  } else if (!first) {
    return make_unexpected(peek_error("expected `,` or `}`"));
  }
  if (c == '"') {
    ++pos_;
    std::string key;
    RUVO_TRY(parse_string_into(key));
    // Recorded before read_colon moves on, so the position is just after the key's closing quote.
    key_end_ = pos_;
    RUVO_TRY(read_colon());
    return std::optional<std::string>(std::move(key));
  }
  // A brace right after the opening one has returned above, so this one can only follow a comma.
  if (c == '}') return make_unexpected(peek_error("trailing comma"));
  if (c == -1) return make_unexpected(peek_error("EOF while parsing a value"));
  return make_unexpected(peek_error("key must be a string"));
}

// As with array_next, an empty result has already closed the object and returned its budget, so
// end_object must not follow.
Reader::R<std::optional<std::string>> Reader::object_next_key(bool first) {
  RUVO_ASSIGN_OR_RETURN(std::optional<std::string> key, map_next_key(first));
  if (!key) leave();
  return key;
}

Reader::R<void> Reader::end_object() {
  const int c = peek();
  if (c == '}') {
    ++pos_;
    leave();
    return {};
  }
  if (c == ',') return make_unexpected(peek_error("trailing comma"));
  if (c == -1) return make_unexpected(peek_error("EOF while parsing an object"));
  return make_unexpected(peek_error("trailing characters"));
}

// Accepts a bare string "Name" or an object {"Name": value}, and returns the name's position in
// names. The flag is true for the bare form, which is then complete. For the object form the
// caller must read the value and then call end_variant, which takes the brace and returns the
// budget.
Reader::R<Reader::Variant> Reader::begin_variant(std::span<const std::string_view> names) {
  auto lookup = [&](std::string_view name) -> R<size_t> {
    // Many names share a length; their last bytes mostly tell them apart.
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string_view n = names[i];
      // back() on an empty view is undefined, so the empty case is let through before it; the
      // lengths are equal at that point, so both are empty together.
      if (n.size() == name.size() && (n.empty() || n.back() == name.back()) && n == name) return i;
    }
    return make_unexpected(unknown_variant(name, names));
  };
  const int c = peek();
  if (c == '"') {
    ++pos_;
    // Declared outside the parse call because name may be a view into it and is still used by
    // lookup.
    std::string scratch;
    RUVO_ASSIGN_OR_RETURN(std::string_view name, parse_string_view(scratch));
    RUVO_ASSIGN_OR_RETURN(size_t index, lookup(name));
    return Variant{index, true};
  }
  if (c == '{') {
    RUVO_TRY(enter());
    ++pos_;
    const int k = peek();
    if (k == -1) return make_unexpected(peek_error("EOF while parsing an object"));
    if (k == '}') return make_unexpected(peek_error("expected value"));
    if (k != '"') return make_unexpected(peek_error("key must be a string"));
    ++pos_;
    std::string scratch;
    RUVO_ASSIGN_OR_RETURN(std::string_view name, parse_string_view(scratch));
    // Looked up before the colon is read, so an unknown name is reported at the name itself.
    RUVO_ASSIGN_OR_RETURN(size_t index, lookup(name));
    RUVO_TRY(read_colon());
    return Variant{index, false};
  }
  if (c == -1) return make_unexpected(peek_error("EOF while parsing a value"));
  return make_unexpected(peek_error("expected value"));
}

Reader::R<void> Reader::end_variant() {
  const int c = peek();
  // The object form holds exactly one member, so a comma here is refused like any other byte.
  if (c == '}') {
    ++pos_;
    leave();
    return {};
  }
  if (c == -1) return make_unexpected(error("EOF while parsing an object"));
  return make_unexpected(error("expected value"));
}

// Keeps open containers in a vector, so deep nesting costs heap memory and neither call depth nor
// budget. For [1,{"a":2}] it pushes the array, reads 1, pushes the object, reads the key and 2,
// then pops the object at its brace and the array at its bracket. Skipped content still has its
// syntax checked.
Reader::R<void> Reader::skip_value() {
  // Open containers, innermost last: true for an object.
  std::vector<bool> open;
  bool first = true;
  for (;;) {
    // Read one value: a scalar whole, or a container's opening bracket.
    const int c = peek();
    if (c == '[' || c == '{') {
      ++pos_;
      open.push_back(c == '{');
      first = true;
    } else {
      RUVO_TRY(read_scalar_any());
      // With nothing open, the scalar was the whole value. Returning here also keeps open.back()
      // below from running on an empty vector.
      if (open.empty()) return {};
      first = false;
    }
    // Advance to the next value of the innermost open container, closing
    // finished containers on the way.
    for (;;) {
      if (open.back()) {
        RUVO_ASSIGN_OR_RETURN(std::optional<std::string> key, map_next_key(first));
        if (key) break;
      } else {
        RUVO_ASSIGN_OR_RETURN(bool more, seq_next(first));
        if (more) break;
      }
      open.pop_back();
      if (open.empty()) return {};
      // The container just closed was itself an element of the one around it, so that one now
      // needs a comma or its closing bracket.
      first = false;
    }
  }
}

// Recursion is bounded because each nested container has to pass enter(). The cursor ends right
// after the value, and what follows is left for finish() to judge.
Reader::R<JsonDoc> Reader::read_document() {
  const int c = peek();
  switch (c) {
    case -1:
      return make_unexpected(peek_error("EOF while parsing a value"));
    case 'n':
      ++pos_;
      RUVO_TRY(expect_ident("ull"));
      return JsonDoc();
    case 't':
      ++pos_;
      RUVO_TRY(expect_ident("rue"));
      return JsonDoc::make_bool(true);
    case 'f':
      ++pos_;
      RUVO_TRY(expect_ident("alse"));
      return JsonDoc::make_bool(false);
    case '"': {
      ++pos_;
      std::string s;
      RUVO_TRY(parse_string_into(s));
      return JsonDoc::make_string(std::move(s));
    }
    case '[': {
      RUVO_TRY(enter());
      ++pos_;
      JsonDoc::Array items;
      for (bool first = true;; first = false) {
        // array_next returns the budget together with the closing bracket, so leaving the loop
        // needs no further call; object_next_key does the same below.
        RUVO_ASSIGN_OR_RETURN(bool more, array_next(first));
        if (!more) break;
        RUVO_ASSIGN_OR_RETURN(JsonDoc item, read_document());
        items.push_back(std::move(item));
      }
      return JsonDoc::make_array(std::move(items));
    }
    case '{': {
      RUVO_TRY(enter());
      ++pos_;
      JsonDoc::Object members;
      for (bool first = true;; first = false) {
        RUVO_ASSIGN_OR_RETURN(std::optional<std::string> key, object_next_key(first));
        if (!key) break;
        RUVO_ASSIGN_OR_RETURN(JsonDoc item, read_document());
        // Repeated keys are all collected in input order, which make_object needs to keep the last
        // one.
        members.emplace_back(std::move(*key), std::move(item));
      }
      return JsonDoc::make_object(std::move(members));
    }
    default:
      if (c == '-' || is_digit(c)) {
        RUVO_ASSIGN_OR_RETURN(JsonNumber num, parse_number());
        switch (num.type) {
          case JsonNumber::Type::UInt:
            return JsonDoc::make_uint(num.u);
          case JsonNumber::Type::NegInt:
            // parse_number uses NegInt only for values below zero, so make_int puts this into the
            // signed slot.
            return JsonDoc::make_int(num.i);
          case JsonNumber::Type::Float:
            return JsonDoc::make_float(num.f);
        }
      }
      return make_unexpected(peek_error("expected value"));
  }
}

Reader::R<void> Reader::finish() {
  if (peek() != -1) return make_unexpected(peek_error("trailing characters"));
  return {};
}

}  // namespace ruvo::json
