#pragma once

// LogicalType: the type of a column. One byte per kind; the ids are fixed and
// are what memory, comparisons and storage metadata hold. The catalog file
// stores the kind by its name, which is also the type's printed form. No kind
// carries parameters (a List column records only that it is a list).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/enum_table.h"

namespace ruvo {

enum class LogicalType : uint8_t {
  Any = 0,
  Node = 10,
  Rel = 11,
  RecursiveRel = 12,
  Serial = 13,
  Bool = 22,
  Int64 = 23,
  Int32 = 24,
  Int16 = 25,
  Int8 = 26,
  UInt64 = 27,
  UInt32 = 28,
  UInt16 = 29,
  UInt8 = 30,
  Int128 = 31,
  Double = 32,
  Float = 33,
  Date = 34,
  Timestamp = 35,
  TimestampSec = 36,
  TimestampMs = 37,
  TimestampNs = 38,
  TimestampTz = 39,
  Interval = 40,
  Decimal = 41,
  InternalID = 42,
  UInt128 = 43,
  Json = 44,
  Time = 45,
  String = 50,
  Blob = 51,
  List = 52,
  Array = 53,
  Struct = 54,
  Map = 55,
  Union = 56,
  Uuid = 59,
};

// Every kind in id order with its name; this is also the order in which the
// catalog reader lists the accepted names when it refuses an unknown one.
inline constexpr auto kLogicalTypes = make_enum_table<LogicalType>({
    {LogicalType::Any, "Any"},
    {LogicalType::Node, "Node"},
    {LogicalType::Rel, "Rel"},
    {LogicalType::RecursiveRel, "RecursiveRel"},
    {LogicalType::Serial, "Serial"},
    {LogicalType::Bool, "Bool"},
    {LogicalType::Int64, "Int64"},
    {LogicalType::Int32, "Int32"},
    {LogicalType::Int16, "Int16"},
    {LogicalType::Int8, "Int8"},
    {LogicalType::UInt64, "UInt64"},
    {LogicalType::UInt32, "UInt32"},
    {LogicalType::UInt16, "UInt16"},
    {LogicalType::UInt8, "UInt8"},
    {LogicalType::Int128, "Int128"},
    {LogicalType::Double, "Double"},
    {LogicalType::Float, "Float"},
    {LogicalType::Date, "Date"},
    {LogicalType::Timestamp, "Timestamp"},
    {LogicalType::TimestampSec, "TimestampSec"},
    {LogicalType::TimestampMs, "TimestampMs"},
    {LogicalType::TimestampNs, "TimestampNs"},
    {LogicalType::TimestampTz, "TimestampTz"},
    {LogicalType::Interval, "Interval"},
    {LogicalType::Decimal, "Decimal"},
    {LogicalType::InternalID, "InternalID"},
    {LogicalType::UInt128, "UInt128"},
    {LogicalType::Json, "Json"},
    {LogicalType::Time, "Time"},
    {LogicalType::String, "String"},
    {LogicalType::Blob, "Blob"},
    {LogicalType::List, "List"},
    {LogicalType::Array, "Array"},
    {LogicalType::Struct, "Struct"},
    {LogicalType::Map, "Map"},
    {LogicalType::Union, "Union"},
    {LogicalType::Uuid, "Uuid"},
});
constexpr const auto& enum_table(LogicalType) { return kLogicalTypes; }
inline constexpr size_t kNumLogicalTypes = kLogicalTypes.size();
inline constexpr const auto& kAllLogicalTypes = kLogicalTypes.values();

// The kind's name ("Int64", "TimestampTz", "Time", ...); total.
constexpr std::string_view logical_type_name(LogicalType type) {
  const std::string_view name = kLogicalTypes.name(type);
  return name.empty() ? std::string_view("Any") : name;
}
// The kind of a name, matched exactly and case-sensitively; none for any
// other text (DDL spellings such as INT64 are the binder's business).
constexpr std::optional<LogicalType> logical_type_from_name(std::string_view name) {
  return kLogicalTypes.from_name(name);
}
// The kind of a one-byte id; none for the unassigned ids.
constexpr std::optional<LogicalType> logical_type_from_id(uint8_t id) {
  return kLogicalTypes.from_code(id);
}
inline constexpr uint8_t logical_type_id(LogicalType type) { return static_cast<uint8_t>(type); }

struct WrittenTypeName {
  std::string_view name;
  LogicalType type;
};

// The names a statement writes a scalar type by, upper case (BOOL, INT64,
// TIMESTAMP_MS, ...).
inline constexpr WrittenTypeName kWrittenTypeNames[] = {
    {"BOOL", LogicalType::Bool},
    {"BOOLEAN", LogicalType::Bool},
    {"INT8", LogicalType::Int8},
    {"INT16", LogicalType::Int16},
    {"INT32", LogicalType::Int32},
    {"INT64", LogicalType::Int64},
    {"UINT8", LogicalType::UInt8},
    {"UINT16", LogicalType::UInt16},
    {"UINT32", LogicalType::UInt32},
    {"UINT64", LogicalType::UInt64},
    {"UINT128", LogicalType::UInt128},
    {"FLOAT", LogicalType::Float},
    {"DOUBLE", LogicalType::Double},
    {"STRING", LogicalType::String},
    {"BLOB", LogicalType::Blob},
    {"SERIAL", LogicalType::Serial},
    {"DATE", LogicalType::Date},
    {"TIME", LogicalType::Time},
    {"DTIME", LogicalType::Time},
    {"INTERVAL", LogicalType::Interval},
    {"TIMESTAMP", LogicalType::Timestamp},
    {"TIMESTAMP_SEC", LogicalType::TimestampSec},
    {"TIMESTAMP_MS", LogicalType::TimestampMs},
    {"TIMESTAMP_NS", LogicalType::TimestampNs},
    {"TIMESTAMP_TZ", LogicalType::TimestampTz},
    {"JSON", LogicalType::Json},
};

// The kind written as `upper` (an upper-case name of kWrittenTypeNames);
// none for any other text.
constexpr std::optional<LogicalType> logical_type_of_written_name(std::string_view upper) {
  for (const WrittenTypeName& name : kWrittenTypeNames) {
    if (upper == name.name) return name.type;
  }
  return std::nullopt;
}

// The kind names in id order, for refusal texts.
constexpr const auto& logical_type_names() { return kLogicalTypes.names(); }

}  // namespace ruvo
