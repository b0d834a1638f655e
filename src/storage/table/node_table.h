#pragma once
// NodeTable: the rows of one node table, stored column by column in node
// groups of at most NodeGroup::kCapacity rows, with the primary-key map and
// an optional ART index over the key.
//
// Invariants:
//   - row numbers count from 0 in append order and never change or get
//     reused; a deleted row keeps its slot with every value Null;
//   - every group but the last holds kCapacity rows; group k starts at row
//     k * kCapacity; num_rows() is the sum of the groups' rows;
//   - pk_map holds the display text of the key of every live row whose key
//     is not Null, mapped to its row (Int64 5 and String "5" are one key);
//     a table loaded from its files builds it on first use (keys()), and
//     every use goes through keys();
//     the ART index, when there is one, holds (IndexKey of the key, row) for
//     the same rows whose key has an IndexKey;
//   - every change either succeeds or leaves the table as it was (except the
//     dirty flag of update_value and delete_row, set once the row is known).
//
// A table opened from its files (load_persisted_lazily) reads each column's
// values on first use (LazyColumns): every accessor below reads the columns
// it gives first (but peek_value, which reads one cell from the files),
// update_value of a column other than the key reads that column first,
// delete_row of a row the files hold reads nothing (the columns read later
// take the row as deleted), and every other change reads the whole table
// first.
//
// The table has no lock of its own: writers hold the storage manager's write
// guard of the table, readers a read guard. The one exception is the build
// of a deferred key map, which readers may start together: it takes a lock
// of its own (LazyPrimaryKeyMap).

#include <arrow/array.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/value.h"
#include "storage/index/art_index.h"
#include "storage/storage_error.h"
#include "storage/table/changed_rows.h"
#include "storage/table/column_batch.h"
#include "storage/table/lazy_columns.h"
#include "storage/table/node_group.h"
#include "storage/table/primary_key_map.h"
#include "storage/table/spiller.h"
#include "storage/table/table_column.h"

namespace ruvo::storage {

// A comparison of one column with a constant, for zone-map pruning.
struct ScanPredicate {
  std::string op;  // "=", "==", "!=", "<>", "<", "<=", ">", ">="
  size_t column = 0;
  Value constant;
};

class NodeTable {
 public:
  static constexpr size_t kNoPrimaryKey = std::numeric_limits<size_t>::max();

  NodeTable(uint64_t table_id, std::string name, std::vector<TableColumn> columns);
  // A deep copy: groups, chunks, version records, key map and ART index; the
  // spill handle is shared.
  NodeTable clone() const {
    settle_noting();
    return *this;
  }
  NodeTable(NodeTable&&) noexcept = default;
  NodeTable& operator=(NodeTable&&) noexcept = default;

  // --- writes ------------------------------------------------------------
  // Appends one row and returns its number. Checks, in order: the value
  // count ("Column count mismatch: expected {} values, got {}"), a Null key
  // ("NULL value not allowed for primary key column '{}' in table '{}'"),
  // every value as its column stores it (to_column_values), a duplicate key ("Duplicate
  // primary key value: '{}' in table '{}'"). With track_versions the row is
  // recorded as inserted by txn_id.
  Result<uint64_t, StorageError> insert(std::vector<Value> values, bool track_versions,
                                        uint64_t txn_id);
  // Appends rows numbered from num_rows() on, all or nothing: every row is
  // checked before anything changes ("Row {} column count mismatch: expected
  // {} values, got {}", the column conversion, the Null-key and duplicate
  // (also within the batch) texts). Returns the number of rows.
  Result<uint64_t, StorageError> insert_batch(std::vector<std::vector<Value>> rows,
                                              bool track_versions, uint64_t txn_id);
  // Sees a block of a batch being appended and the number its first row
  // takes in the table.
  using BlockVisitor = std::function<void(const ColumnBatch::Block&, uint64_t first_row)>;
  // insert_batch of the rows of a column batch: the same checks, texts,
  // row numbers and outcome (all or nothing), with the values moved into
  // the groups' chunks a column at a time and each chunk's zone map folded
  // once per column. A batch is far larger than the caches, so the work on
  // its values after the key checks is done a block at a time, each block
  // visited once while it is in the cache: `before_block` (when given)
  // sees the block's values as the batch holds them, before its columns
  // other than the key are converted; then the block is converted, its index keys are
  // made and it moves into the groups. Blocks are visited in row order;
  // none when a key check refuses the batch, and those up to the one
  // refused when a conversion does. A batch whose columns are not the
  // table's goes the row way through insert_batch, every block visited
  // before its checks.
  Result<uint64_t, StorageError> append_columns(ColumnBatch batch, bool track_versions,
                                                uint64_t txn_id,
                                                const BlockVisitor& before_block = {});
  // Replaces one value ("Column index {} out of range", then "Row index {}
  // out of range (num_rows={})", then the column conversion). A new value of the key column passes
  // the insert checks (Null, duplicate) and moves the row's entries in pk_map and the ART index to
  // it; a refused key leaves the table unchanged.
  Result<void, StorageError> update_value(uint64_t row, size_t column, Value value);
  // Sets every value of the row to Null and removes its key from pk_map and
  // the ART index; the slot stays. With track_versions the deletion is
  // recorded for txn_id. Deleting a deleted row succeeds. Undoing an insert
  // is delete_row(row, false, 0).
  Result<void, StorageError> delete_row(uint64_t row, bool track_versions, uint64_t txn_id);
  // Undo of a delete: puts the values back into the row's slot, enters its
  // key again and forgets the row's deletion records. Fails unchanged on a wrong value count, a
  // Null key, or a key another row holds meanwhile.
  Result<void, StorageError> restore_row(uint64_t row, std::vector<Value> values);
  // Adds a column (Null in every existing row) unless a column of that name
  // exists (compared ASCII case-insensitively).
  void add_column(TableColumn column);
  // Removes a column with its values; the columns behind it move up by one
  // (so does the key column's position). Spilled rows are loaded back
  // first. Fails unchanged with Page "Column index {} out of range", or
  // Index "Cannot drop primary key column '{}'" for the key column.
  Result<void, StorageError> drop_column(size_t column);
  // Replaces every row by `rows` (row i gets number i; all-Null rows are
  // deleted ones) and rebuilds pk_map and the ART index from the non-Null
  // keys. A row whose value count is not the column count fails with Page
  // "load_persisted_rows: expected {} values, got {}" and changes nothing.
  // `dirty` is left as it was. The key map is left to be built on first use
  // (the ART index is built at once); keys that the load finds more than
  // once map to the last row holding them, as they would at once.
  Result<void, StorageError> load_persisted_rows(std::vector<std::vector<Value>> rows);
  // Fills block[c] (one empty list per column) with the values of rows
  // [first, first + count) of column c.
  using BlockReader = std::function<Result<void, StorageError>(
      uint64_t first, uint64_t count, std::vector<std::vector<Value>>& block)>;
  // load_persisted_rows for `rows` rows that `read` gives a group's rows at
  // a time, so that they are never all held as lists of values. A block
  // whose column lists do not hold `count` values fails with the same Page
  // error; a failure leaves the rows loaded before it.
  Result<void, StorageError> load_persisted_blocks(uint64_t rows, const BlockReader& read);
  // The table of the `lazy->rows()` rows of its files, each column (unit
  // c) read on first use; the key map is built on first use, and so is the
  // ART index (the unit after the columns'), from the key column. `lazy`
  // has one unit per column and one more.
  void load_persisted_lazily(std::shared_ptr<LazyColumns> lazy);
  // Reads the given columns now unless they are read; the first failure to
  // read them.
  Result<void, StorageError> load_columns(std::span<const size_t> columns) const;
  // Whether every value is in memory (none is left to read on first use).
  bool all_loaded() const { return !lazy_ || lazy_->all_loaded(); }
  // Reads every value not read yet; the failure of a read, now or before
  // (the table then holds stand-ins, Nulls, and must never be written).
  Result<void, StorageError> load_all() const { return load_everything(); }
  // Appends `count` deleted (all-Null, unkeyed) rows.
  Result<void, StorageError> append_deleted_rows(uint64_t count);
  void set_spiller(std::shared_ptr<Spiller> spiller) { spiller_ = std::move(spiller); }

  // --- primary-key index ---------------------------------------------------
  // Builds the ART index from the current rows ("Table '{}' already has an
  // ART index" when it has one).
  Result<void, StorageError> build_art_index(std::string index_name);
  void drop_art_index() {
    art_index_.reset();
    art_index_name_.clear();
  }
  const ArtIndex* art_index() const {
    need_art_index();
    return art_index_ ? &*art_index_ : nullptr;
  }
  // Whether the table has an ART index, built or left to be built on first
  // use (art_index() builds it).
  bool has_art_index() const { return art_index_.has_value(); }
  const std::string& art_index_name() const { return art_index_name_; }
  // The rows whose key lies between the bounds, ascending by key, at most
  // `limit`. A missing bound, or a value without an IndexKey, is no bound.
  // Empty without an ART index. A point of an Int64 key of an INT64 key
  // column is looked up in the key map while the index is left to be built
  // (the two hold the same row for such a key, and the map costs less to
  // build).
  std::vector<uint64_t> art_range_scan(const std::optional<Value>& lower, bool lower_inclusive,
                                       const std::optional<Value>& upper, bool upper_inclusive,
                                       uint64_t limit) const;
  // The row of a key (by display text), if a live row holds it.
  std::optional<uint64_t> find_key(const Value& key) const;
  // find_key for each key into rows[i] (rows.size() == keys.size()).
  void find_keys(std::span<const Value> keys, std::span<std::optional<uint64_t>> rows) const {
    this->keys().find_many(keys, rows);
  }

  // --- reads ---------------------------------------------------------------
  // The stored value of a cell, or none when the row or column is out of
  // range (or the row is in a spill file).
  StoredValue get_value(uint64_t row, size_t column) const;
  // get_value for a reader of a few cells (at most kFewCells of a column):
  // a cell of a column not read yet comes from the files alone, which hold
  // it unchanged until the column is read, so that a statement on one row
  // does not read the column whole for it.
  static constexpr size_t kFewCells = 64;
  StoredValue peek_value(uint64_t row, size_t column) const;
  // Whether the column's values are in memory (see load_persisted_lazily).
  bool column_in_memory(size_t column) const {
    return !lazy_ || column >= art_unit_ || lazy_->loaded(column);
  }
  // The value codec bytes of a cell (of Null when there is none).
  std::vector<uint8_t> encode_value_at(uint64_t row, size_t column) const;
  // Every column, column-major, over the groups the predicate's zone map
  // does not rule out; deleted rows appear as all-Null rows.
  std::vector<std::vector<Value>> scan_columns(const std::optional<ScanPredicate>& predicate) const;
  // Calls f(row, const Value&) for every row of one column in row order,
  // without copying (Null for a row without a stored value).
  template <typename F>
  void for_each_value(size_t column, F&& f) const;
  // One Int64 column as an Arrow array (Null where the row holds Null); the
  // TypeMismatch error when a row holds a value of another kind.
  Result<std::shared_ptr<arrow::Int64Array>, StorageError> scan_int64_column(size_t column) const;

  // --- fields --------------------------------------------------------------
  // ALTER TABLE renames; rows and values stay where they are. The column
  // is matched exactly; false when there is none.
  void set_name(std::string name) { name_ = std::move(name); }
  bool rename_column(std::string_view old_name, std::string new_name) {
    for (TableColumn& c : columns_) {
      if (c.name == old_name) {
        c.name = std::move(new_name);
        return true;
      }
    }
    return false;
  }
  uint64_t table_id() const { return table_id_; }
  const std::string& name() const { return name_; }
  const std::vector<TableColumn>& columns() const { return columns_; }
  // The groups with every column read.
  const std::vector<NodeGroup>& node_groups() const {
    columns_noting();
    return node_groups_;
  }
  // The groups with the given columns read: a caller that reads only those
  // columns (or only the groups' rows and version records) leaves the
  // others unread.
  const std::vector<NodeGroup>& node_groups_of(std::span<const size_t> columns) const {
    for (size_t c : columns) need_column(c);
    return node_groups_;
  }
  // node_groups_of the given columns and of what tells a live row from a
  // deleted one (all of whose values are Null): the key column of a keyed
  // table, whose live rows never hold a Null key; every column otherwise.
  const std::vector<NodeGroup>& node_groups_for_rows(std::span<const size_t> columns) const {
    if (!has_key()) return node_groups();
    need_column(primary_key_index_);
    return node_groups_of(columns);
  }
  std::vector<NodeGroup>& mutable_node_groups() {
    taken_in_noting();
    return node_groups_;
  }
  // A copy of the key map by display text (for inspection; lookups go
  // through find_key).
  std::unordered_map<std::string, uint64_t> pk_map() const { return keys().to_text_map(); }
  size_t key_count() const { return keys().size(); }
  // Whether the key map is built (a loaded table's is built on first use).
  bool key_map_built() const { return pk_map_.built(); }
  size_t primary_key_index() const { return primary_key_index_; }
  uint64_t num_rows() const { return num_rows_; }
  const std::shared_ptr<Spiller>& spiller() const { return spiller_; }
  bool dirty() const { return dirty_; }
  // The first row changed in place since dirty was last cleared (kNoChange
  // when every change since appended rows); 0 after a change of the columns.
  static constexpr uint64_t kNoChange = ChangedRows::kNoChange;
  uint64_t changed_from() const { return changed_.first(); }
  // The cells changed in place since dirty was last cleared.
  const ChangedRows& changed_cells() const { return changed_; }
  void clear_dirty() {
    dirty_ = false;
    changed_.clear();
  }

 private:
  NodeTable(const NodeTable&) = default;

  bool has_key() const { return primary_key_index_ != kNoPrimaryKey; }
  // Reads column c now unless it is read; a failure goes to the table's
  // LoadFailures (Nulls stand in for the column's values).
  void need_column(size_t column) const {
    if (lazy_ && column < art_unit_ && !lazy_->loaded(column)) {
      lazy_->load_noting(column, [this, column] { return read_column(column); });
    }
  }
  // art_range_scan's answer from the key map, when it gives it (above).
  std::optional<std::vector<uint64_t>> key_map_point(const std::optional<Value>& lower,
                                                     bool lower_inclusive,
                                                     const std::optional<Value>& upper,
                                                     bool upper_inclusive, uint64_t limit) const;
  void need_art_index() const {
    if (lazy_ && !lazy_->loaded(art_unit_)) {
      lazy_->load_noting(art_unit_, [this] { return read_art_index(); });
    }
  }
  // Every column, for a reader without an error path; the ART index is
  // built only when a lookup or a change asks for it.
  void columns_noting() const {
    if (!lazy_ || lazy_->all_loaded()) return;
    for (size_t c = 0; c < art_unit_; ++c) need_column(c);
  }
  // Every column and the ART index, for a reader without an error path.
  void settle_noting() const {
    if (!lazy_ || lazy_->all_loaded()) return;
    if (auto loaded = load_everything(); !loaded.ok()) lazy_->note(loaded.error());
  }
  Result<void, StorageError> load_everything() const;
  // Before a change: every column read, the files left behind.
  Result<void, StorageError> take_in();
  // take_in for a change without an error path: a failure goes to the
  // table's LoadFailures and the change goes on over the stand-ins (the
  // statement fails, and the table is never written).
  void taken_in_noting();
  // The fill of unit c: the column's values read into the groups (Nulls
  // in place of what a failed read left out).
  Result<void, StorageError> read_column(size_t column) const;
  // The fill of the ART index's unit: the index over the key column.
  Result<void, StorageError> read_art_index() const;
  // The key map, built first from the key column when it was deferred.
  // Every use of pk_map_ goes through these.
  const PrimaryKeyMap& keys() const {
    return pk_map_.get([this](PrimaryKeyMap& map) { fill_key_map(map); });
  }
  PrimaryKeyMap& keys() {
    return pk_map_.get([this](PrimaryKeyMap& map) { fill_key_map(map); });
  }
  // Enters the key of every row held in memory, in row order (a key held
  // twice maps to the later row).
  void fill_key_map(PrimaryKeyMap& map) const;
  // The Index error "Duplicate primary key value: '{}' in table '{}'" when
  // pk_map holds the key, unless it holds it for `own_row`.
  Result<void, StorageError> check_key(const Value& key, uint64_t own_row = kNoRow) const;
  static constexpr uint64_t kNoRow = ~uint64_t{0};
  // The group holding `row` (< num_rows_).
  NodeGroup& group_of(uint64_t row);
  // The key stored at a group position (Null without a key column or value).
  Value stored_key(const NodeGroup& group, uint64_t local) const;
  // A new last group starting at num_rows_.
  NodeGroup& open_group(bool track_versions);
  // The table's groups and row count before a change, with a copy of the
  // last group when the change may alter it in ways an error cannot take
  // back one row at a time.
  struct RestorePoint {
    size_t groups;
    uint64_t num_rows;
    std::optional<NodeGroup> last_group;
  };
  RestorePoint make_restore_point(bool copy_last_group) const;
  // Brings the groups back to the point (removing spill files written since)
  // and returns the error.
  StorageError restore(RestorePoint& point, StorageError error);
  // Enters / removes (key, row) in pk_map and the ART index.
  void index_key(const Value& key, uint64_t row);
  void unindex_key(const Value& key, uint64_t row);

  std::string name_;
  std::vector<TableColumn> columns_;
  std::vector<NodeGroup> node_groups_;
  std::optional<ArtIndex> art_index_;
  std::string art_index_name_;
  LazyPrimaryKeyMap pk_map_;
  uint64_t table_id_;
  size_t primary_key_index_ = kNoPrimaryKey;
  uint64_t num_rows_ = 0;
  std::shared_ptr<Spiller> spiller_;
  // Set while values are left to read from the files.
  std::shared_ptr<LazyColumns> lazy_;
  size_t art_unit_ = 0;  // the unit of the ART index; the columns' come first
  bool dirty_ = false;
  // Its rows changed in place since dirty was last cleared.
  ChangedRows changed_;

  // A change of one row in place: of one column, or of all of them.
  void changed_in_place(uint64_t row, uint32_t column = ChangedRows::kEveryColumn) {
    dirty_ = true;
    changed_.note(row, column);
  }
  // A deletion of one row, and its undo.
  void deleted_in_place(uint64_t row) {
    dirty_ = true;
    changed_.note_deleted(row);
  }
  void restored_in_place(uint64_t row) {
    dirty_ = true;
    changed_.note_restored(row);
  }
  // A change of the columns themselves: every row counts as changed.
  void changed_everywhere() {
    dirty_ = true;
    changed_.note_whole();
  }
};

// Rows of a node group held in memory or in its spill files.
inline uint64_t group_rows(const NodeGroup& group) {
  return group.spilled_row_count() + group.row_count();
}

template <typename F>
void NodeTable::for_each_value(size_t column, F&& f) const {
  static const Value kNull;
  need_column(column);
  for (const NodeGroup& group : node_groups_) {
    const uint64_t rows = group_rows(group);
    const uint64_t spilled = group.spilled_row_count();
    const ColumnChunk* chunk = column < group.column_count() ? &group.column(column) : nullptr;
    for (uint64_t i = 0; i < rows; ++i) {
      const StoredValue value =
          chunk != nullptr && i >= spilled ? chunk->stored(i - spilled) : StoredValue();
      f(group.start_row() + i, value ? *value : kNull);
    }
  }
}

}  // namespace ruvo::storage
