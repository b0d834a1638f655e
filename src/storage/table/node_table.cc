#include "storage/table/node_table.h"

#include <arrow/buffer.h>
#include <arrow/util/bit_util.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "storage/column/value_codec.h"
#include "storage/index/index_key.h"
#include "storage/storage_error.h"
#include "storage/table/column_value.h"

namespace ruvo::storage {

namespace {

constexpr uint64_t kCapacity = NodeGroup::kCapacity;

StorageError page_error(std::string message) { return StorageError::page(std::move(message)); }

// The ART index keys of a batch's rows, made before the rows move into the
// groups and entered once every row is in: back to back, row i's from
// end(i - 1) (0 for the first) to end(i); none for a key without one. While
// every key has the width of the first, the ends follow from that width.
class BatchIndexKeys {
 public:
  explicit BatchIndexKeys(size_t rows) : rows_(rows) {}
  void add(const Value& key) {
    const size_t before = bytes_.size();
    IndexKey::append(key, bytes_);
    const size_t width = bytes_.size() - before;
    if (count_ == 0) {
      width_ = width;
      // Room for the rest at the first key's size (a batch's keys are mostly
      // of one kind).
      bytes_.reserve(width * rows_);
    }
    if (width != width_ && ends_.empty()) {
      // The first key of another width: the keys before it get their ends.
      ends_.reserve(rows_);
      for (size_t i = 1; i <= count_; ++i) ends_.push_back(i * width_);
    }
    if (!ends_.empty()) ends_.push_back(bytes_.size());
    ++count_;
  }
  void enter(ArtIndex& index, uint64_t first_row) const {
    for (size_t i = 0, begin = 0; i < count_; begin = end(i++)) {
      if (end(i) > begin) {
        index.insert(std::string_view(bytes_).substr(begin, end(i) - begin), first_row + i);
      }
    }
  }

 private:
  size_t end(size_t i) const { return ends_.empty() ? (i + 1) * width_ : ends_[i]; }

  size_t rows_;
  size_t count_ = 0;
  size_t width_ = 0;
  std::string bytes_;
  std::vector<size_t> ends_;  // empty while every key has width_
};

StorageError row_out_of_range(uint64_t row, uint64_t num_rows) {
  return page_error("Row index " + std::to_string(row) +
                    " out of range (num_rows=" + std::to_string(num_rows) + ")");
}

}  // namespace

bool same_column_name(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return fold(x) == fold(y);
  });
}

std::vector<TableColumn> table_columns_of(const std::vector<CatalogColumn>& columns) {
  std::vector<TableColumn> out;
  out.reserve(columns.size());
  for (const CatalogColumn& c : columns) {
    out.push_back({c.name, c.is_primary_key, c.compression, c.logical_type, c.element_type,
                   c.array_length, c.nested_type, nullptr});
    if (c.nested_type.empty()) continue;
    if (std::optional<DeclaredType> declared = parse_declared_type(c.nested_type)) {
      out.back().declared = std::make_shared<const DeclaredType>(std::move(*declared));
    }
  }
  return out;
}

NodeTable::NodeTable(uint64_t table_id, std::string name, std::vector<TableColumn> columns)
    : name_(std::move(name)), columns_(std::move(columns)), table_id_(table_id) {
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].is_primary_key) {
      primary_key_index_ = i;
      break;
    }
  }
}

namespace {

StorageError duplicate_key(std::string_view key_text, const std::string& table) {
  return StorageError::index("Duplicate primary key value: '" + std::string(key_text) +
                             "' in table '" + table + "'");
}

StorageError null_key(const std::string& column, const std::string& table) {
  return page_error("NULL value not allowed for primary key column '" + column + "' in table '" +
                    table + "'");
}

}  // namespace

Result<void, StorageError> NodeTable::check_key(const Value& key, uint64_t own_row) const {
  if (std::optional<uint64_t> holder = keys().find(key); holder && *holder != own_row) {
    return make_unexpected(duplicate_key(key.to_display_string(), name_));
  }
  return {};
}

NodeGroup& NodeTable::group_of(uint64_t row) {
  const NodeGroup* group = find_node_group(node_groups_, row);
  return node_groups_[static_cast<size_t>(group - node_groups_.data())];
}

Value NodeTable::stored_key(const NodeGroup& group, uint64_t local) const {
  const StoredValue stored = has_key() ? group.value(local, primary_key_index_) : StoredValue();
  return stored ? *stored : Value();
}

NodeGroup& NodeTable::open_group(bool track_versions) {
  NodeGroup& group = node_groups_.emplace_back(columns_.size(), num_rows_);
  if (track_versions) group.ensure_version_chunks();
  if (spiller_) group.set_spiller(spiller_);
  return group;
}

void NodeTable::index_key(const Value& key, uint64_t row) {
  keys().assign(key, row);
  if (!art_index_) return;
  if (std::optional<std::string> bytes = IndexKey::encode(key)) art_index_->insert(*bytes, row);
}

void NodeTable::unindex_key(const Value& key, uint64_t row) {
  // A map still to be built takes its keys from the key column when it is,
  // which no longer holds this one there: only a built map forgets it.
  if (pk_map_.built()) keys().erase_if(key, row);
  if (!art_index_) return;
  if (std::optional<std::string> bytes = IndexKey::encode(key)) art_index_->remove(*bytes, row);
}

Result<uint64_t, StorageError> NodeTable::insert(std::vector<Value> values, bool track_versions,
                                                 uint64_t txn_id) {
  RUVO_TRY(take_in());
  if (values.size() != columns_.size()) {
    return make_unexpected(count_mismatch("C", columns_.size(), values.size()));
  }
  if (has_key() && values[primary_key_index_].is_null()) {
    return make_unexpected(null_key(columns_[primary_key_index_].name, name_));
  }
  RUVO_TRY(to_column_values(name_, columns_, values));
  Value key;
  if (has_key()) {
    key = values[primary_key_index_];
    RUVO_TRY(check_key(key));
  }

  if (node_groups_.empty() || group_rows(node_groups_.back()) >= kCapacity) {
    open_group(track_versions);
  }
  NodeGroup& group = node_groups_.back();
  if (track_versions) group.ensure_version_chunks();
  // A failed append changes nothing; only a spill makes the reload step able
  // to fail, and then the group as it was comes back.
  RestorePoint restore_point = make_restore_point(group.spills_before_next_append());
  if (auto appended = group.append(std::move(values), track_versions, txn_id); !appended) {
    return make_unexpected(restore(restore_point, std::move(appended).error()));
  }
  if (auto reloaded = group.reload_spilled(); !reloaded) {
    return make_unexpected(restore(restore_point, std::move(reloaded).error()));
  }
  ++num_rows_;
  dirty_ = true;
  const uint64_t row = num_rows_ - 1;
  if (has_key()) index_key(key, row);
  return row;
}

NodeTable::RestorePoint NodeTable::make_restore_point(bool copy_last_group) const {
  RestorePoint point{node_groups_.size(), num_rows_, std::nullopt};
  if (copy_last_group && !node_groups_.empty()) point.last_group.emplace(node_groups_.back());
  // An empty group made for this change goes again with the ones after it.
  if (!node_groups_.empty() && group_rows(node_groups_.back()) == 0) {
    --point.groups;
    point.last_group.reset();
  }
  return point;
}

StorageError NodeTable::restore(RestorePoint& point, StorageError error) {
  // Spill files written since the point go; those of the saved group stay.
  const size_t first_changed = point.last_group ? point.groups - 1 : point.groups;
  for (size_t g = first_changed; g < node_groups_.size(); ++g) {
    const NodeGroup& group = node_groups_[g];
    if (!group.spiller()) continue;
    for (const std::string& file : group.spill_files()) {
      const bool kept = point.last_group && g == point.groups - 1 &&
                        std::ranges::find(point.last_group->spill_files(), file) !=
                            point.last_group->spill_files().end();
      if (!kept) group.spiller()->remove_file(file);
    }
  }
  if (point.last_group) node_groups_[point.groups - 1] = std::move(*point.last_group);
  node_groups_.erase(node_groups_.begin() + static_cast<std::ptrdiff_t>(point.groups),
                     node_groups_.end());
  num_rows_ = point.num_rows;
  return error;
}

Result<uint64_t, StorageError> NodeTable::insert_batch(std::vector<std::vector<Value>> rows,
                                                       bool track_versions, uint64_t txn_id) {
  RUVO_TRY(take_in());
  if (rows.empty()) return uint64_t{0};
  // Every check before the first row is stored. The keys go into pk_map as
  // they are checked, so a key repeated within the batch is found there
  // too; a refused batch takes its keys out again.
  const uint64_t start_row = num_rows_;
  const std::vector<std::optional<ValueKind>> kinds = stored_kinds(columns_);
  PrimaryKeyMap& key_map = keys();
  size_t keyed = 0;  // rows 0..keyed-1 have their key in pk_map
  auto refuse = [&](StorageError error) {
    for (size_t i = 0; i < keyed; ++i) key_map.erase_if(rows[i][primary_key_index_], start_row + i);
    return make_unexpected(std::move(error));
  };
  if (has_key() && rows.front().size() == columns_.size() &&
      !rows.front()[primary_key_index_].is_null()) {
    key_map.reserve_more(rows.size(), rows.front()[primary_key_index_]);
  }
  // The map is sized for the batch, so the slot of a key some rows ahead
  // can be fetched while the rows before it are checked.
  constexpr size_t kPrefetchAhead = 64;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (const size_t ahead = i + kPrefetchAhead;
        has_key() && ahead < rows.size() && rows[ahead].size() == columns_.size()) {
      key_map.prefetch(rows[ahead][primary_key_index_]);
    }
    if (rows[i].size() != columns_.size()) {
      return refuse(
          count_mismatch("Row " + std::to_string(i) + " c", columns_.size(), rows[i].size()));
    }
    if (auto converted = to_column_values(name_, columns_, kinds, rows[i]); !converted) {
      return refuse(std::move(converted).error());
    }
    if (!has_key()) continue;
    const Value& key = rows[i][primary_key_index_];
    if (key.is_null()) return refuse(null_key(columns_[primary_key_index_].name, name_));
    if (!key_map.try_insert(key, start_row + i)) {
      return refuse(duplicate_key(key.to_display_string(), name_));
    }
    ++keyed;
  }
  // The ART keys are encoded before the rows move into the groups.
  std::optional<BatchIndexKeys> art_keys;
  if (has_key() && art_index_) {
    art_keys.emplace(rows.size());
    for (const std::vector<Value>& row : rows) art_keys->add(row[primary_key_index_]);
  }

  if (node_groups_.empty() || group_rows(node_groups_.back()) >= kCapacity) {
    open_group(track_versions);
  }
  // A failed append or spill step brings back the groups as they were; the
  // last one is copied when the batch adds to it (at most kCapacity - 1 rows).
  // The batch's keys are the entries of rows from start_row on.
  RestorePoint restore_point = make_restore_point(true);
  auto fail = [&](StorageError error) {
    key_map.erase_rows_from(start_row);
    return make_unexpected(restore(restore_point, std::move(error)));
  };
  // Memory that runs out part way takes the rows back as a refused row
  // does, the groups first (which frees what they took), and goes on up.
  try {
    size_t next = 0;
    while (next < rows.size()) {
      NodeGroup& group = node_groups_.back();
      if (track_versions) group.ensure_version_chunks();
      const uint64_t held = group_rows(group);
      const size_t room = held >= kCapacity ? 0 : static_cast<size_t>(kCapacity - held);
      const size_t take = std::min(room, rows.size() - next);
      for (size_t j = 0; j < take; ++j) {
        auto appended = group.append(std::move(rows[next + j]), track_versions, txn_id);
        if (!appended) return fail(std::move(appended).error());
      }
      next += take;
      num_rows_ += take;
      if (next < rows.size()) open_group(track_versions);
    }
    for (NodeGroup& group : node_groups_) {
      auto reloaded = group.reload_spilled();
      if (!reloaded) return fail(std::move(reloaded).error());
    }
  } catch (const std::bad_alloc&) {
    restore(restore_point, StorageError::page("out of memory"));
    keys().erase_rows_from(start_row);
    throw;
  }
  dirty_ = true;
  if (art_keys) art_keys->enter(*art_index_, start_row);
  return static_cast<uint64_t>(rows.size());
}

Result<uint64_t, StorageError> NodeTable::append_columns(ColumnBatch batch, bool track_versions,
                                                         uint64_t txn_id,
                                                         const BlockVisitor& before_block) {
  RUVO_TRY(take_in());
  const uint64_t count = batch.row_count();
  if (count == 0) return uint64_t{0};
  const uint64_t start_row = num_rows_;
  if (columns_.empty() || batch.column_count() != columns_.size()) {
    if (before_block) {
      for (size_t b = 0; b < batch.blocks().size(); ++b) {
        before_block(batch.blocks()[b], start_row + b * ColumnBatch::kBlockRows);
      }
    }
    return insert_batch(batch.take_rows(), track_versions, txn_id);
  }
  // The checks of insert_batch in its order: every key (entered into pk_map
  // as it is checked, so a repeat within the batch is found), each key made
  // first what its column stores, then the other columns (a block at a
  // time, below).
  PrimaryKeyMap& key_map = keys();
  uint64_t keyed = 0;  // rows 0..keyed-1 have their key in pk_map
  auto refuse = [&](StorageError error) {
    for (uint64_t i = 0; i < keyed; ++i) {
      key_map.erase_if(batch.at(i, primary_key_index_), start_row + i);
    }
    return make_unexpected(std::move(error));
  };
  const std::vector<std::optional<ValueKind>> kinds = stored_kinds(columns_);
  if (has_key()) {
    const size_t k = primary_key_index_;
    if (!batch.at(0, k).is_null()) key_map.reserve_more(count, batch.at(0, k));
    constexpr uint64_t kPrefetchAhead = 16;
    for (uint64_t i = 0; i < count; ++i) {
      if (i + kPrefetchAhead < count) key_map.prefetch(batch.at(i + kPrefetchAhead, k));
      Value& key = batch.at(i, k);
      if (!stored_as_is(key, kinds[k])) {
        if (auto converted = to_column_value(name_, columns_[k], key); !converted) {
          return refuse(std::move(converted).error());
        }
      }
      if (key.is_null()) return refuse(null_key(columns_[k].name, name_));
      if (!key_map.try_insert(key, start_row + i)) {
        return refuse(duplicate_key(key.to_display_string(), name_));
      }
      ++keyed;
    }
  }
  // The columns whose values may need a conversion (the key column had its
  // own above).
  std::vector<size_t> typed_columns;
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (kinds[c] && !(has_key() && c == primary_key_index_)) typed_columns.push_back(c);
  }
  std::optional<BatchIndexKeys> art_keys;
  if (has_key() && art_index_) art_keys.emplace(count);

  if (node_groups_.empty() || group_rows(node_groups_.back()) >= kCapacity) {
    open_group(track_versions);
  }
  // From here a refused row undoes the blocks already in the groups.
  RestorePoint restore_point = make_restore_point(true);
  auto fail = [&](StorageError error) {
    key_map.erase_rows_from(start_row);
    return make_unexpected(restore(restore_point, std::move(error)));
  };
  // Memory that runs out part way takes the rows back as a refused row
  // does, the groups first (which frees what they took), and goes on up.
  try {
    // Rows go in block by block; a block's rows may span two groups.
    for (ColumnBatch::Block& block : batch.blocks()) {
      const size_t rows = block[0].size();
      if (before_block) before_block(block, num_rows_);
      // The values of the right kind, all of them as a rule, pass one
      // branch-free kind test each, a column at a time; only a block with
      // another value (or a list column) goes row by row, so that the first
      // refused row names its column.
      bool convert = false;
      for (size_t c : typed_columns) {
        const ValueKind kind = *kinds[c];
        bool other = kind == ValueKind::List;
        for (const Value& v : block[c]) {
          other |= v.kind() != kind && v.kind() != ValueKind::Null;
        }
        convert = convert || other;
      }
      for (size_t j = 0; convert && j < rows; ++j) {
        for (size_t c : typed_columns) {
          Value& v = block[c][j];
          if (stored_as_is(v, kinds[c])) continue;
          if (auto converted = to_column_value(name_, columns_[c], v); !converted) {
            return fail(std::move(converted).error());
          }
        }
      }
      if (art_keys) {
        for (const Value& key : block[primary_key_index_]) art_keys->add(key);
      }
      size_t done = 0;
      while (done < rows) {
        if (group_rows(node_groups_.back()) >= kCapacity) open_group(track_versions);
        NodeGroup& group = node_groups_.back();
        if (track_versions) group.ensure_version_chunks();
        const size_t take =
            std::min(static_cast<size_t>(kCapacity - group_rows(group)), rows - done);
        if (group.spiller()) {
          // A group that may spill takes its rows one by one, spilling as
          // single appends do.
          for (size_t j = done; j < done + take; ++j) {
            std::vector<Value> row;
            row.reserve(block.size());
            for (std::vector<Value>& column : block) row.push_back(std::move(column[j]));
            auto appended = group.append(std::move(row), track_versions, txn_id);
            if (!appended) return fail(std::move(appended).error());
          }
        } else if (auto appended = group.append_block(block, done, take, track_versions, txn_id);
                   !appended) {
          return fail(std::move(appended).error());
        }
        done += take;
        num_rows_ += take;
      }
      block = {};
    }
    for (NodeGroup& group : node_groups_) {
      auto reloaded = group.reload_spilled();
      if (!reloaded) return fail(std::move(reloaded).error());
    }
  } catch (const std::bad_alloc&) {
    restore(restore_point, StorageError::page("out of memory"));
    keys().erase_rows_from(start_row);
    throw;
  }
  dirty_ = true;
  if (art_keys) art_keys->enter(*art_index_, start_row);
  return count;
}

Result<void, StorageError> NodeTable::update_value(uint64_t row, size_t column, Value value) {
  // A column other than the key changes once it is read: its files are the
  // only ones the change rewrites. The key's change reaches the key map and
  // the ART index, for which the whole table is read.
  if (column < columns_.size() && (!has_key() || column != primary_key_index_)) {
    RUVO_TRY(load_columns({&column, 1}));
  } else {
    RUVO_TRY(take_in());
  }
  if (column >= columns_.size()) {
    return make_unexpected(page_error("Column index " + std::to_string(column) + " out of range"));
  }
  if (row >= num_rows_) return make_unexpected(row_out_of_range(row, num_rows_));
  RUVO_TRY(to_column_value(name_, columns_[column], value));
  changed_in_place(row, static_cast<uint32_t>(column));
  NodeGroup& group = group_of(row);
  const uint64_t local = row - group.start_row();
  if (column >= group.column_count()) return {};
  if (!has_key() || column != primary_key_index_) {
    return group.set_value(local, column, std::move(value));
  }

  // The key column: the new key passes the insert checks, then pk_map and
  // the ART index follow it.
  const Value old_key = stored_key(group, local);
  if (value.is_null()) {
    if (!old_key.is_null()) return make_unexpected(null_key(columns_[column].name, name_));
    return group.set_value(local, column, std::move(value));
  }
  RUVO_TRY(check_key(value, row));
  Value key = value;
  RUVO_TRY(group.set_value(local, column, std::move(value)));
  if (!old_key.is_null()) unindex_key(old_key, row);
  index_key(key, row);
  return {};
}

Result<void, StorageError> NodeTable::load_persisted_rows(std::vector<std::vector<Value>> rows) {
  for (const std::vector<Value>& row : rows) {
    if (row.size() != columns_.size()) {
      return make_unexpected(StorageError::page("load_persisted_rows: expected " +
                                                std::to_string(columns_.size()) + " values, got " +
                                                std::to_string(row.size())));
    }
  }
  return load_persisted_blocks(
      rows.size(), [&](uint64_t first, uint64_t count, std::vector<std::vector<Value>>& block) {
        for (uint64_t r = first; r < first + count; ++r) {
          for (size_t c = 0; c < block.size(); ++c) block[c].push_back(std::move(rows[r][c]));
        }
        return Result<void, StorageError>();
      });
}

Result<void, StorageError> NodeTable::load_persisted_blocks(uint64_t rows,
                                                            const BlockReader& read) {
  lazy_.reset();
  node_groups_.clear();
  // The key map is built on first use: many reads never look a key up.
  if (has_key()) {
    pk_map_.defer();
  } else {
    pk_map_.reset();
  }
  if (art_index_) art_index_.emplace();
  num_rows_ = 0;
  bool reserved = false;
  std::vector<std::vector<Value>> block(columns_.size());
  for (uint64_t first = 0; first < rows; first += kCapacity) {
    const uint64_t count = std::min<uint64_t>(kCapacity, rows - first);
    for (std::vector<Value>& column : block) {
      column.clear();
      column.reserve(ColumnChunk::kReservedValues);
    }
    RUVO_TRY(read(first, count, block));
    for (const std::vector<Value>& column : block) {
      if (column.size() != count) {
        return make_unexpected(
            StorageError::page("load_persisted_rows: expected " + std::to_string(count) +
                               " values of a column, got " + std::to_string(column.size())));
      }
    }
    if (has_key()) {
      // The map takes the keys here only once rows went to a spill file
      // (below); until then it is left to be built.
      const bool keyed = pk_map_.built();
      for (uint64_t i = 0; i < count; ++i) {
        const Value& key = block[primary_key_index_][i];
        if (key.is_null()) continue;
        if (keyed) {
          if (!reserved) keys().reserve_more(rows - first, key);
          reserved = true;
          keys().assign(key, num_rows_ + i);
        }
        if (!art_index_) continue;
        if (std::optional<std::string> bytes = IndexKey::encode(key)) {
          art_index_->insert(*bytes, num_rows_ + i);
        }
      }
    }
    NodeGroup& group = open_group(false);
    if (group.spiller()) {
      // A group that may spill takes its rows one by one, spilling as
      // single appends do.
      for (uint64_t i = 0; i < count; ++i) {
        if (has_key() && !pk_map_.built() && group.spills_before_next_append()) {
          // The rows in memory are about to go to a spill file, where a
          // build on first use would not see their keys: the map is built
          // now from the rows in memory, then takes the keys of the rows
          // still to come.
          PrimaryKeyMap& map = keys();
          for (uint64_t j = i; j < count; ++j) {
            const Value& key = block[primary_key_index_][j];
            if (!key.is_null()) map.assign(key, num_rows_ + j);
          }
          reserved = true;
        }
        std::vector<Value> row;
        row.reserve(block.size());
        for (std::vector<Value>& column : block) row.push_back(std::move(column[i]));
        RUVO_TRY(group.append(std::move(row), false, 0));
      }
    } else {
      RUVO_TRY(group.append_block(block, 0, count, false, 0));
    }
    num_rows_ += count;
  }
  return {};
}

void NodeTable::load_persisted_lazily(std::shared_ptr<LazyColumns> lazy) {
  node_groups_.clear();
  if (has_key()) {
    pk_map_.defer();
  } else {
    pk_map_.reset();
  }
  num_rows_ = 0;
  for (uint64_t first = 0; first < lazy->rows(); first += kCapacity) {
    const uint64_t count = std::min<uint64_t>(kCapacity, lazy->rows() - first);
    open_group(false).hold_unread_rows(count);
    num_rows_ += count;
  }
  art_unit_ = lazy->units() - 1;
  lazy_ = std::move(lazy);
}

Result<void, StorageError> NodeTable::load_columns(std::span<const size_t> columns) const {
  if (!lazy_) return {};
  for (size_t c : columns) {
    if (c >= art_unit_) continue;
    RUVO_TRY(lazy_->load(c, [this, c] { return read_column(c); }));
  }
  return {};
}

Result<void, StorageError> NodeTable::load_everything() const {
  if (!lazy_) return {};
  return lazy_->load_all(
      [this](size_t u) { return u < art_unit_ ? read_column(u) : read_art_index(); });
}

Result<void, StorageError> NodeTable::take_in() {
  if (!lazy_) return {};
  RUVO_TRY(load_everything());
  lazy_.reset();
  return {};
}

void NodeTable::taken_in_noting() {
  if (auto taken = take_in(); !taken.ok()) lazy_->note(taken.error());
}

Result<void, StorageError> NodeTable::read_column(size_t column) const {
  // The one change a reader makes, under the unit's lock: no reader has
  // seen the column's values before they are in place. Groups are filled
  // side by side, several to a task.
  auto& groups = const_cast<std::vector<NodeGroup>&>(node_groups_);
  constexpr size_t kGroupsPerPart = 16;
  const size_t parts = (groups.size() + kGroupsPerPart - 1) / kGroupsPerPart;
  Result<void, StorageError> filled =
      LazyColumns::for_each_part(parts, [&](size_t part) -> Result<void, StorageError> {
        const size_t end = std::min(groups.size(), (part + 1) * kGroupsPerPart);
        for (size_t g = part * kGroupsPerPart; g < end; ++g) {
          NodeGroup& group = groups[g];
          if (lazy_->read_plain(column, group.start_row(), group.row_count(),
                                group.unread_column(column))) {
            continue;
          }
          std::vector<Value> values;
          values.reserve(ColumnChunk::kReservedValues);
          RUVO_TRY(lazy_->read(column, group.start_row(), group.row_count(), values));
          group.fill_column(column, values);
        }
        return {};
      });
  if (!filled.ok()) {
    for (NodeGroup& group : groups) {
      std::vector<Value> nulls(group.row_count());
      group.fill_column(column, nulls);
    }
  }
  return filled;
}

Result<void, StorageError> NodeTable::read_art_index() const {
  // As read_column: the index is built under its unit's lock, before any
  // reader sees it.
  auto& art = const_cast<std::optional<ArtIndex>&>(art_index_);
  if (!art || !has_key()) return {};
  art.emplace();
  RUVO_TRY(lazy_->load(primary_key_index_, [this] { return read_column(primary_key_index_); }));
  for_each_value(primary_key_index_, [&](uint64_t row, const Value& key) {
    if (key.is_null()) return;
    if (std::optional<std::string> bytes = IndexKey::encode(key)) art->insert(*bytes, row);
  });
  return {};
}

Result<void, StorageError> NodeTable::append_deleted_rows(uint64_t count) {
  RUVO_TRY(take_in());
  // An append may move rows to a spill file; their keys go into the map
  // before they leave memory.
  if (count > 0) (void)keys();
  for (uint64_t i = 0; i < count; ++i) {
    if (node_groups_.empty() || group_rows(node_groups_.back()) >= kCapacity) open_group(false);
    RUVO_TRY(node_groups_.back().append(std::vector<Value>(columns_.size()), false, 0));
    ++num_rows_;
    dirty_ = true;
  }
  return {};
}

Result<void, StorageError> NodeTable::delete_row(uint64_t row, bool track_versions,
                                                 uint64_t txn_id) {
  // A row the files hold is deleted without reading the columns not read
  // yet: they take it as deleted when they are. The key map and the ART
  // index, when left to be built, are built from the key column, which
  // then no longer holds the row's key.
  const bool unread = lazy_ && row < lazy_->rows();
  if (!unread) RUVO_TRY(take_in());
  if (row >= num_rows_) return make_unexpected(row_out_of_range(row, num_rows_));
  deleted_in_place(row);
  NodeGroup& group = group_of(row);
  const uint64_t local = row - group.start_row();
  if (track_versions && group.has_version_chunks()) {
    const uint64_t chunk = local / group.rows_per_version_chunk();
    if (chunk < group.version_chunks().size()) {
      group.version_chunks()[chunk].record_delete(
          txn_id, static_cast<uint32_t>(local % group.rows_per_version_chunk()));
    }
  }
  Value old_key;
  if (!unread || (has_key() && column_in_memory(primary_key_index_))) {
    old_key = stored_key(group, local);
  } else if (has_key()) {
    const StoredValue key = peek_value(row, primary_key_index_);
    if (key) old_key = *key;
  }
  for (size_t c = 0; c < group.column_count(); ++c) {
    if (!unread || column_in_memory(c)) (void)group.set_value(local, c, Value());
  }
  if (unread) lazy_->mark_deleted(row);
  if (!old_key.is_null()) unindex_key(old_key, row);
  return {};
}

Result<void, StorageError> NodeTable::restore_row(uint64_t row, std::vector<Value> values) {
  RUVO_TRY(take_in());
  if (values.size() != columns_.size()) {
    return make_unexpected(count_mismatch("C", columns_.size(), values.size()));
  }
  if (row >= num_rows_) return make_unexpected(row_out_of_range(row, num_rows_));
  Value key;
  if (has_key()) {
    key = values[primary_key_index_];
    if (key.is_null()) return make_unexpected(null_key(columns_[primary_key_index_].name, name_));
    RUVO_TRY(check_key(key, row));
  }
  NodeGroup& group = group_of(row);
  const uint64_t local = row - group.start_row();
  if (local < group.spilled_row_count()) {
    return make_unexpected(
        page_error("row " + std::to_string(local) + " of the node group is in a spill file"));
  }
  const Value old_key = stored_key(group, local);
  for (size_t c = 0; c < group.column_count(); ++c) {
    RUVO_TRY(group.set_value(local, c, std::move(values[c])));
  }
  // The row is live again: a deletion record left behind would hide it
  // from every reader.
  if (group.has_version_chunks()) {
    const uint64_t chunk = local / group.rows_per_version_chunk();
    if (chunk < group.version_chunks().size()) {
      group.version_chunks()[chunk].forget_deletes(
          static_cast<uint32_t>(local % group.rows_per_version_chunk()));
    }
  }
  restored_in_place(row);
  if (!old_key.is_null()) unindex_key(old_key, row);
  if (has_key()) index_key(key, row);
  return {};
}

void NodeTable::add_column(TableColumn column) {
  for (const TableColumn& existing : columns_) {
    if (same_column_name(existing.name, column.name)) return;
  }
  taken_in_noting();
  columns_.push_back(std::move(column));
  for (NodeGroup& group : node_groups_) group.add_null_column();
  changed_everywhere();
}

Result<void, StorageError> NodeTable::drop_column(size_t column) {
  if (column >= columns_.size()) {
    return make_unexpected(page_error("Column index " + std::to_string(column) + " out of range"));
  }
  if (column == primary_key_index_) {
    return make_unexpected(
        StorageError::index("Cannot drop primary key column '" + columns_[column].name + "'"));
  }
  RUVO_TRY(take_in());
  // A failed reload leaves its group as it was; groups reloaded before it
  // hold the same rows, only in memory.
  for (NodeGroup& group : node_groups_) RUVO_TRY(group.reload_spilled());
  for (NodeGroup& group : node_groups_) group.drop_column(column);
  columns_.erase(columns_.begin() + static_cast<ptrdiff_t>(column));
  if (has_key() && primary_key_index_ > column) --primary_key_index_;
  changed_everywhere();
  return {};
}

void NodeTable::fill_key_map(PrimaryKeyMap& map) const {
  if (!has_key() || node_groups_.empty()) return;
  need_column(primary_key_index_);
  const uint64_t end = node_groups_.back().start_row() + group_rows(node_groups_.back());
  bool reserved = false;
  for (const NodeGroup& group : node_groups_) {
    const ColumnChunk* chunk =
        primary_key_index_ < group.column_count() ? &group.column(primary_key_index_) : nullptr;
    const std::vector<int64_t>* integers =
        chunk != nullptr && group.spilled_row_count() == 0 ? chunk->int64s_beside_nulls() : nullptr;
    if (integers != nullptr && integers->size() == group.row_count()) {
      // Integer keys, the common case, go in straight from the chunk.
      if (!reserved && !integers->empty()) {
        map.reserve_more(end - group.start_row(), Value::make_int64(0));
        reserved = true;
      }
      map.assign_integers(*integers, group.start_row(), chunk->null_words());
      continue;
    }
    const uint64_t rows = group_rows(group);
    const uint64_t spilled = group.spilled_row_count();
    for (uint64_t i = spilled; i < rows; ++i) {
      const StoredValue key = chunk != nullptr ? chunk->stored(i - spilled) : StoredValue();
      if (!key || key->is_null()) continue;
      if (!reserved) map.reserve_more(end - group.start_row() - i, *key);
      reserved = true;
      map.assign(*key, group.start_row() + i);
    }
  }
}

Result<void, StorageError> NodeTable::build_art_index(std::string index_name) {
  need_art_index();
  if (art_index_) {
    return make_unexpected(StorageError::index("Table '" + name_ + "' already has an ART index"));
  }
  ArtIndex index;
  if (has_key()) {
    for_each_value(primary_key_index_, [&](uint64_t row, const Value& key) {
      if (key.is_null()) return;
      if (std::optional<std::string> bytes = IndexKey::encode(key)) index.insert(*bytes, row);
    });
  }
  index.clear_dirty();
  art_index_.emplace(std::move(index));
  art_index_name_ = std::move(index_name);
  return {};
}

std::optional<std::vector<uint64_t>> NodeTable::key_map_point(const std::optional<Value>& lower,
                                                              bool lower_inclusive,
                                                              const std::optional<Value>& upper,
                                                              bool upper_inclusive,
                                                              uint64_t limit) const {
  if (!lazy_ || lazy_->loaded(art_unit_) || !art_index_ || !has_key() || limit == 0) {
    return std::nullopt;
  }
  if (!lower || !upper || !lower_inclusive || !upper_inclusive ||
      lower->kind() != ValueKind::Int64 || upper->kind() != ValueKind::Int64 ||
      lower->as_int64() != upper->as_int64() ||
      columns_[primary_key_index_].logical_type != LogicalType::Int64) {
    return std::nullopt;
  }
  std::vector<uint64_t> rows;
  if (const std::optional<uint64_t> row = keys().find(*lower)) rows.push_back(*row);
  return rows;
}

std::vector<uint64_t> NodeTable::art_range_scan(const std::optional<Value>& lower,
                                                bool lower_inclusive,
                                                const std::optional<Value>& upper,
                                                bool upper_inclusive, uint64_t limit) const {
  if (std::optional<std::vector<uint64_t>> rows =
          key_map_point(lower, lower_inclusive, upper, upper_inclusive, limit)) {
    return std::move(*rows);
  }
  need_art_index();
  std::vector<uint64_t> rows;
  if (!art_index_ || limit == 0) return rows;
  const std::optional<std::string> low = lower ? IndexKey::encode(*lower) : std::nullopt;
  const std::optional<std::string> high = upper ? IndexKey::encode(*upper) : std::nullopt;
  if (low && high && lower_inclusive && upper_inclusive && *low == *high) {
    // A point lookup: the rows of one key, without a walk.
    art_index_->for_each_row(*low, [&](uint64_t row) {
      if (rows.size() < limit) rows.push_back(row);
    });
    return rows;
  }
  ArtCursor cursor(*art_index_);
  if (low) {
    cursor.seek(*low);
  } else {
    cursor.seek_first();
  }
  for (; cursor.valid(); cursor.next()) {
    const std::string_view key = cursor.key();
    if (low && !lower_inclusive && key == *low) continue;
    if (high) {
      const int order = key.compare(*high);
      if (order > 0 || (order == 0 && !upper_inclusive)) break;
    }
    bool full = false;
    cursor.for_each_row([&](uint64_t row) {
      if (full) return;
      rows.push_back(row);
      full = rows.size() >= limit;
    });
    if (full) break;
  }
  return rows;
}

std::optional<uint64_t> NodeTable::find_key(const Value& key) const { return keys().find(key); }

StoredValue NodeTable::get_value(uint64_t row, size_t column) const {
  if (row >= num_rows_ || column >= columns_.size()) return {};
  need_column(column);
  return node_group_value(node_groups_, row, column);
}

StoredValue NodeTable::peek_value(uint64_t row, size_t column) const {
  // Every change but a value's of a read column, or a row's deletion,
  // reads the table whole first (take_in): until then the rows the files
  // hold are the table's, those deleted since read as deleted.
  if (column < columns_.size() && !column_in_memory(column) && row < lazy_->rows()) {
    std::vector<Value> one;
    if (lazy_->read(column, row, 1, one).ok() && one.size() == 1) {
      return StoredValue(std::move(one.front()));
    }
  }
  // A failed read is the column's to report: get_value reads it whole.
  return get_value(row, column);
}

std::vector<uint8_t> NodeTable::encode_value_at(uint64_t row, size_t column) const {
  std::vector<uint8_t> out;
  out.reserve(16);
  const StoredValue value = get_value(row, column);
  value_codec::encode_value(out, value ? *value : Value());
  return out;
}

std::vector<std::vector<Value>> NodeTable::scan_columns(
    const std::optional<ScanPredicate>& predicate) const {
  columns_noting();
  std::vector<std::vector<Value>> out(columns_.size());
  for (const NodeGroup& group : node_groups_) {
    if (predicate && predicate->column < group.column_count() &&
        group.column(predicate->column).zone_map().can_skip(predicate->op, predicate->constant)) {
      continue;
    }
    const uint64_t rows = group_rows(group);
    for (size_t c = 0; c < columns_.size(); ++c) {
      for (uint64_t i = 0; i < rows; ++i) {
        const StoredValue value = group.value(i, c);
        out[c].push_back(value ? *value : Value());
      }
    }
  }
  return out;
}

Result<std::shared_ptr<arrow::Int64Array>, StorageError> NodeTable::scan_int64_column(
    size_t column) const {
  const auto n = static_cast<int64_t>(num_rows_);
  auto fail = [](const std::string& what) {
    return make_unexpected(StorageError::buffer_manager("Arrow allocation failed: " + what));
  };
  auto values = arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(int64_t)));
  if (!values.ok()) return fail(values.status().ToString());
  std::shared_ptr<arrow::Buffer> data = std::move(values).ValueUnsafe();
  auto* out = reinterpret_cast<int64_t*>(data->mutable_data());
  std::shared_ptr<arrow::Buffer> validity;  // made at the first Null
  int64_t null_count = 0;
  std::optional<ValueKind> wrong_kind;
  for_each_value(column, [&](uint64_t row, const Value& v) {
    if (const auto kind = v.kind(); kind == ValueKind::Int64) {
      out[row] = v.as_int64();
      return;
    } else if (kind != ValueKind::Null) {
      if (!wrong_kind) wrong_kind = kind;
      return;
    }
    out[row] = 0;
    if (!validity) {
      auto bitmap = arrow::AllocateBitmap(n);
      if (!bitmap.ok()) return;
      validity = std::move(bitmap).ValueUnsafe();
      std::memset(validity->mutable_data(), 0xff, static_cast<size_t>(validity->size()));
    }
    arrow::bit_util::ClearBit(validity->mutable_data(), static_cast<int64_t>(row));
    ++null_count;
  });
  if (wrong_kind) {
    return make_unexpected(
        StorageError::type_mismatch("Int64", std::string(value_kind_name(*wrong_kind))));
  }
  if (null_count > 0 && !validity) return fail("validity bitmap");
  return std::make_shared<arrow::Int64Array>(n, std::move(data), std::move(validity), null_count);
}

}  // namespace ruvo::storage
