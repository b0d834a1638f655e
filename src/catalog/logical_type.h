#pragma once

// LogicalType: the type of a column. One byte per kind; the ids are fixed and
// are what memory, comparisons and storage metadata hold. The catalog file
// stores the kind by its name, which is also the type's printed form. No kind
// carries parameters (a List column records only that it is a list).

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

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

inline constexpr size_t kNumLogicalTypes = 37;

// Every kind in id order; this is also the order in which the catalog
// reader lists the accepted names when it refuses an unknown one.
inline constexpr std::array<LogicalType, kNumLogicalTypes> kAllLogicalTypes = {
    LogicalType::Any,          LogicalType::Node,         LogicalType::Rel,
    LogicalType::RecursiveRel, LogicalType::Serial,       LogicalType::Bool,
    LogicalType::Int64,        LogicalType::Int32,        LogicalType::Int16,
    LogicalType::Int8,         LogicalType::UInt64,       LogicalType::UInt32,
    LogicalType::UInt16,       LogicalType::UInt8,        LogicalType::Int128,
    LogicalType::Double,       LogicalType::Float,        LogicalType::Date,
    LogicalType::Timestamp,    LogicalType::TimestampSec, LogicalType::TimestampMs,
    LogicalType::TimestampNs,  LogicalType::TimestampTz,  LogicalType::Interval,
    LogicalType::Decimal,      LogicalType::InternalID,   LogicalType::UInt128,
    LogicalType::Json,         LogicalType::Time,         LogicalType::String,
    LogicalType::Blob,         LogicalType::List,         LogicalType::Array,
    LogicalType::Struct,       LogicalType::Map,          LogicalType::Union,
    LogicalType::Uuid,
};

// The kind's name ("Int64", "TimestampTz", "Time", ...); total.
std::string_view logical_type_name(LogicalType type);
// The kind of a name, matched exactly and case-sensitively; none for any
// other text (DDL spellings such as INT64 are the binder's business).
std::optional<LogicalType> logical_type_from_name(std::string_view name);
// The kind of a one-byte id; none for the unassigned ids.
std::optional<LogicalType> logical_type_from_id(uint8_t id);
inline constexpr uint8_t logical_type_id(LogicalType type) { return static_cast<uint8_t>(type); }

// The kind names in id order, for refusal texts.
const std::array<std::string_view, kNumLogicalTypes>& logical_type_names();

std::ostream& operator<<(std::ostream& os, LogicalType type);

}  // namespace ruvo
