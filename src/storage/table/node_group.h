#pragma once

// NodeGroup: a horizontal slice of a node table of at most 4096 rows, one
// ColumnChunk per table column, optional row-version records, and the spill
// files its rows were moved out to.
//
// Rows have table-wide numbers: row r of the table lives in the group whose
// start_row <= r < start_row + its rows, at local position r - start_row.
// Rows are only appended; values are replaced in place; rows never move
// between groups.
//
// A group with a Spiller moves the rows it holds in memory to a spill file
// when they pass the spiller's threshold, before it takes the next row; the
// table then loads them back (reload_spilled). Invariants:
//   - every column chunk holds exactly row_count() values (the rows in
//     memory); spilled_row_count() further rows sit in the spill files,
//     and they come before the rows in memory;
//   - spilled rows + rows in memory <= kCapacity;
//   - version records name rows by their position in the whole group
//     (spilled rows first), so they stay true across a spill and a reload
//     and are never dropped by either;
//   - a spill or reload that fails leaves the group as it was: rows leave
//     memory only once their file is complete and synced, and files leave
//     the spill list only once all their rows are back.
//
// A group has no lock of its own: the table's lock guards it. Only the
// version records have locks (VersionChunk).

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/value.h"
#include "storage/column/column_chunk.h"
#include "storage/storage_error.h"
#include "storage/table/spiller.h"
#include "storage/table/version_chunk.h"

namespace ruvo::storage {

class NodeGroup {
 public:
  static constexpr uint64_t kCapacity = 4096;
  static constexpr size_t kVersionChunkCount = kCapacity / VersionChunk::kRows;

  // An empty group: one empty chunk per column, no spill files, no version
  // chunks, no spiller.
  NodeGroup(size_t column_count, uint64_t start_row);

  // The spiller the group uses for its whole life.
  void set_spiller(std::shared_ptr<Spiller> spiller) { spiller_ = std::move(spiller); }
  const std::shared_ptr<Spiller>& spiller() const { return spiller_; }

  // Gives the group its four version chunks unless it has them.
  void ensure_version_chunks();

  // NodeGroupAppend: appends one row. Fails with the Page error "column
  // count mismatch: expected {} values, got {}" (checked first), or "node
  // group is already full", or the error of the spill step; a failed append
  // changes nothing. With track_versions and version chunks, records the
  // insertion of the row's position under txn_id.
  Result<void, StorageError> append(std::vector<Value> row, bool track_versions, uint64_t txn_id);

  // Appends rows begin .. begin + count - 1 of a block of column lists
  // (one per column, moved from), as that many appends would, for a group
  // without a spiller. Fails unchanged with the Page error "column count
  // mismatch: expected {} values, got {}" (the block's column count) or
  // "node group is already full" when the rows do not fit.
  Result<void, StorageError> append_block(std::span<std::vector<Value>> block, size_t begin,
                                          size_t count, bool track_versions, uint64_t txn_id);

  // Whether the next append first moves the rows in memory to a spill file.
  bool spills_before_next_append() const {
    return !columns_.empty() && spiller_ && row_count_ > 0 &&
           spiller_->exceeds_threshold(columns_[0].size());
  }
  // NodeGroupReloadSpilled: brings the rows of the spill files back in front
  // of the rows in memory, rebuilds the chunks and their zone maps over all
  // rows, and removes the files. Nothing to do without spill files; without
  // a spiller the Spiller error "No spiller attached to NodeGroup". On a
  // read error the group and its spill list stay as they were.
  Result<void, StorageError> reload_spilled();

  // Replaces the value of the row at group position `position` (row number
  // minus start_row) in memory (see ColumnChunk::set_value); a row in a
  // spill file fails with the Page error "row {} of the node group is in a
  // spill file".
  Result<void, StorageError> set_value(uint64_t position, size_t column, Value value);

  // The group holds `count` rows (an empty group without a spiller, as a
  // table read from its files lazily makes it) whose columns are read
  // later: until fill_column gives a column its values, that column's
  // chunk is empty, and the table reads it before anyone does.
  void hold_unread_rows(uint64_t count) { row_count_ = count; }
  // Gives a column of such a group its row_count() values, moved from
  // `values`.
  void fill_column(size_t column, std::vector<Value>& values) {
    columns_[column] = ColumnChunk();
    columns_[column].append_values(values, 0, values.size());
  }

  // The chunk of such a column, emptied, for the table to fill with its
  // row_count() values in a plain form.
  ColumnChunk& unread_column(size_t column) {
    columns_[column] = ColumnChunk();
    return columns_[column];
  }

  // Adds a column holding a Null for every row in memory (rows in spill
  // files read back with Null there).
  void add_null_column();
  // Removes a column's chunk; the chunks behind it move up by one. The
  // group holds no spilled rows (reload_spilled first): spill files keep
  // whole rows.
  void drop_column(size_t column);

  // The stored value at group position `position`, or none when the column
  // does not exist or the row is not in memory.
  StoredValue value(uint64_t position, size_t column) const {
    if (column >= columns_.size() || position < spilled_rows_) return {};
    return columns_[column].stored(position - spilled_rows_);
  }

  size_t column_count() const { return columns_.size(); }
  const ColumnChunk& column(size_t i) const { return columns_[i]; }
  std::span<const ColumnChunk> columns() const { return columns_; }
  uint64_t start_row() const { return start_row_; }
  // Rows in memory.
  uint64_t row_count() const { return row_count_; }
  // Rows in spill files.
  uint64_t spilled_row_count() const { return spilled_rows_; }
  const std::vector<std::string>& spill_files() const { return spill_files_; }

  bool has_version_chunks() const { return !version_chunks_.empty(); }
  // Empty until ensure_version_chunks; then kVersionChunkCount chunks, chunk
  // i covering group positions i * 1024 .. i * 1024 + 1023.
  std::span<VersionChunk> version_chunks() { return version_chunks_; }
  std::span<const VersionChunk> version_chunks() const { return version_chunks_; }
  uint32_t rows_per_version_chunk() const { return has_version_chunks() ? VersionChunk::kRows : 0; }

 private:
  // Moves the rows in memory to a new spill file when they pass the
  // spiller's threshold.
  Result<void, StorageError> maybe_spill(size_t row_width);

  std::vector<ColumnChunk> columns_;
  std::vector<std::string> spill_files_;
  std::vector<VersionChunk> version_chunks_;
  uint64_t start_row_;
  uint64_t row_count_ = 0;
  uint64_t spilled_rows_ = 0;
  std::shared_ptr<Spiller> spiller_;
};

// The group that holds table row `row` among `groups` (ascending start_row):
// the group whose start_row equals it, else the last one starting below it
// (the first group when every group starts above it). nullptr without groups.
const NodeGroup* find_node_group(std::span<const NodeGroup> groups, uint64_t row);

// The stored value of table row `row`, column `column`, or none when its
// group lacks the column or the row is not in memory. The caller has checked
// the row against the table's row count and the column against its width.
StoredValue node_group_value(std::span<const NodeGroup> groups, uint64_t row, size_t column);

}  // namespace ruvo::storage
