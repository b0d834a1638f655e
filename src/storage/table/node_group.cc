/*
 * Keeps a slice of a table's rows in column chunks, moves them out to spill files and back, and
 * finds the group that holds a given row. A position counts the spilled rows first, so a row's
 * index in the chunks is its position less spilled_rows_. append may spill before it adds its row,
 * and reload_spilled later merges the files with the rows still in memory. Both change the group
 * only after their file work has succeeded, so an error leaves its rows and counts alone.
 */
#include "storage/table/node_group.h"

#include <algorithm>
#include <string>

#include "storage/storage_error.h"

namespace ruvo::storage {

NodeGroup::NodeGroup(size_t column_count, uint64_t start_row)
    : columns_(column_count), start_row_(start_row) {}

void NodeGroup::ensure_version_chunks() {
  // A second call keeps the records already made. Rows appended before the first call have none,
  // since the appends record only while chunks exist.
  if (version_chunks_.empty()) version_chunks_ = std::vector<VersionChunk>(kVersionChunkCount);
}

Result<void, StorageError> NodeGroup::append(std::vector<Value> row, bool track_versions,
                                             uint64_t txn_id) {
  if (row.size() != columns_.size()) {
    return make_unexpected(StorageError::page("column count mismatch: expected " +
                                              std::to_string(columns_.size()) + " values, got " +
                                              std::to_string(row.size())));
  }
  // Checked before the spill step, so a full group refuses the row without writing a file.
  if (spilled_rows_ + row_count_ >= kCapacity) {
    return make_unexpected(StorageError::page("node group is already full"));
  }
  RUVO_TRY(maybe_spill(row.size()));

  // A spill just before does not alter the position: 1000 rows in memory become 1000 spilled rows
  // and 0 in memory, and the new row is at 1000 either way.
  const uint64_t position = spilled_rows_ + row_count_;
  for (size_t c = 0; c < row.size(); ++c) columns_[c].append(std::move(row[c]));
  if (track_versions && !version_chunks_.empty()) {
    // Position 2500 is offset 452 of chunk 2, with 1024 rows to a chunk.
    const uint64_t chunk = position / VersionChunk::kRows;
    if (chunk < version_chunks_.size()) {
      version_chunks_[chunk].record_insert(txn_id,
                                           static_cast<uint32_t>(position % VersionChunk::kRows));
    }
  }
  ++row_count_;
  return {};
}

Result<void, StorageError> NodeGroup::append_block(std::span<std::vector<Value>> block,
                                                   size_t begin, size_t count, bool track_versions,
                                                   uint64_t txn_id) {
  if (block.size() != columns_.size()) {
    return make_unexpected(StorageError::page("column count mismatch: expected " +
                                              std::to_string(columns_.size()) + " values, got " +
                                              std::to_string(block.size())));
  }
  // The block goes in whole or not at all: a group of 4000 rows takes 96 more but refuses 97. No
  // spill is tried here, unlike in append.
  if (spilled_rows_ + row_count_ + count > kCapacity) {
    return make_unexpected(StorageError::page("node group is already full"));
  }
  const uint64_t position = spilled_rows_ + row_count_;
  for (size_t c = 0; c < block.size(); ++c) columns_[c].append_values(block[c], begin, count);
  if (track_versions && !version_chunks_.empty()) {
    // The rows recorded a chunk at a time, in row order.
    for (uint64_t p = position; p < position + count;) {
      const uint64_t chunk = p / VersionChunk::kRows;
      const auto offset = static_cast<uint32_t>(p % VersionChunk::kRows);
      // Each step stops at the chunk's end or the block's end, whichever is nearer. From position
      // 1000, 100 rows are recorded as 24 at the end of chunk 0 and 76 at the start of chunk 1.
      const auto take = static_cast<uint32_t>(
          std::min<uint64_t>(VersionChunk::kRows - offset, position + count - p));
      if (chunk < version_chunks_.size())
        version_chunks_[chunk].record_inserts(txn_id, offset, take);
      p += take;
    }
  }
  row_count_ += count;
  return {};
}

Result<void, StorageError> NodeGroup::maybe_spill(size_t row_width) {
  if (row_width == 0 || !spills_before_next_append()) return {};
  // A failed write returns from here with the chunks and counts untouched, and append then returns
  // the error without adding its row.
  RUVO_ASSIGN_OR_RETURN(std::string path, spiller_->write_rows(columns_, row_count_));
  // The file is complete and synced: only now do the rows leave memory.
  spill_files_.push_back(std::move(path));
  for (ColumnChunk& chunk : columns_) chunk.release_values();
  // The rows pass from one count to the other, so their sum, which the capacity checks and
  // positions rest on, stays the same.
  spilled_rows_ += row_count_;
  row_count_ = 0;
  return {};
}

Result<void, StorageError> NodeGroup::reload_spilled() {
  if (spill_files_.empty()) return {};
  if (!spiller_) return make_unexpected(StorageError::spiller("No spiller attached to NodeGroup"));

  // The files are read into a side buffer in the order they were spilled, which is row order. An
  // error in any of them drops the buffer and leaves the group as it was.
  std::vector<std::vector<Value>> loaded(columns_.size());
  for (const std::string& path : spill_files_) RUVO_TRY(spiller_->read_rows(path, loaded));

  // Every row is back: the spilled ones first, then those in memory.
  const uint64_t rows = (loaded.empty() ? 0 : loaded[0].size()) + row_count_;
  std::vector<ColumnChunk> rebuilt(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    ColumnChunk& chunk = rebuilt[c];
    for (Value& v : loaded[c]) chunk.append(std::move(v));
    const ColumnChunk& in_memory = columns_[c];
    for (uint64_t i = 0; i < row_count_; ++i) {
      // A chunk shorter than the row count is filled up with Nulls, so that the rebuilt columns
      // stay equally long.
      chunk.append(i < in_memory.size() ? in_memory.value(i) : Value());
    }
  }
  columns_ = std::move(rebuilt);
  row_count_ = rows;
  spilled_rows_ = 0;

  // The files go only after the rebuilt chunks are in place, as until then they hold the sole copy
  // of the spilled rows.
  std::vector<std::string> files = std::exchange(spill_files_, {});
  for (const std::string& path : files) spiller_->remove_file(path);
  return {};
}

Result<void, StorageError> NodeGroup::set_value(uint64_t position, size_t column, Value value) {
  if (position < spilled_rows_) {
    return make_unexpected(StorageError::page("row " + std::to_string(position) +
                                              " of the node group is in a spill file"));
  }
  // With 3000 rows spilled, position 3100 is index 100 of the chunk. The column must exist, as it
  // is not checked here.
  return columns_[column].set_value(position - spilled_rows_, std::move(value));
}

void NodeGroup::add_null_column() {
  ColumnChunk& chunk = columns_.emplace_back();
  // The new chunk needs as many values as the others, since one index names the same row in each
  // of them.
  for (uint64_t i = 0; i < row_count_; ++i) chunk.append(Value());
}

void NodeGroup::drop_column(size_t column) {
  // A column number past the end is ignored.
  if (column < columns_.size()) columns_.erase(columns_.begin() + static_cast<ptrdiff_t>(column));
}

const NodeGroup* find_node_group(std::span<const NodeGroup> groups, uint64_t row) {
  if (groups.empty()) return nullptr;
  // Every group of a table but the last holds kCapacity rows: the row's
  // group is the one its number divided by that names, when that group's
  // bounds agree (two loads where a search makes a few, each far from the
  // last).
  const uint64_t guess = row / NodeGroup::kCapacity;
  // The last group has no next start to compare with, so a row past its end is still given to it;
  // callers check the row against the table's row count.
  if (guess < groups.size() && groups[guess].start_row() <= row &&
      (guess + 1 == groups.size() || row < groups[guess + 1].start_row())) {
    return &groups[guess];
  }
  // The first group starting above `row`; the one before it holds the row.
  auto it = std::upper_bound(groups.begin(), groups.end(), row,
                             [](uint64_t r, const NodeGroup& g) { return r < g.start_row(); });
  return it == groups.begin() ? &groups.front() : &*std::prev(it);
}

StoredValue node_group_value(std::span<const NodeGroup> groups, uint64_t row, size_t column) {
  const NodeGroup* group = find_node_group(groups, row);
  // find_node_group gives the first group even for a row below its start, where the unsigned
  // subtraction would wrap around to a huge position.
  if (group == nullptr || row < group->start_row()) return {};
  return group->value(row - group->start_row(), column);
}

}  // namespace ruvo::storage
