#include "processor/expression/typed_array.h"

#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/allocation.h"
#include "base/value_numbers.h"
#include "common/arrow_vector.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

using int128 = __int128;

// The integer physical types with their ranges and the kind each holds.
struct IntegerType {
  PhysicalType type;
  ValueKind kind;
  int128 min;
  int128 max;
};

template <typename T>
constexpr IntegerType integer_type(PhysicalType type, ValueKind kind) {
  return {type, kind, static_cast<int128>(std::numeric_limits<T>::min()),
          static_cast<int128>(std::numeric_limits<T>::max())};
}

constexpr std::array<IntegerType, 8> kIntegerTypes = {{
    integer_type<int64_t>(PhysicalType::Int64, ValueKind::Int64),
    integer_type<int32_t>(PhysicalType::Int32, ValueKind::Int32),
    integer_type<int16_t>(PhysicalType::Int16, ValueKind::Int16),
    integer_type<int8_t>(PhysicalType::Int8, ValueKind::Int8),
    integer_type<uint64_t>(PhysicalType::UInt64, ValueKind::UInt64),
    integer_type<uint32_t>(PhysicalType::UInt32, ValueKind::UInt32),
    integer_type<uint16_t>(PhysicalType::UInt16, ValueKind::UInt16),
    integer_type<uint8_t>(PhysicalType::UInt8, ValueKind::UInt8),
}};

const IntegerType* find_integer_type(PhysicalType type) {
  for (const IntegerType& t : kIntegerTypes) {
    if (t.type == type) return &t;
  }
  return nullptr;
}

Value make_integer(ValueKind kind, int128 v) {
  switch (kind) {
    case ValueKind::Int64:
      return Value::make_int64(static_cast<int64_t>(v));
    case ValueKind::Int32:
      return Value::make_int32(static_cast<int32_t>(v));
    case ValueKind::Int16:
      return Value::make_int16(static_cast<int16_t>(v));
    case ValueKind::Int8:
      return Value::make_int8(static_cast<int8_t>(v));
    case ValueKind::UInt64:
      return Value::make_uint64(static_cast<uint64_t>(v));
    case ValueKind::UInt32:
      return Value::make_uint32(static_cast<uint32_t>(v));
    case ValueKind::UInt16:
      return Value::make_uint16(static_cast<uint16_t>(v));
    default:
      return Value::make_uint8(static_cast<uint8_t>(v));
  }
}

bool is_integer_type(PhysicalType t) { return find_integer_type(t) != nullptr; }
bool is_float_type(PhysicalType t) { return t == PhysicalType::Double || t == PhysicalType::Float; }

std::string refusal(const Value& value, PhysicalType type) {
  std::string m = "Cannot store ";
  value.fmt_debug(m);
  m += " in a column of type ";
  m += physical_type_name(type);
  return m;
}

// An array of `rows` nulls of the Arrow type a physical type is read as.
std::shared_ptr<arrow::Array> null_array(PhysicalType type, int64_t rows) {
  std::shared_ptr<arrow::DataType> t;
  switch (type) {
    case PhysicalType::Bool:
      t = arrow::boolean();
      break;
    case PhysicalType::Double:
      t = arrow::float64();
      break;
    case PhysicalType::Float:
      t = arrow::float32();
      break;
    case PhysicalType::String:
      t = arrow::utf8();
      break;
    case PhysicalType::Blob:
      t = arrow::binary();
      break;
    default:
      return arrow_vector::null_int64_array(rows);
  }
  auto made = arrow::MakeArrayOfNull(t, rows);
  require_allocated(made);
  return std::move(made).ValueUnsafe();
}

// Whether `in` lost a value on its way into a nested column that read it
// back as `out`: a non-Null part of `in` that reads as Null. Kinds may change
// on the way (a Map reads back as a Struct, an Int32 inside an Int64 list as
// an Int64); only a value turned Null counts.
bool lost_value(const Value& in, const Value& out) {
  if (in.is_null()) return false;
  if (out.is_null()) return true;
  switch (in.kind()) {
    case ValueKind::List: {
      if (out.kind() != ValueKind::List || out.as_list().size() != in.as_list().size()) return true;
      for (size_t i = 0; i < in.as_list().size(); ++i) {
        if (lost_value(in.as_list()[i], out.as_list()[i])) return true;
      }
      return false;
    }
    case ValueKind::Map: {
      const auto& entries = in.as_map();
      for (size_t i = 0; i < entries.size(); ++i) {
        const MapEntry& e = entries[i];
        if (e.key.kind() != ValueKind::String) continue;
        if (lost_value(e.value, out.get_by_key(e.key.as_string(), i))) return true;
      }
      return false;
    }
    case ValueKind::Struct: {
      const auto& fields = in.as_struct();
      for (size_t i = 0; i < fields.size(); ++i) {
        if (lost_value(fields[i].value, out.get_by_key(fields[i].name, i))) return true;
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace

std::optional<Value> TypedArray::get_value(int64_t row) const {
  if (!array) return std::nullopt;
  return arrow_vector::array_value(*array, row);
}

PhysicalType physical_type_of_value(ValueKind kind) {
  switch (kind) {
    case ValueKind::UInt128:
      return PhysicalType::Int128;
    case ValueKind::Json:
      return PhysicalType::String;
    case ValueKind::List:
      return PhysicalType::List;
    case ValueKind::InternalID:
    case ValueKind::Union:
    case ValueKind::Map:
    case ValueKind::Struct:
      return PhysicalType::Struct;
    default:
      return value_kind_traits(kind).physical;
  }
}

LogicalType logical_type_of_value(ValueKind kind) {
  if (kind == ValueKind::DTime) return LogicalType::Time;
  return kLogicalTypes.from_name(value_kind_name(kind)).value_or(LogicalType::Any);
}

PhysicalType physical_type_of_logical(LogicalType type) {
  switch (type) {
    case LogicalType::Node:
    case LogicalType::Rel:
    case LogicalType::RecursiveRel:
    case LogicalType::InternalID:
    case LogicalType::Struct:
    case LogicalType::Map:
    case LogicalType::Union:
      return PhysicalType::Struct;
    case LogicalType::Serial:
    case LogicalType::Date:
    case LogicalType::Timestamp:
    case LogicalType::TimestampSec:
    case LogicalType::TimestampMs:
    case LogicalType::TimestampNs:
    case LogicalType::TimestampTz:
    case LogicalType::Time:
      return PhysicalType::Int64;
    case LogicalType::Decimal:
    case LogicalType::UInt128:
      return PhysicalType::Int128;
    case LogicalType::Json:
    case LogicalType::Uuid:
    case LogicalType::String:
      return PhysicalType::String;
    case LogicalType::Array:
      return PhysicalType::List;
    default:
      // The remaining kinds share their name with a physical type.
      return kPhysicalTypes.from_name(kLogicalTypes.name(type)).value_or(PhysicalType::Any);
  }
}

PhysicalType physical_type_of_arrow(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::BOOL:
      return PhysicalType::Bool;
    case arrow::Type::INT8:
      return PhysicalType::Int8;
    case arrow::Type::INT16:
      return PhysicalType::Int16;
    case arrow::Type::INT32:
      return PhysicalType::Int32;
    case arrow::Type::UINT8:
      return PhysicalType::UInt8;
    case arrow::Type::UINT16:
      return PhysicalType::UInt16;
    case arrow::Type::UINT32:
      return PhysicalType::UInt32;
    case arrow::Type::UINT64:
      return PhysicalType::UInt64;
    case arrow::Type::FLOAT:
      return PhysicalType::Float;
    case arrow::Type::DOUBLE:
      return PhysicalType::Double;
    case arrow::Type::STRING:
      return PhysicalType::String;
    case arrow::Type::BINARY:
      return PhysicalType::Blob;
    case arrow::Type::LIST:
      return PhysicalType::List;
    case arrow::Type::STRUCT:
      return PhysicalType::Struct;
    case arrow::Type::EXTENSION: {
      const auto& ext = static_cast<const arrow::ExtensionType&>(type);
      if (ext.Equals(*arrow_vector::interval_type())) return PhysicalType::Interval;
      if (ext.Equals(*arrow_vector::json_type())) return PhysicalType::String;
      return PhysicalType::Int128;
    }
    default:
      return PhysicalType::Int64;
  }
}

std::optional<Value> convert_value(const Value& value, PhysicalType type) {
  if (value.is_null()) return value;
  const ValueKind kind = value.kind();
  if (const IntegerType* it = find_integer_type(type)) {
    if (kind == it->kind) return value;
    if (value_kind_traits(kind).temporal) {
      if (type != PhysicalType::Int64) return std::nullopt;
      return kind == ValueKind::Date ? Value::make_int64(value.as_date())
                                     : Value::make_int64(value.as_int64());
    }
    const std::optional<int128> v = integer_of(value);
    if (!v || *v < it->min || *v > it->max) return std::nullopt;
    return make_integer(it->kind, *v);
  }
  switch (type) {
    case PhysicalType::Bool:
      if (kind == ValueKind::Bool) return value;
      return std::nullopt;
    case PhysicalType::Double:
    case PhysicalType::Float: {
      double d;
      if (kind == ValueKind::Double) {
        d = value.as_double();
      } else if (kind == ValueKind::Float) {
        d = value.as_float();
      } else if (const std::optional<int128> v = integer_of(value)) {
        d = static_cast<double>(*v);
      } else {
        return std::nullopt;
      }
      return type == PhysicalType::Double ? Value::make_double(d)
                                          : Value::make_float(static_cast<float>(d));
    }
    case PhysicalType::String:
      if (kind == ValueKind::String) return value;
      if (kind == ValueKind::Json) {
        std::string text;
        value.as_json().write(text);
        return Value::make_string(std::move(text));
      }
      return std::nullopt;
    case PhysicalType::Blob:
      if (kind == ValueKind::Blob) return value;
      return std::nullopt;
    case PhysicalType::Int128:
      if (kind == ValueKind::Int128) return value;
      if (const std::optional<int128> v = integer_of(value)) return Value::make_int128(*v);
      return std::nullopt;
    case PhysicalType::Interval:
      if (kind == ValueKind::Interval) return value;
      return std::nullopt;
    case PhysicalType::List:
    case PhysicalType::Array:
      if (kind == ValueKind::List) return value;
      return std::nullopt;
    case PhysicalType::Struct:
      switch (kind) {
        case ValueKind::Map:
        case ValueKind::Struct:
          return value;
        case ValueKind::InternalID: {
          const InternalID id = value.as_internal_id();
          return Value::make_struct({{"offset", Value::make_uint64(id.offset)},
                                     {"table", Value::make_uint64(id.table_id)}});
        }
        case ValueKind::Union: {
          const UnionValue& u = value.as_union();
          return Value::make_struct({{u.tag, u.value}});
        }
        default:
          return std::nullopt;
      }
    default:
      return std::nullopt;
  }
}

PhysicalType common_physical_type(std::span<const Value> values) {
  std::optional<PhysicalType> type;
  for (const Value& v : values) {
    if (v.is_null()) continue;
    const PhysicalType t = physical_type_of_value(v.kind());
    if (!type) {
      type = t;
    } else if (*type != t) {
      const bool numeric_a = is_integer_type(*type) || is_float_type(*type);
      const bool numeric_b = is_integer_type(t) || is_float_type(t);
      if (!numeric_a || !numeric_b) return *type;
      type =
          (is_float_type(*type) || is_float_type(t)) ? PhysicalType::Double : PhysicalType::Int64;
    }
  }
  return type.value_or(PhysicalType::Int64);
}

namespace {

// The kind each type holds as it is, where the Arrow builders of
// arrow_vector build exactly that type from a run of it.
std::optional<ValueKind> native_kind(PhysicalType type) {
  switch (type) {
    case PhysicalType::Interval:
    case PhysicalType::Int128:
    case PhysicalType::Any:
    case PhysicalType::Struct:
    case PhysicalType::List:
    case PhysicalType::Array:
      return std::nullopt;
    default:
      for (const ValueKindTraits& t : kValueKindTraits) {
        if (t.physical == type && !t.temporal) return t.kind;
      }
      return std::nullopt;
  }
}

// The refusal of a list whose items are of kinds that share no type.
std::optional<std::string> mixed_list_refusal(const Value& value) {
  if (value.kind() != ValueKind::List) return std::nullopt;
  std::optional<ValueKind> first;
  for (const Value& item : value.as_list()) {
    if (item.is_null()) continue;
    if (!first) {
      first = item.kind();
    } else if (item.kind() != *first) {
      std::string m = "A list holds items of one type (Int64 and Double become Double), not ";
      m += value_kind_name(*first);
      m += " and ";
      m += value_kind_name(item.kind());
      m += ": ";
      value.fmt_debug(m);
      return m;
    }
  }
  return std::nullopt;
}

// The field values of a Map (under String keys) or a Struct, each with its
// name, for `visit(name, value)`; `value` is const or not as `v` is.
template <typename V, typename Visit>
void visit_fields(V& v, Visit visit) {
  constexpr bool kConst = std::is_const_v<V>;
  if (v.kind() == ValueKind::Map) {
    for (auto& entry : [&]() -> decltype(auto) {
           if constexpr (kConst)
             return v.as_map();
           else
             return v.mutable_map();
         }()) {
      if (entry.key.kind() == ValueKind::String) visit(entry.key.as_string(), entry.value);
    }
  } else if (v.kind() == ValueKind::Struct) {
    for (auto& field : [&]() -> decltype(auto) {
           if constexpr (kConst)
             return v.as_struct();
           else
             return v.mutable_struct();
         }()) {
      visit(field.name, field.value);
    }
  }
}

// A place in a nested value: from the value, each step goes to the
// elements of a list or to one field (by name) of a map or struct.
struct Step {
  bool element;
  std::string field;
};

// Calls fn(value) for every value at `place` under `v` (`v` itself at the
// empty place); `v` is const or not as `V` is.
template <typename V, typename Fn>
void for_each_at(V& v, std::span<const Step> place, Fn& fn) {
  if (place.empty()) {
    fn(v);
    return;
  }
  const Step& step = place.front();
  if (!step.element) {
    visit_fields(v, [&](const std::string& name, V& e) {
      if (name == step.field) for_each_at(e, place.subspan(1), fn);
    });
  } else if (v.kind() == ValueKind::List) {
    if constexpr (std::is_const_v<V>) {
      for (const Value& e : v.as_list()) for_each_at(e, place.subspan(1), fn);
    } else {
      for (Value& e : v.mutable_list()) for_each_at(e, place.subspan(1), fn);
    }
  }
}

// What the values at one place hold.
struct PlaceContents {
  ListNumbers numbers;
  bool lists = false;
  // The numbers of each field of the maps and structs among them, and
  // whether the field holds lists, maps or structs.
  struct Field {
    ListNumbers numbers;
    bool nested = false;
  };
  std::unordered_map<std::string, Field> fields;
};

bool mixed(const ListNumbers& seen) { return seen.integers && seen.floats && !seen.others; }

bool nested(const Value& v) {
  return v.kind() == ValueKind::List || v.kind() == ValueKind::Map || v.kind() == ValueKind::Struct;
}

// Widens, place by place, the numbers that a column of values holds
// together. Where the values at a place of `rows` are integers in some rows
// and Floats or Doubles in others, and nothing else but Nulls, every number
// there becomes a Double; below it, the elements of the lists and each
// field of the maps (under String keys) and structs are such places in
// turn. With const rows nothing changes: the answer says whether anything
// would.
template <typename V>
bool widen_mixed(std::span<V> rows, std::vector<Step>& place) {
  PlaceContents at;
  auto scan = [&](const Value& v) {
    add_number(v, at.numbers);
    at.lists = at.lists || v.kind() == ValueKind::List;
    visit_fields(v, [&](const std::string& name, const Value& e) {
      PlaceContents::Field& field = at.fields[name];
      add_number(e, field.numbers);
      field.nested = field.nested || nested(e);
    });
  };
  for (const Value& row : rows) for_each_at(row, place, scan);
  if (mixed(at.numbers)) {
    if constexpr (!std::is_const_v<V>) {
      auto widen = [](Value& v) { number_to_double(v); };
      for (Value& row : rows) for_each_at(row, place, widen);
    }
    return true;
  }
  bool widened = false;
  std::unordered_set<std::string> mixed_fields;
  for (const auto& [name, field] : at.fields) {
    if (mixed(field.numbers)) mixed_fields.insert(name);
  }
  if (!mixed_fields.empty()) {
    widened = true;
    if constexpr (!std::is_const_v<V>) {
      auto widen = [&](Value& v) {
        visit_fields(v, [&](const std::string& name, Value& e) {
          if (mixed_fields.contains(name)) number_to_double(e);
        });
      };
      for (Value& row : rows) for_each_at(row, place, widen);
    }
  }
  if (at.lists) {
    place.push_back({true, {}});
    widened = widen_mixed(rows, place) || widened;
    place.pop_back();
  }
  for (const auto& [name, field] : at.fields) {
    if (!field.nested) continue;
    place.push_back({false, name});
    widened = widen_mixed(rows, place) || widened;
    place.pop_back();
  }
  return widened;
}

// The values of a column of lists, maps or structs with the numbers
// widened as widen_mixed says; none when nothing needs it.
std::optional<std::vector<Value>> nested_numbers_widened(std::span<const Value> values) {
  std::vector<Step> place;
  if (!widen_mixed(values, place)) return std::nullopt;
  std::vector<Value> out(values.begin(), values.end());
  widen_mixed(std::span<Value>(out), place);
  return out;
}

}  // namespace

ArrayResult values_to_array(std::span<const Value> values, PhysicalType type, int64_t rows) {
  // Numbers that mix integers and floats at one place of a nested type
  // (within a list or across the lists of the column, in one field of the
  // maps or structs, at any depth) are Doubles.
  if (type == PhysicalType::List || type == PhysicalType::Array || type == PhysicalType::Struct) {
    if (std::optional<std::vector<Value>> widened = nested_numbers_widened(values)) {
      return values_to_array(*widened, type, rows);
    }
  }
  // A run of one temporal kind in an Int64 column keeps its kind in the
  // array's type.
  if (type == PhysicalType::Int64 &&
      arrow_vector::temporal_kind_of(*arrow_vector::infer_data_type(values))) {
    return TypedArray{arrow_vector::values_to_arrow_array(values), type};
  }
  // A run of the type's own kind (and Nulls) is built as it is.
  if (const std::optional<ValueKind> kind = native_kind(type)) {
    bool native = true;
    bool any = false;
    for (const Value& v : values) {
      if (v.is_null()) continue;
      any = true;
      if (v.kind() != *kind) {
        native = false;
        break;
      }
    }
    if (native && any) return TypedArray{arrow_vector::values_to_arrow_array(values), type};
  }
  std::vector<Value> converted;
  converted.reserve(values.size());
  bool any = false;
  for (const Value& v : values) {
    std::optional<Value> c = convert_value(v, type);
    if (!c) return make_unexpected(ExecutionError::other(refusal(v, type)));
    any = any || !c->is_null();
    converted.push_back(std::move(*c));
  }
  const int64_t n = static_cast<int64_t>(values.size());
  switch (type) {
    case PhysicalType::Any:
      return TypedArray{arrow_vector::null_int64_array(rows), PhysicalType::Int64};
    case PhysicalType::String:
    case PhysicalType::Blob:
    case PhysicalType::List:
    case PhysicalType::Array:
    case PhysicalType::Struct: {
      // Texts of any length, and nested values, go through the Arrow
      // builders; the run's types agree after the conversion above.
      if (!any) return TypedArray{null_array(type, n), type};
      std::shared_ptr<arrow::Array> array = arrow_vector::values_to_arrow_array(converted);
      // The Arrow builders make a nested value that does not fit the
      // column's type (a field of another kind than in the first row) a
      // null; such a column is refused instead.
      const bool nested = type != PhysicalType::String && type != PhysicalType::Blob;
      for (size_t i = 0; nested && i < converted.size(); ++i) {
        const std::optional<Value> back =
            arrow_vector::array_value(*array, static_cast<int64_t>(i));
        if (!lost_value(converted[i], back.value_or(Value()))) continue;
        if (auto mixed = mixed_list_refusal(converted[i])) {
          return make_unexpected(ExecutionError::other(*mixed));
        }
        std::string m = "Cannot build a column of type ";
        m += physical_type_name(type);
        m += " holding ";
        converted[i].fmt_debug(m);
        return make_unexpected(ExecutionError::other(m));
      }
      return TypedArray{std::move(array), type};
    }
    default: {
      // Fixed-width types: one value vector, which lays out every one of
      // them (Int128 and Interval included) as the readers expect.
      ValueVector vector(type, converted.size());
      for (size_t i = 0; i < converted.size(); ++i) {
        auto stored = vector.set_value(i, converted[i]);
        if (!stored.ok()) return make_unexpected(ExecutionError::other(stored.error()));
      }
      vector.set_size(converted.size());
      return to_typed_array(vector);
    }
  }
}

ArrayResult values_to_column(std::span<const Value> values) {
  return values_to_array(values, common_physical_type(values), static_cast<int64_t>(values.size()));
}

Result<void, std::string> store_value(ValueVector& vector, size_t pos, const Value& value) {
  const PhysicalType type = vector.physical_type();
  std::optional<Value> c = convert_value(value, type);
  if (!c) return make_unexpected(refusal(value, type));
  if (c->kind() == ValueKind::List || c->kind() == ValueKind::Map ||
      c->kind() == ValueKind::Struct) {
    return vector.set_nested_value(pos, std::move(*c));
  }
  return vector.set_value(pos, *c);
}

Result<ValueVector, ExecutionError> values_to_vector(std::span<const Value> values,
                                                     PhysicalType type) {
  ValueVector out(type, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    auto stored = store_value(out, i, values[i]);
    if (!stored.ok()) return make_unexpected(ExecutionError::other(stored.error()));
  }
  out.set_size(values.size());
  return out;
}

TypedArray to_typed_array(const ValueVector& vector) {
  ArrowColumn column = vector.to_arrow_array();
  return TypedArray{std::move(column.first), column.second};
}

Result<ValueVector, ExecutionError> to_value_vector(const TypedArray& column) {
  std::vector<Value> values;
  values.reserve(static_cast<size_t>(column.length()));
  for (int64_t i = 0; i < column.length(); ++i) values.push_back(cell_or_null(column, i));
  PhysicalType type = column.physical_type;
  if (type == PhysicalType::Any && column.array) {
    type = physical_type_of_arrow(*column.array->type());
  }
  return values_to_vector(values, type);
}

Value cell_or_null(const TypedArray& column, int64_t row) {
  std::optional<Value> v = column.get_value(row);
  return v ? std::move(*v) : Value();
}

Value cell_or_null(const ValueVector& vector, size_t row) {
  std::optional<Value> v = vector.get_value(row);
  return v ? std::move(*v) : Value();
}

}  // namespace ruvo::processor
