#pragma once

// CsvRecordReader: splits a delimited text stream into records of fields.
//
//   - A field that starts with the quote byte is quoted: inside it a doubled
//     quote stands for one quote, the escape byte makes the next byte
//     literal, and delimiters and line breaks are ordinary bytes. After the
//     closing quote the field goes on unquoted up to the next delimiter.
//     Outside quotes the quote and escape bytes are ordinary. An unterminated
//     quoted field ends with the input.
//   - Records end at CR, LF or CRLF. An empty line is no record.
//   - A UTF-8 byte-order mark at the very start is skipped.
//   - Every field must be valid UTF-8.
//
// Counters kept for messages: the zero-based index of the record (every
// record counts, a header too), the physical line on which it starts (CR,
// LF and CRLF each end a line, also inside quotes) and the byte offset at
// which it starts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/result.h"

namespace ruvo::formats {

struct CsvDialect {
  char delimiter = ',';
  char quote = '"';
  char escape = '\\';
};

class CsvRecordReader {
 public:
  CsvRecordReader(FileHandle& file, CsvDialect dialect);

  // Reads the next record: true when there is one, false at the end of the
  // input. A failure is the reader's text: the I/O error's message, or
  // "CSV parse error: record {} (line {}, field: {}, byte: {}): invalid
  // utf-8: invalid UTF-8 in field {} near byte index {}".
  Result<bool, std::string> next();

  size_t num_fields() const { return ends_.size(); }
  // Whether field i started with the quote byte.
  bool quoted(size_t i) const { return i < quoted_.size() && quoted_[i]; }
  std::string_view field(size_t i) const {
    const size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(data_).substr(begin, ends_[i] - begin);
  }
  // The bytes of every field back to back, and where field i ends in them.
  std::string_view fields_text() const { return data_; }
  size_t field_end(size_t i) const { return ends_[i]; }
  // Counters of the record last read.
  uint64_t record_index() const { return record_index_; }
  uint64_t start_line() const { return start_line_; }
  uint64_t start_byte() const { return start_byte_; }

 private:
  // Refills the buffer; false at the end of the input.
  Result<bool, std::string> fill();
  // Counts the line break just consumed (pos_ is past it); the LF of a
  // CRLF pair ends no further line.
  void note_line_break(uint8_t byte);
  // Splits the record at pos_ when the buffer holds all of it, up to its
  // line break, and no quote byte: its fields are then the runs between
  // delimiters, as the byte-by-byte split finds them. False, with pos_ and
  // the fields untouched, otherwise.
  bool split_plain_record();
  // Numbers the record just split and checks its fields.
  Result<bool, std::string> finish_record();
  // The error text for the first ill-formed field, or none.
  std::optional<std::string> check_utf8() const;

  FileHandle& file_;
  CsvDialect dialect_;
  std::vector<uint8_t> quoted_;
  bool field_quoted_ = false;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
  bool at_end_ = false;
  bool started_ = false;
  // Offset of buffer_[0] in the input.
  uint64_t buffer_offset_ = 0;
  uint64_t line_ = 1;
  // Input offset just past the last CR seen (none yet: the largest value).
  uint64_t last_cr_end_ = UINT64_MAX;

  std::string data_;
  std::vector<size_t> ends_;
  uint64_t records_read_ = 0;
  uint64_t record_index_ = 0;
  uint64_t start_line_ = 0;
  uint64_t start_byte_ = 0;
};

}  // namespace ruvo::formats
