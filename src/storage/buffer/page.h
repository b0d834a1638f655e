#pragma once

// The column page format. Every page is kPageSize bytes, little-endian:
//
//   bytes 0..3      count: values stored in the page, 0..256
//   bytes 4..1027   256 u32 end offsets; entry i is where value i ends,
//                   counted from byte 1028
//   bytes 1028..    the stored values back to back in row order
//
// Value i occupies [1028 + end(i - 1), 1028 + end(i)) with end(-1) = 0.
// Entries at and above count are 0, and so are the bytes after the last
// value: pages are created as zeros and only ever appended to.
//
// This is the offset form. A count word with its high bit set marks a page
// of the dense form instead (storage/column/dense_page.h).

#include <cstdint>
#include <cstring>
#include <span>

#include "base/byte_coding.h"

namespace ruvo::storage::page {

inline constexpr uint64_t kPageSize = 8192;
inline constexpr uint32_t kMaxValuesPerPage = 256;
inline constexpr uint64_t kHeaderSize = 4 + 4 * kMaxValuesPerPage;  // 1028

using ruvo::load_u32;
using ruvo::store_u32;

inline uint32_t count(std::span<const uint8_t> page) { return load_u32(page.data()); }
// End offset of value i (i < 256).
inline uint32_t end_offset(std::span<const uint8_t> page, uint32_t i) {
  return load_u32(page.data() + 4 + 4 * i);
}
// Bytes in use: the header plus the stored values (count <= 256).
inline uint64_t used_bytes(std::span<const uint8_t> page, uint32_t n) {
  return kHeaderSize + (n == 0 ? 0 : end_offset(page, n - 1));
}

}  // namespace ruvo::storage::page
