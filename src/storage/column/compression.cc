/*
 * Repacks a value's codec bytes (a tag, then payload) for a column page and undoes it on reading.
 * Packing, unpacking and the length check each ask is_packed first, so all three need the same
 * width and compression for a column. Nothing is kept between calls: the readers go by the count
 * byte behind the tag.
 */
#include "storage/column/compression.h"

#include <algorithm>
#include <cstring>

namespace ruvo::storage {

uint64_t fixed_width(LogicalType type) {
  switch (type) {
    case LogicalType::Bool:
    case LogicalType::Int8:
    case LogicalType::UInt8:
      return 1;
    case LogicalType::Int16:
    case LogicalType::UInt16:
      return 2;
    case LogicalType::Int32:
    case LogicalType::UInt32:
    case LogicalType::Float:
      return 4;
    case LogicalType::Serial:
    case LogicalType::Int64:
    case LogicalType::UInt64:
    case LogicalType::Double:
    case LogicalType::Date:
    case LogicalType::Timestamp:
    case LogicalType::TimestampSec:
    case LogicalType::TimestampMs:
    case LogicalType::TimestampNs:
    case LogicalType::TimestampTz:
    case LogicalType::Time:
      return 8;
    // Neither 16 nor the default's 0 lies in the 1 to 8 that is_packed accepts, so these values
    // are stored unchanged.
    case LogicalType::Interval:
      return 16;
    default:
      return 0;
  }
}

Result<void, std::string> pack_value(std::span<const uint8_t> encoded, uint64_t width,
                                     CompressionType compression, std::vector<uint8_t>& out) {
  if (!is_packed(width, compression)) {
    out.insert(out.end(), encoded.begin(), encoded.end());
    return {};
  }
  // A packed value must bring at least its tag, since m is the size less that byte.
  const size_t m = encoded.size() - 1;
  // Tested before anything is appended, so a refused value leaves out as it was.
  if (m > width) {
    return make_unexpected("value with tag " + std::to_string(encoded[0]) + " and a payload of " +
                           std::to_string(m) + " bytes does not fit a column packed to " +
                           std::to_string(width) + " bytes");
  }
  out.push_back(encoded[0]);
  if (compression == CompressionType::Float) {
    out.push_back(static_cast<uint8_t>(m));
    out.insert(out.end(), encoded.begin() + 1, encoded.end());
    return {};
  }
  if (m == 0) return {};
  // The Int64 300 has payload 2C 01 and six zeros, so k falls from 8 to 2. A payload of zeros
  // stops at 1, which keeps it apart from a Null's lone tag.
  size_t k = m;
  while (k > 1 && encoded[k] == 0) --k;  // encoded[k] is payload byte k - 1
  out.push_back(static_cast<uint8_t>(k));
  out.insert(out.end(), encoded.begin() + 1, encoded.begin() + 1 + static_cast<ptrdiff_t>(k));
  return {};
}

std::span<const uint8_t> unpack_value(std::span<const uint8_t> stored, uint64_t width,
                                      CompressionType compression, uint8_t (&buf)[16]) {
  if (!is_packed(width, compression) || stored.empty()) return stored;
  if (compression == CompressionType::Float) {
    if (stored.size() == 1) return stored;
    // Bounded by the bytes present, the count and the width, so a wrong count neither reads past
    // stored nor overruns buf.
    const size_t n = std::min<size_t>({stored.size() - 2, stored[1], width});
    buf[0] = stored[0];
    std::memcpy(buf + 1, stored.data() + 2, n);
    return {buf, n + 1};
  }
  // These zeros stand in for the high bytes that packing dropped.
  std::memset(buf, 0, sizeof buf);
  buf[0] = stored[0];
  if (stored.size() >= 2) {
    const size_t n = std::min<size_t>({stored.size() - 2, stored[1], width});
    std::memcpy(buf + 1, stored.data() + 2, n);
  }
  return {buf, width + 1};
}

bool fills_stored_form(std::span<const uint8_t> stored, size_t codec_length, uint64_t width,
                       CompressionType compression) {
  if (!is_packed(width, compression)) return stored.size() == codec_length;
  const size_t m = codec_length - 1;  // payload bytes
  if (stored.size() < 2) return stored.size() == 1 && m == 0;
  // With a codec_length of 9 and a count of 2, stored must be exactly 4 bytes long.
  const size_t k = stored[1];
  if (stored.size() != 2 + k) return false;
  // Bit-packing keeps at least the first payload byte and drops high zero
  // bytes; float packing keeps them all.
  return compression == CompressionType::Float ? k == m : k >= 1 && k <= m;
}

}  // namespace ruvo::storage
