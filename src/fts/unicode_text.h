#pragma once

// Unicode helpers of the analyzers, over UTF-8 text (ICU tables). Bytes
// that are not valid UTF-8 count as one character each and belong to no
// word.

#include <cstddef>
#include <string>
#include <string_view>

namespace ruvo::fts {

// Replaces `text` by its full Unicode lower-case mapping (special casing and
// the final-sigma context included). Pure ASCII is mapped in place byte by
// byte; other text is mapped into `scratch`, which then trades places with
// `text`.
void lower_case(std::string& text, std::string& scratch);

// True for a character of a word run: an ASCII letter or digit, or a
// character with the Alphabetic property or a numeric category (Nd, Nl, No).
bool is_word_char(int32_t c);

// The code point starting at byte `pos` of `text` (negative for an invalid
// byte) and the offset just after it.
int32_t next_char(std::string_view text, size_t& pos);

}  // namespace ruvo::fts
