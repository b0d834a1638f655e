/*
 * Turns cells of Arrow arrays into the engine's Values, steered by the column's logical type and
 * the array's own type. A run of cells enters through convert_cells, which has typed loops for a
 * few exact pairs and otherwise hands each non-null cell to convert_cell. That one switches on the
 * column type, reads numbers, dates and timestamps through the value_as helpers, and sends nested
 * arrays into a recursion centred on list_element. Types without a branch of their own end as text
 * from value_to_string. No state is kept between calls, and the casts are unchecked, so the type
 * id has to be tested before each one.
 */
#include "formats/arrow_cell.h"

#include <arrow/scalar.h>

#include <limits>

#include "base/float_format.h"
#include "base/utf8.h"
#include "formats/arrow_type_name.h"
#include "formats/csv_coercion.h"
#include "formats/temporal_text.h"
#include "storage/table/column_batch.h"

namespace ruvo::formats {
namespace {

// The cast is unchecked and Null is not looked at: the caller must have matched the type id to
// ArrayType and ruled out a Null cell, or the result is whatever the slot holds.
template <typename ArrayType>
auto element(const arrow::Array& array, int64_t row) {
  return static_cast<const ArrayType&>(array).Value(row);
}

// Widens a signed cell of any width to 64 bits. None means the array is not a signed integer
// array; it does not stand for a Null cell.
std::optional<int64_t> value_as_i64(const arrow::Array& array, int64_t row) {
  switch (array.type_id()) {
    case arrow::Type::INT8:
      return element<arrow::Int8Array>(array, row);
    case arrow::Type::INT16:
      return element<arrow::Int16Array>(array, row);
    case arrow::Type::INT32:
      return element<arrow::Int32Array>(array, row);
    case arrow::Type::INT64:
      return element<arrow::Int64Array>(array, row);
    default:
      return std::nullopt;
  }
}

// Kept apart from the signed reader because a UInt64 above the Int64 maximum has no signed form.
// Signed arrays give none here, just as unsigned ones do in value_as_i64.
std::optional<uint64_t> value_as_u64(const arrow::Array& array, int64_t row) {
  switch (array.type_id()) {
    case arrow::Type::UINT8:
      return element<arrow::UInt8Array>(array, row);
    case arrow::Type::UINT16:
      return element<arrow::UInt16Array>(array, row);
    case arrow::Type::UINT32:
      return element<arrow::UInt32Array>(array, row);
    case arrow::Type::UINT64:
      return element<arrow::UInt64Array>(array, row);
    default:
      return std::nullopt;
  }
}

// Each 32-bit float has an exact double, so one return type serves both widths. Half floats and
// decimals give none.
std::optional<double> value_as_f64(const arrow::Array& array, int64_t row) {
  switch (array.type_id()) {
    case arrow::Type::FLOAT:
      return element<arrow::FloatArray>(array, row);
    case arrow::Type::DOUBLE:
      return element<arrow::DoubleArray>(array, row);
    default:
      return std::nullopt;
  }
}

// Days of a Date32 or Date64 cell; none when they do not fit 32 bits or the
// array is of another type.
std::optional<int32_t> value_as_date(const arrow::Array& array, int64_t row) {
  // Date32 already counts days, so it needs neither division nor range check.
  if (array.type_id() == arrow::Type::DATE32) return element<arrow::Date32Array>(array, row);
  if (array.type_id() != arrow::Type::DATE64) return std::nullopt;
  // Date64 counts milliseconds and a day has 86'400'000 of them: 172'800'000 becomes day 2.
  const int64_t days = element<arrow::Date64Array>(array, row) / 86'400'000;
  // Even after the division a 64-bit count can reach about 107 billion days, far beyond 32 bits,
  // so the range is tested before the narrowing cast below.
  if (days < std::numeric_limits<int32_t>::min() || days > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(days);
}

// Microseconds of a timestamp cell by its unit; none on overflow.
std::optional<int64_t> value_as_timestamp_micros(const arrow::Array& array, int64_t row) {
  if (array.type_id() != arrow::Type::TIMESTAMP) return std::nullopt;
  // The raw count means nothing without the unit held in the array's type, which the switch below
  // reads.
  const int64_t v = element<arrow::TimestampArray>(array, row);
  int64_t micros = 0;
  switch (static_cast<const arrow::TimestampType&>(*array.type()).unit()) {
    case arrow::TimeUnit::SECOND:
      // The builtin returns true when the product does not fit, so micros is used only after a
      // good multiplication. Seconds overflow from a magnitude of about 9.2 trillion.
      if (__builtin_mul_overflow(v, int64_t{1'000'000}, &micros)) return std::nullopt;
      return micros;
    case arrow::TimeUnit::MILLI:
      if (__builtin_mul_overflow(v, int64_t{1000}, &micros)) return std::nullopt;
      return micros;
    case arrow::TimeUnit::MICRO:
      return v;
    case arrow::TimeUnit::NANO:
      // Going to a coarser unit cannot overflow but drops the rest: 1'999 nanoseconds become 1
      // microsecond.
      return v / 1000;
  }
  return std::nullopt;
}

// The view points into the array's buffer, so it must not outlive the array. Other types give an
// empty view, which looks the same as an empty cell; callers therefore test the type first.
std::string_view utf8_view(const arrow::Array& array, int64_t row) {
  switch (array.type_id()) {
    case arrow::Type::STRING:
      return static_cast<const arrow::StringArray&>(array).GetView(row);
    case arrow::Type::LARGE_STRING:
      return static_cast<const arrow::LargeStringArray&>(array).GetView(row);
    case arrow::Type::BINARY:
      return static_cast<const arrow::BinaryArray&>(array).GetView(row);
    default:
      return {};
  }
}

// Valid text is copied in one go, and only bytes that fail the check take the slower path that
// builds a repaired string.
std::string lossy_text(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  if (is_utf8(p, bytes.size())) return std::string(bytes);
  std::string out;
  append_utf8_lossy(out, p, bytes.size());
  return out;
}

// Declared ahead because these three and list_element call each other: a list of maps of structs
// is walked by recursion, one level of calls for each level of nesting.
Value list_value(const arrow::ListArray& list, int64_t row);
Value struct_value(const arrow::StructArray& array, int64_t row);
Value map_value(const arrow::MapArray& map, int64_t row);

// A list item, struct field, map key or value: numbers and booleans as
// their kinds, lists, structs and maps as values of their own, and every
// other type as its text, which the reading column's declared type reads.
Value list_element(const arrow::Array& items, int64_t i) {
  // Has to come first, since the reads below ignore the validity bits. A Null at any depth becomes
  // a Null Value inside its parent and does not make the parent Null.
  if (items.IsNull(i)) return Value();
  switch (items.type_id()) {
    case arrow::Type::LIST:
      return list_value(static_cast<const arrow::ListArray&>(items), i);
    case arrow::Type::STRUCT:
      return struct_value(static_cast<const arrow::StructArray&>(items), i);
    case arrow::Type::MAP:
      return map_value(static_cast<const arrow::MapArray&>(items), i);
    case arrow::Type::DATE32:
      return Value::make_date(element<arrow::Date32Array>(items, i));
    case arrow::Type::TIMESTAMP: {
      // The count in the array's own unit; the reading column's type makes
      // it its own unit.
      const auto& type = static_cast<const arrow::TimestampType&>(*items.type());
      const int64_t count = element<arrow::TimestampArray>(items, i);
      // The count is not rescaled: 1'500 in a millisecond array stays 1'500. Microseconds take the
      // default branch, the one place where the array's time zone chooses between the plain and
      // the zoned kind.
      switch (type.unit()) {
        case arrow::TimeUnit::SECOND:
          return Value::make_timestamp_sec(count);
        case arrow::TimeUnit::MILLI:
          return Value::make_timestamp_ms(count);
        case arrow::TimeUnit::NANO:
          return Value::make_timestamp_ns(count);
        default:
          return type.timezone().empty() ? Value::make_timestamp(count)
                                         : Value::make_timestamp_tz(count);
      }
    }
    // Needs its own case, because the default would pass the bytes through value_to_string, which
    // replaces those that are not valid UTF-8.
    case arrow::Type::BINARY: {
      const std::string_view bytes = utf8_view(items, i);
      return Value::make_blob(Blob(bytes.begin(), bytes.end()));
    }
    case arrow::Type::UINT64:
      return Value::make_uint64(element<arrow::UInt64Array>(items, i));
    case arrow::Type::UINT32:
      return Value::make_uint32(element<arrow::UInt32Array>(items, i));
    case arrow::Type::UINT16:
      return Value::make_uint16(element<arrow::UInt16Array>(items, i));
    case arrow::Type::UINT8:
      return Value::make_uint8(element<arrow::UInt8Array>(items, i));
    case arrow::Type::DOUBLE:
      return Value::make_double(element<arrow::DoubleArray>(items, i));
    case arrow::Type::FLOAT:
      return Value::make_float(element<arrow::FloatArray>(items, i));
    case arrow::Type::INT64:
      return Value::make_int64(element<arrow::Int64Array>(items, i));
    case arrow::Type::INT32:
      return Value::make_int32(element<arrow::Int32Array>(items, i));
    case arrow::Type::INT16:
      return Value::make_int16(element<arrow::Int16Array>(items, i));
    case arrow::Type::INT8:
      return Value::make_int8(element<arrow::Int8Array>(items, i));
    case arrow::Type::BOOL:
      return Value::make_bool(element<arrow::BooleanArray>(items, i));
    // Strings arrive here too, along with Date64, decimals and other types not named above. The
    // Null test at the top has already been passed, as value_to_string needs.
    default:
      return Value::make_string(value_to_string(items, i));
  }
}

// All rows share one child array, and the offsets mark each row's part of it. With offsets 0, 2,
// 5, row 1 begins at 2 with length 3 and reads items 2, 3 and 4. A length of 0 gives an empty
// list, not Null.
Value list_value(const arrow::ListArray& list, int64_t row) {
  const arrow::Array& items = *list.values();
  const int64_t begin = list.value_offset(row);
  const int64_t length = list.value_length(row);
  std::vector<Value> out;
  out.reserve(static_cast<size_t>(length));
  for (int64_t i = 0; i < length; ++i) out.push_back(list_element(items, begin + i));
  return Value::make_list(std::move(out));
}

// Fields keep the order and names of the Arrow type. Null members are kept as Null fields, so each
// row of the array yields the same number of fields.
Value struct_value(const arrow::StructArray& array, int64_t row) {
  const auto& type = static_cast<const arrow::StructType&>(*array.type());
  std::vector<StructField> fields;
  fields.reserve(static_cast<size_t>(type.num_fields()));
  for (int i = 0; i < type.num_fields(); ++i) {
    // The child returned by field(i) is already adjusted to the struct array's own slice, so the
    // same row number fits parent and child.
    fields.push_back(StructField{type.field(i)->name(), list_element(*array.field(i), row)});
  }
  return Value::make_struct(std::move(fields));
}

// Keys and items are parallel child arrays, so one index pairs them, and the row's offset applies
// to both. Entries go on in stored order, and repeated keys are not merged here.
Value map_value(const arrow::MapArray& map, int64_t row) {
  const int64_t begin = map.value_offset(row);
  const int64_t length = map.value_length(row);
  std::vector<MapEntry> entries;
  entries.reserve(static_cast<size_t>(length));
  for (int64_t i = begin; i < begin + length; ++i) {
    entries.push_back(MapEntry{list_element(*map.keys(), i), list_element(*map.items(), i)});
  }
  return Value::make_map(std::move(entries));
}

}  // namespace

// Expects a non-null cell; list_element and convert_cells test for Null before they get here.
// There is no error result, so each path must end in some text.
std::string value_to_string(const arrow::Array& array, int64_t row) {
  std::string out;
  switch (array.type_id()) {
    case arrow::Type::STRING:
    case arrow::Type::LARGE_STRING:
    case arrow::Type::BINARY:
      return lossy_text(utf8_view(array, row));
    case arrow::Type::BOOL:
      return element<arrow::BooleanArray>(array, row) ? "true" : "false";
    case arrow::Type::DOUBLE:
      append_f64_display(out, element<arrow::DoubleArray>(array, row));
      return out;
    case arrow::Type::FLOAT:
      append_f32_display(out, element<arrow::FloatArray>(array, row));
      return out;
    case arrow::Type::DATE32:
    case arrow::Type::DATE64:
      // A Date64 too large for 32-bit days gives none and leaves the switch, so Arrow's own
      // printing at the end supplies the text.
      if (auto days = value_as_date(array, row)) {
        append_iso_date(out, *days);
        return out;
      }
      break;
    case arrow::Type::TIMESTAMP: {
      // Indexed by Arrow's TimeUnit, whose order is second, milli, micro, nano. The entry is the
      // number of fraction digits, so a millisecond cell is written with 3.
      static constexpr int kDigits[] = {0, 3, 6, 9};
      const auto unit = static_cast<const arrow::TimestampType&>(*array.type()).unit();
      append_iso_timestamp(out, element<arrow::TimestampArray>(array, row),
                           kDigits[static_cast<int>(unit)]);
      return out;
    }
    default:
      // The two readers accept separate sets of types, so at most one answers. If neither does,
      // the cell falls through to Arrow's printing.
      if (auto v = value_as_i64(array, row)) return std::to_string(*v);
      if (auto v = value_as_u64(array, row)) return std::to_string(*v);
      break;
  }
  // The last resort for types without a rule above. If Arrow cannot make a scalar, the result is
  // an empty string and the failure is not passed on.
  auto scalar = array.GetScalar(row);
  return scalar.ok() ? (*scalar)->ToString() : std::string();
}

bool reads_as_text(LogicalType type, const arrow::DataType& arrow_type) {
  const bool text =
      arrow_type.id() == arrow::Type::STRING || arrow_type.id() == arrow::Type::LARGE_STRING;
  // List is not in this set although a List column also takes string cells: convert_cell passes
  // that text on unparsed in its own List case.
  switch (type) {
    case LogicalType::Json:
    case LogicalType::UInt128:
    case LogicalType::Map:
    case LogicalType::Struct:
      return text;
    default:
      return false;
  }
}

// Expects a non-null cell, since none of the branches looks at validity. Text forms are dealt with
// first, and then the column type alone selects the branch, which checks whether the array suits
// it.
Result<Value, ParquetReadError> convert_cell(const arrow::Array& array, int64_t row,
                                             std::string_view column_name, LogicalType type) {
  // Copies the column name into the error, so the error does not depend on the caller's view
  // staying alive.
  auto fail = [&](uint64_t at, std::string message) {
    return make_unexpected(ParquetReadError(
        ParquetReadError::Conversion{std::string(column_name), at, std::move(message)}));
  };
  // Must run before the switch: the Struct and Map cases there refuse string arrays, and UInt128
  // would end in the default as plain text. Json is left out on purpose of this step, so its text
  // reaches the default branch without going through coerce_field.
  if (reads_as_text(type, *array.type()) && type != LogicalType::Json) {
    const FieldPosition position{static_cast<uint64_t>(row), 0, column_name};
    auto value = coerce_field(utf8_view(array, row), type, position, "");
    if (!value.ok()) return fail(static_cast<uint64_t>(row), value.error().to_string());
    return std::move(value).value();
  }
  // A mismatch concerns the whole array, hence the fixed 0 in place of a row. The expected name
  // stands for a family: an Int8 array also satisfies a column whose message would say Int64Array.
  auto wrong_array = [&](std::string_view expected) {
    return fail(0, "expected array type " + std::string(expected) + " but got " +
                       arrow_type_name(*array.type()));
  };
  // Only 64-bit dates and timestamps overflow; the message quotes the
  // stored count.
  auto out_of_range = [&] {
    // Buffer 1 holds the values, and GetValues adds the array's slice offset, so row can index it
    // directly. Reading it as 64-bit is right only for Date64 and timestamps; a Date32 cell cannot
    // get here because its days always fit.
    const int64_t stored = array.data()->GetValues<int64_t>(1)[row];
    return fail(static_cast<uint64_t>(row), "value " + std::to_string(stored) +
                                                " is out of range for " +
                                                std::string(logical_type_name(type)));
  };
  switch (type) {
    case LogicalType::Serial:
    case LogicalType::Int64:
    case LogicalType::Int32:
    case LogicalType::Int16:
    case LogicalType::Int8: {
      // None means an array of another family: a UInt8 array is refused for an Int64 column even
      // though its values would fit.
      const auto v = value_as_i64(array, row);
      if (!v) return wrong_array("Int64Array");
      if (type == LogicalType::Int32) return Value::make_int32(static_cast<int32_t>(*v));
      if (type == LogicalType::Int16) return Value::make_int16(static_cast<int16_t>(*v));
      if (type == LogicalType::Int8) return Value::make_int8(static_cast<int8_t>(*v));
      return Value::make_int64(*v);
    }
    case LogicalType::UInt64:
    case LogicalType::UInt32:
    case LogicalType::UInt16:
    case LogicalType::UInt8: {
      const auto v = value_as_u64(array, row);
      if (!v) return wrong_array("UInt64Array");
      if (type == LogicalType::UInt32) return Value::make_uint32(static_cast<uint32_t>(*v));
      if (type == LogicalType::UInt16) return Value::make_uint16(static_cast<uint16_t>(*v));
      if (type == LogicalType::UInt8) return Value::make_uint8(static_cast<uint8_t>(*v));
      return Value::make_uint64(*v);
    }
    case LogicalType::Double:
    case LogicalType::Float: {
      // A 32-bit cell bound for a Float column passes through double on the way, and that round
      // trip is exact.
      const auto v = value_as_f64(array, row);
      if (!v) return wrong_array("Float64Array");
      if (type == LogicalType::Float) return Value::make_float(static_cast<float>(*v));
      return Value::make_double(*v);
    }
    case LogicalType::Bool:
      if (array.type_id() != arrow::Type::BOOL) return wrong_array("BooleanArray");
      return Value::make_bool(element<arrow::BooleanArray>(array, row));
    case LogicalType::Date: {
      // value_as_date gives none both for a wrong type and for a day out of range. Testing the
      // type first leaves only the second meaning for the check that follows.
      if (array.type_id() != arrow::Type::DATE32 && array.type_id() != arrow::Type::DATE64) {
        return wrong_array("Date32Array");
      }
      const auto days = value_as_date(array, row);
      if (!days) return out_of_range();
      return Value::make_date(*days);
    }
    case LogicalType::Timestamp:
    case LogicalType::TimestampTz:
    case LogicalType::TimestampSec:
    case LogicalType::TimestampMs:
    case LogicalType::TimestampNs: {
      if (array.type_id() != arrow::Type::TIMESTAMP)
        return wrong_array("TimestampMicrosecondArray");
      // Microseconds are the common step for all units, whatever the column wants. A second count
      // that overflows there fails even when the column itself holds seconds.
      const auto micros = value_as_timestamp_micros(array, row);
      if (!micros) return out_of_range();
      // Coarser columns drop the rest by division: 2'500'000 microseconds become 2 seconds, or
      // 2'500 milliseconds.
      if (type == LogicalType::TimestampSec) return Value::make_timestamp_sec(*micros / 1'000'000);
      if (type == LogicalType::TimestampMs) return Value::make_timestamp_ms(*micros / 1000);
      if (type == LogicalType::TimestampTz) return Value::make_timestamp_tz(*micros);
      if (type == LogicalType::TimestampNs) {
        int64_t nanos = 0;
        // Scaling back up can overflow although the microseconds did fit, so it needs its own
        // check. A nanosecond cell of 1'999 comes out as 1'000.
        if (__builtin_mul_overflow(*micros, int64_t{1000}, &nanos)) return out_of_range();
        return Value::make_timestamp_ns(nanos);
      }
      return Value::make_timestamp(*micros);
    }
    case LogicalType::Interval: {
      if (array.type_id() == arrow::Type::STRING || array.type_id() == arrow::Type::LARGE_STRING) {
        auto interval = parse_interval(utf8_view(array, row));
        if (!interval.ok()) return fail(static_cast<uint64_t>(row), std::string(interval.error()));
        return Value::make_interval(*interval);
      }
      // The unit is read only once the type is known to be DURATION, because the cast is valid for
      // nothing else; the order of the two tests matters.
      if (array.type_id() != arrow::Type::DURATION ||
          static_cast<const arrow::DurationType&>(*array.type()).unit() != arrow::TimeUnit::MICRO) {
        return wrong_array("DurationMicrosecondArray");
      }
      // The whole duration goes into the last part and the first two stay 0; nothing is carried
      // over into them.
      return Value::make_interval(Interval{0, 0, element<arrow::DurationArray>(array, row)});
    }
    case LogicalType::Blob: {
      if (array.type_id() != arrow::Type::BINARY) return wrong_array("BinaryArray");
      const std::string_view bytes = utf8_view(array, row);
      return Value::make_blob(Blob(bytes.begin(), bytes.end()));
    }
    case LogicalType::List:
      // A list written as its text: the column's declared type reads it.
      if (array.type_id() == arrow::Type::STRING || array.type_id() == arrow::Type::LARGE_STRING) {
        return Value::make_string(std::string(utf8_view(array, row)));
      }
      if (array.type_id() != arrow::Type::LIST) return wrong_array("ListArray");
      return list_value(static_cast<const arrow::ListArray&>(array), row);
    case LogicalType::Struct:
      if (array.type_id() != arrow::Type::STRUCT) return wrong_array("StructArray");
      return struct_value(static_cast<const arrow::StructArray&>(array), row);
    case LogicalType::Map:
      // A Map column also accepts a struct array, and the cell then stays a struct value with
      // named fields instead of becoming map entries.
      if (array.type_id() == arrow::Type::STRUCT) {
        return struct_value(static_cast<const arrow::StructArray&>(array), row);
      }
      if (array.type_id() != arrow::Type::MAP) return wrong_array("MapArray");
      return map_value(static_cast<const arrow::MapArray&>(array), row);
    // String and Json columns end here, as do types without a case above. This branch does not
    // fail, whatever the array's type.
    default:
      return Value::make_string(value_to_string(array, row));
  }
}

namespace {

// Appends make(element i) for each cell of a typed array, Null for a Null
// cell.
template <typename ArrayType, typename Make>
void convert_typed(const arrow::Array& array, int64_t first, int64_t count, std::vector<Value>& out,
                   Make&& make) {
  const auto& typed = static_cast<const ArrayType&>(array);
  const int64_t end = first + count;
  // The count covers the whole array, not just this run. A Null outside the run merely selects the
  // slower loop, with the same result.
  if (array.null_count() == 0) {
    for (int64_t i = first; i < end; ++i)
      storage::emplace_made(out, [&] { return make(typed, i); });
    return;
  }
  for (int64_t i = first; i < end; ++i) {
    if (typed.IsNull(i)) {
      // A default Value is Null. Adding it keeps one output entry for each input cell, so
      // positions in out still match the rows.
      out.emplace_back();
    } else {
      storage::emplace_made(out, [&] { return make(typed, i); });
    }
  }
}

}  // namespace

Result<void, ParquetReadError> convert_cells(const arrow::Array& array, int64_t first,
                                             int64_t count, std::string_view column_name,
                                             LogicalType type, std::vector<Value>& out) {
  // The four pairs below need no step that can fail, so they return success without building
  // errors. Both types must match exactly: an Int32 array for an Int64 column takes the general
  // loop at the end.
  const arrow::Type::type id = array.type_id();
  if ((type == LogicalType::Int64 || type == LogicalType::Serial) && id == arrow::Type::INT64) {
    convert_typed<arrow::Int64Array>(array, first, count, out, [](const auto& a, int64_t i) {
      return Value::make_int64(a.Value(i));
    });
    return {};
  }
  if (type == LogicalType::Double && id == arrow::Type::DOUBLE) {
    convert_typed<arrow::DoubleArray>(array, first, count, out, [](const auto& a, int64_t i) {
      return Value::make_double(a.Value(i));
    });
    return {};
  }
  if (type == LogicalType::Date && id == arrow::Type::DATE32) {
    convert_typed<arrow::Date32Array>(array, first, count, out, [](const auto& a, int64_t i) {
      return Value::make_date(a.Value(i));
    });
    return {};
  }
  if (type == LogicalType::String && id == arrow::Type::STRING) {
    // Texts of ASCII bytes alone need no UTF-8 check each.
    const auto& strings = static_cast<const arrow::StringArray&>(array);
    // Offsets first and first + count bound the bytes of the whole run. For "ab", "", "cde" the
    // offsets are 0, 2, 2, 5, so a run of 2 cells from cell 1 covers bytes 2 to 5. With a count of
    // 0 they are not read, as an empty array may have no offsets.
    const int32_t begin = count > 0 ? strings.value_offset(first) : 0;
    const int32_t end = count > 0 ? strings.value_offset(first + count) : 0;
    if (is_ascii(strings.raw_data() + begin, static_cast<size_t>(end - begin))) {
      convert_typed<arrow::StringArray>(array, first, count, out, [](const auto& a, int64_t i) {
        return Value::make_string(std::string(a.GetView(i)));
      });
    } else {
      // One non-ASCII byte anywhere in the run sends all its cells this way. Each is then checked
      // by itself, so valid ones are still copied unchanged.
      convert_typed<arrow::StringArray>(array, first, count, out, [](const auto& a, int64_t i) {
        return Value::make_string(lossy_text(a.GetView(i)));
      });
    }
    return {};
  }
  for (int64_t i = first; i < first + count; ++i) {
    // Null is settled here because convert_cell would read the slot as if it held a value.
    if (array.IsNull(i)) {
      out.emplace_back();
      continue;
    }
    auto value = convert_cell(array, i, column_name, type);
    // Cells converted before the failure remain in out, so a caller that goes on after an error
    // must expect a partial run there.
    if (!value.ok()) return make_unexpected(std::move(value).error());
    out.push_back(std::move(value).value());
  }
  return {};
}

}  // namespace ruvo::formats
