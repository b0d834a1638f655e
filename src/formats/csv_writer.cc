/*
 * Two routes turn data into text, one for a Value and one for a cell of an Arrow array, and both
 * append bare text without the CSV quoting. The quoting comes afterwards, in append_csv_record or
 * CsvWriter::quote_if_needed, so a list whose items carry their own quotes has these doubled once
 * more as a field. Null and the empty string both append nothing, so the difference travels beside
 * the text as a bool. CsvWriter collects records in buffer_ and writes them at offset_ once 8192
 * bytes are reached; the caller has to call flush() after the last record to get the rest out.
 */
#include "formats/csv_writer.h"

#include <arrow/array.h>
#include <arrow/type.h>

#include <charconv>

#include "base/float_format.h"
#include "common/arrow_vector.h"
#include "formats/temporal_text.h"

namespace ruvo::formats {
namespace {

// A backslash alone asks for no quotes, since the reader takes it as an ordinary byte outside
// them: a\b is written as it stands, while a\b,c goes through append_quoted and has its backslash
// doubled.
bool needs_quotes(std::string_view field) {
  for (const char c : field) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
  }
  return false;
}

// A quoted field: its quotes doubled, and its backslashes too, since the
// reader's default escape byte inside quotes is the backslash.
void append_quoted(std::string& out, std::string_view field) {
  out.push_back('"');
  for (char c : field) {
    if (c == '"' || c == '\\') out.push_back(c);
    out.push_back(c);
  }
  out.push_back('"');
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether an item's text must be quoted for the literal readers to give it
// back: an empty text, one with white space at either end, one that reads
// as Null, or one holding a byte that separates or brackets items.
bool item_needs_quotes(std::string_view text) {
  // The empty test has to come first, since front() and back() are undefined on an empty view. An
  // empty text gets quotes because a Null item is written as nothing.
  if (text.empty() || is_blank(text.front()) || is_blank(text.back())) return true;
  // Setting bit 0x20 folds an upper-case letter onto its lower-case form ('N' 0x4E becomes 'n'
  // 0x6E), so NULL, Null and nUlL all match.
  if (text.size() == 4 && (text[0] | 0x20) == 'n' && (text[1] | 0x20) == 'u' &&
      (text[2] | 0x20) == 'l' && (text[3] | 0x20) == 'l') {
    return true;
  }
  return text.find_first_of(",\"[]{}=") != std::string_view::npos;
}

// An item of a list, map or struct literal: the value's text, in double
// quotes with its quotes doubled when it needs them (the literal readers
// take a quoted item as it stands); a nested value in its own brackets. A Null item is empty; a list of one
// Null item is written [NULL], since [] is the empty list.
void append_item(std::string& out, const Value& v, bool alone = false) {
  if (v.is_null()) {
    if (alone) out.append("NULL");
    return;
  }
  const size_t start = out.size();
  append_csv_value_text(out, v);
  // A nested list, map or struct is written in its own brackets.
  const bool nested = v.kind() == ValueKind::List || v.kind() == ValueKind::Map ||
                      v.kind() == ValueKind::Struct;
  // The item is already in out; the copy is needed because resize() drops those bytes before they
  // are written again in quotes. A nested value returns first, since its own brackets would
  // otherwise make it look like a text that needs quotes.
  const std::string text = out.substr(start);
  if (nested || !item_needs_quotes(text)) return;
  out.resize(start);
  out.push_back('"');
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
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
    // Timestamp and TimestampTz end here, with six digits.
    default:
      return 6;
  }
}

// "{open}a,b,...{close}" with each item written by f.
template <typename Items, typename F>
void append_joined(std::string& out, char open, char close, const Items& items, F&& f) {
  // An item that writes nothing still gets its comma, so the list 1, Null, 3 becomes [1,,3] and
  // keeps its length.
  out.push_back(open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out.push_back(',');
    first = false;
    f(item);
  }
  out.push_back(close);
}

// The result of this and the other cell writers tells whether the cell is an empty string, not
// whether text was written, so it is false for a null cell too. The cast is unchecked:
// csv_cell_text must have paired ArrayT with the array's type id.
template <typename ArrayT>
bool integer_cell(std::string& out, const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return false;
  // The longest 64-bit integer takes 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not looked at.
  char buf[24];
  const auto v = static_cast<const ArrayT&>(array).Value(row);
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  return false;
}

bool bool_cell(std::string& out, const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return false;
  out.append(static_cast<const arrow::BooleanArray&>(array).Value(row) ? "true" : "false");
  return false;
}

bool float_cell(std::string& out, const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return false;
  append_f32_display(out, static_cast<const arrow::FloatArray&>(array).Value(row));
  return false;
}

bool double_cell(std::string& out, const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return false;
  append_f64_display(out, static_cast<const arrow::DoubleArray&>(array).Value(row));
  return false;
}

bool string_cell(std::string& out, const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return false;
  const std::string_view text = static_cast<const arrow::StringArray&>(array).GetView(row);
  out.append(text);
  // A null cell and an empty string both leave out unchanged; this result is what tells them
  // apart.
  return text.empty();
}

bool date_cell(std::string& out, const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return false;
  append_iso_date(out, static_cast<const arrow::Date32Array&>(array).Value(row));
  return false;
}

// The digit count is a template argument so that each instance has the plain signature of
// CsvCellText.
template <int kFractionDigits>
bool timestamp_cell(std::string& out, const arrow::Array& array, int64_t row) {
  if (array.IsNull(row)) return false;
  append_iso_timestamp(out, static_cast<const arrow::TimestampArray&>(array).Value(row),
                       kFractionDigits);
  return false;
}

}  // namespace

// The choice depends on the array's type alone, so a caller can make it once and use the pointer
// for every row, and for further arrays of the same type.
CsvCellText csv_cell_text(const arrow::Array& array) {
  switch (array.type_id()) {
    case arrow::Type::BOOL:
      return bool_cell;
    case arrow::Type::INT8:
      return integer_cell<arrow::Int8Array>;
    case arrow::Type::INT16:
      return integer_cell<arrow::Int16Array>;
    case arrow::Type::INT32:
      return integer_cell<arrow::Int32Array>;
    case arrow::Type::INT64:
      return integer_cell<arrow::Int64Array>;
    case arrow::Type::UINT8:
      return integer_cell<arrow::UInt8Array>;
    case arrow::Type::UINT16:
      return integer_cell<arrow::UInt16Array>;
    case arrow::Type::UINT32:
      return integer_cell<arrow::UInt32Array>;
    case arrow::Type::UINT64:
      return integer_cell<arrow::UInt64Array>;
    case arrow::Type::FLOAT:
      return float_cell;
    case arrow::Type::DOUBLE:
      return double_cell;
    case arrow::Type::STRING:
      return string_cell;
    case arrow::Type::DATE32:
      return date_cell;
    case arrow::Type::TIMESTAMP: {
      const std::optional<ValueKind> kind = arrow_vector::temporal_kind_of(*array.type());
      if (!kind) return nullptr;
      switch (fraction_digits(*kind)) {
        case 0:
          return timestamp_cell<0>;
        case 3:
          return timestamp_cell<3>;
        case 9:
          return timestamp_cell<9>;
        default:
          return timestamp_cell<6>;
      }
    }
    default:
      return nullptr;
  }
}

bool has_csv_array_text(const arrow::Array& array) { return csv_cell_text(array) != nullptr; }

// False stands both for a type without text and for a cell that is no empty string;
// has_csv_array_text tells these apart.
bool append_csv_array_text(std::string& out, const arrow::Array& array, int64_t row) {
  const CsvCellText text = csv_cell_text(array);
  return text != nullptr && text(out, array, row);
}

// Lists, maps and structs recurse through append_item, which calls back here for each item that is
// not Null.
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
        // The backslash is written in hex so that it cannot be mistaken for the start of an
        // escape: the bytes 41 5C 00 become A\x5C\x00.
        if (b >= 0x20 && b < 0x7F && b != '\\') {
          out.push_back(static_cast<char>(b));
        } else {
          append_hex_byte(out, b);
        }
      }
      return;
    case ValueKind::List:
      append_joined(out, '[', ']', value.as_list(), [&](const Value& item) {
        append_item(out, item, value.as_list().size() == 1);
      });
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
    // empty_strings may be shorter than fields; a field beyond its end counts as not flagged. A
    // Null between a and a flagged empty string gives a,,"".
    const bool empty_string = i < empty_strings.size() && empty_strings[i];
    if (field.empty() && (fields.size() == 1 || empty_string)) {
      out.append("\"\"");
    } else if (needs_quotes(field)) {
      append_quoted(out, field);
    } else {
      out.append(field);
    }
  }
  out.push_back('\n');
}

void CsvWriter::quote_if_needed(size_t start) {
  const std::string_view field(buffer_.data() + start, buffer_.size() - start);
  if (!needs_quotes(field)) return;
  // The view points into buffer_, which is about to be cut and grown, so the text is copied out
  // first.
  const std::string text(field);
  buffer_.resize(start);
  append_quoted(buffer_, text);
}

Result<void, IoError> CsvWriter::write_record(std::span<const std::string_view> fields,
                                              std::span<const bool> empty_strings) {
  append_csv_record(buffer_, fields, empty_strings);
  // The limit is tested after the whole record is in, so a record longer than the limit just makes
  // the buffer grow and goes out in one piece.
  if (buffer_.size() >= kBufferBytes) return flush();
  return {};
}

Result<void, IoError> CsvWriter::flush() {
  if (buffer_.empty()) return {};
  RUVO_TRY(write_all_at(
      file_, offset_, std::span(reinterpret_cast<const uint8_t*>(buffer_.data()), buffer_.size())));
  // offset_ has to advance before clear(), which sets the size it adds to zero.
  offset_ += buffer_.size();
  buffer_.clear();
  return {};
}

}  // namespace ruvo::formats
