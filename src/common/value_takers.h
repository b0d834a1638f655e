#pragma once

// What each column type of an array built from values takes: each taker
// gives the stored payload of a value, or nothing for a null row. The narrow
// integer columns are only chosen for runs of their own kind; the shared
// Int32, Int64 and UInt64 columns take only the kinds listed in each taker,
// so a narrow integer in a mixed run is a null row there.

#include <cstdint>
#include <optional>

#include "base/value.h"
#include "base/value_kind.h"

namespace ruvo::arrow_vector::takers {

inline std::optional<bool> take_bool(const Value& v) {
  if (v.kind() == ValueKind::Bool) return v.as_bool();
  return std::nullopt;
}
inline std::optional<int8_t> take_int8(const Value& v) {
  if (v.kind() == ValueKind::Int8) return v.as_int8();
  return std::nullopt;
}
inline std::optional<int16_t> take_int16(const Value& v) {
  if (v.kind() == ValueKind::Int16) return v.as_int16();
  return std::nullopt;
}
inline std::optional<int32_t> take_int32(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int32:
      return v.as_int32();
    // Truncation to the low 32 bits.
    case ValueKind::Int64:
      return static_cast<int32_t>(static_cast<uint32_t>(v.as_int64()));
    default:
      return std::nullopt;
  }
}
inline std::optional<int64_t> take_int64(const Value& v) {
  const ValueKindTraits& t = value_kind_traits(v.kind());
  switch (t.payload) {
    // Signed kinds of 4 and 8 bytes (the temporal ones among them).
    case ValuePayload::Int:
      if (t.width >= 4) return v.as_int64();
      return std::nullopt;
    case ValuePayload::UInt:
      if (t.width == 8) return static_cast<int64_t>(v.as_uint64());
      return std::nullopt;
    case ValuePayload::Int128:
    case ValuePayload::UInt128:
      return static_cast<int64_t>(static_cast<uint64_t>(v.as_uint128()));
    case ValuePayload::InternalID:
      return static_cast<int64_t>(v.as_internal_id().offset);
    default:
      return std::nullopt;
  }
}
inline std::optional<uint8_t> take_uint8(const Value& v) {
  if (v.kind() == ValueKind::UInt8) return v.as_uint8();
  return std::nullopt;
}
inline std::optional<uint16_t> take_uint16(const Value& v) {
  if (v.kind() == ValueKind::UInt16) return v.as_uint16();
  return std::nullopt;
}
inline std::optional<uint32_t> take_uint32(const Value& v) {
  if (v.kind() == ValueKind::UInt32) return v.as_uint32();
  return std::nullopt;
}
inline std::optional<uint64_t> take_uint64(const Value& v) {
  if (v.kind() == ValueKind::UInt64) return v.as_uint64();
  if (v.kind() == ValueKind::Int64) {
    if (v.as_int64() < 0) return std::nullopt;
    return static_cast<uint64_t>(v.as_int64());
  }
  return std::nullopt;
}
inline std::optional<float> take_float(const Value& v) {
  if (v.kind() == ValueKind::Float) return v.as_float();
  if (v.kind() == ValueKind::Double) return static_cast<float>(v.as_double());
  return std::nullopt;
}
inline std::optional<double> take_double(const Value& v) {
  if (v.kind() == ValueKind::Double) return v.as_double();
  if (v.kind() == ValueKind::Float) return static_cast<double>(v.as_float());
  if (v.kind() == ValueKind::Int64) return static_cast<double>(v.as_int64());
  return std::nullopt;
}

}  // namespace ruvo::arrow_vector::takers
