#include "storage/table/column_value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "base/value_numbers.h"
#include "catalog/logical_type.h"
#include "storage/column/disk_column.h"

namespace ruvo::storage {
namespace {

using int128 = int128_t;

// The value of integer kind `kind` holding n, when n lies in its range.
std::optional<Value> integer_as(ValueKind kind, int128 n) {
  const ValueKindTraits& t = value_kind_traits(kind);
  const int bits = t.width * 8;
  switch (t.payload) {
    case ValuePayload::Int: {
      const int128 max = (int128{1} << (bits - 1)) - 1;
      if (n > max || n < -max - 1) return std::nullopt;
      return Value::from_int_payload(kind, static_cast<int64_t>(n));
    }
    case ValuePayload::UInt: {
      const int128 max = (int128{1} << bits) - 1;
      if (n < 0 || n > max) return std::nullopt;
      return Value::from_uint_payload(kind, static_cast<uint64_t>(n));
    }
    case ValuePayload::Int128:
      return Value::make_int128(n);
    case ValuePayload::UInt128:
      if (n < 0) return std::nullopt;
      return Value::make_uint128(static_cast<uint128_t>(n));
    default:
      return std::nullopt;
  }
}

std::optional<double> floating_of(const Value& v) {
  if (v.kind() == ValueKind::Double) return v.as_double();
  if (v.kind() == ValueKind::Float) return static_cast<double>(v.as_float());
  if (const std::optional<int128> n = integer_of(v)) return static_cast<double>(*n);
  return std::nullopt;
}

// The point in time `value` holds as a count of `stored`'s units, rounded
// down to a whole unit; none when either kind is no date or timestamp.
std::optional<int128> time_count_as(ValueKind stored, const Value& value) {
  const int64_t to = temporal_unit_nanos(stored);
  const int64_t from = temporal_unit_nanos(value.kind());
  if (to == 0 || from == 0) return std::nullopt;
  const int128 nanos = int128{value.as_int64()} * from;
  int128 count = nanos / to;
  if (nanos % to < 0) --count;
  return count;
}

// Why a value cannot be made a value of some kind.
enum class Refusal : uint8_t { None, Kind, Range };

// `value`, neither Null nor of kind `stored`, made a value of that kind.
Refusal convert_scalar(ValueKind stored, Value& value) {
  const ValuePayload target = value_kind_traits(stored).payload;
  const bool temporal = value_kind_traits(stored).temporal;
  if (!temporal && (target == ValuePayload::Int || target == ValuePayload::UInt ||
                    target == ValuePayload::Int128 || target == ValuePayload::UInt128)) {
    const std::optional<int128> n = integer_of(value);
    if (!n) return Refusal::Kind;
    std::optional<Value> converted = integer_as(stored, *n);
    if (!converted) return Refusal::Range;
    value = std::move(*converted);
    return Refusal::None;
  }
  if (temporal && temporal_unit_nanos(stored) != 0) {
    const std::optional<int128> count = time_count_as(stored, value);
    if (!count) return Refusal::Kind;
    std::optional<Value> converted = integer_as(stored, *count);
    if (!converted) return Refusal::Range;
    value = std::move(*converted);
    return Refusal::None;
  }
  // A map literal is a struct of its entries: a Map column takes it as the
  // map of the same keys and values.
  if (stored == ValueKind::Map && value.kind() == ValueKind::Struct) {
    std::vector<MapEntry> entries;
    entries.reserve(value.as_struct().size());
    for (const StructField& field : value.as_struct()) {
      entries.push_back({Value::make_string(field.name), field.value});
    }
    value = Value::make_map(std::move(entries));
    return Refusal::None;
  }
  if (target == ValuePayload::Double || target == ValuePayload::Float) {
    const std::optional<double> d = floating_of(value);
    if (!d) return Refusal::Kind;
    if (target == ValuePayload::Double) {
      value = Value::make_double(*d);
      return Refusal::None;
    }
    // A finite number beyond the float range would be stored as an infinity.
    const auto narrowed = static_cast<float>(*d);
    if (std::isinf(narrowed) && std::isfinite(*d)) return Refusal::Range;
    value = Value::make_float(narrowed);
    return Refusal::None;
  }
  return Refusal::Kind;
}

// The column's type as refusals name it: the kind's name, and for a list
// of a recorded element type that type's name with the array length
// ("Float[3]", "Int64[]").
std::string type_text(const TableColumn& column) {
  if (column.element_type == LogicalType::Any) {
    return std::string(logical_type_name(column.logical_type));
  }
  return std::string(logical_type_name(column.element_type)) + "[" +
         (column.array_length > 0 ? std::to_string(column.array_length) : std::string()) + "]";
}

StorageError refused(const std::string& table, const TableColumn& column, std::string got) {
  return StorageError::type_mismatch(
      type_text(column) + " for column '" + column.name + "' of table '" + table + "'",
      std::move(got));
}

// What a refusal says of `value`: its kind, with the value when it is out
// of range.
std::string refused_value(const Value& value, Refusal why) {
  std::string got(value_kind_name(value.kind()));
  if (why == Refusal::Range) got += " " + value.to_display_string() + " (out of range)";
  return got;
}

// The elements of a list value made the column's element type, and the
// length of an array checked.
Result<void, StorageError> convert_elements(const std::string& table, const TableColumn& column,
                                            Value& list) {
  const std::optional<ValueKind> element =
      column.element_type == LogicalType::Any ? std::nullopt : stored_kind(column.element_type);
  if (!element) {
    widen_mixed_numbers(list);
  } else {
    for (Value& item : list.mutable_list()) {
      if (item.is_null() || item.kind() == *element) continue;
      if (const Refusal why = convert_scalar(*element, item); why != Refusal::None) {
        return make_unexpected(refused(table, column, "List holding " + refused_value(item, why)));
      }
    }
  }
  const size_t length = list.as_list().size();
  if (column.array_length > 0 && length != column.array_length) {
    return make_unexpected(
        refused(table, column, "List of " + std::to_string(length) + " elements"));
  }
  return {};
}

// A struct's fields as a map's entries, keyed by their names.
Value map_of_struct(Value& value) {
  std::vector<MapEntry> entries;
  entries.reserve(value.as_struct().size());
  for (StructField& field : value.mutable_struct()) {
    entries.push_back({Value::make_string(std::move(field.name)), std::move(field.value)});
  }
  return Value::make_map(std::move(entries));
}

// A map keyed by texts as the struct of its keys (a map literal nested in
// another reads as a map); any other map as it is.
Value struct_of_map(Value value) {
  for (const MapEntry& entry : value.as_map()) {
    if (entry.key.kind() != ValueKind::String) return value;
  }
  std::vector<StructField> fields;
  fields.reserve(value.as_map().size());
  for (MapEntry& entry : value.mutable_map()) {
    fields.push_back({entry.key.as_string(), std::move(entry.value)});
  }
  return Value::make_struct(std::move(fields));
}

// `value` made a value of the declared type, all the way down; what a
// refusal says of it when it cannot be: its kind, and for a nested value
// the kind of the part refused within it ("Map holding String").
std::optional<std::string> to_declared(const DeclaredType& type, Value& value) {
  if (value.is_null()) return std::nullopt;
  const auto holding = [&](const std::optional<std::string>& part) -> std::optional<std::string> {
    if (!part) return std::nullopt;
    return std::string(value_kind_name(value.kind())) + " holding " + *part;
  };
  switch (type.type) {
    case LogicalType::List: {
      if (value.kind() != ValueKind::List) break;
      for (Value& item : value.mutable_list()) {
        if (auto refused = holding(to_declared(type.element(), item))) return refused;
      }
      const size_t length = value.as_list().size();
      if (type.array_length > 0 && length != type.array_length) {
        return "List of " + std::to_string(length) + " elements";
      }
      return std::nullopt;
    }
    case LogicalType::Map: {
      if (value.kind() == ValueKind::Struct) value = map_of_struct(value);
      if (value.kind() != ValueKind::Map) break;
      for (MapEntry& entry : value.mutable_map()) {
        if (entry.key.is_null()) return "Map holding a Null key";
        if (auto refused = holding(to_declared(type.key(), entry.key))) return refused;
        if (auto refused = holding(to_declared(type.item(), entry.value))) return refused;
      }
      return std::nullopt;
    }
    case LogicalType::Struct: {
      if (value.kind() == ValueKind::Map) value = struct_of_map(std::move(value));
      if (value.kind() != ValueKind::Struct) break;
      std::vector<StructField>& given = value.mutable_struct();
      for (const StructField& field : given) {
        const auto& names = type.names;
        if (std::find_if(names.begin(), names.end(), [&](const std::string& name) {
              return same_column_name(name, field.name);
            }) == names.end()) {
          return "Struct with field '" + field.name + "'";
        }
      }
      // The fields in declared order, each of its declared type; a field
      // the value leaves out is Null.
      std::vector<StructField> fields;
      fields.reserve(type.names.size());
      for (size_t i = 0; i < type.names.size(); ++i) {
        fields.push_back({type.names[i], Value()});
        for (StructField& field : given) {
          if (same_column_name(field.name, type.names[i])) {
            fields.back().value = std::move(field.value);
            break;
          }
        }
        if (auto refused = holding(to_declared(type.children[i], fields.back().value))) {
          return refused;
        }
      }
      value = Value::make_struct(std::move(fields));
      return std::nullopt;
    }
    default: {
      const std::optional<ValueKind> stored = stored_kind(type.type);
      // A type whose values take several kinds takes every value as it is,
      // and a union every union.
      if (!stored || value.kind() == *stored) return std::nullopt;
      if (*stored == ValueKind::List || *stored == ValueKind::Map || *stored == ValueKind::Struct ||
          *stored == ValueKind::Union) {
        break;
      }
      if (const Refusal why = convert_scalar(*stored, value); why != Refusal::None) {
        return refused_value(value, why);
      }
      return std::nullopt;
    }
  }
  return std::string(value_kind_name(value.kind()));
}

Result<void, StorageError> convert(const std::string& table, const TableColumn& column,
                                   ValueKind stored, Value& value) {
  if (column.declared) {
    if (std::optional<std::string> refusal = to_declared(*column.declared, value)) {
      return make_unexpected(StorageError::type_mismatch(
          column.nested_type + " for column '" + column.name + "' of table '" + table + "'",
          std::move(*refusal)));
    }
    return {};
  }
  if (value.is_null()) return {};
  if (value.kind() == stored) {
    if (stored == ValueKind::List) return convert_elements(table, column, value);
    return {};
  }
  if (const Refusal why = convert_scalar(stored, value); why != Refusal::None) {
    return make_unexpected(refused(table, column, refused_value(value, why)));
  }
  return {};
}

}  // namespace

std::vector<std::optional<ValueKind>> stored_kinds(const std::vector<TableColumn>& columns) {
  std::vector<std::optional<ValueKind>> kinds;
  kinds.reserve(columns.size());
  for (const TableColumn& c : columns) kinds.push_back(stored_kind(c.logical_type));
  return kinds;
}

Result<void, StorageError> to_column_value(const std::string& table, const TableColumn& column,
                                           Value& value) {
  const std::optional<ValueKind> kind = stored_kind(column.logical_type);
  if (stored_as_is(value, kind)) return {};
  return convert(table, column, *kind, value);
}

Result<void, StorageError> to_column_values(const std::string& table,
                                            const std::vector<TableColumn>& columns,
                                            std::vector<Value>& values) {
  const size_t n = std::min(values.size(), columns.size());
  for (size_t i = 0; i < n; ++i) RUVO_TRY(to_column_value(table, columns[i], values[i]));
  return {};
}

StorageError count_mismatch(std::string prefix, size_t expected, size_t got) {
  return StorageError::page(std::move(prefix) + "olumn count mismatch: expected " +
                            std::to_string(expected) + " values, got " + std::to_string(got));
}

}  // namespace ruvo::storage
