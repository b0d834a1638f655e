#pragma once

// ColumnBatch: rows held column by column, for loading many rows into a
// table at once without a value list per row.
//
// The rows sit in blocks of at most kBlockRows rows; every block but the
// last holds exactly kBlockRows, so row r lives in block r / kBlockRows at
// position r % kBlockRows. A block holds one list of values per column, all
// of one length. Rows are added by begin_row, then one add per column in
// column order. A batch of no columns counts its rows and holds no blocks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <vector>

#include "base/value.h"

namespace ruvo::storage {

// Appends make() to the list, built in its slot (no temporary to move from):
// make returns a Value by value.
template <typename Make>
Value& emplace_made(std::vector<Value>& list, Make&& make) {
  struct Made {
    Make& make;
    // The list constructs its new element from this conversion's result,
    // which is that element itself.
    operator Value() const { return make(); }  // NOLINT(google-explicit-constructor)
  };
  return list.emplace_back(Made{make});
}

class ColumnBatch {
 public:
  // As many rows as a node group holds, so a block fills a group's chunks.
  static constexpr size_t kBlockRows = 4096;

  using Block = std::vector<std::vector<Value>>;  // [column][position]

  explicit ColumnBatch(size_t column_count) : column_count_(column_count) {}

  // Starts a row: opens a block when the last one is full.
  void begin_row() {
    if (column_count_ > 0) open_block();
    ++rows_;
  }
  // The next value of column c of the row begun last.
  void add(size_t column, Value value) { blocks_.back()[column].push_back(std::move(value)); }
  // The list of column c that add appends to, for building a value in it.
  std::vector<Value>& column_of_row(size_t column) { return blocks_.back()[column]; }

  // For filling rows column by column: the room of the last block (opening
  // one when it is full; 0 without columns), then its block, to which the
  // caller appends the same number of values to every column, no more than
  // the room, and then counts them with added_rows.
  size_t room() {
    if (column_count_ == 0) return kBlockRows;
    open_block();
    return kBlockRows - blocks_.back()[0].size();
  }
  Block& last_block() { return blocks_.back(); }
  void added_rows(uint64_t count) { rows_ += count; }
  // Appends `count` rows a block at a time, column by column:
  // fill(column, first, n, list) appends to the list the values of that
  // column for the n rows from the first (counted from 0 over the call).
  template <typename Fill>
  void append_rows(uint64_t count, Fill&& fill) {
    if (column_count_ == 0) {
      rows_ += count;
      return;
    }
    for (uint64_t done = 0; done < count;) {
      const uint64_t take = std::min<uint64_t>(room(), count - done);
      Block& block = blocks_.back();
      for (size_t c = 0; c < column_count_; ++c) fill(c, done, take, block[c]);
      rows_ += take;
      done += take;
    }
  }

  // Appends the rows of `other` (of as many columns), which is left empty:
  // its blocks are moved over whole while this batch's blocks are full.
  void append(ColumnBatch&& other) {
    for (Block& block : other.blocks_) {
      if (blocks_.empty() || blocks_.back()[0].size() == kBlockRows) {
        rows_ += block[0].size();
        blocks_.push_back(std::move(block));
        continue;
      }
      append_rows(block[0].size(),
                  [&block](size_t c, uint64_t first, uint64_t n, std::vector<Value>& list) {
                    const auto from = block[c].begin() + static_cast<ptrdiff_t>(first);
                    list.insert(list.end(), std::make_move_iterator(from),
                                std::make_move_iterator(from + static_cast<ptrdiff_t>(n)));
                  });
    }
    if (column_count_ == 0) rows_ += other.rows_;
    other.blocks_.clear();
    other.rows_ = 0;
  }

  size_t column_count() const { return column_count_; }
  uint64_t row_count() const { return rows_; }
  bool empty() const { return row_count() == 0; }

  const Value& at(uint64_t row, size_t column) const {
    return blocks_[row / kBlockRows][column][row % kBlockRows];
  }
  Value& at(uint64_t row, size_t column) {
    return blocks_[row / kBlockRows][column][row % kBlockRows];
  }
  // Starts fetching the values at `position` of a block into the cache,
  // for loops that visit rows in order and wait on memory otherwise (a
  // batch is far larger than the caches).
  static void prefetch_row(const Block& block, size_t position) {
    for (const std::vector<Value>& column : block) {
      const auto* bytes = reinterpret_cast<const char*>(&column[position]);
      __builtin_prefetch(bytes);
      __builtin_prefetch(bytes + sizeof(Value) - 1);
      // A loop that only prefetches may be dropped as having no effect;
      // the empty statement with the address as input keeps it.
      asm volatile("" : : "r"(bytes));
    }
  }
  std::span<Block> blocks() { return blocks_; }
  std::span<const Block> blocks() const { return blocks_; }

  // The rows, one value list each (the batch is left empty).
  std::vector<std::vector<Value>> take_rows() {
    std::vector<std::vector<Value>> rows;
    rows.reserve(rows_);
    if (column_count_ == 0) rows.resize(rows_);
    for (Block& block : blocks_) {
      const size_t n = block.empty() ? 0 : block[0].size();
      for (size_t i = 0; i < n; ++i) {
        std::vector<Value>& row = rows.emplace_back();
        row.reserve(column_count_);
        for (std::vector<Value>& column : block) row.push_back(std::move(column[i]));
      }
      block = {};
    }
    blocks_.clear();
    rows_ = 0;
    return rows;
  }

 private:
  void open_block() {
    if (!blocks_.empty() && blocks_.back()[0].size() < kBlockRows) return;
    Block& block = blocks_.emplace_back(column_count_);
    for (std::vector<Value>& column : block) column.reserve(kBlockRows);
  }

  size_t column_count_;
  uint64_t rows_ = 0;
  std::vector<Block> blocks_;
};

}  // namespace ruvo::storage
