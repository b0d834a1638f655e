#pragma once

// Tests on eight bytes of text at once, for scans that pass over long
// stretches of plain statement text (a list of numbers) a word at a time.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ruvo::byte_words {

inline constexpr size_t kWidth = sizeof(uint64_t);
inline constexpr uint64_t kOnes = 0x0101010101010101;
inline constexpr uint64_t kHigh = 0x8080808080808080;

// The eight bytes at `at`, in memory order whatever the byte order of words.
inline uint64_t load(const char* at) {
  uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word;
}

// The bytes of `word` equal to `c`, each as its high bit.
inline uint64_t equal(uint64_t word, char c) {
  constexpr uint64_t kLow7 = ~kHigh;
  const uint64_t t = word ^ (kOnes * static_cast<uint8_t>(c));
  return ~(((t & kLow7) + kLow7) | t | kLow7);
}

// The number of bytes marked in a result of `equal` (or of several, or-ed).
inline size_t count(uint64_t marks) { return static_cast<size_t>(((marks >> 7) * kOnes) >> 56); }

// Whether some byte of `word` is below `limit` (at most 0x80).
inline bool any_below(uint64_t word, uint8_t limit) {
  return ((word - kOnes * limit) & ~word & kHigh) != 0;
}

// Whether some byte of `word` is one of `bytes`.
template <typename... Bytes>
bool any_of(uint64_t word, Bytes... bytes) {
  return (equal(word, bytes) | ...) != 0;
}

}  // namespace ruvo::byte_words
