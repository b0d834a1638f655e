/*
 * Turns compression kinds into names and back through one array indexed by the kind's byte, with
 * the array's size as the bound for bytes coming in.
 */
#include "catalog/compression_type.h"

#include <ostream>

namespace ruvo {
namespace {

// The order must follow the enum's values, because position is the byte: StringDictionary sits at
// 5.
constexpr std::array<std::string_view, kNumCompressionTypes> kNames = {
    "Uncompressed",      "Constant",         "OneValue", "Boolean",
    "IntegerBitpacking", "StringDictionary", "Float",    "ListDelta",
};

}  // namespace

std::string_view compression_type_name(CompressionType type) {
  const auto byte = static_cast<uint8_t>(type);
  // The bound matters for a value cast from an unchecked byte: 8 prints as Uncompressed rather
  // than indexing past the end.
  return byte < kNames.size() ? kNames[byte] : std::string_view("Uncompressed");
}

std::optional<CompressionType> compression_type_from_name(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<CompressionType>(i);
  }
  return std::nullopt;
}

std::optional<CompressionType> compression_type_from_byte(uint8_t byte) {
  if (byte >= kNames.size()) return std::nullopt;
  return static_cast<CompressionType>(byte);
}

const std::array<std::string_view, kNumCompressionTypes>& compression_type_names() {
  return kNames;
}

std::ostream& operator<<(std::ostream& os, CompressionType type) {
  return os << compression_type_name(type);
}

}  // namespace ruvo
