#include "function/utf8_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "catalog/case_mapping.h"

namespace ruvo::utf8 {
namespace {

// Length of the character at p[0]: a well-formed sequence, or the maximal
// subpart of an ill-formed one (negated).
int step(const uint8_t* p, size_t n) {
  if (p[0] < 0x80) return 1;
  const int32_t window = static_cast<int32_t>(n < 4 ? n : 4);
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(p, i, window, c);
  return c < 0 ? -i : i;
}

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

size_t char_length(std::string_view s, size_t i) {
  const int n = step(bytes(s) + i, s.size() - i);
  return static_cast<size_t>(n < 0 ? -n : n);
}

char32_t decode(std::string_view s, size_t i, size_t& length) {
  const uint8_t* p = bytes(s) + i;
  const int n = step(p, s.size() - i);
  if (n < 0) {
    length = static_cast<size_t>(-n);
    return kIllFormed + p[0];
  }
  length = static_cast<size_t>(n);
  switch (n) {
    case 1:
      return p[0];
    case 2:
      return (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    case 3:
      return (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    default:
      return (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
             (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
  }
}

bool is_ascii(std::string_view s) {
  // No early exit: the reduction runs in wide steps.
  unsigned char any = 0;
  for (const char c : s) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

size_t count_chars(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += char_length(s, i)) ++count;
  return count;
}

size_t skip_chars(std::string_view s, size_t from, uint64_t n) {
  size_t i = from;
  for (; n > 0 && i < s.size(); --n) i += char_length(s, i);
  return i;
}

size_t floor_boundary(std::string_view s, size_t n) {
  if (n >= s.size()) return s.size();
  size_t i = 0;
  while (i < n) {
    const size_t next = i + char_length(s, i);
    if (next > n) break;
    i = next;
  }
  return i;
}

bool is_white_space(char32_t c) {
  return c < kIllFormed && u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    if (!is_white_space(decode(s, i, len))) break;
    i += len;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  // Walk forward, remembering where the last run of white space began.
  size_t keep = 0;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    const bool space = is_white_space(decode(s, i, len));
    i += len;
    if (!space) keep = i;
  }
  return s.substr(0, keep);
}

namespace {

template <char kFrom, char kTo>
std::string ascii_case(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= kFrom && c <= kTo) c = static_cast<char>(c ^ 0x20);
  }
  return out;
}

}  // namespace

std::string to_upper(std::string_view s) {
  return is_ascii(s) ? ascii_case<'a', 'z'>(s) : unicode_to_upper(s);
}

std::string to_lower(std::string_view s) {
  return is_ascii(s) ? ascii_case<'A', 'Z'>(s) : unicode_to_lower(s);
}

}  // namespace ruvo::utf8
