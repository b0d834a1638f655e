#pragma once

// Byte-stream hashing. Values and rows write their hash byte streams into a
// ByteSink; the engine's hash tables use SipHash-1-3 under two zero keys, so a
// value hashes the same in every run and every process. Hashes are never
// persisted.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/byte_coding.h"

namespace ruvo {

// Receives a stream of bytes.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(const void* data, size_t size) = 0;

  void write_u8(uint8_t v) { write(&v, 1); }
  void write_u16(uint16_t v) { write_le(v); }
  void write_u32(uint32_t v) { write_le(v); }
  void write_u64(uint64_t v) { write_le(v); }

 private:
  template <typename T>
  void write_le(T v) {
    uint8_t bytes[sizeof v];
    store_le(bytes, v);
    write(bytes, sizeof v);
  }
};

// SipHash with c compression and d finalization rounds over a byte stream
// that may arrive in pieces of any size.
template <int kCompressionRounds, int kFinalizationRounds>
class SipHasher final : public ByteSink {
 public:
  explicit SipHasher(uint64_t k0 = 0, uint64_t k1 = 0) {
    v0_ = k0 ^ 0x736f6d6570736575ULL;
    v1_ = k1 ^ 0x646f72616e646f6dULL;
    v2_ = k0 ^ 0x6c7967656e657261ULL;
    v3_ = k1 ^ 0x7465646279746573ULL;
  }

  void write(const void* data, size_t size) override { update(data, size); }

  // Non-virtual entry point for callers that know the concrete hasher.
  inline void update(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    total_ += size;
    if (tail_len_ != 0) {
      const size_t take = std::min<size_t>(size, 8 - tail_len_);
      for (size_t i = 0; i < take; ++i) tail_ |= uint64_t{p[i]} << (8 * (tail_len_ + i));
      tail_len_ += take;
      p += take;
      size -= take;
      if (tail_len_ < 8) return;
      compress(tail_);
      tail_ = 0;
      tail_len_ = 0;
    }
    if (size >= 8) {
      // The state in locals: stores to the members could alias the bytes
      // read, so the compiler would write the state back after every word.
      uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
      while (size >= 8) {
        uint64_t m;
        std::memcpy(&m, p, 8);
        v3 ^= m;
        for (int i = 0; i < kCompressionRounds; ++i) round(v0, v1, v2, v3);
        v0 ^= m;
        p += 8;
        size -= 8;
      }
      v0_ = v0;
      v1_ = v1;
      v2_ = v2;
      v3_ = v3;
    }
    for (size_t i = 0; i < size; ++i) tail_ |= uint64_t{p[i]} << (8 * i);
    tail_len_ = size;
  }

  inline void update_u8(uint8_t v) { update(&v, 1); }
  inline void update_u64(uint64_t v) {
    if (tail_len_ == 0) {
      total_ += 8;
      compress(v);
    } else {
      update(&v, 8);
    }
  }

  // The 64-bit hash of everything written so far; the hasher stays usable.
  uint64_t finish() const {
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const uint64_t b = (uint64_t{total_ & 0xff} << 56) | tail_;
    v3 ^= b;
    for (int i = 0; i < kCompressionRounds; ++i) round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    for (int i = 0; i < kFinalizationRounds; ++i) round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  static inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  static inline void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  inline void compress(uint64_t m) {
    v3_ ^= m;
    for (int i = 0; i < kCompressionRounds; ++i) round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
  }

  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;
  uint64_t total_ = 0;
  size_t tail_len_ = 0;  // bytes held in tail_, below 8
};

using SipHasher13 = SipHasher<1, 3>;
using SipHasher24 = SipHasher<2, 4>;

// SipHash-1-3 under two zero keys of one byte string.
inline uint64_t siphash13(std::string_view bytes) {
  SipHasher13 h;
  h.update(bytes.data(), bytes.size());
  return h.finish();
}

}  // namespace ruvo
