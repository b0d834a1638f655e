#pragma once

// CompressionType: the compression kind recorded for a column; the byte is
// the position in declaration order. The catalog attaches no behaviour to it
// and hands it on with the column to storage. Columns get Uncompressed
// unless their DDL names another kind; ALTER TABLE ADD always gives
// Uncompressed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace ruvo {

enum class CompressionType : uint8_t {
  Uncompressed = 0,
  Constant = 1,
  OneValue = 2,
  Boolean = 3,
  IntegerBitpacking = 4,
  StringDictionary = 5,
  Float = 6,
  ListDelta = 7,
};

inline constexpr size_t kNumCompressionTypes = 8;

// The kind's name ("Uncompressed", "IntegerBitpacking", ...); total.
std::string_view compression_type_name(CompressionType type);
// The kind of a name, matched exactly and case-sensitively.
std::optional<CompressionType> compression_type_from_name(std::string_view name);
// The kind of a byte (0..7); none otherwise.
std::optional<CompressionType> compression_type_from_byte(uint8_t byte);
inline constexpr uint8_t compression_type_byte(CompressionType type) {
  return static_cast<uint8_t>(type);
}
// The names in declaration order, for refusal texts.
const std::array<std::string_view, kNumCompressionTypes>& compression_type_names();

std::ostream& operator<<(std::ostream& os, CompressionType type);

}  // namespace ruvo
