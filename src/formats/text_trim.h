#pragma once

// Unicode White_Space at the ends of UTF-8 text: tab, line feed, vertical
// tab, form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.

#include <cstddef>
#include <string_view>

namespace ruvo::formats {

// The length of the White_Space character at text[pos], or 0.
size_t white_space_length(std::string_view text, size_t pos);
// The length of the White_Space character that ends text[0..end), or 0.
size_t white_space_length_before(std::string_view text, size_t end);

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

}  // namespace ruvo::formats
