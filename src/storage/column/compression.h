#pragma once

// The stored form of a value in a column page: the value's codec bytes,
// repacked by the column's compression kind when its logical type has a
// fixed width of 1 to 8 bytes.
//
//   IntegerBitpacking: tag, count byte k, the first k payload bytes, where k
//     is the position of the last non-zero payload byte plus one (at least
//     1); a value without payload (Null) is its tag alone.
//   Float: tag, count byte m, the m payload bytes.
//   every other kind, and every other width: the codec bytes unchanged.
//
// Reading undoes the packing to the column's width, so a packed column holds
// only values whose payload is at most that width; pack_value refuses others
// (an Int64 in an Int32 column, a String in a bit-packed Int64 column whose
// payload is longer than 8 bytes) instead of storing what cannot be read back.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "catalog/compression_type.h"
#include "catalog/logical_type.h"

namespace ruvo::storage {

// The fixed width of a logical type: 1, 2, 4, 8 or 16 bytes, or 0 for the
// kinds without one.
uint64_t fixed_width(LogicalType type);

// Whether values of a column of this width and compression are repacked.
inline bool is_packed(uint64_t width, CompressionType compression) {
  return width >= 1 && width <= 8 &&
         (compression == CompressionType::IntegerBitpacking ||
          compression == CompressionType::Float);
}

// Appends the stored form of the codec bytes `encoded` (tag and payload) to
// out. Fails, with a sentence naming the value's tag and the width, when the
// column is packed and the payload is longer than its width.
Result<void, std::string> pack_value(std::span<const uint8_t> encoded, uint64_t width,
                                     CompressionType compression, std::vector<uint8_t>& out);

// The codec bytes of a stored form, as far as reading needs them: a packed
// form is widened into buf (at most 9 bytes) and buf is returned; any other
// form is returned as it is.
std::span<const uint8_t> unpack_value(std::span<const uint8_t> stored, uint64_t width,
                                      CompressionType compression, uint8_t (&buf)[16]);

// Whether `stored` is, byte for byte in length, the stored form of a value
// whose codec bytes are `codec_length` long (the tag included): nothing of the
// stored form is left over and nothing is missing. A packed form holds a
// count byte that says how many payload bytes follow; a value without
// payload is its tag alone (or, float-packed, its tag and a zero count).
bool fills_stored_form(std::span<const uint8_t> stored, size_t codec_length, uint64_t width,
                       CompressionType compression);

}  // namespace ruvo::storage
