#pragma once

// ChangedRows: the rows of a table changed in place since its last persist:
// the first of them, and the cells, so that a persist rewrites only the
// pages holding them. A cell is a row and one of the table's columns, or
// every stored column of the row (a restored row). Past kLimit cells, or
// after a change of the columns themselves, it keeps no cells and counts
// every row as changed (whole()): the table is then written whole. Deleted
// rows are kept apart, as deletion marks without a limit: a persist writes
// them as marks or rewrites their pages, whichever writes less.

#include <algorithm>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

#include "storage/table/deletion_marks.h"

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
  // A row deleted: every stored column of it changed.
  void note_deleted(uint64_t row) {
    first_ = std::min(first_, row);
    if (whole_) return;
    try {
      deleted_.mark(row);
    } catch (const std::bad_alloc&) {
      note_whole();
    }
  }
  // A deleted row put back: its values are written again, and its mark,
  // when it has one, goes.
  void note_restored(uint64_t row) {
    deleted_.unmark(row);
    note(row);
  }
  void note_whole() {
    first_ = 0;
    whole_ = true;
    cells_ = {};
    deleted_.clear();
  }
  uint64_t first() const { return first_; }
  bool whole() const { return whole_; }
  std::span<const Cell> cells() const { return cells_; }
  // The rows deleted (not put back) since the last persist.
  const DeletionMarks& deleted() const { return deleted_; }
  void clear() {
    first_ = kNoChange;
    whole_ = false;
    cells_.clear();
    deleted_.clear();
  }

 private:
  std::vector<Cell> cells_;
  DeletionMarks deleted_;
  uint64_t first_ = kNoChange;
  bool whole_ = false;
};

}  // namespace ruvo::storage
