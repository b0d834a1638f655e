/*
 * Tests for white space one character at a time, ASCII by value and wider characters by their
 * UTF-8 bytes, and trims by repeating that test from each end. The result is a view into the
 * caller's text.
 */
#include "main/white_space.h"

#include <array>
#include <cstdint>

namespace ruvo::main {
namespace {

// The multi-byte white-space characters, as their UTF-8 bytes.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};

}  // namespace

// `pos` must lie inside the text; it is not checked.
size_t white_space_length(std::string_view text, size_t pos) {
  const auto c = static_cast<uint8_t>(text[pos]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  // No table entry starts with a byte below 0xC2.
  if (c < 0xC2) return 0;
  const std::string_view rest = text.substr(pos);
  for (std::string_view w : kWideSpaces) {
    if (rest.starts_with(w)) return w.size();
  }
  return 0;
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t n = white_space_length(text, begin);
    if (n == 0) break;
    begin += n;
  }
  size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last character.
    size_t start = end - 1;
    while (start > begin && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    const size_t n = white_space_length(text, start);
    // The character must end exactly at `end`: a space followed by a stray 0x80 is kept.
    if (n == 0 || start + n != end) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace ruvo::main
