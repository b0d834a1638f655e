/*
 * Computes and joins CRC-32 values through zlib, converting between its integer types and the
 * fixed-width ones used here.
 */
#include "base/checksum.h"

#include <zlib.h>

#include <algorithm>

namespace ruvo {

uint32_t crc32_of(std::span<const uint8_t> bytes, uint32_t crc) {
  uLong out = crc;
  // zlib takes lengths as uInt; larger spans go in pieces.
  size_t done = 0;
  // An empty span skips the loop and returns crc unchanged; zlib would answer a null pointer with
  // its initial value instead.
  while (done < bytes.size()) {
    const size_t n = std::min<size_t>(bytes.size() - done, size_t{1} << 30);
    out = ::crc32(out, bytes.data() + done, static_cast<uInt>(n));
    done += n;
  }
  return static_cast<uint32_t>(out);
}

uint32_t crc32_of(std::string_view text, uint32_t crc) {
  return crc32_of(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), crc);
}

uint32_t crc32_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  // The leading :: matters: unqualified, the name would find this very function and recurse.
  return static_cast<uint32_t>(::crc32_combine(crc_a, crc_b, static_cast<z_off_t>(length_b)));
}

// The operator depends on length_b alone, so one serves many pairs.
uint32_t crc32_combine_operator(uint64_t length_b) {
  return static_cast<uint32_t>(::crc32_combine_gen(static_cast<z_off_t>(length_b)));
}

uint32_t crc32_combine_with(uint32_t crc_a, uint32_t crc_b, uint32_t op) {
  return static_cast<uint32_t>(::crc32_combine_op(crc_a, crc_b, op));
}

}  // namespace ruvo
