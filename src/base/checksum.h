#pragma once

// CRC-32 of IEEE 802.3, as zlib computes it: the checksum of the log's
// frames, the table journal's blocks and the stored files of the database
// directory.

#include <cstdint>
#include <span>
#include <string_view>

namespace ruvo {

// The CRC-32 of `bytes`; `crc` carries the CRC-32 of bytes before them.
uint32_t crc32_of(std::span<const uint8_t> bytes, uint32_t crc = 0);
uint32_t crc32_of(std::string_view text, uint32_t crc = 0);
// The CRC-32 of a followed by b, from the CRC-32 of each and b's length.
uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);
// crc32_combine in two steps, for many joins with one length_b: the
// operator of the length, then each join with it (a few dozen operations).
uint32_t crc32_combine_operator(uint64_t length_b);
uint32_t crc32_combine_with(uint32_t crc_a, uint32_t crc_b, uint32_t op);

}  // namespace ruvo
