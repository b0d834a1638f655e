#pragma once

// Conversions between Values and Arrow arrays: reading one cell of any array
// as a Value by the array's own type, inferring the Arrow type of a run of
// values, and building one array from such a run.
//
// The Arrow types built from runs of values: Boolean, Int32, Int64, UInt64,
// Float32, Float64, Binary and Utf8 (32-bit offsets), List (32-bit offsets;
// item field "item", nullable, no metadata), Struct (fields nullable, no
// metadata) and Map (Utf8 keys), and, for a run made only of one narrow integer kind (Int8,
// Int16, UInt8, UInt16, UInt32), the Arrow integer type of that kind, so
// that such values are not lost to null rows.
//
// Value vectors of the Int128 and Interval types become arrays of extension
// types that Arrow has no type of its own for; array_value reads them, and
// Arrow's canonical "arrow.json" arrays, back as the same Values:
//   - Int128 and UInt128: "ruvo.int128" / "ruvo.uint128", storage
//     FixedSizeBinary(16) holding the 128 bits little-endian;
//   - Interval: "ruvo.interval", storage FixedSizeBinary(16) holding months
//     (int32), days (int32) and microseconds (int64), little-endian;
//   - Json: "arrow.json", storage Utf8 holding the JSON text.

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/value.h"

namespace ruvo::arrow_vector {

// Nested lists and structs deeper than this many levels are not built into
// arrays (the run becomes an all-null Int64 column) and are not read back
// from them, so that neither conversion can exhaust the stack.
inline constexpr int kMaxArrowNesting = 200;

// The extension types (one shared instance each).
const std::shared_ptr<arrow::DataType>& int128_type();
const std::shared_ptr<arrow::DataType>& uint128_type();
const std::shared_ptr<arrow::DataType>& interval_type();
const std::shared_ptr<arrow::DataType>& json_type();

// The temporal kinds travel in arrays of Arrow's own temporal types, so a
// column of dates or timestamps reads back as the kind it was:
//   Date          Date32 (days)
//   Timestamp     Timestamp(MICRO)            TimestampTz  Timestamp(MICRO, "UTC")
//   TimestampMs   Timestamp(MILLI)            TimestampSec Timestamp(SECOND)
//   TimestampNs   Timestamp(NANO)
// Reading, a microsecond Timestamp with any time zone is TimestampTz; the
// other units read as their kinds whatever the zone.
// The Arrow type of a temporal kind; nullptr for any other kind.
std::shared_ptr<arrow::DataType> temporal_arrow_type(ValueKind kind);
// The Arrow type that holds the values of a scalar kind exactly, the one
// mapping of value kinds to Arrow types: Bool, each integer and floating
// kind at its own width, String as Utf8, Blob as Binary, the temporal kinds
// as above, Interval and Json as their text (Utf8); nullptr for the others
// (Null, 128-bit integers, InternalID, DTime, and the nested kinds, whose
// type their contents decide).
std::shared_ptr<arrow::DataType> scalar_arrow_type(ValueKind kind);
// The temporal kind an Arrow Date32 or Timestamp type holds; none otherwise.
std::optional<ValueKind> temporal_kind_of(const arrow::DataType& type);
// The value of temporal kind `kind` holding `count` of its units (a kind
// that is not temporal gives a Timestamp).
Value temporal_value(ValueKind kind, int64_t count);

// The list type whose item field is "item", nullable, of `item_type`.
std::shared_ptr<arrow::DataType> list_of(std::shared_ptr<arrow::DataType> item_type);

// The cell at `row` of `array` as a Value by the array's own type; absent when
// the cell is null, the row is out of range, or the type is none of the types
// above (LargeUtf8, for example). A null element of a list or a null child
// cell of a struct reads as Null.
std::optional<Value> array_value(const arrow::Array& array, int64_t row);

// The Arrow type of a run of values: the first value that is not Null
// decides; an empty or all-Null run gives Int64. A run whose values are all
// Int8, Int16, UInt8, UInt16 or UInt32 (one kind, Nulls aside) gets the Arrow
// integer type of that kind; a mixed run led by one of them gets Int64, or
// Int32 when led by UInt32. A run led by a map or struct gets a struct with
// a field for every key of its maps and structs (first appearance first),
// each of the type of the key's first value that is not Null; when their
// keys differ and those types are one, a Map from Utf8 keys to that type
// instead (each row keeps its own keys). A run of one temporal kind gets that kind's
// Arrow type (above); a temporal run mixed with other kinds gets Int64 (the
// unit counts). Intervals and 128-bit integers give their 16-byte extension
// types (a 128-bit column takes the integers beside them exactly); JSON
// gives Utf8.
std::shared_ptr<arrow::DataType> infer_data_type(std::span<const Value> values);

// One array with one row per value, of the type infer_data_type gives. A value
// that type does not take becomes a null row (Null always does). A list or
// struct column that cannot be assembled (a struct type without fields)
// becomes an Int64 array of nulls, one per value. A list's item field and a
// struct's fields take the types of the child arrays built for them, which
// all of their values decide (a field first met as Null or [] is typed by
// the values after it).
std::shared_ptr<arrow::Array> values_to_arrow_array(std::span<const Value> values);

// Where a column's declared type puts maps: at the column itself, in a
// list's elements or a map's values (`element`), in a struct's fields.
struct MapPlaces {
  bool map = false;
  std::shared_ptr<const MapPlaces> element;
  std::vector<std::string> field_names;
  std::vector<MapPlaces> fields;  // by field_names

  // Whether a map is here or anywhere below.
  bool any() const;
  const MapPlaces* field(std::string_view name) const;
};

// values_to_arrow_array, except that a run at a place of `places` that holds
// maps is one Map array whatever keys its rows share (a struct's field names
// are text keys): text keys give Utf8 keys, other keys their inferred type,
// and the values' type is inferred from them all. A run there that holds
// another kind, or values of several kinds, is built as values_to_arrow_array
// builds it.
std::shared_ptr<arrow::Array> values_to_arrow_array(std::span<const Value> values,
                                                    const MapPlaces& places);

// The arrays one after another. Arrays of one type are joined as they are;
// arrays of differing types (a run of dates beside an all-null Int64 slice)
// are rebuilt from their cells as one run (values_to_arrow_array).
arrow::Result<std::shared_ptr<arrow::Array>> concat_arrays(
    const std::vector<std::shared_ptr<arrow::Array>>& parts);

// An Int64 array of `length` nulls.
std::shared_ptr<arrow::Array> null_int64_array(int64_t length);

// The text "{} months {} days {} microseconds" of an interval, which is how a
// Utf8 column takes an Interval value.
std::string interval_text(const Interval& interval);

}  // namespace ruvo::arrow_vector
