/*
 * Converts logical types to and from their names and ids. The ids have gaps, so a table built at
 * compile time maps each id to a dense position, and that position indexes both the names and
 * kAllLogicalTypes.
 */
#include "catalog/logical_type.h"

#include <ostream>

namespace ruvo {
namespace {

// Must keep the order of kAllLogicalTypes: Int64 has id 23 but position 6 in both.
constexpr std::array<std::string_view, kNumLogicalTypes> kNames = {
    "Any",       "Node",         "Rel",         "RecursiveRel", "Serial",      "Bool",
    "Int64",     "Int32",        "Int16",       "Int8",         "UInt64",      "UInt32",
    "UInt16",    "UInt8",        "Int128",      "Double",       "Float",       "Date",
    "Timestamp", "TimestampSec", "TimestampMs", "TimestampNs",  "TimestampTz", "Interval",
    "Decimal",   "InternalID",   "UInt128",     "Json",         "Time",        "String",
    "Blob",      "List",         "Array",       "Struct",       "Map",         "Union",
    "Uuid",
};

// id -> position in kAllLogicalTypes, or -1 for an unassigned id.
constexpr std::array<int8_t, 256> make_positions() {
  std::array<int8_t, 256> positions{};
  // Zero is the position of Any, so without this fill the unassigned ids would pass for Any.
  for (auto& p : positions) p = -1;
  for (size_t i = 0; i < kAllLogicalTypes.size(); ++i) {
    positions[static_cast<uint8_t>(kAllLogicalTypes[i])] = static_cast<int8_t>(i);
  }
  return positions;
}
constexpr std::array<int8_t, 256> kPositions = make_positions();

}  // namespace

std::string_view logical_type_name(LogicalType type) {
  const int8_t pos = kPositions[static_cast<uint8_t>(type)];
  // An unassigned id such as 14 prints as Any here, while logical_type_from_id gives none for it.
  return pos < 0 ? std::string_view("Any") : kNames[static_cast<size_t>(pos)];
}

std::optional<LogicalType> logical_type_from_name(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return kAllLogicalTypes[i];
  }
  return std::nullopt;
}

std::optional<LogicalType> logical_type_from_id(uint8_t id) {
  // No bounds check is needed, as the table has a slot for each of the 256 byte values.
  const int8_t pos = kPositions[id];
  if (pos < 0) return std::nullopt;
  return kAllLogicalTypes[static_cast<size_t>(pos)];
}

const std::array<std::string_view, kNumLogicalTypes>& logical_type_names() { return kNames; }

std::ostream& operator<<(std::ostream& os, LogicalType type) {
  return os << logical_type_name(type);
}

}  // namespace ruvo
