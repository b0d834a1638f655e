#pragma once

// Unicode White_Space in UTF-8 text, the one table of it: tab, line feed,
// vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000. A byte that
// is not part of a well-formed character is never White_Space.

#include <cstddef>
#include <string_view>

namespace ruvo {

// Whether a code point is White_Space.
constexpr bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The length of the White_Space character at text[pos], or 0.
size_t white_space_length(std::string_view text, size_t pos);
// The length of the White_Space character that ends text[0..end), or 0.
size_t white_space_length_before(std::string_view text, size_t end);

// The text without its leading White_Space.
std::string_view trim_white_space_start(std::string_view text);
// The text without its trailing White_Space.
std::string_view trim_white_space_end(std::string_view text);
// The text without its leading and trailing White_Space.
std::string_view trim_white_space(std::string_view text);

// Calls f with each run of characters between runs of White_Space.
template <typename F>
void for_each_white_space_token(std::string_view text, F&& f) {
  size_t i = 0;
  while (i < text.size()) {
    size_t w = white_space_length(text, i);
    if (w > 0) {
      i += w;
      continue;
    }
    const size_t start = i;
    while (i < text.size() && white_space_length(text, i) == 0) ++i;
    f(text.substr(start, i - start));
  }
}

}  // namespace ruvo
