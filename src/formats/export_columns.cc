/*
 * An export column gets one Arrow type, fixed before its first value is appended, and a builder
 * for that type. column_builder looks for the type in the stored catalog column, then in the
 * physical type, then in the values themselves, and falls back to Utf8; a null TypePtr from one
 * source means that the next one is asked. append_value then feeds values through append_to, which
 * recurses into lists, maps and structs and refuses a kind the type cannot hold. The first refused
 * kind stays in the ColumnBuilder for the caller. takes_whole tells whether an array already has
 * the column's exact flat type.
 */
#include "formats/export_columns.h"

#include <arrow/builder.h>
#include <arrow/type.h>

#include "catalog/declared_type.h"
#include "common/arrow_vector.h"
#include "formats/buffer_pool.h"
#include "formats/csv_writer.h"
#include "storage/column/disk_column.h"

namespace ruvo::formats {
namespace {

using TypePtr = std::shared_ptr<arrow::DataType>;

// The column type a value of `kind` decides; nullptr for kinds that decide
// nothing (List is decided by its elements; a JSON document is written as
// its export text).
TypePtr deciding_type(ValueKind kind) {
  // What nullptr leads to depends on the caller: list_type turns it into Utf8, while the scan in
  // column_builder moves on to the next value.
  return kind == ValueKind::Json ? nullptr : arrow_vector::scalar_arrow_type(kind);
}

// The column type a declared physical type names; nullptr when the values
// decide (List is decided by its elements).
TypePtr declared_type(PhysicalType type) {
  switch (type) {
    case PhysicalType::Bool:
      return arrow::boolean();
    case PhysicalType::Int64:
      return arrow::int64();
    case PhysicalType::Int32:
      return arrow::int32();
    case PhysicalType::Int16:
      return arrow::int16();
    case PhysicalType::Int8:
      return arrow::int8();
    case PhysicalType::UInt64:
      return arrow::uint64();
    case PhysicalType::UInt32:
      return arrow::uint32();
    case PhysicalType::UInt16:
      return arrow::uint16();
    case PhysicalType::UInt8:
      return arrow::uint8();
    case PhysicalType::Double:
      return arrow::float64();
    case PhysicalType::Float:
      return arrow::float32();
    case PhysicalType::String:
      return arrow::utf8();
    // A type not listed here sends column_builder on to scan the values.
    default:
      return nullptr;
  }
}

// Kinds a Utf8 column writes as their export text.
bool is_text_kind(ValueKind kind) {
  // This list counts for top-level values only. Inside a list, map or struct append_to writes any
  // kind as text, so an Int64 is refused by a Utf8 column but accepted as an element of a list of
  // Utf8.
  switch (kind) {
    case ValueKind::Interval:
    case ValueKind::Int128:
    case ValueKind::UInt128:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
    case ValueKind::InternalID:
    case ValueKind::Json:
    case ValueKind::DTime:
    case ValueKind::Union:
    case ValueKind::Map:
    case ValueKind::Struct:
      return true;
    default:
      return false;
  }
}

// The value kind an integer, Date32 or Timestamp column holds.
std::optional<ValueKind> exact_kind(const arrow::DataType& type) {
  switch (type.id()) {
    case arrow::Type::INT64:
      return ValueKind::Int64;
    case arrow::Type::INT32:
      return ValueKind::Int32;
    case arrow::Type::INT16:
      return ValueKind::Int16;
    case arrow::Type::INT8:
      return ValueKind::Int8;
    case arrow::Type::UINT64:
      return ValueKind::UInt64;
    case arrow::Type::UINT32:
      return ValueKind::UInt32;
    case arrow::Type::UINT16:
      return ValueKind::UInt16;
    case arrow::Type::UINT8:
      return ValueKind::UInt8;
    default:
      // Date32 and Timestamp are told apart here, the latter by its unit, so a value of another
      // timestamp kind does not match the column.
      return arrow_vector::temporal_kind_of(type);
  }
}

// Calls f(part, row, value) for the cells of `column`, in order, until f
// returns true.
template <typename F>
void scan_column(const ExportInput& input, size_t column, F&& f) {
  // One scratch value is lent to every cell() call, so f must not keep a reference to its argument
  // after it returns.
  Value scratch;
  for (size_t part = 0; part < input.num_parts(); ++part) {
    // Parts may differ in their number of columns; one that lacks this column adds no cells.
    if (column >= input.num_columns(part)) continue;
    for (uint64_t row = 0; row < input.num_rows(part); ++row) {
      const Value* v = input.cell(part, column, row, scratch);
      // Returning here leaves both loops, so no later part is read once f is satisfied.
      if (v != nullptr && f(*v)) return;
    }
  }
}

// The first item that is not Null, in whichever list it stands, decides for the whole column: with
// the lists [], [NULL] and [NULL, 5] it is the 5. Values that are no lists are passed over here
// and refused later by append_to.
TypePtr list_type(const ExportInput& input, size_t column) {
  TypePtr element;
  scan_column(input, column, [&](const Value& v) {
    if (v.kind() != ValueKind::List) return false;
    for (const Value& item : v.as_list()) {
      if (item.is_null()) continue;
      element = deciding_type(item.kind());
      // An item whose kind decides nothing, such as a JSON document, still ends the scan, and the
      // elements are then written as text.
      if (element == nullptr) element = arrow::utf8();
      return true;
    }
    return false;
  });
  // No list held an item to go by. The elements are then empty or Null, which fits any element
  // type.
  if (element == nullptr) element = arrow::float64();
  return arrow::list(arrow::field("item", element, true));
}

// The type of a column led by a Struct or a Map: a struct of the first
// struct's field names, or a map, with every member, key and value as Utf8
// text. A column that also holds other kinds, structs of other field names,
// a struct without fields or with a repeated name, or a map with a Null key
// is Utf8 text instead.
TypePtr nested_text_type(const ExportInput& input, size_t column, ValueKind kind) {
  // The whole column has to be scanned before a nested type can be chosen, since a single value
  // that does not fit turns it into Utf8; the scan stops early at such a value.
  std::vector<std::string> names;
  bool uniform = true;
  bool first = true;
  scan_column(input, column, [&](const Value& v) {
    if (v.kind() != kind) {
      uniform = false;
    } else if (kind == ValueKind::Map) {
      // Arrow does not allow null keys in a map, so one such key rules out the map type.
      for (const MapEntry& entry : v.as_map()) uniform = uniform && !entry.key.is_null();
    } else {
      std::vector<std::string> these;
      for (const StructField& field : v.as_struct()) these.push_back(field.name);
      if (first) names = std::move(these);
      // For the first struct, these has just been moved from, so first must be tested before the
      // comparison. Names are compared in order: {a, b} followed by {b, a} makes the column Utf8.
      uniform = uniform && (first || these == names);
    }
    first = false;
    return !uniform;
  });
  if (!uniform) return arrow::utf8();
  if (kind == ValueKind::Map) return arrow::map(arrow::utf8(), arrow::utf8());
  arrow::FieldVector fields;
  for (const std::string& name : names) {
    for (const auto& field : fields) {
      // Text is used for a repeated name because the columns of a struct are told apart by name.
      if (field->name() == name) return arrow::utf8();
    }
    fields.push_back(arrow::field(name, arrow::utf8(), true));
  }
  return fields.empty() ? arrow::utf8() : arrow::struct_(std::move(fields));
}

template <typename Builder, typename X>
bool put(arrow::ArrayBuilder& b, X x) {
  // The cast is unchecked; callers pick Builder from the type id of the same builder.
  return static_cast<Builder&>(b).Append(x).ok();
}

// `type` is the builder's type.
bool append_to(arrow::ArrayBuilder& b, const arrow::DataType& type, const Value& v, bool element) {
  // Appends one value, or returns false when its kind does not fit. element is true for a value
  // inside a list, map or struct, where the rules are looser: any kind becomes text in a Utf8
  // builder, and a Double may be narrowed to a Float. Null fits every type and is handled before
  // the kinds are compared.
  if (v.is_null()) return b.AppendNull().ok();
  const ValueKind kind = v.kind();
  switch (type.id()) {
    case arrow::Type::BOOL:
      return kind == ValueKind::Bool && put<arrow::BooleanBuilder>(b, v.as_bool());
    case arrow::Type::DOUBLE:
      if (kind == ValueKind::Double) return put<arrow::DoubleBuilder>(b, v.as_double());
      // Widening a Float to a Double loses nothing, so it is allowed at the top level as well.
      return kind == ValueKind::Float && put<arrow::DoubleBuilder>(b, double{v.as_float()});
    case arrow::Type::FLOAT:
      if (kind == ValueKind::Float) return put<arrow::FloatBuilder>(b, v.as_float());
      // Narrowing can lose digits; a top-level Double in a Float column is refused instead.
      return element && kind == ValueKind::Double &&
             put<arrow::FloatBuilder>(b, static_cast<float>(v.as_double()));
    case arrow::Type::STRING:
      if (kind == ValueKind::String) return put<arrow::StringBuilder>(b, v.as_string());
      if (element || is_text_kind(kind)) {
        std::string text;
        append_csv_value_text(text, v);
        return put<arrow::StringBuilder>(b, text);
      }
      return false;
    case arrow::Type::BINARY:
      if (kind != ValueKind::Blob) return false;
      return static_cast<arrow::BinaryBuilder&>(b)
          .Append(v.as_blob().data(), static_cast<int32_t>(v.as_blob().size()))
          .ok();
    case arrow::Type::STRUCT: {
      if (kind != ValueKind::Struct) return false;
      const std::vector<StructField>& fields = v.as_struct();
      // The count and all names are checked before any child builder is touched, so a struct of
      // another shape is refused without leaving stray child values.
      if (fields.size() != static_cast<size_t>(type.num_fields())) return false;
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != type.field(static_cast<int>(i))->name()) return false;
      }
      auto& builder = static_cast<arrow::StructBuilder&>(b);
      for (size_t i = 0; i < fields.size(); ++i) {
        if (!append_to(*builder.field_builder(static_cast<int>(i)),
                       *type.field(static_cast<int>(i))->type(), fields[i].value, true)) {
          return false;
        }
      }
      // Append() here only marks the struct itself as present. Each child builder has to receive
      // its own value, which the loop above has done, or the children would differ in length from
      // the struct.
      return builder.Append().ok();
    }
    case arrow::Type::MAP: {
      const auto& map_type = static_cast<const arrow::MapType&>(type);
      auto& builder = static_cast<arrow::MapBuilder&>(b);
      if (kind == ValueKind::Struct) {
        // A map of text keys read back as the struct of its keys.
        if (!builder.Append().ok()) return false;
        // The field names become the keys, so {a: 1, b: 2} gives the entries a=1 and b=2. The
        // names go through append_to as strings, so a map whose key type takes no strings refuses
        // them.
        for (const StructField& field : v.as_struct()) {
          if (!append_to(*builder.key_builder(), *map_type.key_type(),
                         Value::make_string(field.name), true) ||
              !append_to(*builder.item_builder(), *map_type.item_type(), field.value, true)) {
            return false;
          }
        }
        return true;
      }
      if (kind != ValueKind::Map) return false;
      // Keys are checked before Append() opens the map's slot, so that a map with a Null key is
      // turned down with nothing written.
      for (const MapEntry& entry : v.as_map()) {
        if (entry.key.is_null()) return false;
      }
      if (!builder.Append().ok()) return false;
      for (const MapEntry& entry : v.as_map()) {
        if (!append_to(*builder.key_builder(), *map_type.key_type(), entry.key, true) ||
            !append_to(*builder.item_builder(), *map_type.item_type(), entry.value, true)) {
          return false;
        }
      }
      return true;
    }
    case arrow::Type::LIST: {
      if (kind != ValueKind::List) return false;
      auto& list = static_cast<arrow::ListBuilder&>(b);
      // Append() opens the list's slot, and the items added to the value builder afterwards belong
      // to it; an empty list is this call alone.
      if (!list.Append().ok()) return false;
      arrow::ArrayBuilder& items = *list.value_builder();
      const arrow::DataType& item_type = *static_cast<const arrow::ListType&>(type).value_type();
      for (const Value& item : v.as_list()) {
        // An item that does not fit becomes Null instead of refusing the list: in a list of Int64
        // the items 1, "x", 3 are stored as 1, null, 3.
        if (!append_to(items, item_type, item, true) && !items.AppendNull().ok()) return false;
      }
      return true;
    }
    default:
      break;
  }
  const std::optional<ValueKind> held = exact_kind(type);
  if (!held) return false;
  // Kinds must match exactly, without widening, so an Int32 is refused by an Int64 column. The one
  // exception is a Timestamp in an Int64 column, stored as its as_int64() value.
  const bool takes = kind == *held || (*held == ValueKind::Int64 && kind == ValueKind::Timestamp);
  if (!takes) return false;
  switch (type.id()) {
    case arrow::Type::INT64:
      return put<arrow::Int64Builder>(b, v.as_int64());
    case arrow::Type::INT32:
      return put<arrow::Int32Builder>(b, v.as_int32());
    case arrow::Type::INT16:
      return put<arrow::Int16Builder>(b, v.as_int16());
    case arrow::Type::INT8:
      return put<arrow::Int8Builder>(b, v.as_int8());
    case arrow::Type::UINT64:
      return put<arrow::UInt64Builder>(b, v.as_uint64());
    case arrow::Type::UINT32:
      return put<arrow::UInt32Builder>(b, v.as_uint32());
    case arrow::Type::UINT16:
      return put<arrow::UInt16Builder>(b, v.as_uint16());
    case arrow::Type::UINT8:
      return put<arrow::UInt8Builder>(b, v.as_uint8());
    case arrow::Type::DATE32:
      return put<arrow::Date32Builder>(b, v.as_date());
    case arrow::Type::TIMESTAMP:
      return put<arrow::TimestampBuilder>(b, v.as_timestamp());
    default:
      return false;
  }
}

// The Arrow type of a stored scalar type; null for the nested kinds and
// the types whose values take several kinds.
TypePtr stored_scalar_type(LogicalType logical) {
  const std::optional<ValueKind> kind = storage::stored_kind(logical);
  if (!kind) return nullptr;
  switch (*kind) {
    case ValueKind::List:
    case ValueKind::Map:
    case ValueKind::Struct:
    case ValueKind::Union:
    case ValueKind::Null:
      return nullptr;
    // append_to writes these kinds into a Utf8 builder as their export text, so the type is set to
    // Utf8 here whatever deciding_type would say.
    case ValueKind::Interval:
    case ValueKind::Int128:
    case ValueKind::UInt128:
    case ValueKind::Json:
      return arrow::utf8();
    default:
      return deciding_type(*kind);
  }
}

// The Arrow type of a declared type, all the way down; null where a part
// has none (a union, a type whose values take several kinds).
TypePtr declared_arrow_type(const DeclaredType& type) {
  switch (type.type) {
    case LogicalType::List: {
      // One part without a type makes the whole declared type null, at whatever depth it lies, and
      // column_builder then turns to its other sources.
      TypePtr element = declared_arrow_type(type.element());
      return element == nullptr ? nullptr : arrow_vector::list_of(std::move(element));
    }
    case LogicalType::Map: {
      TypePtr key = declared_arrow_type(type.key());
      TypePtr item = declared_arrow_type(type.item());
      if (key == nullptr || item == nullptr) return nullptr;
      return arrow::map(std::move(key), std::move(item));
    }
    case LogicalType::Struct: {
      arrow::FieldVector fields;
      for (size_t i = 0; i < type.children.size(); ++i) {
        TypePtr field = declared_arrow_type(type.children[i]);
        if (field == nullptr) return nullptr;
        // names and children run in parallel, so names needs an entry for each child.
        fields.push_back(arrow::field(type.names[i], std::move(field), true));
      }
      return fields.empty() ? nullptr : arrow::struct_(std::move(fields));
    }
    default:
      return stored_scalar_type(type.type);
  }
}

}  // namespace

// A nested_type text takes precedence over the logical type. When it cannot be parsed the answer
// is null; the logical type is not tried in its place.
TypePtr stored_column_type(const CatalogColumn& column) {
  if (!column.nested_type.empty()) {
    const std::optional<DeclaredType> declared = parse_declared_type(column.nested_type);
    return declared ? declared_arrow_type(*declared) : nullptr;
  }
  if (column.logical_type != LogicalType::List) return stored_scalar_type(column.logical_type);
  // A list of Any says nothing about its elements, so the choice is left to column_builder.
  if (column.element_type == LogicalType::Any) return nullptr;
  TypePtr element = stored_scalar_type(column.element_type);
  return element == nullptr ? nullptr : arrow_vector::list_of(std::move(element));
}

std::optional<ColumnBuilder> column_builder(size_t column, const ExportInput& input,
                                            std::span<const PhysicalType> column_types,
                                            std::span<const CatalogColumn> stored) {
  TypePtr type;
  // Both spans may be shorter than the number of columns, or empty; a column beyond their end has
  // no type from that source.
  if (column < stored.size()) type = stored_column_type(stored[column]);
  if (type == nullptr && column < column_types.size()) {
    if (column_types[column] == PhysicalType::List) {
      type = list_type(input, column);
    } else {
      type = declared_type(column_types[column]);
    }
  }
  if (type == nullptr) {
    // The first value that decides a type ends this scan. For a list, struct or map the helper
    // starts a scan of its own from the first row, since later values matter there too. With 7
    // followed by "x", the 7 sets the type and append_value later refuses the "x".
    scan_column(input, column, [&](const Value& v) {
      switch (v.kind()) {
        case ValueKind::List:
          type = list_type(input, column);
          break;
        case ValueKind::Struct:
        case ValueKind::Map:
          type = nested_text_type(input, column, v.kind());
          break;
        default:
          type = deciding_type(v.kind());
      }
      return type != nullptr;
    });
    // Reached when no value decided, as in a column without rows or with JSON documents alone.
    if (type == nullptr) type = arrow::utf8();
  }
  auto made = arrow::MakeBuilder(type, buffer_pool());
  // nullopt means that Arrow could not make the builder, not that the column lacks a type.
  if (!made.ok()) return std::nullopt;
  return ColumnBuilder{type, std::move(made).ValueUnsafe(), std::nullopt};
}

bool append_value(ColumnBuilder& column, const Value& value) {
  if (append_to(*column.builder, *column.type, value, false)) return true;
  // Only the first refused kind is kept; later refusals return false and leave it alone. The same
  // path is taken when the builder itself fails to append, so refused may then hold a kind the
  // type does accept.
  if (!column.refused) column.refused = value.kind();
  return false;
}

// Equals also compares a timestamp's unit and time zone, so arrays that differ in either are not
// taken. Lists, maps and structs give false even when the types are equal.
bool takes_whole(const ColumnBuilder& column, const arrow::Array& array) {
  switch (column.type->id()) {
    case arrow::Type::BOOL:
    case arrow::Type::INT64:
    case arrow::Type::INT32:
    case arrow::Type::INT16:
    case arrow::Type::INT8:
    case arrow::Type::UINT64:
    case arrow::Type::UINT32:
    case arrow::Type::UINT16:
    case arrow::Type::UINT8:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::STRING:
    case arrow::Type::BINARY:
    case arrow::Type::DATE32:
    case arrow::Type::TIMESTAMP:
      return array.type()->Equals(*column.type);
    default:
      return false;
  }
}

uint64_t ExportInput::total_rows() const {
  uint64_t total = 0;
  for (size_t part = 0; part < num_parts(); ++part) total += num_rows(part);
  return total;
}

}  // namespace ruvo::formats
