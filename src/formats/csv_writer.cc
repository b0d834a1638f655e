#include "formats/csv_writer.h"

#include <arrow/array.h>
#include <arrow/type.h>

#include <charconv>

#include "base/float_format.h"
#include "common/arrow_vector.h"
#include "formats/temporal_text.h"

namespace ruvo::formats {
namespace {

constexpr size_t kWriteBufferBytes = 8192;

bool needs_quotes(std::string_view field) {
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// An item of a list, map or struct literal: the value's text, in double
// quotes when it holds a comma (the literal readers drop the quotes).
void append_item(std::string& out, const Value& v) {
  if (v.is_null()) return;
  const size_t start = out.size();
  append_csv_value_text(out, v);
  if (out.find(',', start) != std::string::npos) {
    out.insert(start, 1, '"');
    out.push_back('"');
  }
}

void append_hex_byte(std::string& out, uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out.append("\\x");
  out.push_back(kDigits[b >> 4]);
  out.push_back(kDigits[b & 15]);
}

// Fraction digits of each timestamp kind's unit.
int fraction_digits(ValueKind kind) {
  switch (kind) {
    case ValueKind::TimestampSec:
      return 0;
    case ValueKind::TimestampMs:
      return 3;
    case ValueKind::TimestampNs:
      return 9;
    default:
      return 6;
  }
}

// "{open}a,b,...{close}" with each item written by f.
template <typename Items, typename F>
void append_joined(std::string& out, char open, char close, const Items& items, F&& f) {
  out.push_back(open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    f(item);
  }
  out.push_back(close);
}

template <typename ArrayT>
void append_integer(std::string& out, const arrow::Array& array, int64_t row) {
  char buf[24];
  const auto v = static_cast<const ArrayT&>(array).Value(row);
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace

bool has_csv_array_text(const arrow::Array& array) {
  switch (array.type_id()) {
    case arrow::Type::BOOL:
    case arrow::Type::INT8:
    case arrow::Type::INT16:
    case arrow::Type::INT32:
    case arrow::Type::INT64:
    case arrow::Type::UINT8:
    case arrow::Type::UINT16:
    case arrow::Type::UINT32:
    case arrow::Type::UINT64:
    case arrow::Type::FLOAT:
    case arrow::Type::DOUBLE:
    case arrow::Type::STRING:
    case arrow::Type::DATE32:
      return true;
    case arrow::Type::TIMESTAMP:
      return arrow_vector::temporal_kind_of(*array.type()).has_value();
    default:
      return false;
  }
}

bool append_csv_array_text(std::string& out, const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return false;
  switch (array.type_id()) {
    case arrow::Type::BOOL:
      out.append(static_cast<const arrow::BooleanArray&>(array).Value(row) ? "true" : "false");
      return false;
    case arrow::Type::INT8:
      append_integer<arrow::Int8Array>(out, array, row);
      return false;
    case arrow::Type::INT16:
      append_integer<arrow::Int16Array>(out, array, row);
      return false;
    case arrow::Type::INT32:
      append_integer<arrow::Int32Array>(out, array, row);
      return false;
    case arrow::Type::INT64:
      append_integer<arrow::Int64Array>(out, array, row);
      return false;
    case arrow::Type::UINT8:
      append_integer<arrow::UInt8Array>(out, array, row);
      return false;
    case arrow::Type::UINT16:
      append_integer<arrow::UInt16Array>(out, array, row);
      return false;
    case arrow::Type::UINT32:
      append_integer<arrow::UInt32Array>(out, array, row);
      return false;
    case arrow::Type::UINT64:
      append_integer<arrow::UInt64Array>(out, array, row);
      return false;
    case arrow::Type::FLOAT:
      append_f32_display(out, static_cast<const arrow::FloatArray&>(array).Value(row));
      return false;
    case arrow::Type::DOUBLE:
      append_f64_display(out, static_cast<const arrow::DoubleArray&>(array).Value(row));
      return false;
    case arrow::Type::STRING: {
      const std::string_view text = static_cast<const arrow::StringArray&>(array).GetView(row);
      out.append(text);
      return text.empty();
    }
    case arrow::Type::DATE32:
      append_iso_date(out, static_cast<const arrow::Date32Array&>(array).Value(row));
      return false;
    case arrow::Type::TIMESTAMP: {
      const std::optional<ValueKind> kind = arrow_vector::temporal_kind_of(*array.type());
      if (!kind) return false;
      append_iso_timestamp(out, static_cast<const arrow::TimestampArray&>(array).Value(row),
                           fraction_digits(*kind));
      return false;
    }
    default:
      return false;
  }
}

void append_csv_value_text(std::string& out, const Value& value) {
  switch (value.kind()) {
    case ValueKind::Null:
      return;
    case ValueKind::Date:
      append_iso_date(out, value.as_date());
      return;
    case ValueKind::Timestamp:
    case ValueKind::TimestampTz:
    case ValueKind::TimestampNs:
    case ValueKind::TimestampMs:
    case ValueKind::TimestampSec:
      append_iso_timestamp(out, value.as_timestamp(), fraction_digits(value.kind()));
      return;
    case ValueKind::Interval:
      out.append(arrow_vector::interval_text(value.as_interval()));
      return;
    case ValueKind::Int128:
      append_int128(out, value.as_int128());
      return;
    case ValueKind::UInt128:
      append_uint128(out, value.as_uint128());
      return;
    case ValueKind::Blob:
      for (uint8_t b : value.as_blob()) {
        if (b >= 0x20 && b < 0x7F && b != '\\') {
          out.push_back(static_cast<char>(b));
        } else {
          append_hex_byte(out, b);
        }
      }
      return;
    case ValueKind::List:
      append_joined(out, '[', ']', value.as_list(),
                    [&](const Value& item) { append_item(out, item); });
      return;
    case ValueKind::Map:
      append_joined(out, '{', '}', value.as_map(), [&](const MapEntry& entry) {
        append_item(out, entry.key);
        out.push_back('=');
        append_item(out, entry.value);
      });
      return;
    case ValueKind::Struct:
      append_joined(out, '{', '}', value.as_struct(), [&](const StructField& field) {
        out.append(field.name);
        out.append(": ");
        append_item(out, field.value);
      });
      return;
    default:
      value.append_display(out);
      return;
  }
}

void append_csv_record(std::string& out, std::span<const std::string_view> fields,
                       std::span<const bool> empty_strings) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out.push_back(',');
    const std::string_view field = fields[i];
    const bool empty_string = i < empty_strings.size() && empty_strings[i];
    if (field.empty() && (fields.size() == 1 || empty_string)) {
      out.append("\"\"");
    } else if (needs_quotes(field)) {
      out.push_back('"');
      for (char c : field) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
      }
      out.push_back('"');
    } else {
      out.append(field);
    }
  }
  out.push_back('\n');
}

Result<void, IoError> CsvWriter::write_record(std::span<const std::string_view> fields,
                                              std::span<const bool> empty_strings) {
  append_csv_record(buffer_, fields, empty_strings);
  if (buffer_.size() >= kWriteBufferBytes) return flush();
  return {};
}

Result<void, IoError> CsvWriter::flush() {
  if (buffer_.empty()) return {};
  RUVO_TRY(write_all_at(
      file_, offset_, std::span(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size())));
  offset_ += buffer_.size();
  buffer_.clear();
  return {};
}

}  // namespace ruvo::formats
