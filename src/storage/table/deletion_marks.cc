/*
 * Trims, compares and searches a bitmap of deleted rows, turns it into the bytes of its file and
 * back, and overwrites the values of marked rows after a read. encode and encode_span take their
 * words from file_word, so the bytes depend only on marks below the row count given.
 * patched_checksum uses the same words to update an earlier checksum without going over the whole
 * bitmap. The count of marks is kept in step with the words, because empty and any_in rely on it.
 */
#include "storage/table/deletion_marks.h"

#include <algorithm>

#include "base/byte_coding.h"
#include "base/checksum.h"
#include "storage/table/edge_ends.h"

namespace ruvo::storage {

void DeletionMarks::truncate(uint64_t rows) {
  if (rows / 64 >= words_.size()) return;
  if (rows % 64 != 0) {
    // Keeps the bits below rows % 64: for rows = 70, word 1 keeps bits 0 to 5.
    words_[rows / 64] &= (uint64_t{1} << (rows % 64)) - 1;
    words_.resize(rows / 64 + 1);
  } else {
    words_.resize(rows / 64);
  }
  // The dropped bits were not counted on the way, so the total is taken afresh from the words
  // left.
  count_ = 0;
  for (uint64_t w : words_) count_ += static_cast<uint64_t>(std::popcount(w));
}

bool DeletionMarks::any_in(uint64_t first, uint64_t count) const {
  if (count_ == 0) return false;
  // Rows past the last word are unmarked, so the end is capped there; this also keeps the
  // whole-word test below inside words_.
  const uint64_t end = std::min<uint64_t>(first + count, words_.size() * 64);
  for (uint64_t row = first; row < end;) {
    if (row % 64 == 0 && row + 64 <= end) {
      if (words_[row / 64] != 0) return true;
      row += 64;
      continue;
    }
    if (marked(row)) return true;
    ++row;
  }
  return false;
}

// Words that one side lacks count as zero, since unmark clears bits without shrinking the list.
// end_columns takes no part.
bool DeletionMarks::operator==(const DeletionMarks& other) const {
  if (count_ != other.count_) return false;
  const size_t n = std::max(words_.size(), other.words_.size());
  for (size_t w = 0; w < n; ++w) {
    const uint64_t a = w < words_.size() ? words_[w] : 0;
    const uint64_t b = w < other.words_.size() ? other.words_[w] : 0;
    if (a != b) return false;
  }
  return true;
}

// Expects w below (rows + 63) / 64: the mask is meant for the last, partly covered word. A word
// not held reads as zero.
uint64_t DeletionMarks::file_word(uint64_t w, uint64_t rows) const {
  uint64_t bits = w < words_.size() ? words_[w] : 0;
  if ((w + 1) * 64 > rows && rows % 64 != 0) bits &= (uint64_t{1} << (rows % 64)) - 1;
  return bits;
}

namespace {

// The header's length: the magic and the rows covered.
constexpr uint64_t kHeaderBytes = 4 + 8;

}  // namespace

std::vector<uint8_t> DeletionMarks::encode(uint64_t rows) const {
  const uint64_t words = (rows + 63) / 64;
  std::vector<uint8_t> out = encode_span(rows, 0, kHeaderBytes + words * 8);
  put_u32(out, crc32_of(out));
  return out;
}

std::vector<uint8_t> DeletionMarks::encode_span(uint64_t rows, uint64_t from, uint64_t to) const {
  std::vector<uint8_t> out;
  if (to <= from) return out;
  out.reserve(to - from);
  // Whole words from the word holding `from`, then cut to the span.
  const uint64_t start = from < kHeaderBytes ? 0 : kHeaderBytes + (from - kHeaderBytes) / 8 * 8;
  if (start == 0) {
    put_u32(out, kMagic);
    put_u64(out, rows);
  }
  const uint64_t first_word = start < kHeaderBytes ? 0 : (start - kHeaderBytes) / 8;
  const uint64_t words = (rows + 63) / 64;
  // start + out.size() is the file offset of the next word, so the loop stops once the span is
  // covered.
  for (uint64_t w = first_word; w < words && start + out.size() < to; ++w) {
    put_u64(out, file_word(w, rows));
  }
  // For from = 25, start is 20 (word 1), and the 5 bytes before the span go.
  out.erase(out.begin(), out.begin() + static_cast<ptrdiff_t>(from - start));
  out.resize(std::min<uint64_t>(out.size(), to - from));
  return out;
}

uint32_t DeletionMarks::patched_checksum(const DeletionMarks& before, uint64_t rows,
                                         uint32_t checksum, std::span<const uint64_t> words) const {
  // A CRC-32 is affine in its bytes: the checksums of two texts of one
  // length differ by the CRC of their difference less that of as many
  // zeros. A difference of one word, followed by `after` zero bytes, is
  // the word's difference moved past them (crc32_combine with an empty
  // second text).
  static const uint32_t kZeroWord = [] {
    const std::vector<uint8_t> zeros(8, 0);
    return crc32_of(zeros);
  }();
  const uint64_t count = (rows + 63) / 64;
  const uint64_t checked = kHeaderBytes + count * 8;
  // A word listed twice would be XORed in twice and cancel itself out.
  for (uint64_t w : words) {
    if (w >= count) continue;
    const uint64_t difference = file_word(w, rows) ^ before.file_word(w, rows);
    if (difference == 0) continue;
    std::vector<uint8_t> bytes;
    put_u64(bytes, difference);
    // Checked bytes behind word w: with 3 words, word 0 has 36 - 20 = 16.
    const uint64_t after = checked - (kHeaderBytes + w * 8 + 8);
    checksum ^= crc32_combine(crc32_of(bytes) ^ kZeroWord, 0, after);
  }
  return checksum;
}

IoResult<DeletionMarks> DeletionMarks::decode(std::span<const uint8_t> bytes) {
  const auto damaged = [](const std::string& what) {
    return make_unexpected(IoError::make(IoErrorKind::InvalidData, what));
  };
  // 16 bytes is the file of zero rows: 12 of header and 4 of checksum.
  if (bytes.size() < 16 || load_le_n(bytes.data(), 4) != kMagic) {
    return damaged("the file is damaged: it is no deletion-mark file");
  }
  if (crc32_of(bytes.first(bytes.size() - 4)) != load_le_n(bytes.data() + bytes.size() - 4, 4)) {
    return damaged("the file is damaged: its checksum does not match");
  }
  const uint64_t rows = load_le_n(bytes.data() + 4, 8);
  const uint64_t words = (rows + 63) / 64;
  if (words != (bytes.size() - 16) / 8 || (bytes.size() - 16) % 8 != 0) {
    return damaged("the file is damaged: it holds " + std::to_string(bytes.size()) + " bytes for " +
                   std::to_string(rows) + " rows");
  }
  DeletionMarks marks;
  marks.words_.resize(words);
  for (uint64_t w = 0; w < words; ++w) {
    marks.words_[w] = load_le_n(bytes.data() + 12 + w * 8, 8);
    marks.count_ += static_cast<uint64_t>(std::popcount(marks.words_[w]));
  }
  // Clears bits the last word may hold past the covered rows, and recounts.
  marks.truncate(rows);
  return marks;
}

Value DeletionMarks::stand_in(size_t column) const {
  return column < end_columns ? Value::make_uint64(EdgeEnds::kGone) : Value();
}

void DeletionMarks::blank(size_t column, uint64_t first, std::span<Value> values) const {
  if (!any_in(first, values.size())) return;
  for_each(first, first + values.size(),
           [&](uint64_t row) { values[row - first] = stand_in(column); });
}

std::string deletion_marks_file_name(uint64_t table_id) {
  return "col_" + std::to_string(table_id) + ".del";
}

}  // namespace ruvo::storage
