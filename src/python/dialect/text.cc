#include "python/dialect/text.h"

#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "base/byte_words.h"
#include "base/utf8.h"
#include "base/white_space.h"
#include "catalog/case_mapping.h"

namespace ruvo::python::dialect {

UpperText::UpperText(std::string_view text, size_t max_chars) {
  const size_t reserved = std::min(text.size(), max_chars);
  upper_.reserve(reserved);
  origin_.reserve(reserved);
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
    size_t length;
    decode_utf8(text, i, length);
    const std::string_view ch = text.substr(i, length);
    if (length == 1 && static_cast<unsigned char>(ch[0]) < 0x80) {
      upper_ += ascii_upper(ch[0]);
    } else {
      upper_ += unicode_to_upper(ch);
    }
    origin_.resize(upper_.size(), i);
    i += length;
  }
  covered_ = i;
}

size_t UpperText::original_offset(size_t at) const {
  return at < origin_.size() ? origin_[at] : covered_;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_ascii_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

bool starts_with_keyword(std::string_view upper, std::string_view keyword) {
  return upper.starts_with(keyword) &&
         (upper.size() == keyword.size() || is_ascii_space(upper[keyword.size()]));
}

std::optional<std::string_view> after_keyword(std::string_view text, std::string_view keyword) {
  const UpperText upper(text, keyword.size() + 1);
  if (!starts_with_keyword(upper.text(), keyword)) return std::nullopt;
  return trim_white_space_start(text.substr(upper.original_offset(keyword.size())));
}

namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Quote state shared by the scanners: each kind of quote opens and closes
// only while no other kind is open.
struct Quotes {
  char open = 0;
  // Feeds one byte; true when it belongs to a quoted stretch or is a quote.
  bool step(char c) {
    if (c != '\'' && c != '"' && c != '`') return open != 0;
    if (open == 0) {
      open = c;
    } else if (open == c) {
      open = 0;
    }
    return true;
  }
};

// A set of bytes, tested by table: the scans below skip every byte that is
// none of their marks, as such a byte changes nothing for them.
class ByteSet {
 public:
  explicit constexpr ByteSet(std::string_view bytes) {
    for (const char c : bytes) in_[static_cast<unsigned char>(c)] = true;
  }
  constexpr bool operator()(char c) const { return in_[static_cast<unsigned char>(c)]; }

 private:
  std::array<bool, 256> in_{};
};

constexpr ByteSet kArgumentMarks("'\"`([{)]},");
constexpr ByteSet kParenMarks("'\"`()");

}  // namespace

Identifier take_identifier(std::string_view text) {
  text = trim_white_space_start(text);
  if (text.empty()) return {};
  if (text[0] == '`') {
    std::string name;
    for (size_t i = 1; i < text.size(); ++i) {
      if (text[i] != '`') {
        name.push_back(text[i]);
      } else if (i + 1 < text.size() && text[i + 1] == '`') {
        name.push_back('`');
        ++i;
      } else {
        return {std::move(name), text.substr(i + 1)};
      }
    }
    return {std::move(name), {}};
  }
  if (is_ascii_letter(text[0]) || text[0] == '_') {
    size_t end = 1;
    while (end < text.size() && (is_ascii_letter(text[end]) || is_ascii_digit(text[end]) ||
                                 text[end] == '_' || text[end] == '-')) {
      ++end;
    }
    return {std::string(text.substr(0, end)), text.substr(end)};
  }
  return {std::string(text), {}};
}

std::vector<std::string_view> split_arguments(std::string_view text) {
  std::vector<std::string_view> pieces;
  Quotes quotes;
  long depth = 0;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!kArgumentMarks(c) || quotes.step(c)) continue;
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      --depth;
    } else if (c == ',' && depth == 0) {
      pieces.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

std::optional<size_t> find_matching_paren(std::string_view text, size_t open) {
  Quotes quotes;
  long depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    // A word holding none of the marks changes nothing.
    while (text.size() - i >= byte_words::kWidth &&
           !byte_words::any_of(byte_words::load(text.data() + i), '\'', '"', '`', '(', ')')) {
      i += byte_words::kWidth;
    }
    if (i == text.size()) break;
    const char c = text[i];
    if (!kParenMarks(c) || quotes.step(c)) continue;
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 1) return i;
      --depth;
    }
  }
  return std::nullopt;
}

std::string_view strip_quotes(std::string_view text) {
  text = trim_white_space(text);
  if (text.size() >= 2 && (text[0] == '\'' || text[0] == '"' || text[0] == '`') &&
      text.back() == text[0]) {
    return text.substr(1, text.size() - 2);
  }
  return text;
}

namespace {

// Unicode White_Space, written out: RE2's own \s is ASCII only.
constexpr std::string_view kUnicodeSpace =
    R"([\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])";

// A word character on either side of a Unicode word boundary: a letter, a
// character with a numeric value, or '_'.
bool is_word_char(std::string_view text, size_t at) {
  size_t length;
  const char32_t c = decode_utf8(text, at, length);
  const auto cp = static_cast<UChar32>(c);
  return c == '_' || (U_GET_GC_MASK(cp) & U_GC_L_MASK) != 0 ||
         u_getIntPropertyValue(cp, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

}  // namespace

std::optional<size_t> find_default_clause(std::string_view text) {
  static const RE2 kDefault("(?i)" + std::string(kUnicodeSpace) + "+DEFAULT");
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece match;
  size_t from = 0;
  while (from <= text.size() &&
         kDefault.Match(input, from, text.size(), RE2::UNANCHORED, &match, 1)) {
    const size_t start = static_cast<size_t>(match.data() - text.data());
    const size_t end = start + match.size();
    // RE2 has no Unicode \b: test the character after the keyword and, when
    // it continues the word, search on after this keyword.
    if (end == text.size() || !is_word_char(text, end)) return start;
    from = end;
  }
  return std::nullopt;
}

std::optional<uint64_t> array_dimension(std::string_view type) {
  // \p{Nd}: any decimal digit matches, but only ASCII digits parse.
  static const RE2 kArray(
      R"((?i)^(?:float|double|int8|int16|int32|int64|uint8|uint16|uint32|uint64)\[(\p{Nd}+)\])");
  re2::StringPiece digits;
  if (!RE2::PartialMatch(re2::StringPiece(type.data(), type.size()), kArray, &digits)) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace ruvo::python::dialect
