#pragma once

// ValueKind: the tag of a Value, and the one table of what each kind is:
// its name, the stored form of its payload (kinds of one form share every
// code path that only moves or compares the payload), the byte width of
// fixed-width forms, the ValueVector type that holds it and its tag byte in
// the value codec. Code that treats kinds alike by their stored form
// switches on the form, never on a list of kinds.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/enum_table.h"
#include "base/physical_type.h"

namespace ruvo {

enum class ValueKind : uint8_t {
  Null = 0,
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
  String = 13,
  Blob = 14,
  Date = 15,
  Timestamp = 16,
  TimestampTz = 17,
  TimestampNs = 18,
  TimestampMs = 19,
  TimestampSec = 20,
  Interval = 21,
  InternalID = 22,
  UInt128 = 23,
  Json = 24,
  DTime = 25,
  Union = 26,
  List = 27,
  Map = 28,
  Struct = 29,
};

// Every kind in tag order with its name as written in the JSON form and the
// debug form ("Int64").
inline constexpr auto kValueKinds = make_enum_table<ValueKind>({
    {ValueKind::Null, "Null"},
    {ValueKind::Bool, "Bool"},
    {ValueKind::Int64, "Int64"},
    {ValueKind::Int32, "Int32"},
    {ValueKind::Int16, "Int16"},
    {ValueKind::Int8, "Int8"},
    {ValueKind::UInt64, "UInt64"},
    {ValueKind::UInt32, "UInt32"},
    {ValueKind::UInt16, "UInt16"},
    {ValueKind::UInt8, "UInt8"},
    {ValueKind::Int128, "Int128"},
    {ValueKind::Double, "Double"},
    {ValueKind::Float, "Float"},
    {ValueKind::String, "String"},
    {ValueKind::Blob, "Blob"},
    {ValueKind::Date, "Date"},
    {ValueKind::Timestamp, "Timestamp"},
    {ValueKind::TimestampTz, "TimestampTz"},
    {ValueKind::TimestampNs, "TimestampNs"},
    {ValueKind::TimestampMs, "TimestampMs"},
    {ValueKind::TimestampSec, "TimestampSec"},
    {ValueKind::Interval, "Interval"},
    {ValueKind::InternalID, "InternalID"},
    {ValueKind::UInt128, "UInt128"},
    {ValueKind::Json, "Json"},
    {ValueKind::DTime, "DTime"},
    {ValueKind::Union, "Union"},
    {ValueKind::List, "List"},
    {ValueKind::Map, "Map"},
    {ValueKind::Struct, "Struct"},
});
constexpr const auto& enum_table(ValueKind) { return kValueKinds; }
inline constexpr size_t kNumValueKinds = kValueKinds.size();

constexpr std::string_view value_kind_name(ValueKind kind) {
  return kValueKinds.names()[static_cast<size_t>(kind)];
}

// The stored form of a payload.
enum class ValuePayload : uint8_t {
  None,        // Null
  Bool,        // bool
  Int,         // int64_t holding a signed value of `width` bytes
  UInt,        // uint64_t holding an unsigned value of `width` bytes
  Int128,      // 128 bits, signed
  UInt128,     // 128 bits, unsigned
  Double,      // binary64
  Float,       // binary32
  Interval,    // months, days, microseconds
  InternalID,  // table id, offset
  String,      // UTF-8 text
  Blob,        // bytes
  Json,        // a JSON document
  Union,       // a tag and one value
  List,        // values
  Map,         // key and value pairs
  Struct,      // named values
};

struct ValueKindTraits {
  ValueKind kind;
  ValuePayload payload;
  // Bytes of the fixed-width forms (Bool, Int, UInt, Int128, UInt128,
  // Double, Float); 0 for the others.
  uint8_t width;
  // Date, Timestamp*, DTime: a point or count in time units over Int.
  bool temporal;
  // The ValueVector type that holds the kind as it is; Any when none does.
  PhysicalType physical;
  // The tag byte of the kind in the value codec.
  uint8_t codec_tag;
};

// Indexed by tag.
inline constexpr std::array<ValueKindTraits, kNumValueKinds> kValueKindTraits = {{
    // clang-format off
    {ValueKind::Null,         ValuePayload::None,       0,  false, PhysicalType::Any,      0},
    {ValueKind::Bool,         ValuePayload::Bool,       1,  false, PhysicalType::Bool,     1},
    {ValueKind::Int64,        ValuePayload::Int,        8,  false, PhysicalType::Int64,    2},
    {ValueKind::Int32,        ValuePayload::Int,        4,  false, PhysicalType::Int32,    3},
    {ValueKind::Int16,        ValuePayload::Int,        2,  false, PhysicalType::Int16,    4},
    {ValueKind::Int8,         ValuePayload::Int,        1,  false, PhysicalType::Int8,     5},
    {ValueKind::UInt64,       ValuePayload::UInt,       8,  false, PhysicalType::UInt64,   6},
    {ValueKind::UInt32,       ValuePayload::UInt,       4,  false, PhysicalType::UInt32,   7},
    {ValueKind::UInt16,       ValuePayload::UInt,       2,  false, PhysicalType::UInt16,   8},
    {ValueKind::UInt8,        ValuePayload::UInt,       1,  false, PhysicalType::UInt8,    9},
    {ValueKind::Int128,       ValuePayload::Int128,     16, false, PhysicalType::Int128,   10},
    {ValueKind::Double,       ValuePayload::Double,     8,  false, PhysicalType::Double,   11},
    {ValueKind::Float,        ValuePayload::Float,      4,  false, PhysicalType::Float,    12},
    {ValueKind::String,       ValuePayload::String,     0,  false, PhysicalType::String,   13},
    {ValueKind::Blob,         ValuePayload::Blob,       0,  false, PhysicalType::Blob,     14},
    {ValueKind::Date,         ValuePayload::Int,        4,  true,  PhysicalType::Int64,    15},
    {ValueKind::Timestamp,    ValuePayload::Int,        8,  true,  PhysicalType::Int64,    16},
    {ValueKind::TimestampTz,  ValuePayload::Int,        8,  true,  PhysicalType::Int64,    17},
    {ValueKind::TimestampNs,  ValuePayload::Int,        8,  true,  PhysicalType::Int64,    18},
    {ValueKind::TimestampMs,  ValuePayload::Int,        8,  true,  PhysicalType::Int64,    19},
    {ValueKind::TimestampSec, ValuePayload::Int,        8,  true,  PhysicalType::Int64,    20},
    {ValueKind::Interval,     ValuePayload::Interval,   0,  false, PhysicalType::Interval, 21},
    {ValueKind::InternalID,   ValuePayload::InternalID, 0,  false, PhysicalType::Any,      22},
    {ValueKind::UInt128,      ValuePayload::UInt128,    16, false, PhysicalType::Any,      26},
    {ValueKind::Json,         ValuePayload::Json,       0,  false, PhysicalType::Any,      27},
    {ValueKind::DTime,        ValuePayload::Int,        8,  true,  PhysicalType::Int64,    28},
    {ValueKind::Union,        ValuePayload::Union,      0,  false, PhysicalType::Any,      29},
    {ValueKind::List,         ValuePayload::List,       0,  false, PhysicalType::Any,      23},
    {ValueKind::Map,          ValuePayload::Map,        0,  false, PhysicalType::Any,      24},
    {ValueKind::Struct,       ValuePayload::Struct,     0,  false, PhysicalType::Any,      25},
    // clang-format on
}};

constexpr bool value_kind_traits_in_tag_order() {
  for (size_t i = 0; i < kNumValueKinds; ++i) {
    if (static_cast<size_t>(kValueKindTraits[i].kind) != i) return false;
  }
  return true;
}
static_assert(value_kind_traits_in_tag_order());

constexpr const ValueKindTraits& value_kind_traits(ValueKind kind) {
  return kValueKindTraits[static_cast<size_t>(kind)];
}
constexpr ValuePayload value_payload(ValueKind kind) { return value_kind_traits(kind).payload; }

// The nanoseconds in one unit of the count a date or timestamp kind holds;
// 0 for any other kind.
constexpr int64_t temporal_unit_nanos(ValueKind kind) {
  switch (kind) {
    case ValueKind::Date:
      return int64_t{86400} * 1000000000;
    case ValueKind::TimestampSec:
      return 1000000000;
    case ValueKind::TimestampMs:
      return 1000000;
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
      return 1000;
    case ValueKind::TimestampNs:
      return 1;
    default:
      return 0;
  }
}

// The kind whose codec tag is `tag`; none for a byte that tags no kind.
constexpr std::optional<ValueKind> value_kind_of_codec_tag(uint8_t tag) {
  for (const ValueKindTraits& t : kValueKindTraits) {
    if (t.codec_tag == tag) return t.kind;
  }
  return std::nullopt;
}

}  // namespace ruvo
