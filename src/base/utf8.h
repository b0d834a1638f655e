#pragma once

// Checking UTF-8: well-formed sequences as the Unicode standard defines them
// (no overlong forms, no surrogates, nothing above U+10FFFF).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ruvo {

inline bool is_ascii(const uint8_t* p, size_t n) {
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

// Length of the well-formed sequence starting at p[0], or the number of bytes
// of its maximal subpart negated (at least 1) when it is ill-formed.
inline int utf8_step(const uint8_t* p, size_t n) {
  const uint8_t b = p[0];
  if (b < 0x80) return 1;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    return -1;
  }
  size_t j = 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= n || p[j] < lo || p[j] > hi) return -static_cast<int>(j);
    lo = 0x80, hi = 0xBF;
  }
  return static_cast<int>(j);
}

inline bool is_utf8(const uint8_t* p, size_t n) {
  if (is_ascii(p, n)) return true;
  size_t i = 0;
  while (i < n) {
    const int step = utf8_step(p + i, n - i);
    if (step < 0) return false;
    i += static_cast<size_t>(step);
  }
  return true;
}

inline bool is_utf8(std::string_view text) {
  return is_utf8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace ruvo
