/*
 * Walks UTF-8 text character by character and maps its case. The counting, skipping and boundary
 * functions advance by char_length, which rests on the same step function as decode, so they agree
 * on where an ill-formed subpart ends. Offsets passed in must lie on a character boundary for the
 * walk to stay aligned. Case mapping takes a bytewise path for ASCII text and ICU for the rest.
 */
#include "function/utf8_text.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstring>

#include "base/utf8.h"

namespace ruvo::utf8 {
namespace {

// Length of the character at p[0]: a well-formed sequence, or the maximal
// subpart of an ill-formed one (negated).
int step(const uint8_t* p, size_t n) { return p[0] < 0x80 ? 1 : utf8_step(p, n); }

const uint8_t* bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

size_t char_length(std::string_view s, size_t i) {
  const int n = step(bytes(s) + i, s.size() - i);
  return static_cast<size_t>(n < 0 ? -n : n);
}

// The sign of the step result separates the two outcomes: a negative one still gives a positive
// length, so a caller's loop moves on.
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

bool is_ascii(std::string_view s) { return ::ruvo::is_ascii(bytes(s), s.size()); }

size_t find_non_ascii(std::string_view s, size_t from) {
  const char* p = s.data();
  size_t i = from;
  for (; i + 8 <= s.size(); i += 8) {
    // Eight bytes are tested at once by their high bits; memcpy allows an unaligned position. On a
    // hit the byte loop below finds the exact position, and it also covers a tail shorter than
    // eight bytes.
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
  }
  while (i < s.size() && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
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

// Walks from the start, as a boundary depends on the characters before it: for "aé" (3 bytes) and
// n = 2, the next step would reach 3, so the result is 1.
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

namespace {

template <char kFrom>
void append_ascii_mapped(std::string& out, std::string_view s) {
  const size_t at = out.size();
  out.resize(at + s.size());
  char* d = out.data() + at;
  const char* src = s.data();
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = src[i];
    // Upper and lower case ASCII letters differ only in bit 0x20, which is flipped without a
    // branch when c lies in the 26 letters from kFrom. The unsigned cast makes bytes below kFrom
    // wrap to large values, so they fail the test too.
    d[i] = static_cast<char>(c ^ ((static_cast<unsigned char>(c - kFrom) < 26) << 5));
  }
}

using IcuMap = void (*)(const char*, uint32_t, icu::StringPiece, icu::ByteSink&, icu::Edits*,
                        UErrorCode&);

// ASCII text maps byte by byte; other text goes through ICU. Ill-formed
// subparts are copied unchanged.
template <char kFrom>
void append_mapped(std::string& out, std::string_view s, IcuMap icu_map) {
  if (is_ascii(s)) return append_ascii_mapped<kFrom>(out, s);
  // The sink appends to `out`, so text already there stays, as on the ASCII path.
  icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(s.size()));
  UErrorCode status = U_ZERO_ERROR;
  icu_map("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, status);
}

}  // namespace

void append_ascii_upper(std::string& out, std::string_view s) { append_ascii_mapped<'a'>(out, s); }
void append_ascii_lower(std::string& out, std::string_view s) { append_ascii_mapped<'A'>(out, s); }

void append_upper(std::string& out, std::string_view s) {
  append_mapped<'a'>(out, s, &icu::CaseMap::utf8ToUpper);
}

void append_lower(std::string& out, std::string_view s) {
  append_mapped<'A'>(out, s, &icu::CaseMap::utf8ToLower);
}

std::string to_upper(std::string_view s) {
  std::string out;
  append_upper(out, s);
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out;
  append_lower(out, s);
  return out;
}

}  // namespace ruvo::utf8
