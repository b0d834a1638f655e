#pragma once

// DeletionMarks: rows of a table that are deleted although its column files
// may still hold their old values, one bit per row.
//
// A large delete changes a table's files by writing its marks into
// "col_{t}.del" instead of rewriting every page that holds a deleted row:
// whatever the pages still hold, a read of the files takes a marked row as
// deleted (Nulls, and kGone for the endpoints of a relationship slot). A
// table written whole stores its deleted rows as Nulls and has no marks.
// A table without the file has none either (files written before marks
// existed read as they always did).
//
// File: u32 magic "DEL1", u64 the rows it covers, the bitmap as u64 words
// (row r is bit r % 64 of word r / 64), u32 crc32_of all bytes before it.

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/value.h"

namespace ruvo::storage {

class DeletionMarks {
 public:
  // The first u32 of a marks file: "DEL1".
  static constexpr uint32_t kMagic = 0x314C4544;

  bool empty() const { return count_ == 0; }
  uint64_t count() const { return count_; }
  bool marked(uint64_t row) const {
    return row / 64 < words_.size() && ((words_[row / 64] >> (row % 64)) & 1U) != 0;
  }
  void mark(uint64_t row) {
    if (row / 64 >= words_.size()) words_.resize(row / 64 + 1, 0);
    const uint64_t bit = uint64_t{1} << (row % 64);
    if ((words_[row / 64] & bit) == 0) ++count_;
    words_[row / 64] |= bit;
  }
  // Whether the row was marked.
  bool unmark(uint64_t row) {
    if (!marked(row)) return false;
    words_[row / 64] &= ~(uint64_t{1} << (row % 64));
    --count_;
    return true;
  }
  void clear() {
    words_.clear();
    count_ = 0;
  }
  // Drops the marks of rows from `rows` on.
  void truncate(uint64_t rows);
  // f(row) for every marked row of [begin, end), ascending.
  template <typename F>
  void for_each(uint64_t begin, uint64_t end, F f) const {
    for (size_t w = begin / 64; w < words_.size() && w * 64 < end; ++w) {
      for (uint64_t bits = words_[w]; bits != 0; bits &= bits - 1) {
        const uint64_t row = w * 64 + static_cast<uint64_t>(std::countr_zero(bits));
        if (row >= end) return;
        if (row >= begin) f(row);
      }
    }
  }
  // Whether a row of [first, first + count) is marked.
  bool any_in(uint64_t first, uint64_t count) const;
  bool operator==(const DeletionMarks& other) const;

  // The file's bytes, covering rows [0, rows) (marks past it are left out).
  std::vector<uint8_t> encode(uint64_t rows) const;
  // The bytes of encode(rows) from `from` to `to` (to <= the file's
  // length less its checksum), made without the rest: a change of a few
  // words writes those words only.
  std::vector<uint8_t> encode_span(uint64_t rows, uint64_t from, uint64_t to) const;
  // The checksum encode(rows) of these marks ends with, from `checksum`,
  // the one of `before` (marks that differ from these in the words
  // `words` alone, each listed once) at the same rows: its cost follows the words, not the
  // file.
  uint32_t patched_checksum(const DeletionMarks& before, uint64_t rows, uint32_t checksum,
                            std::span<const uint64_t> words) const;
  // The marks a file holds; InvalidData when its checksum or length is wrong.
  static IoResult<DeletionMarks> decode(std::span<const uint8_t> bytes);

  // The stored columns before this one hold a relationship slot's
  // endpoints (none for a node table).
  size_t end_columns = 0;
  // What a read of stored column `column` gives for a marked row.
  Value stand_in(size_t column) const;
  // Replaces the values of the marked rows in `values` (row `first` on).
  void blank(size_t column, uint64_t first, std::span<Value> values) const;

 private:
  // Word w of the file covering `rows` rows (bits past them cleared).
  uint64_t file_word(uint64_t w, uint64_t rows) const;

  std::vector<uint64_t> words_;
  uint64_t count_ = 0;
};

// "col_{t}.del".
std::string deletion_marks_file_name(uint64_t table_id);

}  // namespace ruvo::storage
