#pragma once

// The Arrow column each export column becomes, and how values fill it.
//
// A column's type comes from its declared physical type when it names one
// (Bool, the integers, Double, Float, String, List), else from the first
// value of a deciding kind in the column:
//   Bool, the integer kinds, Double (Float64), Float (Float32), String
//   (Utf8), Blob (Binary), Date (Date32), Timestamp, TimestampMs,
//   TimestampSec and TimestampNs (Timestamp of their unit), TimestampTz
//   (microsecond Timestamp in "UTC"), Interval (Utf8), List (below),
//   Struct (a struct of the first struct's field names) and Map (a map),
//   members, keys and values as Utf8 text, when every value of the column
//   fits that shape; otherwise Utf8 text.
// A column where no value decides is Utf8.
//
// A List column's element type comes from the first non-null element of the
// first list that has one, by the same table (nested lists as Utf8), or
// Float64 when no element decides.
//
// A value fills a column of its own type; Null fills every column. The
// fields of a struct column and the keys and values of a map column are
// filled by the same rules as list elements, each by its own member type. A Utf8
// column also takes, as their export text, Interval, Int128, UInt128, the
// timestamp kinds but Timestamp, InternalID, Json, DTime, Union, Map and
// Struct values, so that no value is written as Null. A Float64 column takes
// Float values widened; an Int64 column takes Timestamp microseconds. A value
// a column does not take appends nothing, and the writer then fails naming
// the column. A list element its element column does not take is a null
// element (Float32 elements take Double values narrowed; Utf8 elements take
// every value as its text).

#include <arrow/array/builder_base.h>
#include <arrow/type_fwd.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/physical_type.h"
#include "base/value.h"
#include "catalog/catalog_column.h"
#include "formats/export_input.h"

namespace ruvo::formats {

struct ColumnBuilder {
  std::shared_ptr<arrow::DataType> type;
  std::unique_ptr<arrow::ArrayBuilder> builder;
  // The kind of the first value the column did not take.
  std::optional<ValueKind> refused;
};

// The Arrow type a stored column is written in, whatever values it holds,
// so that a file of a table reads back into a table of the same columns
// even when a column holds only Nulls or the table no rows: the scalar
// types by their kind (Interval, the 128-bit integers and JSON as Utf8
// text), a list of a recorded element type as a list of that type, a
// column of a declared nested type (nested_type: a struct, a map, a list of
// lists, ...) as that type all the way down, each part by these rules. Null
// where the values decide (Any, Union, a type whose text does not read, a
// list without an element type).
std::shared_ptr<arrow::DataType> stored_column_type(const CatalogColumn& column);

// The builder of column `column`; none when Arrow cannot make one. A stored
// column's type (`stored`, by position) comes first, then a declared
// physical type, then the values.
std::optional<ColumnBuilder> column_builder(size_t column, const ExportInput& input,
                                            std::span<const PhysicalType> column_types,
                                            std::span<const CatalogColumn> stored = {});

// Appends one value (or Null); false when the column does not take it and
// nothing was appended.
bool append_value(ColumnBuilder& column, const Value& value);

// Whether an array of values of its own type fills the column as it stands:
// the array is of the column's type, and that type is one whose column takes
// every value of its own kind unchanged (Bool, the integers, Float32,
// Float64, Utf8, Binary, Date32, Timestamp).
bool takes_whole(const ColumnBuilder& column, const arrow::Array& array);

}  // namespace ruvo::formats
