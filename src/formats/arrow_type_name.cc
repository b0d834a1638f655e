/*
 * Builds the text of an Arrow type in two stages: a table lookup by id for types without
 * parameters, then a switch that reads the parameters of the rest. Nested types call
 * arrow_type_name again on their child types, so the recursion follows the type tree down to its
 * leaves. The lookup runs first, so a table row would win over a switch case for the same id. No
 * state is kept between calls.
 */
#include "formats/arrow_type_name.h"

#include <arrow/type.h>

#include <string_view>

namespace ruvo::formats {
namespace {

// The views point at string literals, so they stay valid for the whole program. The return after
// the switch covers a value outside the four enumerators.
std::string_view unit_name(arrow::TimeUnit::type unit) {
  switch (unit) {
    case arrow::TimeUnit::SECOND:
      return "Second";
    case arrow::TimeUnit::MILLI:
      return "Millisecond";
    case arrow::TimeUnit::MICRO:
      return "Microsecond";
    case arrow::TimeUnit::NANO:
      return "Nanosecond";
  }
  return "Second";
}

// Types named by their id alone.
struct PlainName {
  arrow::Type::type id;
  std::string_view name;
};
constexpr PlainName kPlainNames[] = {
    {arrow::Type::NA, "Null"},
    {arrow::Type::BOOL, "Boolean"},
    {arrow::Type::INT8, "Int8"},
    {arrow::Type::INT16, "Int16"},
    {arrow::Type::INT32, "Int32"},
    {arrow::Type::INT64, "Int64"},
    {arrow::Type::UINT8, "UInt8"},
    {arrow::Type::UINT16, "UInt16"},
    {arrow::Type::UINT32, "UInt32"},
    {arrow::Type::UINT64, "UInt64"},
    {arrow::Type::HALF_FLOAT, "Float16"},
    {arrow::Type::FLOAT, "Float32"},
    {arrow::Type::DOUBLE, "Float64"},
    {arrow::Type::STRING, "Utf8"},
    {arrow::Type::LARGE_STRING, "LargeUtf8"},
    {arrow::Type::BINARY, "Binary"},
    {arrow::Type::LARGE_BINARY, "LargeBinary"},
    {arrow::Type::STRING_VIEW, "Utf8View"},
    {arrow::Type::BINARY_VIEW, "BinaryView"},
    {arrow::Type::DATE32, "Date32"},
    {arrow::Type::DATE64, "Date64"},
};

}  // namespace

std::string arrow_type_name(const arrow::DataType& type) {
  for (const PlainName& plain : kPlainNames) {
    if (plain.id == type.id()) return std::string(plain.name);
  }
  switch (type.id()) {
    case arrow::Type::TIMESTAMP: {
      const auto& ts = static_cast<const arrow::TimestampType&>(type);
      // The zone is copied in without escaping: nanoseconds with the zone Europe/Paris give
      // Timestamp(Nanosecond, Some("Europe/Paris")).
      const std::string zone = ts.timezone().empty() ? "None" : "Some(\"" + ts.timezone() + "\")";
      return "Timestamp(" + std::string(unit_name(ts.unit())) + ", " + zone + ")";
    }
    case arrow::Type::DURATION:
    case arrow::Type::TIME32:
    case arrow::Type::TIME64: {
      const std::string_view kind = type.id() == arrow::Type::DURATION ? "Duration"
                                    : type.id() == arrow::Type::TIME32 ? "Time32"
                                                                       : "Time64";
      // DurationType does not derive from TimeType, the base of Time32Type and Time64Type, so its
      // unit needs a cast of its own.
      const arrow::TimeUnit::type unit = type.id() == arrow::Type::DURATION
                                             ? static_cast<const arrow::DurationType&>(type).unit()
                                             : static_cast<const arrow::TimeType&>(type).unit();
      return std::string(kind) + "(" + std::string(unit_name(unit)) + ")";
    }
    case arrow::Type::DECIMAL128:
    case arrow::Type::DECIMAL256: {
      // DecimalType is the common base of both widths. A negative scale keeps its sign, as in
      // Decimal128(5, -2).
      const auto& dec = static_cast<const arrow::DecimalType&>(type);
      return std::string(type.id() == arrow::Type::DECIMAL128 ? "Decimal128(" : "Decimal256(") +
             std::to_string(dec.precision()) + ", " + std::to_string(dec.scale()) + ")";
    }
    case arrow::Type::FIXED_SIZE_BINARY:
      return "FixedSizeBinary(" +
             std::to_string(static_cast<const arrow::FixedSizeBinaryType&>(type).byte_width()) +
             ")";
    case arrow::Type::LIST:
    case arrow::Type::LARGE_LIST:
      // field(0) is the element field; its name and nullability are dropped, so a list of lists of
      // int64 gives List(List(Int64)).
      return std::string(type.id() == arrow::Type::LIST ? "List(" : "LargeList(") +
             arrow_type_name(*type.field(0)->type()) + ")";
    case arrow::Type::STRUCT: {
      std::string out = "Struct(";
      for (int i = 0; i < type.num_fields(); ++i) {
        if (i > 0) out += ", ";
        out += type.field(i)->name() + ": " + arrow_type_name(*type.field(i)->type());
      }
      return out + ")";
    }
    case arrow::Type::MAP: {
      const auto& map = static_cast<const arrow::MapType&>(type);
      return "Map(" + arrow_type_name(*map.key_type()) + ", " + arrow_type_name(*map.item_type()) +
             ")";
    }
    case arrow::Type::DICTIONARY: {
      const auto& dict = static_cast<const arrow::DictionaryType&>(type);
      return "Dictionary(" + arrow_type_name(*dict.index_type()) + ", " +
             arrow_type_name(*dict.value_type()) + ")";
    }
    default:
      // A type such as FIXED_SIZE_LIST ends here. Arrow's text then names its children too, as the
      // recursion does not enter them.
      return type.ToString();
  }
}

}  // namespace ruvo::formats
