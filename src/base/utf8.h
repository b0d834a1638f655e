#pragma once

// UTF-8 decoding and encoding. Well-formed means what Unicode says: no
// overlong forms, no surrogates, nothing above U+10FFFF. An ill-formed
// sequence is measured by its maximal subpart (the lead byte and the
// continuation bytes that could still have begun a well-formed sequence),
// which lossy conversion replaces by one U+FFFD.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ruvo {

// The length (1 to 4) of the well-formed sequence at p[0..n), n >= 1; or,
// when it is ill-formed, the length of its maximal subpart negated (-1 to -3).
int utf8_step(const uint8_t* p, size_t n);

// True when every byte is below 0x80.
bool is_ascii(const uint8_t* p, size_t n);
// True when the bytes are well-formed UTF-8 throughout.
bool is_utf8(const uint8_t* p, size_t n);

// Appends the bytes with each maximal subpart of an ill-formed sequence
// replaced by U+FFFD.
void append_utf8_lossy(std::string& out, const uint8_t* p, size_t n);

// The code point of the character at s[pos] and its length in `len`; an
// ill-formed sequence is U+FFFD of length 1.
char32_t decode_utf8(std::string_view s, size_t pos, size_t& len);

// Appends the encoding of a code point (at most U+10FFFF).
void append_utf8(std::string& out, uint32_t cp);

}  // namespace ruvo
