#pragma once

// Value: the one dynamic value of the engine. A tagged union of 30 kinds whose
// tag numbers (ValueKind) are fixed: every encoding of values (JSON form,
// binary codec, index keys) and every operator names kinds by these numbers.
//
// A Value owns all its parts; copying is a deep copy. Nested kinds (List, Map,
// Struct, Union) may nest arbitrarily deep: copy, equality, hashing, printing
// and destruction walk nesting with an explicit stack, never by unbounded
// recursion.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/hash.h"
#include "base/json/json_doc.h"
#include "base/result.h"
#include "base/value_kind.h"

namespace ruvo {

using int128_t = __int128;
using uint128_t = unsigned __int128;

// Months, days and microseconds; the three parts are independent (nothing
// converts 30 days into a month).
struct Interval {
  int32_t months = 0;
  int32_t days = 0;
  int64_t micros = 0;
  friend bool operator==(const Interval&, const Interval&) = default;
};

// The identity of a node or relationship.
struct InternalID {
  uint64_t table_id = 0;
  uint64_t offset = 0;
  friend bool operator==(const InternalID&, const InternalID&) = default;
};

using Blob = std::vector<uint8_t>;

class Value;
struct MapEntry;
struct StructField;
struct UnionValue;

class Value {
 public:
  // Null.
  Value() = default;
  Value(const Value& other);
  // A moved-from value is Null.
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  ~Value();

  // --- construction, one factory per kind -------------------------------
  static Value null();
  static Value make_bool(bool v);
  static Value make_int64(int64_t v);
  static Value make_int32(int32_t v);
  static Value make_int16(int16_t v);
  static Value make_int8(int8_t v);
  static Value make_uint64(uint64_t v);
  static Value make_uint32(uint32_t v);
  static Value make_uint16(uint16_t v);
  static Value make_uint8(uint8_t v);
  static Value make_int128(int128_t v);
  static Value make_uint128(uint128_t v);
  static Value make_double(double v);
  static Value make_float(float v);
  static Value make_string(std::string v);
  static Value make_blob(Blob v);
  // Day number counted from 1970-01-01 (day 0).
  static Value make_date(int32_t days);
  // Time units since 1970-01-01 00:00:00; the kind fixes the unit.
  static Value make_timestamp(int64_t micros);
  static Value make_timestamp_tz(int64_t micros);
  static Value make_timestamp_ns(int64_t nanos);
  static Value make_timestamp_ms(int64_t millis);
  static Value make_timestamp_sec(int64_t secs);
  static Value make_interval(Interval v);
  static Value make_internal_id(InternalID v);
  static Value make_json(json::JsonDoc doc);
  static Value make_dtime(int64_t v);
  static Value make_union(std::string tag, Value value);
  // A value of a kind stored as Int (or UInt) from its payload, which the
  // caller has narrowed to the kind's width (value_kind.h).
  static Value from_int_payload(ValueKind kind, int64_t v) { return Value(kind, v); }
  static Value from_uint_payload(ValueKind kind, uint64_t v) { return Value(kind, v); }
  static Value make_list(std::vector<Value> items);
  static Value make_map(std::vector<MapEntry> entries);
  static Value make_struct(std::vector<StructField> fields);

  // --- inspection -------------------------------------------------------
  ValueKind kind() const { return kind_; }
  bool is_null() const { return kind_ == ValueKind::Null; }
  // List, Map, Struct or Union: kinds that hold other values.
  bool is_nested() const {
    return kind_ == ValueKind::List || kind_ == ValueKind::Map || kind_ == ValueKind::Struct ||
           kind_ == ValueKind::Union;
  }

  // Accessors: each is valid only for the kinds named; calling one on another
  // kind is a programming error (an accessor of another payload type throws
  // std::bad_variant_access; integer kinds of one signedness share a payload).
  bool as_bool() const;                                // Bool
  int64_t as_int64() const;                            // Int64, Timestamp*, DTime
  int32_t as_int32() const;                            // Int32, Date
  int16_t as_int16() const;                            // Int16
  int8_t as_int8() const;                              // Int8
  uint64_t as_uint64() const;                          // UInt64
  uint32_t as_uint32() const;                          // UInt32
  uint16_t as_uint16() const;                          // UInt16
  uint8_t as_uint8() const;                            // UInt8
  int128_t as_int128() const;                          // Int128
  uint128_t as_uint128() const;                        // UInt128
  double as_double() const;                            // Double
  float as_float() const;                              // Float
  const std::string& as_string() const;                // String
  const Blob& as_blob() const;                         // Blob
  int32_t as_date() const { return as_int32(); }       // Date: the day number
  int64_t as_timestamp() const { return as_int64(); }  // Timestamp*: the unit count
  int64_t as_dtime() const { return as_int64(); }      // DTime
  Interval as_interval() const;                        // Interval
  InternalID as_internal_id() const;                   // InternalID
  const json::JsonDoc& as_json() const;                // Json
  const UnionValue& as_union() const;                  // Union
  const std::vector<Value>& as_list() const;           // List
  const std::vector<MapEntry>& as_map() const;         // Map
  const std::vector<StructField>& as_struct() const;   // Struct
  std::vector<Value>& mutable_list();
  std::vector<MapEntry>& mutable_map();
  std::vector<StructField>& mutable_struct();
  UnionValue& mutable_union();

  // --- operations -------------------------------------------------------
  // Structural, kind-exact equality: Int64 1 and Int32 1 differ; NaN equals
  // nothing; 0.0 equals -0.0; Json numbers compare within their category.
  bool eq(const Value& other) const {
    if (kind_ != other.kind_) return false;
    // Fast paths for the common one-word and text kinds.
    switch (storage_.index()) {
      case 2:
        return *std::get_if<int64_t>(&storage_) == *std::get_if<int64_t>(&other.storage_);
      case 3:
        return *std::get_if<uint64_t>(&storage_) == *std::get_if<uint64_t>(&other.storage_);
      case 9:
        return *std::get_if<std::string>(&storage_) == *std::get_if<std::string>(&other.storage_);
      default:
        return eq_slow(other);
    }
  }
  friend bool operator==(const Value& a, const Value& b) { return a.eq(b); }

  // Writes the value's hash byte stream. Equal values write equal bytes
  // (-0.0 is written as +0.0). Some parts are not written at all: the
  // table_id of an InternalID, the payload of Json, DTime and Struct, the tag
  // of a Union.
  void hash(ByteSink& sink) const;
  void hash(SipHasher13& hasher) const;
  // SipHash-1-3 under two zero keys of the value's byte stream.
  uint64_t hash64() const;

  // Map: the value of the first pair whose key is a String equal to `key`;
  // Struct: the first field named `key`; otherwise, or without a match, Null.
  Value get_by_key(std::string_view key) const;
  // The same, looking first at the pair or field at place `hint`: where the
  // caller walks fields in the order the value holds them, each lookup
  // takes constant time instead of a search.
  Value get_by_key(std::string_view key, size_t hint) const;

  // The display text: plain text for strings and numbers, "Date(19000)",
  // "Timestamp(5)", and the debug form for the other composite kinds.
  std::string to_display_string() const;
  void append_display(std::string& out) const;

  // The debug form quoted by error messages and printed plans:
  // "Int64(-5)", "List([Int64(1), Null])".
  std::string to_debug_string() const;
  void fmt_debug(std::string& out) const;

  // A List of Int64, Int32, Float and Double items as binary64 numbers.
  Result<std::vector<double>, std::string> to_f64_vec() const;
  // The same numbers into `out`, whose storage is reused: false (and `out`
  // unspecified) where to_f64_vec gives an error.
  bool read_f64_vec(std::vector<double>& out) const;

 private:
  // The numbers of a List's items appended to `out` up to the first item
  // that is none, which is returned (nullptr when every item is one).
  const Value* append_f64s(std::vector<double>& out) const;

  struct Bits128 {
    uint64_t lo;
    uint64_t hi;
  };
  using Storage = std::variant<std::monostate, bool, int64_t, uint64_t, double, float, Bits128,
                               Interval, InternalID, std::string, Blob, std::vector<Value>,
                               std::vector<MapEntry>, std::vector<StructField>,
                               std::unique_ptr<UnionValue>, std::unique_ptr<json::JsonDoc>>;

  template <typename T>
  Value(ValueKind kind, T&& v) : storage_(std::forward<T>(v)), kind_(kind) {}

  bool eq_slow(const Value& other) const;

  // Frees shallow nesting with its storage; below a fixed depth, moves
  // nested children out one level at a time, so that destroying a deep chain
  // recurses only that far.
  void release_nested() noexcept;

  friend class ValueWalk;

  // The kind sits in the tail padding of the storage (behind its index), so
  // a value takes 40 bytes rather than 48.
  [[no_unique_address]] Storage storage_;
  ValueKind kind_ = ValueKind::Null;
};
static_assert(sizeof(Value) == 40);

struct MapEntry {
  Value key;
  Value value;
  friend bool operator==(const MapEntry& a, const MapEntry& b) {
    return a.key == b.key && a.value == b.value;
  }
};

struct StructField {
  std::string name;
  Value value;
  friend bool operator==(const StructField& a, const StructField& b) {
    return a.name == b.name && a.value == b.value;
  }
};

struct UnionValue {
  std::string tag;
  Value value;
};

// Hash of a row of values: SipHash-1-3 under zero keys of the values' byte
// streams in order.
uint64_t hash_values(std::span<const Value> values);

// Functors for hash containers keyed by values.
struct ValueHash {
  size_t operator()(const Value& v) const { return static_cast<size_t>(v.hash64()); }
};
struct ValueRowHash {
  size_t operator()(std::span<const Value> row) const {
    return static_cast<size_t>(hash_values(row));
  }
};

// Prints the debug form (for tests and diagnostics).
std::ostream& operator<<(std::ostream& os, const Value& v);

// Decimal text of 128-bit integers.
std::string int128_to_string(int128_t v);
std::string uint128_to_string(uint128_t v);
void append_int128(std::string& out, int128_t v);
void append_uint128(std::string& out, uint128_t v);

// --- inline accessors ------------------------------------------------------

inline bool Value::as_bool() const { return std::get<bool>(storage_); }
inline int64_t Value::as_int64() const { return std::get<int64_t>(storage_); }
inline int32_t Value::as_int32() const { return static_cast<int32_t>(std::get<int64_t>(storage_)); }
inline int16_t Value::as_int16() const { return static_cast<int16_t>(std::get<int64_t>(storage_)); }
inline int8_t Value::as_int8() const { return static_cast<int8_t>(std::get<int64_t>(storage_)); }
inline uint64_t Value::as_uint64() const { return std::get<uint64_t>(storage_); }
inline uint32_t Value::as_uint32() const {
  return static_cast<uint32_t>(std::get<uint64_t>(storage_));
}
inline uint16_t Value::as_uint16() const {
  return static_cast<uint16_t>(std::get<uint64_t>(storage_));
}
inline uint8_t Value::as_uint8() const {
  return static_cast<uint8_t>(std::get<uint64_t>(storage_));
}
inline int128_t Value::as_int128() const { return static_cast<int128_t>(as_uint128()); }
inline uint128_t Value::as_uint128() const {
  const Bits128& b = std::get<Bits128>(storage_);
  return (static_cast<uint128_t>(b.hi) << 64) | b.lo;
}
inline double Value::as_double() const { return std::get<double>(storage_); }
inline float Value::as_float() const { return std::get<float>(storage_); }
inline const std::string& Value::as_string() const { return std::get<std::string>(storage_); }
inline const Blob& Value::as_blob() const { return std::get<Blob>(storage_); }
inline Interval Value::as_interval() const { return std::get<Interval>(storage_); }
inline InternalID Value::as_internal_id() const { return std::get<InternalID>(storage_); }
inline const json::JsonDoc& Value::as_json() const {
  return *std::get<std::unique_ptr<json::JsonDoc>>(storage_);
}
inline const UnionValue& Value::as_union() const {
  return *std::get<std::unique_ptr<UnionValue>>(storage_);
}
inline UnionValue& Value::mutable_union() {
  return *std::get<std::unique_ptr<UnionValue>>(storage_);
}
// The factories, defined where the member types of the storage are
// complete (a compiler may instantiate the storage's special members at
// the point of definition).
inline Value Value::null() { return Value(); }
inline Value Value::make_bool(bool v) { return Value(ValueKind::Bool, v); }
inline Value Value::make_int64(int64_t v) { return Value(ValueKind::Int64, v); }
inline Value Value::make_int32(int32_t v) { return Value(ValueKind::Int32, int64_t{v}); }
inline Value Value::make_int16(int16_t v) { return Value(ValueKind::Int16, int64_t{v}); }
inline Value Value::make_int8(int8_t v) { return Value(ValueKind::Int8, int64_t{v}); }
inline Value Value::make_uint64(uint64_t v) { return Value(ValueKind::UInt64, v); }
inline Value Value::make_uint32(uint32_t v) { return Value(ValueKind::UInt32, uint64_t{v}); }
inline Value Value::make_uint16(uint16_t v) { return Value(ValueKind::UInt16, uint64_t{v}); }
inline Value Value::make_uint8(uint8_t v) { return Value(ValueKind::UInt8, uint64_t{v}); }
inline Value Value::make_double(double v) { return Value(ValueKind::Double, v); }
inline Value Value::make_float(float v) { return Value(ValueKind::Float, v); }
inline Value Value::make_string(std::string v) { return Value(ValueKind::String, std::move(v)); }
inline Value Value::make_blob(Blob v) { return Value(ValueKind::Blob, std::move(v)); }
inline Value Value::make_date(int32_t days) { return Value(ValueKind::Date, int64_t{days}); }
inline Value Value::make_timestamp(int64_t micros) { return Value(ValueKind::Timestamp, micros); }
inline Value Value::make_timestamp_tz(int64_t micros) {
  return Value(ValueKind::TimestampTz, micros);
}
inline Value Value::make_timestamp_ns(int64_t nanos) {
  return Value(ValueKind::TimestampNs, nanos);
}
inline Value Value::make_timestamp_ms(int64_t millis) {
  return Value(ValueKind::TimestampMs, millis);
}
inline Value Value::make_timestamp_sec(int64_t secs) {
  return Value(ValueKind::TimestampSec, secs);
}
inline Value Value::make_interval(Interval v) { return Value(ValueKind::Interval, v); }
inline Value Value::make_internal_id(InternalID v) { return Value(ValueKind::InternalID, v); }
inline Value Value::make_dtime(int64_t v) { return Value(ValueKind::DTime, v); }

inline Value::~Value() {
  if (is_nested()) release_nested();
}

inline Value::Value(Value&& other) noexcept
    : storage_(std::move(other.storage_)), kind_(other.kind_) {
  other.kind_ = ValueKind::Null;
  other.storage_.emplace<0>();
}

inline const std::vector<Value>& Value::as_list() const {
  return std::get<std::vector<Value>>(storage_);
}
inline const std::vector<MapEntry>& Value::as_map() const {
  return std::get<std::vector<MapEntry>>(storage_);
}
inline const std::vector<StructField>& Value::as_struct() const {
  return std::get<std::vector<StructField>>(storage_);
}
inline std::vector<Value>& Value::mutable_list() { return std::get<std::vector<Value>>(storage_); }
inline std::vector<MapEntry>& Value::mutable_map() {
  return std::get<std::vector<MapEntry>>(storage_);
}
inline std::vector<StructField>& Value::mutable_struct() {
  return std::get<std::vector<StructField>>(storage_);
}

}  // namespace ruvo
