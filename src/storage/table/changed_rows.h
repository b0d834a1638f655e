#pragma once

// ChangedRows: the rows of a table changed in place since its last persist:
// the first of them, and the cells, so that a persist rewrites only the
// pages holding them. A cell is a row and one of the table's columns, or
// every stored column of the row (a deleted or restored row). Past kLimit
// cells, or after a change of the columns themselves, it keeps no cells and
// counts every row as changed (whole()): the table is then written whole.

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace ruvo::storage {

class ChangedRows {
 public:
  static constexpr size_t kLimit = 1024;
  static constexpr uint32_t kEveryColumn = ~uint32_t{0};
  // first() when no row changed in place.
  static constexpr uint64_t kNoChange = ~uint64_t{0};

  struct Cell {
    uint64_t row = 0;
    uint32_t column = kEveryColumn;
  };

  void note(uint64_t row, uint32_t column = kEveryColumn) {
    first_ = std::min(first_, row);
    if (whole_) return;
    if (!cells_.empty() && cells_.back().row == row && cells_.back().column == column) return;
    if (cells_.size() >= kLimit) return note_whole();
    try {
      cells_.push_back({row, column});
    } catch (const std::bad_alloc&) {
      // Short of memory for the list, every row counts as changed: a change
      // is never lost from what the next checkpoint writes.
      note_whole();
    }
  }
  void note_whole() {
    first_ = 0;
    whole_ = true;
    cells_ = {};
  }
  uint64_t first() const { return first_; }
  bool whole() const { return whole_; }
  std::span<const Cell> cells() const { return cells_; }
  void clear() {
    first_ = kNoChange;
    whole_ = false;
    cells_.clear();
  }

 private:
  std::vector<Cell> cells_;
  uint64_t first_ = kNoChange;
  bool whole_ = false;
};

}  // namespace ruvo::storage
