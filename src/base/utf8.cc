/*
 * Judges, decodes and writes UTF-8. utf8_step decides what is well formed: a positive result is a
 * length to accept, a negative one a length to replace, and the validating, lossy and decoding
 * functions act on that sign. Whole buffers are first tested for plain ASCII eight bytes at a
 * time, which spares such text the walk by character. utf8_step reads p[0] without a test, so
 * decode_utf8 needs pos below s.size().
 */
#include "base/utf8.h"

#include <cstring>

namespace ruvo {

int utf8_step(const uint8_t* p, size_t n) {
  const uint8_t b = p[0];
  if (b < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;  // no overlong form
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;  // no surrogate
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;  // no overlong form
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return -1;
  }
  size_t j = 1;
  for (int k = 0; k < need; ++k, ++j) {
    // The narrowed bounds hold for the second byte only and are reset after it. E0 80 fails at j =
    // 1 and gives -1; E2 82 at the end of input gives -2.
    if (j >= n || p[j] < lo || p[j] > hi) return -static_cast<int>(j);
    lo = 0x80, hi = 0xBF;
  }
  return static_cast<int>(j);
}

bool is_ascii(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (p[i] & 0x80) return false;
  }
  return true;
}

bool is_utf8(const uint8_t* p, size_t n) {
  if (is_ascii(p, n)) return true;
  size_t i = 0;
  while (i < n) {
    const int step = utf8_step(p + i, n - i);
    if (step < 0) return false;
    i += static_cast<size_t>(step);
  }
  return true;
}

void append_utf8_lossy(std::string& out, const uint8_t* p, size_t n) {
  if (is_utf8(p, n)) {
    out.append(reinterpret_cast<const char*>(p), n);
    return;
  }
  size_t i = 0;
  size_t run = 0;  // start of the current run of well-formed bytes
  while (i < n) {
    const int step = utf8_step(p + i, n - i);
    if (step > 0) {
      i += static_cast<size_t>(step);
      continue;
    }
    // For 41 E2 82 42 this writes "A", then one U+FFFD for the two bytes skipped, and the append
    // after the loop writes "B".
    out.append(reinterpret_cast<const char*>(p + run), i - run);
    out += "\xEF\xBF\xBD";
    i += static_cast<size_t>(-step);
    run = i;
  }
  out.append(reinterpret_cast<const char*>(p + run), n - run);
}

char32_t decode_utf8(std::string_view s, size_t pos, size_t& len) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + pos;
  const int step = utf8_step(p, s.size() - pos);
  if (step < 0) {
    len = 1;
    return 0xFFFD;
  }
  len = static_cast<size_t>(step);
  if (len == 1) return p[0];
  // E2 82 AC starts as 0x2, becomes 0x82 and ends as 0x20AC.
  char32_t cp = p[0] & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (size_t i = 1; i < len; ++i) cp = (cp << 6) | (p[i] & 0x3F);
  return cp;
}

void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace ruvo
