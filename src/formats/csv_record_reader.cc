/*
 * Splits delimited text into records, one for each successful call of next(), through a buffer
 * that fill() replaces once it is used up. split_plain_record cuts a record that ends within the
 * buffer and holds no quote; the state machine in next() splits the others and carries them across
 * refills. Both leave the fields' bytes back to back in data_, with ends and quoted flags beside
 * them, and finish_record then numbers the record and checks its UTF-8. The next call clears
 * these, so fields must be taken before it.
 */
#include "formats/csv_record_reader.h"

#include <bit>
#include <cstring>
#include <optional>

#include "base/utf8.h"

namespace ruvo::formats {
namespace {

constexpr size_t kBufferBytes = 256 * 1024;

enum class State : uint8_t { RecordStart, FieldStart, Unquoted, Quoted, QuoteInQuoted, Escaped };

bool is_line_break(uint8_t b) { return b == '\r' || b == '\n'; }

constexpr uint64_t kLowBits = 0x0101010101010101ULL;
constexpr uint64_t kHighBits = 0x8080808080808080ULL;

// The high bit of the first byte of `word` (in memory order) equal to the
// byte of `lanes`, and maybe of later bytes; 0 when no byte is equal.
uint64_t equal_bytes(uint64_t word, uint64_t lanes) {
  // An equal byte is 0 in v, and the borrow from it can flag a 0x01 just above: bytes 00 01 give
  // flags 80 80. Such a false flag always has a true one below it, so the lowest flag is exact.
  const uint64_t v = word ^ lanes;
  return (v - kLowBits) & ~v & kHighBits;
}

}  // namespace

CsvRecordReader::CsvRecordReader(FileHandle& file, CsvDialect dialect)
    : file_(file), dialect_(dialect), buffer_(kBufferBytes) {}

Result<bool, std::string> CsvRecordReader::fill() {
  if (at_end_) return false;
  // The input offset of buffer_[0] moves on by the old len_, so this comes before the reset. The
  // buffer must be used up by now, as the read overwrites it.
  buffer_offset_ += len_;
  pos_ = 0;
  len_ = 0;
  // The first fill reads at least the three bytes of a byte-order mark when
  // the input has them.
  do {
    auto n = file_.read(std::span<uint8_t>(buffer_.data() + len_, buffer_.size() - len_));
    if (!n.ok()) return make_unexpected(std::move(n).error().message);
    if (*n == 0) {
      at_end_ = true;
      break;
    }
    len_ += *n;
  } while (!started_ && len_ < 3);
  if (!started_) {
    started_ = true;
    if (len_ >= 3 && buffer_[0] == 0xEF && buffer_[1] == 0xBB && buffer_[2] == 0xBF) pos_ = 3;
    // A read that brought the mark alone: the input goes on after it.
    if (pos_ == len_) return fill();
  }
  return pos_ < len_;
}

// Counts "\r\n" once, even when a refill parts the pair, because ends are offsets in the input: a
// '\r' ending at 10 is remembered, and a '\n' ending at 11 finds 11 - 1 equal to it.
void CsvRecordReader::note_line_break(uint8_t byte) {
  // pos_ is just past the byte.
  const uint64_t end = buffer_offset_ + pos_;
  if (byte == '\r') {
    ++line_;
    last_cr_end_ = end;
  } else if (last_cr_end_ != end - 1) {
    ++line_;
  }
}

std::optional<std::string> CsvRecordReader::check_utf8() const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data_.data());
  if (is_ascii(bytes, data_.size())) return std::nullopt;
  // Fields are checked one by one, since a sequence cut by a field's end could look whole in the
  // joined bytes. The index reported counts within the field's text after quotes and escapes are
  // removed.
  for (size_t f = 0; f < ends_.size(); ++f) {
    const size_t begin = f == 0 ? 0 : ends_[f - 1];
    const size_t n = ends_[f] - begin;
    size_t i = 0;
    while (i < n) {
      const int step = utf8_step(bytes + begin + i, n - i);
      if (step < 0) {
        const std::string field_index = std::to_string(f);
        return "CSV parse error: record " + std::to_string(record_index_) + " (line " +
               std::to_string(start_line_) + ", field: " + field_index +
               ", byte: " + std::to_string(start_byte_) +
               "): invalid utf-8: invalid UTF-8 in field " + field_index + " near byte index " +
               std::to_string(i);
      }
      i += static_cast<size_t>(step);
    }
  }
  return std::nullopt;
}

Result<bool, std::string> CsvRecordReader::next() {
  data_.clear();
  ends_.clear();
  quoted_.clear();
  const auto delimiter = static_cast<uint8_t>(dialect_.delimiter);
  const auto quote = static_cast<uint8_t>(dialect_.quote);
  const auto escape = static_cast<uint8_t>(dialect_.escape);
  State state = State::RecordStart;
  while (true) {
    if (pos_ == len_) {
      RUVO_ASSIGN_OR_RETURN(const bool more, fill());
      if (!more) break;
    }
    const uint8_t* p = buffer_.data();
    switch (state) {
      case State::RecordStart: {
        const uint8_t b = p[pos_];
        if (is_line_break(b)) {
          // Empty lines give no record. The '\n' of a "\r\n" is dropped here too, the record
          // before it having ended at the '\r'.
          ++pos_;
          note_line_break(b);
          continue;
        }
        start_line_ = line_;
        // A byte-order mark belongs to the first record.
        start_byte_ = records_read_ == 0 ? 0 : buffer_offset_ + pos_;
        // On false pos_ has not moved, so the states below split the same record from its first
        // byte.
        if (split_plain_record()) return finish_record();
        state = State::FieldStart;
        continue;
      }
      case State::FieldStart:
        field_quoted_ = p[pos_] == quote;
        if (field_quoted_) {
          ++pos_;
          state = State::Quoted;
        } else {
          state = State::Unquoted;
        }
        continue;
      case State::Unquoted: {
        size_t i = pos_;
        while (i < len_ && p[i] != delimiter && !is_line_break(p[i])) ++i;
        data_.append(reinterpret_cast<const char*>(p + pos_), i - pos_);
        pos_ = i;
        if (i == len_) continue;
        const uint8_t b = p[pos_++];
        ends_.push_back(data_.size());
        quoted_.push_back(field_quoted_);
        if (b == delimiter) {
          state = State::FieldStart;
          continue;
        }
        note_line_break(b);
        return finish_record();
      }
      case State::Quoted: {
        size_t i = pos_;
        while (i < len_ && p[i] != quote && p[i] != escape && !is_line_break(p[i])) ++i;
        data_.append(reinterpret_cast<const char*>(p + pos_), i - pos_);
        pos_ = i;
        if (i == len_) continue;
        const uint8_t b = p[pos_++];
        // Tested before the escape, so a doubled quote still works where both are the same byte.
        if (b == quote) {
          state = State::QuoteInQuoted;
        } else if (b == escape) {
          state = State::Escaped;
        } else {
          note_line_break(b);
          data_.push_back(static_cast<char>(b));
        }
        continue;
      }
      case State::QuoteInQuoted:
        if (p[pos_] == quote) {
          data_.push_back(static_cast<char>(quote));
          ++pos_;
          state = State::Quoted;
        } else {
          // Text after the closing quote joins the field: "ab"c reads as abc, still marked quoted.
          state = State::Unquoted;
        }
        continue;
      case State::Escaped: {
        const uint8_t b = p[pos_++];
        if (is_line_break(b)) note_line_break(b);
        data_.push_back(static_cast<char>(b));
        state = State::Quoted;
        continue;
      }
    }
  }
  // start_byte_ keeps the last record's start here, which read_batches reads after the end.
  if (state == State::RecordStart) return false;
  ends_.push_back(data_.size());
  // After a trailing delimiter the last field is empty, and field_quoted_ still describes the
  // field before it.
  quoted_.push_back(state != State::FieldStart && field_quoted_);
  return finish_record();
}

// The escape byte is not looked for, as it has a meaning only inside quotes.
bool CsvRecordReader::split_plain_record() {
  const auto delimiter = static_cast<uint8_t>(dialect_.delimiter);
  const auto quote = static_cast<uint8_t>(dialect_.quote);
  // Dialects whose special bytes overlap are left to the byte-by-byte split.
  if (is_line_break(delimiter) || is_line_break(quote) || quote == delimiter) return false;
  const uint8_t* p = buffer_.data();
  const uint64_t delimiters = kLowBits * delimiter;
  const uint64_t quotes = kLowBits * quote;
  const uint64_t returns = kLowBits * '\r';
  const uint64_t feeds = kLowBits * '\n';
  size_t start = pos_;
  size_t i = pos_;
  while (true) {
    // The next delimiter, quote or line break, eight bytes at a time.
    while (i + 8 <= len_) {
      uint64_t word = 0;
      std::memcpy(&word, p + i, 8);
      if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
      const uint64_t found = equal_bytes(word, delimiters) | equal_bytes(word, quotes) |
                             equal_bytes(word, returns) | equal_bytes(word, feeds);
      if (found != 0) {
        // A match in byte k sets bit 8k + 7: for the third byte, 23 / 8 = 2.
        i += static_cast<size_t>(std::countr_zero(found)) / 8;
        break;
      }
      i += 8;
    }
    while (i < len_ && p[i] != delimiter && p[i] != quote && !is_line_break(p[i])) ++i;
    if (i == len_ || p[i] == quote) break;
    const uint8_t b = p[i];
    data_.append(reinterpret_cast<const char*>(p + start), i - start);
    ends_.push_back(data_.size());
    quoted_.push_back(false);
    start = ++i;
    if (b != delimiter) {
      pos_ = i;
      note_line_break(b);
      return true;
    }
  }
  data_.clear();
  ends_.clear();
  quoted_.clear();
  return false;
}

Result<bool, std::string> CsvRecordReader::finish_record() {
  // Counts from 0 with any header included, and moves on even when the check below fails.
  record_index_ = records_read_++;
  if (auto error = check_utf8()) return make_unexpected(std::move(*error));
  return true;
}

}  // namespace ruvo::formats
