#pragma once

// One non-null cell of an Arrow array as a value of a target column type.
//
// Integers widen (Int8..Int64 into signed columns, UInt8..UInt64 into
// unsigned ones); Float32 widens exactly into Double; Date64 milliseconds
// become days truncated toward zero; timestamps of any unit become the
// column's unit (nanoseconds keep whole microseconds only). Lists keep
// Float64, Float32, Int64..Int8, Boolean and Utf8 elements as such and any
// other element as text; struct members and map keys and values become text
// or Null. A String column takes the text of any cell. An Interval column
// takes microsecond Durations and the interval text the CSV grammar reads.
//
// A unit conversion that does not fit its payload fails with a Conversion
// error at the cell's row; an array of a kind the target cannot read (a
// non-microsecond Duration for Interval, LargeBinary for Blob) fails at
// row 0.

#include <arrow/array.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "catalog/logical_type.h"
#include "formats/import_error.h"

namespace ruvo::formats {

Result<Value, ParquetReadError> convert_cell(const arrow::Array& array, int64_t row,
                                             std::string_view column_name, LogicalType type);

// Cells first .. first + count - 1 of the array converted as convert_cell
// does (a Null cell is Null), appended to `out`; the first failure ends the
// run. The common pairs of array and column type are converted in one
// typed loop each.
Result<void, ParquetReadError> convert_cells(const arrow::Array& array, int64_t first,
                                             int64_t count, std::string_view column_name,
                                             LogicalType type, std::vector<Value>& out);

// Whether a column of `type` reads a cell of `arrow_type` as the text the
// type is exported as (Utf8 cells of a JSON, UINT128, MAP or STRUCT
// column: the JSON text, the decimal digits, the map or struct literal
// the CSV grammar reads).
bool reads_as_text(LogicalType type, const arrow::DataType& arrow_type);

// The text of any cell: strings as they are (invalid UTF-8 replaced by
// U+FFFD), integers in decimal, floats in their display form, booleans as
// true/false, dates and timestamps in ISO 8601, anything else as Arrow
// prints the cell.
std::string value_to_string(const arrow::Array& array, int64_t row);

}  // namespace ruvo::formats
