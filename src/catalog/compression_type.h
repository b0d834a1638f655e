#pragma once

// CompressionType: the compression kind recorded for a column; the byte is
// the position in declaration order. The catalog attaches no behaviour to it
// and hands it on with the column to storage. Columns get Uncompressed
// unless their DDL names another kind; ALTER TABLE ADD always gives
// Uncompressed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/enum_table.h"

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

inline constexpr auto kCompressionTypes = make_enum_table<CompressionType>({
    {CompressionType::Uncompressed, "Uncompressed"},
    {CompressionType::Constant, "Constant"},
    {CompressionType::OneValue, "OneValue"},
    {CompressionType::Boolean, "Boolean"},
    {CompressionType::IntegerBitpacking, "IntegerBitpacking"},
    {CompressionType::StringDictionary, "StringDictionary"},
    {CompressionType::Float, "Float"},
    {CompressionType::ListDelta, "ListDelta"},
});
constexpr const auto& enum_table(CompressionType) { return kCompressionTypes; }
inline constexpr size_t kNumCompressionTypes = kCompressionTypes.size();

// The kind's name ("Uncompressed", "IntegerBitpacking", ...); total.
constexpr std::string_view compression_type_name(CompressionType type) {
  const std::string_view name = kCompressionTypes.name(type);
  return name.empty() ? std::string_view("Uncompressed") : name;
}
// The kind of a name, matched exactly and case-sensitively.
constexpr std::optional<CompressionType> compression_type_from_name(std::string_view name) {
  return kCompressionTypes.from_name(name);
}
// The kind of a byte (0..7); none otherwise.
constexpr std::optional<CompressionType> compression_type_from_byte(uint8_t byte) {
  return kCompressionTypes.from_code(byte);
}
inline constexpr uint8_t compression_type_byte(CompressionType type) {
  return static_cast<uint8_t>(type);
}
// The names in declaration order, for refusal texts.
constexpr const auto& compression_type_names() { return kCompressionTypes.names(); }

}  // namespace ruvo
