// The arms of the statements on tables and indexes: CREATE and DROP of
// node and relationship tables, ALTER TABLE, CREATE and DROP INDEX.

#include <string>
#include <utility>

#include "binder/type_names.h"
#include "catalog/case_mapping.h"
#include "catalog/catalog_file.h"
#include "main/checkpoint_analyze.h"
#include "main/statement_arms.h"
#include "main/table_storage.h"
#include "storage/wal/database_recovery.h"
#include "transaction/checkpoint.h"

namespace ruvo::main::arms {

// --- tables and indexes --------------------------------------------------

ArmResult create_node_table(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateNodeTable>();
  auto& manager = run.db.storage().storage_manager();
  if (s.if_not_exists && manager.node_table_id(s.name)) {
    return answer(quoted("Node table '", s.name, "' already exists"));
  }
  const auto id = catalog_id(run.db, s.name);
  if (!id) return engine_error(quoted("Node table '", s.name, "' not found in the catalog"));
  RUVO_TRY(create_node_table_storage(run.db, *id, s.name, s.columns));
  Answer out = answer(quoted("Node table '", s.name, "' created"));
  out.undo = [&manager, name = s.name] { manager.drop_node_table(name); };
  return out;
}

ArmResult create_rel_table(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateRelTable>();
  auto& manager = run.db.storage().storage_manager();
  if (s.if_not_exists && manager.rel_table_id(s.name)) {
    return answer(quoted("Rel table '", s.name, "' already exists"));
  }
  const auto id = catalog_id(run.db, s.name);
  if (!id) return engine_error(quoted("Rel table '", s.name, "' not found in the catalog"));
  create_rel_table_storage(run.db, *id, s.name, s.from_table_id, s.to_table_id, s.columns);
  Answer out = answer(quoted("Rel table '", s.name, "' created"));
  out.undo = [&manager, name = s.name] { manager.drop_rel_table(name); };
  return out;
}

// The binder has removed the catalog entry; the table's SERIAL sequences and
// its vector and full-text indexes go with it, and its rows and the indexes'
// data once the catalog without them is saved. A transaction still open that
// wrote to the table would commit rows of a table no longer there: the drop
// is refused while one does.
ArmResult drop_table(ArmRun& run) {
  const auto& s = run.statement.as<K::DropTable>();
  auto& manager = run.db.storage().storage_manager();
  for (const std::optional<uint64_t> id :
       {manager.node_table_id(s.name), manager.rel_table_id(s.name)}) {
    if (id && run.db.transaction_manager().table_writer(*id)) {
      return engine_error(quoted("table ", s.name, " is in use by an open transaction"));
    }
  }
  TableIndexes indexes;
  {
    RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
    drop_serial_sequences(run.db, *catalog, s.name);
    indexes = drop_table_indexes(*catalog, s.name);
  }
  Answer out = answer(quoted("Table '", s.name, "' dropped"));
  out.after_save = [&db = run.db, name = s.name, indexes = std::move(indexes)] {
    // The indexes first: a node table takes its vector indexes with it,
    // and their files are found by the indexes.
    drop_index_storage(db, indexes);
    drop_table_storage(db, name);
  };
  return out;
}

ArmResult alter(ArmRun& run, const parser::alter::AddColumn& add) {
  const std::string& table = run.statement.as<K::AlterTable>().table_name;
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  const std::string type_name = catalog->resolve_type_alias(add.type_name).value_or(add.type_name);
  auto type = binder::parse_column_type(type_name);
  if (!type.ok()) return engine_error("ALTER ADD: " + type.error().to_string());
  CatalogColumn added_column = make_catalog_column(add.name, type->type);
  added_column.element_type = type->element_type;
  added_column.array_length = type->array_length;
  added_column.nested_type = type->nested_type;
  if (auto added = catalog->add_column(table, added_column); !added.ok()) {
    return engine_error("ALTER ADD: " + added.error().to_string());
  }
  Answer out = answer("Column '" + add.name + "' added to table '" + table + "'");
  // Every existing row reads Null in the new column.
  out.after_save = [&manager = run.db.storage().storage_manager(), table,
                    column = storage::table_columns_of({added_column}).front()] {
    if (auto node = manager.node_table_by_name_mut(table)) {
      (*node)->add_column(column);
    } else if (auto rel = manager.rel_table_by_name_mut(table)) {
      (*rel)->add_column(column);
    }
  };
  return out;
}

// Why the column cannot go: the key needs it, or an index covers it.
std::optional<std::string> column_drop_refusal(const Catalog& catalog, std::string_view table,
                                               std::string_view column) {
  if (const CatalogEntry* entry = catalog.find_entry(table)) {
    if (const auto* columns = entry->columns()) {
      for (const CatalogColumn& c : *columns) {
        if (c.name == column && c.is_primary_key) {
          return quoted("Cannot drop primary key column '", column, "'");
        }
      }
    }
  }
  auto covered = [&](std::string_view index) {
    return quoted("Cannot drop column '", column, "' of table '") + std::string(table) +
           quoted("': index '", index, "' covers it");
  };
  for (const auto& [id, entry] : catalog.entries) {
    const auto* index = entry.as<VectorIndexEntry>();
    if (index != nullptr && index->table_name == table && index->column_name == column) {
      return covered(index->name);
    }
  }
  for (const auto& [name, index] : catalog.fts_indexes) {
    if (index.table_name == table && index.column_name == column) return covered(name);
  }
  return std::nullopt;
}

// Runs with no transaction active and the log empty (checkpoint_then). The
// table's files are rewritten without the column, with the changed catalog
// staged beside them, and both land together (persist_without_column);
// only then do the table and the catalog in memory follow. Before that
// commit a failure leaves everything as it was.
ArmResult drop_column_now(Database& db, const std::string& table, const std::string& column) {
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(db));
  if (auto refusal = column_drop_refusal(*catalog, table, column)) {
    return engine_error("ALTER DROP: " + *refusal);
  }
  Catalog changed = *catalog;
  if (auto dropped = changed.drop_column(table, column); !dropped.ok()) {
    return engine_error("ALTER DROP: " + dropped.error().to_string());
  }
  const CatalogEntry* entry = catalog->find_entry(table);
  const std::vector<CatalogColumn>* columns = entry ? entry->columns() : nullptr;
  std::optional<uint32_t> position;
  for (size_t c = 0; columns != nullptr && c < columns->size(); ++c) {
    if ((*columns)[c].name != column) continue;
    position = static_cast<uint32_t>(c);
    // The column's SERIAL sequence goes with it.
    if ((*columns)[c].logical_type == LogicalType::Serial) {
      const std::string sequence = serial_sequence_name(table, column);
      const CatalogEntry* found = changed.find_entry(sequence);
      if (found != nullptr && found->kind() == CatalogEntryKind::Sequence) {
        (void)changed.remove_entry(sequence);
      }
    }
  }

  auto& manager = db.storage().storage_manager();
  const bool stored = manager.node_table_id(table) || manager.rel_table_id(table);
  Answer out = answer("Column '" + column + "' dropped from table '" + table + "'");
  if (stored) {
    const std::string document = catalog_file_text(changed);
    const storage::StagedFile catalog_file{std::string(kCatalogFileName),
                                           std::vector<uint8_t>(document.begin(), document.end())};
    auto log = storage::log_position_now(db.io(), db.wal().lock()->path());
    if (!log.ok()) return engine_error("ALTER DROP: " + log.error().to_string());
    auto written = db.storage().persistence().persist_without_column(
        manager, table, column, *log, std::span<const storage::StagedFile>(&catalog_file, 1));
    if (!written.ok()) return engine_error("ALTER DROP: " + written.error().to_string());
    // Committed: the files and catalog.json hold the new schema.
    out.catalog_saved = !db.in_memory();
    if (auto dropped = manager.drop_column(table, column); !dropped.ok()) {
      return engine_error(
          "ALTER DROP: the column is dropped from the files, but not from the "
          "open table (" +
          dropped.error().to_string() + "); reopen the database");
    }
  }
  const std::optional<uint64_t> table_id = catalog->name_to_id.get(table);
  *catalog = std::move(changed);
  if (table_id && position) db.table_statistics()->drop_column(*table_id, *position);
  return out;
}

ArmResult alter(ArmRun& run, const parser::alter::DropColumn& drop) {
  const std::string& table = run.statement.as<K::AlterTable>().table_name;
  ArmResult out = engine_error("ALTER DROP: not carried out");
  auto done =
      transaction::checkpoint_then(run.db.transaction_manager(), run.db.checkpoint_runner(),
                                   [&] { out = drop_column_now(run.db, table, drop.name); });
  if (!done.ok()) return engine_error("ALTER DROP: " + done.error().to_string());
  return out;
}

ArmResult alter(ArmRun& run, const parser::alter::RenameColumn& rename) {
  const std::string& table = run.statement.as<K::AlterTable>().table_name;
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  // A SERIAL column's sequence follows it to its new name.
  auto sequences =
      serial_sequence_renames(*catalog, table, table, rename.old_name, rename.new_name);
  if (!sequences.ok()) return engine_error("ALTER RENAME COLUMN: " + sequences.error().message());
  if (auto renamed = catalog->rename_column(table, rename.old_name, rename.new_name);
      !renamed.ok()) {
    return engine_error("ALTER RENAME COLUMN: " + renamed.error().to_string());
  }
  rename_sequences(*catalog, *sequences);
  Answer out = answer("Column '" + rename.old_name + "' renamed to '" + rename.new_name +
                      "' in table '" + table + "'");
  // The values stay with their column under its new name.
  out.after_save = [&manager = run.db.storage().storage_manager(), table, rename] {
    manager.rename_column(table, rename.old_name, rename.new_name);
  };
  return out;
}

ArmResult alter(ArmRun& run, const parser::alter::RenameTable& rename) {
  const std::string& table = run.statement.as<K::AlterTable>().table_name;
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  // The SERIAL sequences keep counting under the new table name.
  auto sequences = serial_sequence_renames(*catalog, table, rename.new_name);
  if (!sequences.ok()) return engine_error("ALTER RENAME TABLE: " + sequences.error().message());
  if (auto renamed = catalog->rename_table(table, rename.new_name); !renamed.ok()) {
    return engine_error("ALTER RENAME TABLE: " + renamed.error().to_string());
  }
  rename_sequences(*catalog, *sequences);
  Answer out = answer("Table '" + table + "' renamed to '" + rename.new_name + "'");
  out.after_save = [&manager = run.db.storage().storage_manager(), table, rename] {
    manager.rename_table(table, rename.new_name);
  };
  return out;
}

ArmResult alter_table(ArmRun& run) {
  return std::visit([&](const auto& action) { return alter(run, action); },
                    run.statement.as<K::AlterTable>().action);
}

ArmResult create_vector_index(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateVectorIndex>();
  const std::string metric = unicode_to_lower(s.metric);
  const auto distance = distance_metric_of(metric);
  if (!distance) return engine_error(quoted("Unknown metric '", metric, "'"));
  auto built = run.db.storage().build_vector_index(storage::VectorIndexDefinition{
      s.index_name, s.table_name, s.column_name, *distance, static_cast<uint32_t>(s.dimensions)});
  if (!built.ok()) return engine_error(built.error().to_string());
  Answer out = answer(quoted("Vector index '", s.index_name, "' created"));
  out.undo = [&manager = run.db.storage().storage_manager(), name = s.index_name] {
    manager.drop_vector_index(name);
  };
  return out;
}

// Both index types are the ART over the table's key.
ArmResult create_index(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateIndex>();
  if (auto built = run.db.storage().create_art_index(s.table_name, s.index_name); !built.ok()) {
    return engine_error("storage: " + built.error().to_string());
  }
  Answer out = answer(std::string(s.index_type == IndexType::Art ? "ART" : "HASH") + " index '" +
                      s.index_name + "' created on table '" + s.table_name + "'");
  out.undo = [&manager = run.db.storage().storage_manager(), table = s.table_name] {
    (void)manager.drop_art_index(table);
  };
  return out;
}

// A vector index of that name goes with its graph; otherwise the table's ART
// index goes, whatever its name. The binder has removed the index from the
// catalog.
ArmResult drop_index(ArmRun& run) {
  const auto& s = run.statement.as<K::DropIndex>();
  auto& manager = run.db.storage().storage_manager();
  if (manager.vector_index_id(s.index_name)) {
    Answer out = answer("Index '" + s.index_name + "' dropped from table '" + s.table_name + "'");
    out.after_save = [&db = run.db, name = s.index_name] {
      drop_index_storage(db, TableIndexes{{name}, {}});
    };
    return out;
  }
  std::string old_name;
  if (auto table = manager.node_table_by_name(s.table_name)) {
    if ((*table)->art_index() != nullptr) old_name = (*table)->art_index_name();
  }
  if (auto dropped = manager.drop_art_index(s.table_name); !dropped.ok()) {
    return engine_error("storage: " + dropped.error().to_string());
  }
  Answer out = answer("Index '" + s.index_name + "' dropped from table '" + s.table_name + "'");
  if (!old_name.empty()) {
    out.undo = [&manager, table = s.table_name, old_name] {
      (void)manager.build_art_index(table, old_name);
    };
  }
  return out;
}

}  // namespace ruvo::main::arms
