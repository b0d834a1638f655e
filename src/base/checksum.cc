#include "base/checksum.h"

#include <libdeflate.h>
#include <zlib.h>

namespace ruvo {

// libdeflate computes the same CRC-32 as zlib (the same polynomial, initial
// value and final inversion, and the same way of carrying `crc`), with the
// carry-less multiplications of the processor where it has them.
uint32_t crc32_of(std::span<const uint8_t> bytes, uint32_t crc) {
  // (A null buffer would read as a request for the initial value.)
  if (bytes.empty()) return crc;
  return ::libdeflate_crc32(crc, bytes.data(), bytes.size());
}

uint32_t crc32_of(std::string_view text, uint32_t crc) {
  return crc32_of(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), crc);
}

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  return static_cast<uint32_t>(::crc32_combine(crc_a, crc_b, static_cast<z_off_t>(length_b)));
}

uint32_t crc32_combine_operator(uint64_t length_b) {
  return static_cast<uint32_t>(::crc32_combine_gen(static_cast<z_off_t>(length_b)));
}

uint32_t crc32_combine_with(uint32_t crc_a, uint32_t crc_b, uint32_t op) {
  return static_cast<uint32_t>(::crc32_combine_op(crc_a, crc_b, op));
}

}  // namespace ruvo
