/*
 * Moves column data between single Values, Arrow arrays tagged with a physical type, and
 * ValueVectors, and chooses the physical type for a run of values. A column is built for a type
 * that is given or comes from common_physical_type: convert_value fits values to it, and one that
 * does not fit refuses the column with a message. Nested values built through Arrow are read back
 * and compared with what went in, because a part that did not fit returns as Null. In the other
 * direction cells are read as Values, an absent cell counting as Null, and to_value_vector and the
 * fallback of materialized rebuild columns from them.
 */
#include "processor/expression/typed_array.h"

#include <array>
#include <cmath>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "base/allocation.h"
#include "base/value_numbers.h"
#include "common/arrow_vector.h"
#include "formats/csv_writer.h"
#include "function/utf8_text.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

using int128 = __int128;

// The integer physical types with their ranges and the kind each holds.
struct IntegerType {
  PhysicalType type;
  ValueKind kind;
  // The limits are held in 128 bits because no 64-bit type covers both the lowest Int64 and the
  // highest UInt64. One signed comparison then serves all eight types.
  int128 min;
  int128 max;
};

template <typename T>
constexpr IntegerType integer_type(PhysicalType type, ValueKind kind) {
  return {type, kind, static_cast<int128>(std::numeric_limits<T>::min()),
          static_cast<int128>(std::numeric_limits<T>::max())};
}

// Int128 is not in this table, so find_integer_type gives none for it and convert_value handles it
// as a case of its own.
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

// The value is narrowed without a check, so the caller must have compared it with the range of the
// kind first, as convert_value does. A kind outside the integer table would end up as a UInt8.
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

// Int128 does not count as an integer type here. In common_physical_type it therefore does not
// widen with other numbers: beside an Int64, the type that came first is kept.
bool is_integer_type(PhysicalType t) { return find_integer_type(t) != nullptr; }
bool is_float_type(PhysicalType t) { return t == PhysicalType::Double || t == PhysicalType::Float; }

// A value as a query writes it, for messages: texts quoted, lists and maps
// in brackets and braces, other values as their text.
void append_shown(std::string& out, const Value& value) {
  const auto join = [&out](const auto& parts, auto&& append_part) {
    bool first = true;
    for (const auto& part : parts) {
      if (!first) out += ", ";
      first = false;
      append_part(part);
    }
  };
  switch (value.kind()) {
    case ValueKind::Null:
      out += "NULL";
      return;
    case ValueKind::String:
      out += '\'';
      for (const char c : value.as_string()) {
        // Quotes and backslashes inside the text are escaped, so the closing quote stays
        // unmistakable: it's is shown as 'it\'s'.
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
      }
      out += '\'';
      return;
    case ValueKind::List:
      out += '[';
      join(value.as_list(), [&](const Value& item) { append_shown(out, item); });
      out += ']';
      return;
    case ValueKind::Map:
      out += '{';
      join(value.as_map(), [&](const MapEntry& e) {
        // A text key is written bare, like the field name of a struct, while other keys are shown
        // as values: {a: 1}, but {1: 'x'}.
        if (e.key.kind() == ValueKind::String) {
          out += e.key.as_string();
        } else {
          append_shown(out, e.key);
        }
        out += ": ";
        append_shown(out, e.value);
      });
      out += '}';
      return;
    case ValueKind::Struct:
      out += '{';
      join(value.as_struct(), [&](const StructField& f) {
        out += f.name;
        out += ": ";
        append_shown(out, f.value);
      });
      out += '}';
      return;
    default:
      formats::append_csv_value_text(out, value);
  }
}

// append_shown, cut after a few hundred bytes.
std::string shown(const Value& value) {
  constexpr size_t kMaxShownBytes = 200;
  std::string out;
  append_shown(out, value);
  if (out.size() > kMaxShownBytes) {
    // The cut moves back to a character boundary, so that a character of several bytes is not
    // split in the message. With the dots added, the text is at most 203 bytes long.
    out.resize(utf8::floor_boundary(out, kMaxShownBytes));
    out += "...";
  }
  return out;
}

// Shared by values_to_array and store_value, so that a value that does not fit is reported in the
// same words whether an array or a vector is being filled.
std::string refusal(const Value& value, PhysicalType type) {
  std::string m = "Cannot store ";
  m += shown(value);
  m += " (";
  m += value_kind_name(value.kind());
  m += ") in a column of type ";
  m += physical_type_name(type);
  m += ": the values of one column share a type";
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
      // The remaining types, List and Struct among them, get Int64 nulls. The array's Arrow type
      // then says nothing about the column, and the physical type stored beside it has to be used.
      return arrow_vector::null_int64_array(rows);
  }
  auto made = arrow::MakeArrayOfNull(t, rows);
  // ValueUnsafe may only be called on a successful result, so the allocation is checked first.
  require_allocated(made);
  return std::move(made).ValueUnsafe();
}

// The part of `in` lost on its way into a nested column that read it back
// as `out`: a non-Null part of `in` that reads as Null, or none. Kinds may
// change on the way (a Map reads back as a Struct, an Int32 inside an Int64
// list as an Int64); only a value turned Null counts.
const Value* lost_part(const Value& in, const Value& out) {
  // This test must come first: a Null that reads back as Null has lost nothing. The pointer
  // returned further down refers into the input value and is valid only as long as that value is.
  if (in.is_null()) return nullptr;
  if (out.is_null()) return &in;
  switch (in.kind()) {
    case ValueKind::List: {
      // A list that comes back with another length counts as lost as a whole. The check also keeps
      // the index into the read-back list within its bounds in the loop below.
      if (out.kind() != ValueKind::List || out.as_list().size() != in.as_list().size()) return &in;
      for (size_t i = 0; i < in.as_list().size(); ++i) {
        // The innermost lost part is reported, not the list around it: if [[1], ['x']] reads back
        // as [[1], [NULL]], the result points at 'x', which the message can then name.
        if (const Value* lost = lost_part(in.as_list()[i], out.as_list()[i])) return lost;
      }
      return nullptr;
    }
    case ValueKind::Map: {
      const auto& entries = in.as_map();
      for (size_t i = 0; i < entries.size(); ++i) {
        const MapEntry& e = entries[i];
        if (e.key.kind() != ValueKind::String) continue;
        if (const Value* lost = lost_part(e.value, out.get_by_key(e.key.as_string(), i))) {
          return lost;
        }
      }
      return nullptr;
    }
    case ValueKind::Struct: {
      const auto& fields = in.as_struct();
      for (size_t i = 0; i < fields.size(); ++i) {
        if (const Value* lost = lost_part(fields[i].value, out.get_by_key(fields[i].name, i))) {
          return lost;
        }
      }
      return nullptr;
    }
    default:
      return nullptr;
  }
}

}  // namespace

// A constant column holds a single cell that stands for constant_rows rows. With constant_rows of
// 3, rows 0 to 2 all read cell 0, and row 3 or a negative row gives no value.
std::optional<Value> TypedArray::get_value(int64_t row) const {
  if (!array) return std::nullopt;
  if (is_constant()) {
    if (row < 0 || row >= constant_rows) return std::nullopt;
    return arrow_vector::array_value(*array, 0);
  }
  return arrow_vector::array_value(*array, row);
}

// Turns a constant column into one with a real cell per row, for code that walks the array itself.
// Other columns pass through unchanged.
ArrayResult materialized(TypedArray column) {
  if (!column.is_constant()) return column;
  const int64_t rows = column.constant_rows;
  if (column.array && column.array->length() == 1) {
    auto scalar = column.array->GetScalar(0);
    if (scalar.ok()) {
      auto repeated = arrow::MakeArrayFromScalar(**scalar, rows);
      if (repeated.ok()) return TypedArray{std::move(repeated).ValueUnsafe(), column.physical_type};
      // Running out of memory does not mean that Arrow cannot repeat the type. It is thrown at
      // once, because the fallback below would need still more memory.
      if (repeated.status().IsOutOfMemory()) throw std::bad_alloc();
    }
  }
  // A type Arrow does not repeat: the cell as a value, once a row.
  const std::vector<Value> values(static_cast<size_t>(rows), cell_or_null(column, 0));
  return values_to_array(values, column.physical_type, rows);
}

// The choices here have to agree with what convert_value accepts. Json maps to String because it
// is written out as text there, and InternalID and Union map to Struct because they are rebuilt as
// structs.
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
  // DTime is matched by hand, and the other kinds are looked up by their name. A kind whose name
  // is no logical type becomes Any.
  if (kind == ValueKind::DTime) return LogicalType::Time;
  return kLogicalTypes.from_name(value_kind_name(kind)).value_or(LogicalType::Any);
}

// The types listed are stored under a physical type of another name: dates, times and serials as
// Int64, decimals as Int128, and nodes and relationships as Struct. A type whose name is no
// physical type either ends as Any.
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
      // Extension types are told apart by comparing them with the two known ones. An extension
      // that is neither the interval nor the JSON type is read as Int128.
      const auto& ext = static_cast<const arrow::ExtensionType&>(type);
      if (ext.Equals(*arrow_vector::interval_type())) return PhysicalType::Interval;
      if (ext.Equals(*arrow_vector::json_type())) return PhysicalType::String;
      return PhysicalType::Int128;
    }
    // Besides INT64 itself, Arrow types without a case of their own, such as timestamps, are read
    // as Int64.
    default:
      return PhysicalType::Int64;
  }
}

// Gives the value in a kind that a column of the type can hold, or none if it does not fit. A Null
// fits every type, and for Any it is the only value accepted.
std::optional<Value> convert_value(const Value& value, PhysicalType type) {
  if (value.is_null()) return value;
  const ValueKind kind = value.kind();
  if (const IntegerType* it = find_integer_type(type)) {
    if (kind == it->kind) return value;
    if (value_kind_traits(kind).temporal) {
      // An Int64 column holds dates and timestamps as they are (it keeps
      // their kind while no other number joins them).
      if (type != PhysicalType::Int64) return std::nullopt;
      return value;
    }
    const std::optional<int128> v = integer_of(value);
    // An integer outside the target's range is refused, not wrapped: 300 does not fit Int8, whose
    // highest value is 127, but it becomes an Int16 without loss.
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
        // Integers beyond 2 to the power 53 may be rounded here: 9007199254740993 becomes
        // 9007199254740992. No range check is made, unlike for the integer types.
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
      // The 128-bit type holds both kinds, each in its own carrier, so
      // that a UInt128 keeps its whole range.
      if (kind == ValueKind::Int128 || kind == ValueKind::UInt128) return value;
      if (const std::optional<int128> v = integer_of(value)) return Value::make_int128(*v);
      return std::nullopt;
    case PhysicalType::Interval:
      if (kind == ValueKind::Interval) return value;
      return std::nullopt;
    case PhysicalType::List:
    case PhysicalType::Array:
      // Only the outer kind is checked. Whether the items agree with each other and with the other
      // rows shows later, when values_to_array reads the built column back.
      if (kind == ValueKind::List) return value;
      return std::nullopt;
    case PhysicalType::Struct:
      switch (kind) {
        case ValueKind::Map:
        case ValueKind::Struct:
          return value;
        case ValueKind::InternalID: {
          // An internal id becomes a struct with the two UInt64 fields offset and table, so a
          // reader of the column sees a Struct and no longer an InternalID.
          const InternalID id = value.as_internal_id();
          return Value::make_struct({{"offset", Value::make_uint64(id.offset)},
                                     {"table", Value::make_uint64(id.table_id)}});
        }
        case ValueKind::Union: {
          // A union keeps only its active member, as a struct with one field named by the tag: the
          // tag num with the value 5 becomes {num: 5}.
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

bool is_nested_type(PhysicalType type) {
  return type == PhysicalType::List || type == PhysicalType::Array || type == PhysicalType::Struct;
}

// Chooses one type for a run of values and ignores Nulls. It does not report a clash itself; the
// type returned may not fit every value, and the conversion that follows then refuses the column.
PhysicalType common_physical_type(std::span<const Value> values) {
  std::optional<PhysicalType> type;
  bool mixed = false;
  for (const Value& v : values) {
    if (v.is_null()) continue;
    const PhysicalType t = physical_type_of_value(v.kind());
    if (!type) {
      type = t;
    } else if (*type != t) {
      mixed = true;
      const bool numeric_a = is_integer_type(*type) || is_float_type(*type);
      const bool numeric_b = is_integer_type(t) || is_float_type(t);
      // Types that are not both numeric cannot be widened, so the type found so far is returned at
      // once. For 'a' followed by 1 that is String, and values_to_array then refuses the 1.
      if (!numeric_a || !numeric_b) return *type;
      // Two different number types meet in Double if either is a float type, otherwise in Int64:
      // Int8 beside Int16 gives Int64, Int32 beside Float gives Double.
      type =
          (is_float_type(*type) || is_float_type(t)) ? PhysicalType::Double : PhysicalType::Int64;
    }
  }
  if (mixed && type == PhysicalType::Int64) {
    // Integers of several kinds: an unsigned one beyond the Int64 range
    // makes the column UInt64, or Double beside a negative one.
    ListNumbers seen;
    for (const Value& v : values) add_number(v, seen);
    // For example, 5 as Int64 and 18446744073709551615 as UInt64 give UInt64. With -5 in place of
    // 5 no 64-bit integer type holds both, and the column becomes Double.
    switch (widening_of(seen)) {
      case NumberWidening::Unsigned:
        return PhysicalType::UInt64;
      case NumberWidening::Doubles:
        return PhysicalType::Double;
      case NumberWidening::None:
        break;
    }
  }
  // An empty run, or one of Nulls alone, has no type of its own and becomes Int64.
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
        // Several kinds can share one physical type, as dates and timestamps share Int64 with
        // plain integers. The temporal ones are skipped, so that Int64 yields the plain number
        // kind.
        if (t.physical == type && !t.temporal) return t.kind;
      }
      return std::nullopt;
  }
}

// The refusal of a list whose items are of kinds that share no type,
// naming two of them that clash (numbers of two kinds do not).
std::optional<std::string> mixed_list_refusal(const Value& value) {
  // Items are compared with the first one that is not Null. In [1, 2.5, 'a'] the 2.5 passes as a
  // number and 'a' is named as the clash. In [[1], ['a']] both items are lists, so there is no
  // refusal from here and the caller words its own.
  if (value.kind() != ValueKind::List) return std::nullopt;
  std::optional<ValueKind> first;
  for (const Value& item : value.as_list()) {
    if (item.is_null()) continue;
    if (!first) {
      first = item.kind();
    } else if (item.kind() != *first &&
               !(is_plain_number(item.kind()) && is_plain_number(*first))) {
      std::string m = "A list holds items of one type (Int64 and Double become Double), not ";
      m += value_kind_name(*first);
      m += " and ";
      m += value_kind_name(item.kind());
      m += ": ";
      m += shown(value);
      return m;
    }
  }
  return std::nullopt;
}

}  // namespace

// Tries the cheap ways first: a temporal run and a run of the type's own kind go to the Arrow
// builders as they are. Other runs are converted value by value and then built according to the
// type.
ArrayResult values_to_array(std::span<const Value> values, PhysicalType type, int64_t rows) {
  // Nested numbers that mix integers and floats at one place, within a
  // value or across the values of the column, are Doubles.
  if (is_nested_type(type) && mixes_numbers_within(values)) {
    std::vector<Value> widened(values.begin(), values.end());
    widen_numbers_within(widened);
    // The copy is built by calling this function again. That ends only because widening leaves no
    // mixed numbers behind, so the test above must fail the second time.
    return values_to_array(widened, type, rows);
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
    // At least one value that is not Null is required, because the builder receives no type and
    // could not learn it from Nulls alone. Such a run goes on to the code below, which knows the
    // type.
    if (native && any) return TypedArray{arrow_vector::values_to_arrow_array(values), type};
  }
  std::vector<Value> converted;
  converted.reserve(values.size());
  bool any = false;
  for (const Value& v : values) {
    std::optional<Value> c = convert_value(v, type);
    // The first value that does not fit refuses the whole column. Nothing has been built by then,
    // so no partial column has to be undone.
    if (!c) return make_unexpected(ExecutionError::other(refusal(v, type)));
    any = any || !c->is_null();
    converted.push_back(std::move(*c));
  }
  const int64_t n = static_cast<int64_t>(values.size());
  switch (type) {
    case PhysicalType::Any:
      // Only Nulls get this far for Any, since convert_value refuses everything else. This is the
      // one place where the row count passed in decides the length; elsewhere it is the number of
      // values.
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
      // Nested columns are read back cell by cell, which costs a second pass over the data. Texts
      // and blobs skip it, as their values already share one kind after the conversion.
      for (size_t i = 0; nested && i < converted.size(); ++i) {
        const std::optional<Value> back =
            arrow_vector::array_value(*array, static_cast<int64_t>(i));
        const Value* lost = lost_part(converted[i], back.value_or(Value()));
        if (lost == nullptr) continue;
        // A clash inside a single list gets the more precise message. The general one below is for
        // values that disagree across rows.
        if (auto mixed = mixed_list_refusal(converted[i])) {
          return make_unexpected(ExecutionError::other(*mixed));
        }
        std::string m = "Cannot build a column of type ";
        m += physical_type_name(type);
        m += " holding ";
        m += shown(converted[i]);
        // The part is named only when it is smaller than the whole value. With {a: 1} followed by
        // {a: 'x'}, the second row reads back as {a: NULL}, so the message shows that row and then
        // 'x' with its kind.
        if (lost != &converted[i]) {
          m += ": ";
          m += shown(*lost);
          m += " (";
          m += value_kind_name(lost->kind());
          m += ") differs in type from the values before it at its place";
        }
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

// Values that share no type are refused here too: common_physical_type settles on one of the
// types, and the conversion in values_to_array fails on the first value that does not fit it.
ArrayResult values_to_column(std::span<const Value> values) {
  return values_to_array(values, common_physical_type(values), static_cast<int64_t>(values.size()));
}

Result<void, std::string> store_value(ValueVector& vector, size_t pos, const Value& value) {
  const PhysicalType type = vector.physical_type();
  std::optional<Value> c = convert_value(value, type);
  if (!c) return make_unexpected(refusal(value, type));
  // The choice is made by the kind after conversion, because an InternalID or a Union has only now
  // become a struct. Nested values are moved into the vector through a call of their own.
  if (c->kind() == ValueKind::List || c->kind() == ValueKind::Map ||
      c->kind() == ValueKind::Struct) {
    return vector.set_nested_value(pos, std::move(*c));
  }
  return vector.set_value(pos, *c);
}

Result<ValueVector, ExecutionError> values_to_vector(std::span<const Value> values,
                                                     PhysicalType type) {
  // Mixed nested numbers are widened over the whole run before the first value is stored, as in
  // values_to_array. Storing value by value could not do this, since a later row may be the one
  // that brings the float.
  if (is_nested_type(type) && mixes_numbers_within(values)) {
    std::vector<Value> widened(values.begin(), values.end());
    widen_numbers_within(widened);
    return values_to_vector(widened, type);
  }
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

// Reads every cell as a value and stores it again under the column's declared type, so an INT32
// array declared as Int64 comes out as Int64. Only a column declared Any takes the type of its
// Arrow array. The cells of a constant column are repeated for its full length.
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

// An absent cell and a Null cell look the same to the caller. Code that has to tell them apart
// must call get_value itself.
Value cell_or_null(const TypedArray& column, int64_t row) {
  std::optional<Value> v = column.get_value(row);
  return v ? std::move(*v) : Value();
}

Value cell_or_null(const ValueVector& vector, size_t row) {
  std::optional<Value> v = vector.get_value(row);
  return v ? std::move(*v) : Value();
}

}  // namespace ruvo::processor
