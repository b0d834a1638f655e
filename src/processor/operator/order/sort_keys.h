#pragma once

// Sort keys read once from the key chunks: one KeyColumn per sort column,
// indexed by global row position (row r of chunk i sits after the rows of
// chunks 0..i-1). Int64, Double and String columns are read in place from
// their arrays; other columns as values.

#include <cmath>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/value.h"
#include "common/data_chunk.h"
#include "processor/operator/key_order.h"

namespace ruvo::processor {

class KeyColumn {
 public:
  // Column `column` of every chunk; nulls for a chunk without it.
  static KeyColumn read(const std::vector<DataChunk>& chunks, size_t column);

  // The ascending key order of two rows.
  std::weak_ordering compare(uint64_t a, uint64_t b) const;

  // The values are Int64 (or null): the radix pass applies.
  bool is_int64() const { return kind_ == Kind::Int64; }
  bool is_double() const { return kind_ == Kind::Double; }
  bool is_string() const { return kind_ == Kind::String; }
  double double_at(uint64_t row) const { return f64_[row]; }
  std::string_view string_at(uint64_t row) const {
    return static_cast<const arrow::StringArray&>(*array_).GetView(static_cast<int64_t>(row));
  }
  bool is_null(uint64_t row) const {
    return kind_ == Kind::Generic ? values_[row].is_null() : !array_->IsValid(row);
  }
  int64_t int64_at(uint64_t row) const { return i64_[row]; }
  // Read in place from an array without nulls.
  bool in_place_without_nulls() const {
    return kind_ != Kind::Generic && array_->null_count() == 0;
  }
  // The cell of `row` in a form that compares without looking the row up
  // again (compare_cells gives the order compare gives for the rows).
  struct Cell {
    union {
      int64_t i64 = 0;
      double f64;
    };
    std::string_view text;
    uint64_t row = 0;
    bool null = false;
  };
  Cell cell(uint64_t row) const;
  std::weak_ordering compare_cells(const Cell& a, const Cell& b) const {
    if (a.null || b.null) {
      if (a.null && b.null) return std::weak_ordering::equivalent;
      return a.null ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    switch (kind_) {
      case Kind::Int64:
        return a.i64 < b.i64
                   ? std::weak_ordering::less
                   : (b.i64 < a.i64 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
      case Kind::Double:
        return compare_doubles(a.f64, b.f64);
      case Kind::String:
        return a.text.compare(b.text) <=> 0;
      case Kind::Generic:
        break;
    }
    return compare_values(a.row, b.row);
  }

  // The Int64 or Double values and their validity bitmap (null: every row
  // valid).
  const int64_t* int64_data() const { return i64_; }
  const double* double_data() const { return f64_; }
  const uint8_t* validity_bitmap() const { return array_->null_bitmap_data(); }

 private:
  enum class Kind : uint8_t { Int64, Double, String, Generic };
  std::weak_ordering compare_values(uint64_t a, uint64_t b) const;
  Kind kind_ = Kind::Generic;
  std::shared_ptr<arrow::Array> array_;
  const int64_t* i64_ = nullptr;
  const double* f64_ = nullptr;
  std::vector<Value> values_;
};

struct SortKey {
  const KeyColumn* column;
  bool ascending;
};

// Two rows under every key in order; Less: `a` goes first.
inline std::weak_ordering compare_rows(std::span<const SortKey> keys, uint64_t a, uint64_t b) {
  for (const SortKey& key : keys) {
    const std::weak_ordering c =
        key.ascending ? key.column->compare(a, b) : key.column->compare(b, a);
    if (c != 0) return c;
  }
  return std::weak_ordering::equivalent;
}

// A stable sort of `rows` (for one Int64 or Double key a radix pass, for one
// String key a sort of the texts themselves).
void stable_sort_rows(std::span<const SortKey> keys, std::vector<uint64_t>& rows);

// The block merge sort of rows 0..n-1: blocks of `block_rows` rows, each
// sorted on its own (a radix pass when the first key is Int64, then a stable
// sort when there are more keys; a stable sort otherwise), merged through a
// binary max-heap that takes the lower block first among equal rows. A
// descending first key sorted by the radix pass leaves rows equal on every
// key in reverse input order within their block.
std::vector<uint64_t> block_merge_sort(std::span<const SortKey> keys, uint64_t n,
                                       uint64_t block_rows);

}  // namespace ruvo::processor
