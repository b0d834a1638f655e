// Family 3: conversion of the first argument to one target kind; further
// arguments are ignored. Each target lists the source kinds it accepts; any
// other kind (Null included) fails with "Cannot cast to {target}".
// A number the target cannot hold (NaN, a value out of its range) is
// refused as the text targets refuse it: "Cannot cast '{text}' to {TYPE}: ...".

#include <cmath>
#include <limits>

#include "base/civil_date.h"
#include "base/number_text.h"
#include "base/value_numbers.h"
#include "catalog/case_mapping.h"
#include "catalog/logical_type.h"
#include "formats/csv_coercion.h"
#include "formats/csv_writer.h"
#include "function/checked_int.h"
#include "function/scalar_body.h"
#include "function/text_parse.h"
#include "function/utf8_text.h"

namespace ruvo {
namespace {

FunctionResult refuse(std::string_view target) {
  return fail("Cannot cast to " + std::string(target));
}

// The parsed number of a String source, or its message behind `prefix`.
template <typename T>
FunctionResult parsed(const Result<T, std::string>& r, std::string_view prefix, Value (*make)(T)) {
  if (!r.ok()) return fail(std::string(prefix) + r.error());
  return make(*r);
}

// The value's text as COPY TO writes it and COPY FROM reads it back: a
// string as it is, dates and timestamps in ISO form, lists as [1,2].
FunctionResult to_string_body(Args args) {
  std::string text;
  formats::append_csv_value_text(text, args[0]);
  return Value::make_string(std::move(text));
}

FunctionResult from_text(const Value& v, LogicalType type);

// An integer of type T from a floating-point source, truncated toward zero;
// NaN and values out of T's range are refused.
template <typename T>
FunctionResult from_floating(const Value& v, double x, LogicalType type, Value (*make)(T)) {
  // The lowest value is a power of two, so both bounds are exact doubles.
  constexpr double kLowest = static_cast<double>(std::numeric_limits<T>::min());
  if (!((x >= kLowest || x > kLowest - 1.0) && x < -kLowest)) {
    return from_text(v, type);
  }
  return make(static_cast<T>(x));
}

// An integer of type T from an integer source; values out of T's range are
// refused.
template <typename T>
FunctionResult from_integer(const Value& v, int128_t n, LogicalType type, Value (*make)(T)) {
  if (n < static_cast<int128_t>(std::numeric_limits<T>::min()) ||
      n > static_cast<int128_t>(std::numeric_limits<T>::max())) {
    return from_text(v, type);
  }
  return make(static_cast<T>(n));
}

FunctionResult to_int64_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::Bool:
      return Value::make_int64(v.as_bool() ? 1 : 0);
    case ValueKind::Int64:
      return v;
    case ValueKind::Int32:
      return Value::make_int64(v.as_int32());
    case ValueKind::Int16:
      return Value::make_int64(v.as_int16());
    case ValueKind::Int8:
      return Value::make_int64(v.as_int8());
    case ValueKind::UInt64:
      return from_integer<int64_t>(v, v.as_uint64(), LogicalType::Int64, Value::make_int64);
    case ValueKind::UInt32:
      return Value::make_int64(v.as_uint32());
    case ValueKind::UInt16:
      return Value::make_int64(v.as_uint16());
    case ValueKind::UInt8:
      return Value::make_int64(v.as_uint8());
    case ValueKind::Double:
      return from_floating<int64_t>(v, v.as_double(), LogicalType::Int64, Value::make_int64);
    case ValueKind::Float:
      return from_floating<int64_t>(v, v.as_float(), LogicalType::Int64, Value::make_int64);
    case ValueKind::String:
      return parsed(parse_int64_text(v.as_string()),
                    "Cannot cast string to int: ", Value::make_int64);
    default:
      return refuse("Int64");
  }
}

// Only exact: an integer of any kind within 0 .. 2^64-1, or the decimal
// digits of one in a String.
FunctionResult to_uint64_body(Args args) {
  const Value& v = args[0];
  if (v.kind() == ValueKind::String) {
    const auto n = read_decimal_integer<uint64_t>(v.as_string());
    if (!n.ok()) return fail("Cannot cast string to uint64: " + std::string(n.error()));
    return Value::make_uint64(*n);
  }
  const std::optional<int128_t> n = integer_of(v);
  if (!n) return refuse("UInt64");
  return from_integer<uint64_t>(v, *n, LogicalType::UInt64, Value::make_uint64);
}

FunctionResult to_int32_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::Int64:
      return from_integer<int32_t>(v, v.as_int64(), LogicalType::Int32, Value::make_int32);
    case ValueKind::Int32:
      return v;
    case ValueKind::Int16:
      return Value::make_int32(v.as_int16());
    case ValueKind::Int8:
      return Value::make_int32(v.as_int8());
    case ValueKind::Double:
      return from_floating<int32_t>(v, v.as_double(), LogicalType::Int32, Value::make_int32);
    case ValueKind::Float:
      return from_floating<int32_t>(v, v.as_float(), LogicalType::Int32, Value::make_int32);
    case ValueKind::String:
      return parsed(parse_int32_text(v.as_string()),
                    "Cannot cast string to int32: ", Value::make_int32);
    default:
      return refuse("Int32");
  }
}

FunctionResult to_double_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::Int64:
      return Value::make_double(static_cast<double>(v.as_int64()));
    case ValueKind::Int32:
      return Value::make_double(v.as_int32());
    case ValueKind::Int16:
      return Value::make_double(v.as_int16());
    case ValueKind::Int8:
      return Value::make_double(v.as_int8());
    case ValueKind::Float:
      return Value::make_double(v.as_float());
    case ValueKind::Double:
      return v;
    case ValueKind::String:
      return parsed(parse_double_text(v.as_string()),
                    "Cannot cast string to double: ", Value::make_double);
    default:
      return refuse("Double");
  }
}

FunctionResult to_float_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::Int64:
      return Value::make_float(static_cast<float>(v.as_int64()));
    case ValueKind::Int32:
      return Value::make_float(static_cast<float>(v.as_int32()));
    case ValueKind::Double:
      return Value::make_float(static_cast<float>(v.as_double()));
    case ValueKind::Float:
      return v;
    case ValueKind::String:
      return parsed(parse_float_text(v.as_string()),
                    "Cannot cast string to float: ", Value::make_float);
    default:
      return refuse("Float");
  }
}

FunctionResult to_bool_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::Bool:
      return v;
    case ValueKind::Int64:
      return Value::make_bool(v.as_int64() != 0);
    case ValueKind::Int32:
      return Value::make_bool(v.as_int32() != 0);
    case ValueKind::String: {
      const std::string lower = utf8::to_lower(v.as_string());
      if (lower == "1" || lower == "true" || lower == "yes") return Value::make_bool(true);
      if (lower == "0" || lower == "false" || lower == "no") return Value::make_bool(false);
      return fail("Cannot cast string '" + v.as_string() + "' to Bool");
    }
    default:
      return refuse("Bool");
  }
}

FunctionResult to_date_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::String:
      return parsed(parse_date_text(v.as_string()), "", Value::make_date);
    case ValueKind::Date:
      return v;
    case ValueKind::Timestamp: {
      // Seconds rounded down, then days rounded toward zero.
      const int64_t seconds = floor_div(v.as_timestamp(), 1'000'000);
      return Value::make_date(static_cast<int32_t>(seconds / 86'400));
    }
    default:
      return refuse("Date");
  }
}

FunctionResult to_timestamp_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::String:
      return parsed(parse_timestamp_text(v.as_string()), "", Value::make_timestamp);
    case ValueKind::Date: {
      // Day numbers beyond about 292,000 years leave the Int64 range.
      const auto micros = checked::mul<int64_t>(v.as_date(), 86'400'000'000);
      if (!micros) return fail("Timestamp error: timestamp was not in range");
      return Value::make_timestamp(*micros);
    }
    case ValueKind::Timestamp:
      return v;
    default:
      return refuse("Timestamp");
  }
}

FunctionResult to_interval_body(Args args) {
  const Value& v = args[0];
  switch (v.kind()) {
    case ValueKind::Int64:
      return Value::make_interval(Interval{0, 0, v.as_int64()});
    case ValueKind::Interval:
      return v;
    default:
      return refuse("Interval");
  }
}

// The body that makes a value of each target with one of its own; the other
// targets read the value's text as a field of their type.
struct TargetBody {
  LogicalType type;
  ScalarBodyFn fn;
};
constexpr TargetBody kTargetBodies[] = {
    {LogicalType::String, to_string_body},       {LogicalType::Int64, to_int64_body},
    {LogicalType::Serial, to_int64_body},        {LogicalType::Int32, to_int32_body},
    {LogicalType::Double, to_double_body},       {LogicalType::Float, to_float_body},
    {LogicalType::Bool, to_bool_body},           {LogicalType::Date, to_date_body},
    {LogicalType::Timestamp, to_timestamp_body}, {LogicalType::UInt64, to_uint64_body},
};

// The value's text read as a field of `type`, as COPY FROM reads it.
FunctionResult from_text(const Value& v, LogicalType type) {
  std::string text;
  formats::append_csv_value_text(text, v);
  auto read = formats::coerce_field(text, type, formats::FieldPosition{}, {});
  if (read.ok()) return std::move(*read);
  if (const auto* bad = std::get_if<formats::CsvReadError::TypeCoercion>(&read.error().variant())) {
    return fail("Cannot cast '" + text + "' to " + bad->target_type + ": " + bad->reason);
  }
  return fail(read.error().to_string());
}

// CAST(x) is x's text; CAST(x, 'type') is x as a value of the named type
// (a second argument that names no type by a text is ignored).
FunctionResult cast_body(Args args) {
  if (args.size() < 2 || args[1].kind() != ValueKind::String) return to_string_body(args);
  const std::string& name = args[1].as_string();
  const std::optional<LogicalType> type = logical_type_of_written_name(unicode_to_upper(name));
  if (!type) return fail("Unknown type: " + name);
  for (const TargetBody& target : kTargetBodies) {
    if (target.type == *type) return target.fn(args.first(1));
  }
  return from_text(args[0], *type);
}

// BLOB(x): x as a BLOB, as CAST(x, 'BLOB') makes it.
FunctionResult to_blob_body(Args args) { return from_text(args[0], LogicalType::Blob); }

constexpr ScalarBody kCastBodies[] = {
    {0, "CAST", 1, {}, cast_body, false, 1},
    {1, "cast_int64", 1, {}, to_int64_body},
    {2, "cast_int32", 1, {}, to_int32_body},
    {3, "cast_double", 1, {}, to_double_body},
    {4, "cast_float", 1, {}, to_float_body},
    {5, "cast_bool", 1, {}, to_bool_body},
    {6, "date", 1, {}, to_date_body},
    {7, "timestamp", 1, {}, to_timestamp_body},
    {8, "cast_interval", 1, {}, to_interval_body},
    {9, "cast_uint64", 1, {}, to_uint64_body},
    {10, "cast_blob", 1, {}, to_blob_body},
};

constexpr ScalarFamilyTable kCastTable = {ScalarFamily::Cast, "Cast requires an argument",
                                          kCastBodies};

}  // namespace

const ScalarFamilyTable& cast_family() { return kCastTable; }

}  // namespace ruvo
