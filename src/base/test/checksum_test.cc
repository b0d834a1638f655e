/*
 * Checks the CRC-32 functions against zlib's crc32 over slices of one generated buffer, after a
 * few fixed inputs. Each slice is summed whole, from a non-zero start, carried over a split, and
 * joined from two separate sums.
 */
#include "base/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ruvo {
namespace {

// Stored files keep their checksums across versions: every CRC-32 is the
// one zlib computes, for any length and alignment, carried across pieces,
// and joined with either form of combine.
TEST(ChecksumTest, EveryCrcIsZlibs) {
  EXPECT_EQ(crc32_of(std::string_view("123456789")), 0xCBF43926u);
  EXPECT_EQ(crc32_of(std::string_view("")), 0u);
  EXPECT_EQ(crc32_of(std::span<const uint8_t>(), 0x12345678u), 0x12345678u);
  // The furthest slice ends at 1028 + 65536 = 66564, inside the buffer.
  std::vector<uint8_t> bytes(70000);
  uint32_t x = 7;
  // A fixed seed gives the same bytes on each run; the low bits of such a generator repeat
  // quickly, so bits 16 to 23 are taken.
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  const auto zlib = [](std::span<const uint8_t> s, uint32_t crc = 0) {
    return static_cast<uint32_t>(::crc32(crc, s.data(), static_cast<uInt>(s.size())));
  };
  for (const size_t from : {size_t{0}, size_t{1}, size_t{3}, size_t{13}, size_t{1028}}) {
    for (const size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{16}, size_t{63}, size_t{64},
                           size_t{255}, size_t{2304}, size_t{3332}, size_t{65536}}) {
      SCOPED_TRACE(std::to_string(from) + "+" + std::to_string(n));
      const auto s = std::span<const uint8_t>(bytes).subspan(from, n);
      EXPECT_EQ(crc32_of(s), zlib(s));
      EXPECT_EQ(crc32_of(s, 0xDEADBEEFu), zlib(s, 0xDEADBEEFu));
      // A length of 0 or 1 leaves the head empty; 64 splits into 21 and 43.
      const auto head = s.first(n / 3);
      const auto tail = s.subspan(n / 3);
      EXPECT_EQ(crc32_of(tail, crc32_of(head)), zlib(s));
      EXPECT_EQ(crc32_combine(crc32_of(head), crc32_of(tail), tail.size()), zlib(s));
      EXPECT_EQ(
          crc32_combine_with(crc32_of(head), crc32_of(tail), crc32_combine_operator(tail.size())),
          zlib(s));
    }
  }
}

}  // namespace
}  // namespace ruvo
