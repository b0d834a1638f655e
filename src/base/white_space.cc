/*
 * Recognises White_Space at a byte position and builds the trims on that test. The forward test
 * decodes one character from its lead byte; the backward test finds no lead byte itself but tries
 * the forward test one, two and three bytes back. The trims step by the returned width until it is
 * 0 and return views into the caller's text, so they live no longer than it does.
 */
#include "base/white_space.h"

#include <cstdint>

namespace ruvo {

// Requires pos < text.size(), as text[pos] is read unchecked. A character cut off by the end of
// the text gives 0.
size_t white_space_length(std::string_view text, size_t pos) {
  const auto b0 = static_cast<uint8_t>(text[pos]);
  if (b0 < 0x80) return is_white_space(b0) ? 1 : 0;
  // Every non-ASCII White_Space character takes two bytes (C2 xx) or three
  // (E1/E2/E3 xx xx).
  if (b0 == 0xC2 && pos + 1 < text.size()) {
    const auto b1 = static_cast<uint8_t>(text[pos + 1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3) && pos + 2 < text.size()) {
    // The bytes E2 80 89 give 0x2000 | 0 | 0x09 = U+2009, a White_Space character of width 3.
    const uint32_t cp = ((b0 & 0x0Fu) << 12) |
                        ((static_cast<uint8_t>(text[pos + 1]) & 0x3Fu) << 6) |
                        (static_cast<uint8_t>(text[pos + 2]) & 0x3Fu);
    // Masking with 0x3F drops the top two bits, so without this check a malformed sequence could
    // decode to a White_Space code point.
    if ((static_cast<uint8_t>(text[pos + 1]) & 0xC0) != 0x80 ||
        (static_cast<uint8_t>(text[pos + 2]) & 0xC0) != 0x80) {
      return 0;
    }
    return is_white_space(cp) ? 3 : 0;
  }
  return 0;
}

size_t white_space_length_before(std::string_view text, size_t end) {
  // The width must equal the distance stepped back, so that the character ends exactly at end and
  // does not run past it.
  if (end >= 1 && white_space_length(text, end - 1) == 1) return 1;
  if (end >= 2 && white_space_length(text, end - 2) == 2) return 2;
  if (end >= 3 && white_space_length(text, end - 3) == 3) return 3;
  return 0;
}

std::string_view trim_white_space_start(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const size_t w = white_space_length(text, begin);
    if (w == 0) break;
    begin += w;
  }
  return text.substr(begin);
}

std::string_view trim_white_space_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    const size_t w = white_space_length_before(text.substr(0, end), end);
    if (w == 0) break;
    end -= w;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) {
  // Most texts start and end with an ASCII byte that is not White_Space (a
  // non-ASCII one ends in a continuation byte): nothing to trim.
  if (!text.empty()) {
    const auto first = static_cast<uint8_t>(text.front());
    const auto last = static_cast<uint8_t>(text.back());
    if (first < 0x80 && last < 0x80 && !is_white_space(first) && !is_white_space(last)) {
      return text;
    }
  }
  return trim_white_space_end(trim_white_space_start(text));
}

}  // namespace ruvo
