#pragma once

// Character-level views of UTF-8 text for the string functions. A character
// is one Unicode scalar value; there is no grapheme clustering and no
// normalisation. Text that is not well-formed UTF-8 is never rejected: each
// maximal ill-formed subpart counts as one character and its bytes are
// carried through unchanged, so a cut at a character boundary never splits
// a well-formed multi-byte character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruvo::utf8 {

// Stands for an ill-formed subpart where a code point is needed; it is
// outside the Unicode range, so it equals no real character.
inline constexpr char32_t kIllFormed = 0x110000;

// The byte length of the character that starts at s[i] (i < s.size()).
size_t char_length(std::string_view s, size_t i);

// The character at s[i] and its byte length; an ill-formed subpart gives
// kIllFormed plus its first byte, so equal subparts compare equal.
char32_t decode(std::string_view s, size_t i, size_t& length);

bool is_ascii(std::string_view s);
// The position of the first byte at or after `from` that is not ASCII, or
// s.size().
size_t find_non_ascii(std::string_view s, size_t from);
// Appends s with ASCII letters mapped to upper or lower case and every other
// byte unchanged.
void append_ascii_upper(std::string& out, std::string_view s);
void append_ascii_lower(std::string& out, std::string_view s);
size_t count_chars(std::string_view s);

// The byte offset reached after skipping up to n characters from `from`
// (s.size() when the text has fewer).
size_t skip_chars(std::string_view s, size_t from, uint64_t n);

// The largest character boundary that is at most n (n may exceed s.size()).
size_t floor_boundary(std::string_view s, size_t n);

// Full Unicode case mappings (root locale; "ß" upper-cases to "SS", a
// final capital sigma lower-cases to "ς"), appended to `out` or returned.
void append_upper(std::string& out, std::string_view s);
void append_lower(std::string& out, std::string_view s);
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

}  // namespace ruvo::utf8
