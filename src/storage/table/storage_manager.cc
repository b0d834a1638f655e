/*
 * Keeps node tables, relationship tables and vector indexes in concurrent maps by id, each kind
 * with a second map from name to id. A lookup by name goes through the name map to the entry and
 * returns a guard that keeps the entry locked while the caller uses it. Vector indexes refer to
 * their table and column by name, so drops and renames have to carry those names along. Index
 * contents are derived from table rows, either all at once by populate_vector_index or row by row
 * through sync_vectors. Changes to node table names must run under a NodeNameChange, since threads
 * remember their last lookup.
 */
#include "storage/table/storage_manager.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/thread_cache.h"
#include "storage/storage_error.h"

namespace ruvo::storage {

namespace {

StorageError node_table_not_found(std::string_view name) {
  return StorageError::table_not_found("Node table '" + std::string(name) + "' not found");
}

// The "vi_" label comes from the id, not from the name: id 7 gives "vi_7". The graph gets only the
// metric here; vectors are added later by fill_vector_index or sync_vectors.
VectorIndex make_vector_index(uint64_t id, VectorIndexDefinition definition) {
  return VectorIndex{HnswIndex(definition.metric),
                     std::move(definition.name),
                     std::move(definition.table_name),
                     std::move(definition.column_name),
                     "vi_" + std::to_string(id),
                     id,
                     definition.dimensions};
}

// Node table names change rarely and are looked up once per key lookup, so
// each thread remembers the last name it found and its table id. Every
// change of a node table's name mapping, in any manager, moves a
// process-wide version, once before and once after. A remembered id is used
// only while the version is the one it was found under, checked again once
// the table's guard is held. (A manager made where a destroyed one was
// holds no table until a creation has moved the version.)
std::atomic<uint64_t> node_names_version{0};

// Must be declared before the first map update, so that its destructor runs after the last one. If
// the version goes 4, 5, 6 over a change, an id remembered under 4 stops matching as the change
// begins, and one remembered under 5, halfway through, stops matching when it ends.
struct NodeNameChange {
  NodeNameChange() { node_names_version.fetch_add(1); }
  ~NodeNameChange() { node_names_version.fetch_add(1); }
  NodeNameChange(const NodeNameChange&) = delete;
  NodeNameChange& operator=(const NodeNameChange&) = delete;
};

struct RememberedNodeTable {
  static constexpr size_t kMaxName = 48;  // longer names are not remembered
  const StorageManager* owner = nullptr;
  uint64_t version = 0;
  uint64_t id = 0;
  size_t name_size = 0;
  char name[kMaxName] = {};
  // The sizes are compared first, which keeps memcmp inside `name`, as no stored size is above
  // kMaxName. An empty name skips memcmp, because the data pointer of an empty view may be null. A
  // fresh record has a null owner and so matches no manager.
  bool holds(const StorageManager* manager, uint64_t now, std::string_view wanted) const {
    return owner == manager && version == now && name_size == wanted.size() &&
           (wanted.empty() || std::memcmp(name, wanted.data(), wanted.size()) == 0);
  }
};
// One record per thread, so it is read and overwritten without a lock.
constinit thread_local RememberedNodeTable remembered_node_table RUVO_STATIC_TLS;

}  // namespace

// Raises the id counter above `id` and never lowers it: with the counter at 5, id 9 moves it to
// 10, while a counter at 12 stays. A failed exchange reloads `current`, so a counter another
// thread has raised is looked at again before any new attempt.
void StorageManager::move_past(uint64_t id) {
  uint64_t current = next_id_.load();
  while (current <= id && !next_id_.compare_exchange_weak(current, id + 1)) {
  }
}

// The name is entered before the table, so a lookup that lands between the two inserts finds an id
// without a table and returns nullopt. The name must be free: the insert would point a taken one
// at the new id.
uint64_t StorageManager::create_node_table(std::string name, std::vector<TableColumn> columns) {
  const NodeNameChange change;
  const uint64_t id = take_id();
  node_names_.insert(name, id);
  node_tables_.insert(id, NodeTable(id, std::move(name), std::move(columns)));
  return id;
}

uint64_t StorageManager::create_rel_table(std::string name, uint64_t src_table_id,
                                          uint64_t dst_table_id, std::vector<TableColumn> columns) {
  const uint64_t id = take_id();
  rel_names_.insert(name, id);
  rel_tables_.insert(id,
                     RelTable(id, std::move(name), src_table_id, dst_table_id, std::move(columns)));
  return id;
}

uint64_t StorageManager::create_vector_index(VectorIndexDefinition definition) {
  const uint64_t id = take_id();
  // Shares the path of restored indexes, so both kinds are entered in the same way.
  restore_vector_index(id, std::move(definition));
  return id;
}

void StorageManager::restore_node_table(NodeTable table) {
  const NodeNameChange change;
  // Read before the table is moved into the map; the id counter is then moved past it, so that a
  // later create cannot hand out the same id.
  const uint64_t id = table.table_id();
  move_past(id);
  node_names_.insert(table.name(), id);
  node_tables_.insert(id, std::move(table));
}

void StorageManager::restore_rel_table(RelTable table) {
  const uint64_t id = table.table_id();
  move_past(id);
  rel_names_.insert(table.name(), id);
  rel_tables_.insert(id, std::move(table));
}

void StorageManager::restore_vector_index(uint64_t index_id, VectorIndexDefinition definition) {
  move_past(index_id);
  // The name is copied into the name map first, because the next line moves the definition away.
  vector_index_names_.insert(definition.name, index_id);
  vector_indexes_.insert(index_id, make_vector_index(index_id, std::move(definition)));
}

// Holding the name's guard across the second lookup matters against drop_by_name, which removes
// the name before the entry: its removal of the name has to wait, so the entry cannot be dropped
// between the two steps.
template <typename Map>
std::optional<typename Map::ReadGuard> StorageManager::by_name(const TableNameMap& names,
                                                               const Map& map,
                                                               std::string_view name) {
  auto id = names.get(name);  // held until the entry's guard is taken
  if (!id) return std::nullopt;
  return map.get(**id);
}

template <typename Map>
std::optional<typename Map::WriteGuard> StorageManager::by_name_mut(const TableNameMap& names,
                                                                    Map& map,
                                                                    std::string_view name) {
  auto id = names.get(name);
  if (!id) return std::nullopt;
  return map.get_mut(**id);
}

// Tries the id this thread remembers first and saves the name map lookup when it still holds.
// Otherwise it goes through both maps and remembers the result for the next call.
std::optional<NodeTableMap::ReadGuard> StorageManager::node_table_by_name(
    std::string_view name) const {
  RememberedNodeTable& last = remembered_node_table;
  // Loaded before any lookup, so that a name change starting later shows as a different version in
  // the checks below.
  const uint64_t version = node_names_version.load();
  if (last.holds(this, version, name)) {
    auto table = node_tables_.get(last.id);
    std::atomic_thread_fence(std::memory_order_acquire);  // the lookup before the check
    // If the table is missing or the version has moved, the guard is released at the end of this
    // block, before the slow path asks for a guard of the same map again.
    if (table && node_names_version.load() == version) return table;
  }
  auto id = node_names_.get(name);  // held until the entry's guard is taken
  if (!id) return std::nullopt;
  auto table = node_tables_.get(**id);
  std::atomic_thread_fence(std::memory_order_acquire);
  // The id is remembered only when no name change began or ended during the lookup. The table
  // found is returned in either case.
  if (table && name.size() <= RememberedNodeTable::kMaxName &&
      node_names_version.load() == version) {
    last.owner = this;
    last.version = version;
    last.id = **id;
    last.name_size = name.size();
    if (!name.empty()) std::memcpy(last.name, name.data(), name.size());
  }
  return table;
}
std::optional<NodeTableMap::WriteGuard> StorageManager::node_table_by_name_mut(
    std::string_view name) {
  return by_name_mut(node_names_, node_tables_, name);
}
std::optional<RelTableMap::ReadGuard> StorageManager::rel_table_by_name(
    std::string_view name) const {
  return by_name(rel_names_, rel_tables_, name);
}
std::optional<RelTableMap::WriteGuard> StorageManager::rel_table_by_name_mut(
    std::string_view name) {
  return by_name_mut(rel_names_, rel_tables_, name);
}
std::optional<VectorIndexMap::ReadGuard> StorageManager::vector_index_by_name(
    std::string_view name) const {
  return by_name(vector_index_names_, vector_indexes_, name);
}
std::optional<VectorIndexMap::WriteGuard> StorageManager::vector_index_by_name_mut(
    std::string_view name) {
  return by_name_mut(vector_index_names_, vector_indexes_, name);
}

namespace {

// Copies the id out and lets go of the read guard on return. Callers that go on to remove the name
// need this: they take the write lock of the same shard and would block on their own read lock.
std::optional<uint64_t> id_of(const TableNameMap& names, std::string_view name) {
  auto id = names.get(name);
  if (!id) return std::nullopt;
  return **id;
}

}  // namespace

// When there is no such table the result is false and `rows` is left untouched. Otherwise the
// table stays read-locked for the whole batch, so all keys are looked up in one state of it.
bool StorageManager::find_node_keys(std::string_view table_name, std::span<const Value> keys,
                                    std::span<std::optional<uint64_t>> rows) const {
  auto table = node_table_by_name(table_name);
  if (!table) return false;
  (*table)->find_keys(keys, rows);
  return true;
}

std::optional<uint64_t> StorageManager::node_table_id(std::string_view name) const {
  return id_of(node_names_, name);
}
std::optional<uint64_t> StorageManager::rel_table_id(std::string_view name) const {
  return id_of(rel_names_, name);
}
std::optional<uint64_t> StorageManager::vector_index_id(std::string_view name) const {
  return id_of(vector_index_names_, name);
}

template <typename Map>
bool StorageManager::drop_by_name(TableNameMap& names, Map& map, std::string_view name) {
  const std::optional<uint64_t> id = id_of(names, name);
  if (!id) return false;
  // The name goes first, so that new lookups by name stop before the entry disappears. When two
  // threads drop the same name at once, both may have read the id, but only the one whose removal
  // from the map finds the entry returns true.
  names.remove(name);
  // The removed table is destroyed here, outside the shard's lock.
  return map.remove(*id) != nullptr;
}

// Drops the table and then the vector indexes that name it. `name` is compared again after the
// table is destroyed, so it must not be a view into the table's own copy of its name.
bool StorageManager::drop_node_table(std::string_view name) {
  const NodeNameChange change;
  if (!drop_by_name(node_names_, node_tables_, name)) return false;
  std::vector<std::pair<uint64_t, std::string>> owned;  // the table's vector indexes
  {
    // collect_refs read-locks every shard; the block ends those locks before the removals below,
    // which need write locks. Ids and names are copied out because the entries may only be read
    // under the locks.
    const VectorIndexMap::ReadAll all = vector_indexes_.collect_refs();
    for (const auto& entry : all) {
      if (entry.value->table_name == name) owned.emplace_back(*entry.key, entry.value->name);
    }
  }
  for (const auto& [id, index_name] : owned) {
    // The name is removed only while it still leads to this id; since the locks were released it
    // may have been given to another index.
    if (id_of(vector_index_names_, index_name) == id) vector_index_names_.remove(index_name);
    vector_indexes_.remove(id);
  }
  return true;
}

bool StorageManager::drop_rel_table(std::string_view name) {
  return drop_by_name(rel_names_, rel_tables_, name);
}

bool StorageManager::drop_vector_index(std::string_view name) {
  const auto id = id_of(vector_index_names_, name);
  if (!id) return false;
  vector_index_names_.remove(name);
  return vector_indexes_.remove(*id) != nullptr;
}

namespace {

template <typename Map>
bool rename_in(TableNameMap& names, Map& map, std::string_view old_name,
               const std::string& new_name) {
  const auto id = id_of(names, old_name);
  if (!id) return false;
  auto table = map.get_mut(*id);
  if (!table) return false;
  (*table)->set_name(new_name);
  names.remove(old_name);
  names.insert(new_name, *id);
  return true;
}

template <typename Map>
bool rename_column_in(const TableNameMap& names, Map& map, std::string_view table,
                      std::string_view old_name, const std::string& new_name) {
  const auto id = id_of(names, table);
  if (!id) return false;
  auto guard = map.get_mut(*id);
  return guard && (*guard)->rename_column(old_name, new_name);
}

}  // namespace

// Tries both kinds of table and then rewrites the table name held by each matching vector index.
// Without that step vector_columns would no longer connect those indexes with the table.
bool StorageManager::rename_table(std::string_view old_name, const std::string& new_name) {
  const NodeNameChange change;
  const bool node = rename_in(node_names_, node_tables_, old_name, new_name);
  const bool rel = rename_in(rel_names_, rel_tables_, old_name, new_name);
  // keys() returns a copy and holds no lock afterwards, so each index can be write-locked in turn.
  // One that was dropped in the meantime yields no guard and is passed over.
  for (uint64_t id : vector_indexes_.keys()) {
    auto index = vector_indexes_.get_mut(id);
    if (index && (*index)->table_name == old_name) (*index)->table_name = new_name;
  }
  return node || rel;
}

// Needs no NodeNameChange, because the mapping from table name to id stays the same. Vector
// indexes on the column are updated too, since they find it by name.
bool StorageManager::rename_column(std::string_view table, std::string_view old_name,
                                   const std::string& new_name) {
  const bool node = rename_column_in(node_names_, node_tables_, table, old_name, new_name);
  const bool rel = rename_column_in(rel_names_, rel_tables_, table, old_name, new_name);
  for (uint64_t id : vector_indexes_.keys()) {
    auto index = vector_indexes_.get_mut(id);
    if (index && (*index)->table_name == table && (*index)->column_name == old_name) {
      (*index)->column_name = new_name;
    }
  }
  return node || rel;
}

std::optional<std::string> StorageManager::vector_index_over(std::string_view table,
                                                             std::string_view column) const {
  // The read locks last until the function returns, which is why the name is returned as a copy.
  const VectorIndexMap::ReadAll all = vector_indexes_.collect_refs();
  for (const auto& entry : all) {
    if (entry.value->table_name == table && entry.value->column_name == column) {
      return entry.value->name;
    }
  }
  return std::nullopt;
}

namespace {

template <typename Table>
std::optional<size_t> column_position(const Table& table, std::string_view column) {
  const std::vector<TableColumn>& columns = table.columns();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == column) return c;
  }
  return std::nullopt;
}

StorageError column_not_found(std::string_view column, std::string_view table) {
  return StorageError::column_not_found("Column '" + std::string(column) + "' not found in '" +
                                        std::string(table) + "'");
}

}  // namespace

Result<void, StorageError> StorageManager::drop_column(std::string_view table,
                                                       std::string_view column) {
  // The index map is read before any table guard is taken.
  if (auto index = vector_index_over(table, column)) {
    return make_unexpected(StorageError::index("Column '" + std::string(column) + "' of table '" +
                                               std::string(table) +
                                               "' is covered by vector index '" + *index + "'"));
  }
  // Node tables are tried first, so a name found there never reaches the relationship tables. The
  // write guard is held from finding the position to dropping the column, so the position cannot
  // shift in between.
  if (auto node = node_table_by_name_mut(table)) {
    const std::optional<size_t> position = column_position(**node, column);
    if (!position) return make_unexpected(column_not_found(column, table));
    return (*node)->drop_column(*position);
  }
  if (auto rel = rel_table_by_name_mut(table)) {
    const std::optional<size_t> position = column_position(**rel, column);
    if (!position) return make_unexpected(column_not_found(column, table));
    (*rel)->drop_column(*position);
    return {};
  }
  return make_unexpected(
      StorageError::table_not_found("Table '" + std::string(table) + "' not found"));
}

Result<void, StorageError> StorageManager::build_art_index(std::string_view table_name,
                                                           std::string index_name) {
  auto table = node_table_by_name_mut(table_name);
  if (!table) return make_unexpected(node_table_not_found(table_name));
  return (*table)->build_art_index(std::move(index_name));
}

Result<void, StorageError> StorageManager::drop_art_index(std::string_view table_name) {
  auto table = node_table_by_name_mut(table_name);
  if (!table) return make_unexpected(node_table_not_found(table_name));
  (*table)->drop_art_index();
  return {};
}

// Rebuilds an index from its table in three steps, each with its own guard: copy the names, copy
// the vectors, fill the graph. The index is therefore not locked while the table is read. If the
// index, the table or the column is not there, it returns without changing anything.
void StorageManager::populate_vector_index(uint64_t index_id) {
  std::string table_name;
  std::string column_name;
  {
    auto index = vector_indexes_.get(index_id);
    if (!index) return;
    table_name = (*index)->table_name;
    column_name = (*index)->column_name;
  }
  std::vector<std::pair<uint64_t, std::vector<double>>> vectors;
  {
    auto table = node_table_by_name(table_name);
    if (!table) return;
    const std::optional<size_t> column = column_position(**table, column_name);
    if (!column) return;
    vectors = row_vectors(**table, *column);
  }
  // Looked up again because the index may have been dropped while the table was being read.
  auto index = vector_indexes_.get_mut(index_id);
  if (!index) return;
  fill_vector_index(**index, vectors);
}

std::vector<std::pair<uint64_t, std::vector<double>>> row_vectors(const NodeTable& table,
                                                                  size_t column) {
  std::vector<std::pair<uint64_t, std::vector<double>>> vectors;
  // Nulls and values that do not convert are left out, so row numbers may have gaps and travel
  // with their vectors: if row 1 of rows 0 to 2 is null, the result holds rows 0 and 2.
  table.for_each_value(column, [&](uint64_t row, const Value& value) {
    if (value.is_null()) return;
    auto converted = value.to_f64_vec();
    if (converted.ok()) vectors.emplace_back(row, std::move(converted).value());
  });
  return vectors;
}

// Replaces the whole content of the graph. Clearing it first matters, as a row missing from
// `vectors` would otherwise keep its old node. The caller needs exclusive access to the index,
// which populate_vector_index and sync_vectors get from a write guard.
void fill_vector_index(VectorIndex& vi,
                       std::span<const std::pair<uint64_t, std::vector<double>>> vectors) {
  vi.modified = true;
  vi.on_file = false;
  vi.unsaved_rows = 0;
  vi.hnsw.clear();
  for (const auto& [row, vector] : vectors) vi.hnsw.insert(vector, row);
}

// Resolves column names to positions once, so that work on many rows can compare numbers. The
// result is good only while the table's columns stay as they are; an index whose column the table
// does not have is left out.
std::vector<VectorColumn> StorageManager::vector_columns(const NodeTable& table) const {
  std::vector<VectorColumn> out;
  for (const auto& entry : vector_indexes()) {
    if (entry.value->table_name != table.name()) continue;
    if (auto position = column_position(table, entry.value->column_name)) {
      out.push_back(VectorColumn{entry.value->name, *position});
    }
  }
  return out;
}

std::optional<std::string> StorageManager::vector_misfit(const NodeTable& table,
                                                         std::span<const VectorColumn> indexes,
                                                         size_t column, const Value& value) const {
  // A list that is no vector of numbers is the column's own to refuse.
  if (value.kind() != ValueKind::List || !value.to_f64_vec().ok()) return std::nullopt;
  for (const VectorColumn& vc : indexes) {
    if (vc.column != column) continue;
    const auto index = vector_index_by_name(vc.index);
    if (!index) continue;
    const uint64_t dimensions = (*index)->dimensions;
    const size_t length = value.as_list().size();
    // A dimension of 0 accepts every length. With 3 dimensions, a list of 2 numbers falls through
    // to the message below.
    if (dimensions == 0 || length == dimensions) continue;
    return "expected a vector of " + std::to_string(dimensions) + " numbers for column '" +
           table.columns()[column].name + "' of table '" + table.name() +
           "', which vector index '" + vc.index + "' covers, got a list of " +
           std::to_string(length);
  }
  return std::nullopt;
}

// Looks through rows already stored for one that an index with these dimensions could not take.
// Nullopt also covers a table or column that does not exist, so it does not prove that either is
// there.
std::optional<std::string> StorageManager::stored_vector_misfit(std::string_view table,
                                                                std::string_view column,
                                                                std::string_view index,
                                                                uint64_t dimensions) const {
  if (dimensions == 0) return std::nullopt;
  auto found = node_table_by_name(table);
  if (!found) return std::nullopt;
  const std::optional<size_t> position = column_position(**found, column);
  if (!position) return std::nullopt;
  std::optional<size_t> misfit;
  (*found)->for_each_value(*position, [&](uint64_t /*row*/, const Value& value) {
    // The callback has no way to end the visit, so once a misfit is known the remaining values are
    // skipped here and the first one found is reported.
    if (misfit || value.kind() != ValueKind::List || !value.to_f64_vec().ok()) return;
    if (value.as_list().size() != dimensions) misfit = value.as_list().size();
  });
  if (!misfit) return std::nullopt;
  return "expected a vector of " + std::to_string(dimensions) + " numbers for column '" +
         std::string(column) + "' of table '" + std::string(table) + "', which vector index '" +
         std::string(index) + "' would cover, but a row holds a list of " + std::to_string(*misfit);
}

void StorageManager::index_row_vectors(const NodeTable& table,
                                       std::span<const VectorColumn> indexes, uint64_t first,
                                       uint64_t end, std::optional<size_t> column) {
  std::vector<uint64_t> rows;
  // The range is half open: first 5 and end 8 give rows 5, 6 and 7, and first equal to end gives
  // none.
  for (uint64_t row = first; row < end; ++row) rows.push_back(row);
  sync_vectors(table, indexes, rows, column);
}

void StorageManager::sync_row_vectors(const NodeTable& table, std::span<const uint64_t> rows,
                                      std::optional<size_t> column) {
  // Leaves early when there is nothing to do, before the table's columns are matched against the
  // indexes.
  if (rows.empty() || vector_indexes_.size() == 0) return;
  const std::vector<VectorColumn> indexes = vector_columns(table);
  if (!indexes.empty()) sync_vectors(table, indexes, rows, column);
}

// Brings each index in line with what the table holds now, so the rows must be changed in the
// table before this is called. Indexes are write-locked one at a time, and a given `column` limits
// the work to the indexes on it.
void StorageManager::sync_vectors(const NodeTable& table, std::span<const VectorColumn> indexes,
                                  std::span<const uint64_t> rows, std::optional<size_t> column) {
  std::vector<double> vector;
  for (const VectorColumn& vc : indexes) {
    if (column && *column != vc.column) continue;
    auto index = vector_index_by_name_mut(vc.index);
    if (!index) continue;
    VectorIndex& vi = **index;
    for (uint64_t row : rows) {
      const StoredValue value = table.get_value(row, vc.column);
      // A missing, null or unconvertible value counts as absent, so a row whose vector was set to
      // null loses its node below. `vector` is one buffer reused for all rows.
      const bool present = value != nullptr && !value->is_null() && value->read_f64_vec(vector);
      // Skips a row the graph already agrees with: it holds this very vector, or has no node for
      // an absent one. Such rows neither mark the index modified nor add to unsaved_rows.
      if (present ? vi.hnsw.holds(row, vector) : !vi.hnsw.find(row)) continue;
      vi.modified = true;
      ++vi.unsaved_rows;
      if (present) {
        vi.hnsw.put(vector, row);
      } else {
        vi.hnsw.remove(row);
      }
    }
    // Nodes retired by changes are walked by every search; once they
    // outnumber the live ones the graph is built again from the rows.
    if (vi.hnsw.retired() > vi.hnsw.size() + kRetiredSlack) {
      // Reads the whole column, not just `rows`, since the graph is emptied first; unsaved_rows
      // restarts at 0. The write guard is still held, so no other thread can get a guard on a
      // half-built graph.
      fill_vector_index(vi, row_vectors(table, vc.column));
    }
  }
}

std::optional<std::string> StorageManager::db_path() const {
  // The path is returned as a copy made under the lock, so a later set_db_path cannot change it
  // under the caller.
  std::shared_lock lock(db_dir_mutex_);
  return db_dir_;
}

void StorageManager::set_db_path(std::string path) {
  std::unique_lock lock(db_dir_mutex_);
  db_dir_ = std::move(path);
}

}  // namespace ruvo::storage
