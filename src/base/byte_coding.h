#pragma once

// Little-endian coding of fixed-width unsigned integers: every file format and
// byte stream of the engine stores integers least significant byte first,
// whatever the host. put_* appends to a byte vector, store_* writes in place,
// load_* reads; load_* and store_* need the bytes to be there.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace ruvo {

// On a little-endian host the bytes are the number's own: one copy, which
// compiles to a single load or store (a loop of byte stores is not merged
// into one at every optimisation level).
inline constexpr bool kHostIsLittleEndian = std::endian::native == std::endian::little;

template <std::unsigned_integral T>
inline void store_le(uint8_t* p, T v) {
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(p, &v, sizeof(T));
  } else {
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

template <std::unsigned_integral T>
inline T load_le(const uint8_t* p) {
  T v = 0;
  if constexpr (kHostIsLittleEndian) {
    std::memcpy(&v, p, sizeof(T));
  } else {
    for (size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(p[i]) << (8 * i));
  }
  return v;
}

template <std::unsigned_integral T>
inline void put_le(std::vector<uint8_t>& out, T v) {
  const size_t at = out.size();
  out.resize(at + sizeof(T));
  store_le(out.data() + at, v);
}

// The first n (at most 8) bytes at p as a little-endian number.
inline uint64_t load_le_n(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

// Appends the low n (at most 8) bytes of v, least significant first.
inline void put_le_n(std::vector<uint8_t>& out, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The low n (1 to 8) bytes of v as a two's-complement number.
inline int64_t sign_extend(uint64_t v, size_t n) {
  const unsigned shift = static_cast<unsigned>(64 - 8 * n);
  return static_cast<int64_t>(v << shift) >> shift;
}

inline void put_u16(std::vector<uint8_t>& out, uint16_t v) { put_le(out, v); }
inline void put_u32(std::vector<uint8_t>& out, uint32_t v) { put_le(out, v); }
inline void put_u64(std::vector<uint8_t>& out, uint64_t v) { put_le(out, v); }
inline void store_u32(uint8_t* p, uint32_t v) { store_le(p, v); }
inline void store_u64(uint8_t* p, uint64_t v) { store_le(p, v); }
inline uint16_t load_u16(const uint8_t* p) { return load_le<uint16_t>(p); }
inline uint32_t load_u32(const uint8_t* p) { return load_le<uint32_t>(p); }
inline uint64_t load_u64(const uint8_t* p) { return load_le<uint64_t>(p); }

}  // namespace ruvo
