#pragma once
// StorageManager: the table store of an open database: node tables,
// relationship tables and vector indexes under one id counter, each kind in
// a ShardedMap by id with a second ShardedMap from its name (exact bytes,
// case included) to the id, plus the opened full-text index handles and the
// database directory.
//
// The manager has no lock of its own; the guards its lookups return hold the
// shard lock of their entry. A lookup by name holds the name map's shard
// while it takes the entry's guard, then lets it go. The name and id maps
// are kept in step only by the operations here. Ids are never reused: the
// three kinds draw from one counter that only grows.
//
// A vector index belongs to its node table: dropping the table drops its
// vector indexes, so none outlives the rows it was built from.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "fts/index_handle.h"
#include "storage/index/vector_index.h"
#include "storage/storage_error.h"
#include "storage/table/node_table.h"
#include "storage/table/rel_table.h"
#include "storage/table/sharded_map.h"
#include "storage/table/table_column.h"

namespace ruvo::storage {

using NodeTableMap = ShardedMap<uint64_t, NodeTable>;
using RelTableMap = ShardedMap<uint64_t, RelTable>;
using VectorIndexMap = ShardedMap<uint64_t, VectorIndex>;
using TableNameMap = ShardedMap<std::string, uint64_t, NameHash>;

// What a vector index is made of, apart from its id.
struct VectorIndexDefinition {
  std::string name;
  std::string table_name;
  std::string column_name;
  DistanceMetric metric = DistanceMetric::Cosine;
  uint32_t dimensions = 0;
};

// A vector index over a column of a node table: its name and the column's
// position.
struct VectorColumn {
  std::string index;
  size_t column = 0;
};

// The (row, vector) pairs of one column of a table, in row order: every
// row whose value converts to a vector of numbers.
std::vector<std::pair<uint64_t, std::vector<double>>> row_vectors(const NodeTable& table,
                                                                  size_t column);
// Builds the graph of `vi` anew from `vectors`.
void fill_vector_index(VectorIndex& vi,
                       std::span<const std::pair<uint64_t, std::vector<double>>> vectors);

class StorageManager {
 public:
  StorageManager() = default;
  StorageManager(const StorageManager&) = delete;
  StorageManager& operator=(const StorageManager&) = delete;

  // --- creation (no name is checked for duplicates: the catalog does) -----
  // Each takes the next id, maps the name to it (replacing an older mapping
  // of the name) and returns the id.
  uint64_t create_node_table(std::string name, std::vector<TableColumn> columns);
  uint64_t create_rel_table(std::string name, uint64_t src_table_id, uint64_t dst_table_id,
                            std::vector<TableColumn> columns);
  uint64_t create_vector_index(VectorIndexDefinition definition);
  // Tables and indexes restored at open keep their ids; the counter moves
  // past each.
  void restore_node_table(NodeTable table);
  void restore_rel_table(RelTable table);
  void restore_vector_index(uint64_t index_id, VectorIndexDefinition definition);
  // The id the next creation takes.
  uint64_t next_id() const { return next_id_.load(); }
  // The failures of reads of table values on first use that their readers
  // could not return (LazyColumns): a statement fails with one noted while
  // it ran.
  const std::shared_ptr<LoadFailures>& load_failures() const { return load_failures_; }

  // --- lookups ---------------------------------------------------------------
  NodeTableMap& node_tables() { return node_tables_; }
  const NodeTableMap& node_tables() const { return node_tables_; }
  RelTableMap& rel_tables() { return rel_tables_; }
  const RelTableMap& rel_tables() const { return rel_tables_; }
  VectorIndexMap& vector_index_map() { return vector_indexes_; }
  const VectorIndexMap& vector_index_map() const { return vector_indexes_; }

  std::optional<NodeTableMap::ReadGuard> node_table_by_name(std::string_view name) const;
  std::optional<NodeTableMap::WriteGuard> node_table_by_name_mut(std::string_view name);
  std::optional<RelTableMap::ReadGuard> rel_table_by_name(std::string_view name) const;
  std::optional<RelTableMap::WriteGuard> rel_table_by_name_mut(std::string_view name);
  std::optional<VectorIndexMap::ReadGuard> vector_index_by_name(std::string_view name) const;
  std::optional<VectorIndexMap::WriteGuard> vector_index_by_name_mut(std::string_view name);
  std::optional<uint64_t> node_table_id(std::string_view name) const;
  // The rows of many keys of one node table under one read guard
  // (NodeTable::find_keys); false, with `rows` untouched, when there is no
  // such table.
  bool find_node_keys(std::string_view table_name, std::span<const Value> keys,
                      std::span<std::optional<uint64_t>> rows) const;
  std::optional<uint64_t> rel_table_id(std::string_view name) const;
  std::optional<uint64_t> vector_index_id(std::string_view name) const;
  // Every vector index under read locks (drop before asking for one to write).
  VectorIndexMap::ReadAll vector_indexes() const { return vector_indexes_.collect_refs(); }

  // --- removal -------------------------------------------------------------
  // Removes the name and its table; true when a table was removed. A node
  // table takes its vector indexes with it.
  bool drop_node_table(std::string_view name);
  bool drop_rel_table(std::string_view name);
  // Removes a vector index by name; true when there was one.
  bool drop_vector_index(std::string_view name);

  // --- renames (ALTER TABLE) ----------------------------------------------
  // The node and the relationship table named `old_name` take the new name,
  // and so do the vector indexes over them; true when a table was renamed.
  bool rename_table(std::string_view old_name, const std::string& new_name);
  // The column of the node or relationship table `table` (exact name) and
  // the vector indexes over it; true when a column was renamed.
  bool rename_column(std::string_view table, std::string_view old_name,
                     const std::string& new_name);

  // --- dropping a column (ALTER TABLE) -------------------------------------
  // The name of a vector index over the column (exact names) of `table`.
  std::optional<std::string> vector_index_over(std::string_view table,
                                               std::string_view column) const;
  // Removes the column (exact name) of the node table `table`, else of the
  // relationship table of that name, with its values; the columns behind it
  // move up by one. Fails with nothing changed: TableNotFound "Table '{}' not
  // found", ColumnNotFound "Column '{}' not found in '{}'", Index "Cannot
  // drop primary key column '{}'", Index "Column '{}' of table '{}' is
  // covered by vector index '{}'" (an index over the column would lose its
  // rows' values), or the error of loading spilled rows back.
  Result<void, StorageError> drop_column(std::string_view table, std::string_view column);

  // --- indexes ---------------------------------------------------------------
  // Builds the primary-key ART index of a node table from its rows
  // ("Node table '{}' not found", "Table '{}' already has an ART index").
  Result<void, StorageError> build_art_index(std::string_view table_name, std::string index_name);
  // Drops the table's ART index, if any ("Node table '{}' not found").
  Result<void, StorageError> drop_art_index(std::string_view table_name);
  // Rebuilds the graph of a vector index from its column: every row whose
  // value converts to a vector of numbers, in row order (Null, deleted and
  // non-numeric rows are left out). Without the index, its table or its
  // column (exact name), nothing happens.
  void populate_vector_index(uint64_t index_id);
  // The vector indexes over columns of `table`.
  std::vector<VectorColumn> vector_columns(const NodeTable& table) const;
  // Why one of `indexes` (those of `table`) over column `column` cannot
  // hold `value`, a vector of numbers of another length than the index's
  // dimension:
  // "expected a vector of {n} numbers for column '{column}' of table
  // '{table}', which vector index '{index}' covers, got a list of {m}";
  // none when each can (every value that is no vector of numbers
  // included: the column's own conversion decides on those).
  std::optional<std::string> vector_misfit(const NodeTable& table,
                                           std::span<const VectorColumn> indexes, size_t column,
                                           const Value& value) const;
  // Why a new vector index `index` of `dimensions` over column `column` of
  // table `table` cannot take the rows stored there: one holds a vector of
  // numbers of another length ("expected a vector of {n} numbers for column
  // '{column}' of table '{table}', which vector index '{index}' would cover,
  // but a row holds a list of {m}"); none when every row fits.
  std::optional<std::string> stored_vector_misfit(std::string_view table, std::string_view column,
                                                  std::string_view index,
                                                  uint64_t dimensions) const;
  // Brings `indexes` (those over `column` only, when given) to the stored
  // values of rows [first, end) of `table`: a row whose value is a vector
  // of numbers is put into the index (nothing changes when the index holds
  // that vector for it already), any other row (Null, deleted, no vector)
  // is taken out. The caller holds `table`; the indexes are taken for
  // writing one by one.
  void index_row_vectors(const NodeTable& table, std::span<const VectorColumn> indexes,
                         uint64_t first, uint64_t end, std::optional<size_t> column);
  // The same for the given rows and every vector index of `table`: what a
  // commit or an undo of those rows does to the indexes.
  void sync_row_vectors(const NodeTable& table, std::span<const uint64_t> rows,
                        std::optional<size_t> column = std::nullopt);

  // --- full-text handles and the directory ----------------------------------
  fts::FtsIndexMap& fts_indexes() { return fts_indexes_; }
  void register_fts_index(std::string name, std::shared_ptr<fts::FtsIndexHandle> handle) {
    fts_indexes_.register_index(std::move(name), std::move(handle));
  }
  void drop_fts_index(std::string_view name) { fts_indexes_.remove(name); }
  std::shared_ptr<fts::FtsIndexHandle> get_fts_index(std::string_view name) const {
    return fts_indexes_.get(name);
  }
  std::optional<std::string> db_path() const;
  void set_db_path(std::string path);

 private:
  uint64_t take_id() { return next_id_.fetch_add(1); }
  // Raises the counter to at least id + 1.
  void move_past(uint64_t id);
  template <typename Map>
  static std::optional<typename Map::ReadGuard> by_name(const TableNameMap& names, const Map& map,
                                                        std::string_view name);
  template <typename Map>
  static std::optional<typename Map::WriteGuard> by_name_mut(const TableNameMap& names, Map& map,
                                                             std::string_view name);
  template <typename Map>
  static bool drop_by_name(TableNameMap& names, Map& map, std::string_view name);
  void sync_vectors(const NodeTable& table, std::span<const VectorColumn> indexes,
                    std::span<const uint64_t> rows, std::optional<size_t> column);
  // Retired nodes a graph may hold beyond its live ones before it is
  // built again.
  static constexpr size_t kRetiredSlack = 1024;

  NodeTableMap node_tables_;
  RelTableMap rel_tables_;
  VectorIndexMap vector_indexes_;
  TableNameMap node_names_;
  TableNameMap rel_names_;
  TableNameMap vector_index_names_;
  fts::FtsIndexMap fts_indexes_;
  std::atomic<uint64_t> next_id_{0};
  std::shared_ptr<LoadFailures> load_failures_ = std::make_shared<LoadFailures>();
  mutable std::shared_mutex db_dir_mutex_;
  std::optional<std::string> db_dir_;
};

}  // namespace ruvo::storage
