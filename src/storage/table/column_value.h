#pragma once
// The door of a table: every value written into a column is first made a
// value of the kind the column's type stores (stored_kind), or refused.
//
// Null stays Null. A value of the stored kind stays as it is. The only
// conversions are those a reader expects of a number:
//   - an integer of any width or signedness into an integer column of any
//     width, Int128 and Serial included, when it lies in the column's range;
//   - an integer, Float or Double into a Float or Double column (a finite
//     number beyond the range of a Float is out of its range);
//   - into a list column of a recorded element type, every element that is
//     not Null by the rules above for that type; a fixed-size array takes
//     only a list of its length;
//   - into a list column without one, a list whose elements mix integers
//     with floats: every numeric element becomes a Double, so that all
//     elements of the list are of one kind.
// Anything else is refused, naming the table, the column, the value's kind
// and the column's type: TypeMismatch "expected {type} for column '{column}'
// of table '{table}', got {kind}" (with the number after the kind when it
// is out of the column's range). The type of a list column of a recorded
// element type is that type's name with the length ("Float[3]", "Int64[]"),
// and a refused list is "List holding {element kind}" or "List of {n}
// elements". Types whose values take several kinds (Any, Json, Decimal, ...)
// take every value as it is.
//
// A column of a declared nested type (TableColumn::declared: a struct, a
// map, a list of lists, ...) takes a value made of that type all the way
// down: each list item, map key and value and struct field by the rules
// above for its own declared type; a struct takes its fields in declared
// order, a field left out being Null and one not declared refused; a map
// column takes a struct (a map literal, a Python dict) as the map of its
// field names and values, and a struct column a map keyed by texts as the
// struct of its keys; a union takes its values as they are. A refusal
// names the declared type as written and the kind of the part refused,
// inside the kinds holding it ("Map holding String").

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "storage/storage_error.h"
#include "storage/table/table_column.h"

namespace ruvo::storage {

// `value` as the column stores it, in place.
Result<void, StorageError> to_column_value(const std::string& table, const TableColumn& column,
                                           Value& value);

// The kind each column stores (none: it takes every kind), for a test of
// many values at once.
std::vector<std::optional<ValueKind>> stored_kinds(const std::vector<TableColumn>& columns);

// Whether a value goes into a column storing `kind` as it is: a list, map
// or struct still goes through to_column_value, for what it holds.
inline bool stored_as_is(const Value& value, std::optional<ValueKind> kind) {
  return !kind || value.is_null() ||
         (value.kind() == *kind && *kind != ValueKind::List && *kind != ValueKind::Map &&
          *kind != ValueKind::Struct);
}

// "{prefix}olumn count mismatch: expected {expected} values, got {got}" (the
// prefix ends in the "c" or "C" of "column").
StorageError count_mismatch(std::string prefix, size_t expected, size_t got);

// to_column_value for each value of a row (values beyond the columns are
// left alone); the first refusal.
Result<void, StorageError> to_column_values(const std::string& table,
                                            const std::vector<TableColumn>& columns,
                                            std::vector<Value>& values);

// to_column_values with the columns' stored kinds at hand, for many rows.
inline Result<void, StorageError> to_column_values(
    const std::string& table, const std::vector<TableColumn>& columns,
    const std::vector<std::optional<ValueKind>>& kinds, std::vector<Value>& values) {
  const size_t n = std::min(values.size(), columns.size());
  for (size_t i = 0; i < n; ++i) {
    if (stored_as_is(values[i], kinds[i])) continue;
    RUVO_TRY(to_column_value(table, columns[i], values[i]));
  }
  return {};
}

}  // namespace ruvo::storage
