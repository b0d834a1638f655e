#pragma once

// TypedArray, the evaluated column, and the conversions between values,
// value vectors and columns that every part of the evaluator shares.
//
// One rule holds for every conversion here: a value goes into a column of
// another physical type only when the type holds it exactly (an integer in
// range, a date in an Int64 column, a JSON document as its text...); any
// other value is refused with a message, never stored as a null or as a
// zero.

#include <arrow/api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/physical_type.h"
#include "base/result.h"
#include "base/value.h"
#include "catalog/logical_type.h"
#include "common/value_vector.h"
#include "processor/execution_error.h"

namespace ruvo::processor {

// A column: one cell a row, or, for a constant (a literal, a parameter, a
// function of constants alone), one cell that every row of the column reads,
// so that the constant is held once however many rows there are.
struct TypedArray {
  std::shared_ptr<arrow::Array> array;
  PhysicalType physical_type = PhysicalType::Int64;
  // A constant's row count: `array` then holds its one cell. Negative for a
  // column of one cell a row.
  int64_t constant_rows = -1;

  bool is_constant() const { return constant_rows >= 0; }
  int64_t length() const {
    if (is_constant()) return constant_rows;
    return array ? array->length() : 0;
  }
  // The cell at `row` read by the array's own type; absent for a null cell
  // or a row out of range.
  std::optional<Value> get_value(int64_t row) const;
};

using ArrayResult = Result<TypedArray, ExecutionError>;

// The column as one cell a row (a constant's cell repeated).
ArrayResult materialized(TypedArray column);

// The physical type a value kind is stored as (Null: Any).
PhysicalType physical_type_of_value(ValueKind kind);
PhysicalType physical_type_of_logical(LogicalType type);
LogicalType logical_type_of_value(ValueKind kind);
// The physical type of an Arrow data type, for columns typed Any.
PhysicalType physical_type_of_arrow(const arrow::DataType& type);

// The value as the native kind of `type` (Null stays Null), or absent when
// the type does not hold it exactly. A date or timestamp stays as it is for
// Int64, whose vectors and arrays keep its kind.
std::optional<Value> convert_value(const Value& value, PhysicalType type);

// The type of a column holding `values`: that of the first non-Null value,
// widened so that every later one fits where a numeric widening exists
// (mixed integers: Int64, or as widening_of says where an unsigned one lies
// beyond the Int64 range; integers and floats: Double). Int64 for a run
// without values.
PhysicalType common_physical_type(std::span<const Value> values);

// Whether a column of the type holds nested values (lists, maps, structs).
bool is_nested_type(PhysicalType type);

// One array of `type` with one element per value (`rows` elements for the
// types that hold nothing). A value the type does not hold is refused.
ArrayResult values_to_array(std::span<const Value> values, PhysicalType type, int64_t rows);
// values_to_array with common_physical_type.
ArrayResult values_to_column(std::span<const Value> values);

// Puts `value` into row `pos`, converted as above; List, Map and Struct
// values are kept as the row's nested value.
Result<void, std::string> store_value(ValueVector& vector, size_t pos, const Value& value);

// A vector of `type` holding the values (store_value for each).
Result<ValueVector, ExecutionError> values_to_vector(std::span<const Value> values,
                                                     PhysicalType type);

// The vector as a column.
TypedArray to_typed_array(const ValueVector& vector);
// A vector holding the column's cells, of the column's physical type.
Result<ValueVector, ExecutionError> to_value_vector(const TypedArray& column);
// The cell at `row` as a value, Null for an absent one.
Value cell_or_null(const TypedArray& column, int64_t row);
Value cell_or_null(const ValueVector& vector, size_t row);

}  // namespace ruvo::processor
