#pragma once

// PhysicalType: the storage kind of a value vector or a chunk column. It
// decides how many bytes one row takes in a ValueVector and which Arrow array
// a column becomes. The one-byte codes are fixed; 18 and 19 are unassigned.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/enum_table.h"

namespace ruvo {

enum class PhysicalType : uint8_t {
  Any = 0,
  Bool = 1,
  Int64 = 2,
  Int32 = 3,
  Int16 = 4,
  Int8 = 5,
  UInt64 = 6,
  UInt32 = 7,
  UInt16 = 8,
  UInt8 = 9,
  Int128 = 10,
  Double = 11,
  Float = 12,
  Interval = 13,
  String = 14,
  Struct = 15,
  List = 16,
  Array = 17,
  Blob = 20,
};

// Every member in code order, with its display name.
inline constexpr auto kPhysicalTypes = make_enum_table<PhysicalType>({
    {PhysicalType::Any, "Any"},       {PhysicalType::Bool, "Bool"},
    {PhysicalType::Int64, "Int64"},   {PhysicalType::Int32, "Int32"},
    {PhysicalType::Int16, "Int16"},   {PhysicalType::Int8, "Int8"},
    {PhysicalType::UInt64, "UInt64"}, {PhysicalType::UInt32, "UInt32"},
    {PhysicalType::UInt16, "UInt16"}, {PhysicalType::UInt8, "UInt8"},
    {PhysicalType::Int128, "Int128"}, {PhysicalType::Double, "Double"},
    {PhysicalType::Float, "Float"},   {PhysicalType::Interval, "Interval"},
    {PhysicalType::String, "String"}, {PhysicalType::Struct, "Struct"},
    {PhysicalType::List, "List"},     {PhysicalType::Array, "Array"},
    {PhysicalType::Blob, "Blob"},
});
constexpr const auto& enum_table(PhysicalType) { return kPhysicalTypes; }
inline constexpr const auto& kAllPhysicalTypes = kPhysicalTypes.values();

// Bytes of the inline slot of a String or Blob row: one length byte, then at
// most 255 bytes.
inline constexpr size_t kInlineSlotBytes = 256;
inline constexpr size_t kMaxInlineBytes = 255;

// The display name ("Int64"); empty for an unassigned code.
constexpr std::string_view physical_type_name(PhysicalType type) {
  return kPhysicalTypes.name(type);
}

// Bytes one row takes in a ValueVector's data buffer. An Interval row takes
// 8 there (its microseconds); a ValueVector keeps the months and days of its
// Interval rows in a second buffer of 8 bytes per row.
size_t physical_type_width(PhysicalType type);

// The member with that code, or nothing for 18, 19 and codes above 20.
constexpr std::optional<PhysicalType> physical_type_from_code(uint8_t code) {
  return kPhysicalTypes.from_code(code);
}

inline uint8_t physical_type_code(PhysicalType type) { return static_cast<uint8_t>(type); }

}  // namespace ruvo
