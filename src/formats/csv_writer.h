#pragma once

// The CSV writer of exports, in one fixed dialect: ',' between fields, '"'
// around a field only when it needs it (it holds a comma, a quote, CR or
// LF, or it is empty and the only field of its record, so that the record
// is not an empty line), a quote inside a quoted field written twice, and
// each record ended by one LF.
//
// Values are written as text the CSV reader reads back into the same kind:
// Null as an empty field, dates as "2022-01-08", timestamps as
// "2022-01-08 10:30:00.5" (up to the kind's own fraction digits), intervals
// as "1 months 2 days 3 microseconds", 128-bit integers in decimal, blobs with every byte that is
// not printable ASCII (and the backslash) as "\xHH", lists as "[a,b]", maps as
// "{k=v,...}" and structs as "{f: v,...}" (items holding a comma quoted),
// everything else as its display text.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"
#include "base/value.h"

namespace arrow {
class Array;
}

namespace ruvo::formats {

// Appends the export text of a value (empty for Null).
void append_csv_value_text(std::string& out, const Value& value);

// Appends the export text of an array's cell (see append_csv_array_text);
// true when the cell holds an empty string.
using CsvCellText = bool (*)(std::string& out, const arrow::Array& array, int64_t row);
// The cell writer of arrays of this array's type; nullptr for a type
// append_csv_array_text has no text for.
CsvCellText csv_cell_text(const arrow::Array& array);

// Whether append_csv_array_text writes the cells of an array of this type.
bool has_csv_array_text(const arrow::Array& array);
// Appends the export text of the value of the array's own type at `row`
// (Bool, the integers, Float32, Float64, Utf8, Date32 and Timestamp
// arrays; empty for a null cell) without making the value. True when the
// cell holds an empty string.
bool append_csv_array_text(std::string& out, const arrow::Array& array, int64_t row);

// Appends one record (with its LF) in the export dialect. A field flagged
// in `empty_strings` (an empty string value, as opposed to Null) is written
// "", which the CSV reader reads back as the empty string when the record
// has more than one field (a lone "" is Null, and so a one-column empty
// string comes back Null).
void append_csv_record(std::string& out, std::span<const std::string_view> fields,
                       std::span<const bool> empty_strings = {});

// Writes records to a file from offset 0 through a buffer of 8192 bytes.
class CsvWriter {
 public:
  explicit CsvWriter(OpenFile& file) : file_(file) {}

  Result<void, IoError> write_record(std::span<const std::string_view> fields,
                                     std::span<const bool> empty_strings = {});
  // Writes the record of `width` fields whose text `fill(c, out)` appends to
  // `out`, returning whether field c is an empty string: the bytes
  // write_record writes for those texts, without a copy of each field.
  template <typename Fill>
  Result<void, IoError> write_record_with(size_t width, Fill&& fill) {
    for (size_t c = 0; c < width; ++c) {
      if (c > 0) buffer_.push_back(',');
      const size_t start = buffer_.size();
      const bool empty_string = fill(c, buffer_);
      if (buffer_.size() == start) {
        if (width == 1 || empty_string) buffer_.append("\"\"");
      } else {
        quote_if_needed(start);
      }
    }
    buffer_.push_back('\n');
    if (buffer_.size() >= kBufferBytes) return flush();
    return {};
  }
  // Writes what the buffer holds.
  Result<void, IoError> flush();

 private:
  static constexpr size_t kBufferBytes = 8192;
  // Puts the buffer's last field, from `start` on, in quotes when it needs them.
  void quote_if_needed(size_t start);

  OpenFile& file_;
  std::string buffer_;
  uint64_t offset_ = 0;
};

}  // namespace ruvo::formats
