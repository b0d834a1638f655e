/*
 * Keeps the table store, the catalog entries derived from a table and the files on disk in step
 * when tables and indexes are created, renamed or dropped. The functions that receive a Catalog&
 * work under the caller's lock, while create_node_table_storage takes the lock itself for short
 * stretches. Drops depend on order: drop_serial_sequences reads the columns from the store, so it
 * has to run before drop_table_storage removes the table. The names returned by drop_table_indexes
 * are what drop_index_storage needs to clear the store and the disk, and renames are likewise
 * computed first and applied in a second call.
 */
#include "main/table_storage.h"

#include <array>
#include <limits>
#include <utility>

#include "fts/index_dir.h"
#include "main/database.h"
#include "storage/file_names.h"

namespace ruvo::main {
namespace {

// Words are compared exactly, so the caller folds case first: "L2" finds nothing. "l2" and
// "euclidean" map to separate enumerators, not to one shared value.
constexpr std::array<std::pair<std::string_view, DistanceMetric>, 4> kMetricWords{{
    {"cosine", DistanceMetric::Cosine},
    {"euclidean", DistanceMetric::Euclidean},
    {"l2", DistanceMetric::L2},
    {"dot", DistanceMetric::Dot},
}};

// The columns of a relationship table's files ahead of its properties: the
// source and destination of every edge.
constexpr size_t kEdgeEndpointColumns = 2;

}  // namespace

std::vector<storage::TableColumn> storage_column_defs(const std::vector<CatalogColumn>& columns) {
  return storage::table_columns_of(columns);
}

std::optional<DistanceMetric> distance_metric_of(std::string_view lower_case_metric) {
  for (const auto& [word, metric] : kMetricWords) {
    if (lower_case_metric == word) return metric;
  }
  return std::nullopt;
}

std::string primary_key_index_name(std::string_view table) {
  return std::string(table) + "_pk_idx";
}

// The table goes into the store first because the spiller and the index are then attached to it by
// id and by name.
EngineResult<void> create_node_table_storage(Database& db, uint64_t table_id,
                                             const std::string& name,
                                             const std::vector<CatalogColumn>& columns) {
  auto& manager = db.storage().storage_manager();
  manager.restore_node_table(storage::NodeTable(table_id, name, storage_column_defs(columns)));
  db.storage().attach_spiller(table_id);
  {
    // The guard lives for this block alone, so the catalog is not locked while the index below is
    // built.
    auto catalog = db.catalog()->lock();
    for (const CatalogColumn& c : columns) {
      if (c.logical_type != LogicalType::Serial) continue;
      (void)catalog->create_sequence(serial_sequence_name(name, c.name), 0, 1, 0,
                                     std::numeric_limits<int64_t>::max(), false);
    }
  }
  for (const CatalogColumn& c : columns) {
    if (!c.is_primary_key) continue;
    std::string index = primary_key_index_name(name);
    auto built = db.storage().create_art_index(name, index);
    if (!built.ok()) {
      // Only the store is rolled back. Sequences entered above stay in the catalog for the caller
      // to undo.
      manager.drop_node_table(name);
      return engine_error("Failed to create ART PK index for table '" + name +
                          "': " + built.error().to_string());
    }
    // The catalog names the index, so DROP INDEX finds it and a reopen
    // builds it again.
    auto catalog = db.catalog()->lock();
    // The entry is found by table id, not by name. If it is absent or is not a node table, the
    // index stays unrecorded and the call still succeeds.
    auto entry = catalog->entries.find(table_id);
    if (entry != catalog->entries.end()) {
      if (auto* node = entry->second.as<NodeTableEntry>()) {
        node->index_type = IndexType::Art;
        node->index_name = std::move(index);
      }
    }
    // Stops at the first key column, so a second column flagged as key gets no index of its own.
    break;
  }
  return {};
}

// The endpoints are passed as table ids and `columns` holds the properties alone. No sequence is
// created here, even for a SERIAL property.
void create_rel_table_storage(Database& db, uint64_t table_id, const std::string& name,
                              uint64_t src_table_id, uint64_t dst_table_id,
                              const std::vector<CatalogColumn>& columns) {
  db.storage().storage_manager().restore_rel_table(
      storage::RelTable(table_id, name, src_table_id, dst_table_id, storage_column_defs(columns)));
}

void drop_serial_sequences(Database& db, Catalog& catalog, std::string_view name) {
  std::vector<std::string> sequences;
  {
    // The names are gathered inside a block so that the hold on the table ends before the catalog
    // is changed. A table already gone from the store ends the function with no sequence removed.
    auto table = db.storage().storage_manager().node_table_by_name(name);
    if (!table) return;
    for (const storage::TableColumn& c : (*table)->columns()) {
      if (c.logical_type == LogicalType::Serial) {
        sequences.push_back(serial_sequence_name(name, c.name));
      }
    }
  }
  for (const std::string& sequence : sequences) {
    const CatalogEntry* entry = catalog.find_entry(sequence);
    if (entry != nullptr && entry->kind() == CatalogEntryKind::Sequence) {
      (void)catalog.remove_entry(sequence);
    }
  }
}

EngineResult<std::vector<std::pair<std::string, std::string>>> serial_sequence_renames(
    const Catalog& catalog, std::string_view table, std::string_view new_table,
    std::string_view old_column, std::string_view new_column) {
  std::vector<std::pair<std::string, std::string>> renames;
  const CatalogEntry* entry = catalog.find_entry(table);
  const std::vector<CatalogColumn>* columns = entry ? entry->columns() : nullptr;
  // An unknown table, or an entry that has no columns, yields an empty list, not an error.
  if (columns == nullptr) return renames;
  for (const CatalogColumn& c : *columns) {
    if (c.logical_type != LogicalType::Serial) continue;
    std::string from = serial_sequence_name(table, c.name);
    const CatalogEntry* sequence = catalog.find_entry(from);
    if (sequence == nullptr || sequence->kind() != CatalogEntryKind::Sequence) continue;
    const bool column_renamed = !old_column.empty() && c.name == old_column;
    // For example, when table A becomes B and its column x becomes y, "A_x_serial" turns into
    // "B_y_serial", while the sequence of another column z turns into "B_z_serial".
    std::string to = serial_sequence_name(new_table, column_renamed ? new_column : c.name);
    // Has to come before the lookup below: when just column x of A is renamed, "A_z_serial" keeps
    // its name and would otherwise collide with itself.
    if (to == from) continue;
    // Nothing has been changed yet, so a clash on a later column leaves no earlier rename to undo.
    if (catalog.find_entry(to) != nullptr) {
      return engine_error("Sequence '" + to + "' already exists");
    }
    renames.emplace_back(std::move(from), std::move(to));
  }
  return renames;
}

void rename_sequences(Catalog& catalog,
                      const std::vector<std::pair<std::string, std::string>>& renames) {
  // Sequences are renamed through the same call as tables. Results are dropped because
  // serial_sequence_renames has checked the new names, which holds only if the catalog is not
  // changed between the two calls.
  for (const auto& [from, to] : renames) (void)catalog.rename_table(from, to);
}

void drop_table_storage(Database& db, std::string_view name) {
  auto& manager = db.storage().storage_manager();
  // Ids and column counts are noted before the drops, since the tables cannot be looked up by name
  // afterwards.
  std::vector<std::pair<uint64_t, size_t>> files;  // table id, stored columns
  if (auto node = manager.node_table_by_name(name)) {
    files.emplace_back((*node)->table_id(), (*node)->columns().size());
  }
  if (auto rel = manager.rel_table_by_name(name)) {
    // Endpoints are stored as columns too: a relationship table with one property has 2 + 1 = 3.
    files.emplace_back((*rel)->table_id(), kEdgeEndpointColumns + (*rel)->columns().size());
  }
  manager.drop_node_table(name);
  manager.drop_rel_table(name);
  for (const auto& [id, stored_columns] : files) {
    db.storage().persistence().forget_table(id, stored_columns);
  }
}

TableIndexes drop_table_indexes(Catalog& catalog, std::string_view table) {
  // Names are collected first and removed in a second pass, because erasing an element while a
  // loop stands on it would invalidate the loop's iterator.
  TableIndexes out;
  for (const auto& [id, entry] : catalog.entries) {
    const auto* index = entry.as<VectorIndexEntry>();
    if (index != nullptr && index->table_name == table) out.vector.push_back(index->name);
  }
  for (const auto& [name, index] : catalog.fts_indexes) {
    if (index.table_name == table) out.fts.push_back(name);
  }
  for (const std::string& name : out.vector) (void)catalog.remove_entry(name);
  for (const std::string& name : out.fts) catalog.fts_indexes.erase(name);
  return out;
}

void drop_index_storage(Database& db, const TableIndexes& indexes) {
  auto& manager = db.storage().storage_manager();
  for (const std::string& name : indexes.vector) {
    std::string file;
    // The file name is read while the index is still in the store. It stays empty for an unknown
    // index, and the removal below is then skipped.
    if (auto index = manager.vector_index_by_name(name)) file = (*index)->file_name;
    // The graph's file goes with it (a file left by a crash belongs to an
    // id no index takes again).
    if (manager.drop_vector_index(name) && !db.in_memory() && !file.empty()) {
      (void)db.io().remove(storage::vector_index_path(db.path(), file));
    }
  }
  for (const std::string& name : indexes.fts) {
    // The opened handle is dropped before the directory under it is deleted.
    manager.drop_fts_index(name);
    if (db.in_memory()) continue;
    // A name for which no directory path can be formed leaves the disk untouched.
    if (auto dir = fts::fts_index_dir(db.path(), name); dir.ok()) {
      (void)fts::remove_index_dir(db.io(), *dir);
    }
  }
}

}  // namespace ruvo::main
