#include "main/statement_executor.h"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "binder/type_names.h"
#include "catalog/case_mapping.h"
#include "catalog/catalog_file.h"
#include "main/checkpoint_analyze.h"
#include "main/connection.h"
#include "main/copy_to.h"
#include "main/database.h"
#include "main/export_database.h"
#include "main/import_database.h"
#include "main/statement_create.h"
#include "main/statement_foreach.h"
#include "main/statement_kinds.h"
#include "main/statement_merge.h"
#include "main/table_storage.h"
#include "main/union_statement.h"
#include "storage/wal/database_recovery.h"
#include "transaction/checkpoint.h"

namespace ruvo::main {
namespace {

using binder::BoundStatement;
using K = binder::BoundStatementKind;

// One carried-out statement: its message, the step that takes its store
// changes back should the catalog save fail, the store changes that wait
// for the save, and whether the catalog changed in a statement whose kind
// does not change it otherwise (a sequence stepped for a SERIAL column).
struct Answer {
  std::string message;
  std::function<void()> undo;
  std::function<void()> after_save;
  // The answer's rows, for the one statement that answers rows (UNION).
  std::optional<QueryResult> rows;
  bool catalog_changed = false;
  // The arm wrote catalog.json itself, as part of its own change.
  bool catalog_saved = false;
};
using ArmResult = EngineResult<Answer>;

struct ArmRun {
  Connection& connection;
  Database& db;
  const BoundStatement& statement;
  transaction::Transaction* txn;  // the statement's, when it writes
};
using Arm = ArmResult (*)(ArmRun&);

Answer answer(std::string message) { return Answer{std::move(message), {}, {}, {}}; }

std::string quoted(std::string_view before, std::string_view name, std::string_view after) {
  std::string out(before);
  out += name;
  out += after;
  return out;
}

// The catalog lock for an arm; a poisoned lock gives "{wording}: {}".
EngineResult<SharedCatalog::Guard> lock_catalog(Database& db,
                                                std::string_view wording = "Lock poisoned") {
  if (db.catalog()->poisoned()) {
    return engine_error(std::string(wording) + ": " + std::string(kPoisonedLockText));
  }
  return db.catalog()->lock();
}

std::optional<uint64_t> catalog_id(Database& db, std::string_view name) {
  return db.catalog()->lock()->name_to_id.get(name);
}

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
    drop_table_storage(db, name);
    drop_index_storage(db, indexes);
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
    const std::string document = changed.write_json();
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

// --- catalog objects ---------------------------------------------------------

ArmResult create_sequence(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateSequence>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  const CatalogOutcome outcome = catalog->create_sequence(s.name, s.start_with, s.increment,
                                                          s.min_value, s.max_value, s.cycle);
  switch (outcome.kind) {
    case CatalogOutcome::Kind::Created:
      return answer(quoted("Sequence '", s.name, "' created"));
    case CatalogOutcome::Kind::AlreadyExists:
      if (s.if_not_exists) return answer(quoted("Sequence '", s.name, "' already exists"));
      return engine_error(quoted("Sequence '", s.name, "' already exists"));
    default:
      return engine_error("Failed to create sequence");
  }
}

// Only a sequence is removed; another entry of the name is no sequence.
ArmResult drop_sequence(ArmRun& run) {
  const auto& s = run.statement.as<K::DropSequence>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  const CatalogEntry* entry = catalog->find_entry(s.name);
  if (entry != nullptr && entry->kind() == CatalogEntryKind::Sequence &&
      catalog->remove_entry(s.name).kind == CatalogOutcome::Kind::Dropped) {
    return answer(quoted("Sequence '", s.name, "' dropped"));
  }
  std::string text = quoted("Sequence '", s.name, "' not found");
  if (s.if_exists) return answer(std::move(text));
  return engine_error(std::move(text));
}

ArmResult create_macro(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateMacro>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  switch (catalog->create_macro(s.name, s.positional_args, s.default_args, s.expression).kind) {
    case CatalogOutcome::Kind::Created:
      return answer(quoted("Macro '", s.name, "' created"));
    case CatalogOutcome::Kind::AlreadyExists:
      return engine_error(quoted("Macro '", s.name, "' already exists"));
    default:
      return engine_error("Failed to create macro");
  }
}

ArmResult create_type(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateType>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  if (auto created = catalog->create_type_alias(s.name, s.type_name); !created.ok()) {
    return engine_error("CREATE TYPE '" + s.name + "' failed: " + created.error().to_string());
  }
  return answer(quoted("Type alias '", s.name, "' created"));
}

ArmResult comment_on(ArmRun& run) {
  const auto& s = run.statement.as<K::CommentOn>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  catalog->set_table_comment(s.table_name, s.comment);
  return answer(quoted("Comment set on table '", s.table_name, "'"));
}

ArmResult create_graph(ArmRun& run) {
  const auto& s = run.statement.as<K::CreateGraph>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db, "Lock error"));
  auto created =
      catalog->create_projected_graph(ProjectedGraphInfo{s.name, "NATIVE", std::nullopt});
  if (!created.ok()) return engine_error(created.error().to_string());
  return answer(quoted("Graph '", s.name, "' created"));
}

ArmResult drop_graph(ArmRun& run) {
  const auto& s = run.statement.as<K::DropGraph>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db, "Lock error"));
  if (auto dropped = catalog->drop_projected_graph(s.name); !dropped.ok()) {
    return engine_error(dropped.error().to_string());
  }
  return answer(quoted("Graph '", s.name, "' dropped"));
}

// Nothing is opened or read at the path.
ArmResult attach_database(ArmRun& run) {
  const auto& s = run.statement.as<K::AttachDatabase>();
  const auto source = s.options.find("source_type");
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  ForeignTableEntry entry{
      catalog->next_id, s.alias, {}, source != s.options.end() ? source->second : "unknown"};
  if (catalog->add_foreign_entry(std::move(entry)).kind != CatalogOutcome::Kind::Created) {
    return engine_error(quoted("Database '", s.alias, "' already exists"));
  }
  return answer("Database attached as '" + s.alias + "' from '" + s.path + "'");
}

ArmResult detach_database(ArmRun& run) {
  const auto& s = run.statement.as<K::DetachDatabase>();
  RUVO_ASSIGN_OR_RETURN(auto catalog, lock_catalog(run.db));
  if (auto detached = catalog->detach_database(s.alias); !detached.ok()) {
    return engine_error(detached.error().to_string());
  }
  return answer(quoted("Database '", s.alias, "' detached"));
}

// --- transactions and the short answers --------------------------------------

ArmResult transaction_statement(ArmRun& run) {
  using parser::TransactionCommand;
  Connection& c = run.connection;
  switch (run.statement.as<K::Transaction>().command) {
    case TransactionCommand::Begin: {
      RUVO_ASSIGN_OR_RETURN(const uint64_t id, c.begin_explicit());
      return answer("Transaction started (txn#" + std::to_string(id) + ")");
    }
    case TransactionCommand::Commit:
      RUVO_TRY(c.commit_explicit());
      return answer("Transaction committed");
    case TransactionCommand::Rollback:
      RUVO_TRY(c.rollback_explicit());
      return answer("Transaction rolled back");
    case TransactionCommand::Checkpoint:
      break;
  }
  RUVO_ASSIGN_OR_RETURN(std::string message, run_checkpoint(c));
  return answer(std::move(message));
}

// --- utility statements ------------------------------------------------------

ArmResult analyze(ArmRun& run) {
  RUVO_ASSIGN_OR_RETURN(std::string message,
                        run_analyze(run.connection, run.statement.as<K::Analyze>()));
  return answer(std::move(message));
}

ArmResult union_statement(ArmRun& run) {
  RUVO_ASSIGN_OR_RETURN(QueryResult rows,
                        run_union(run.connection, run.statement.as<K::Union>(), run.txn));
  Answer out = answer({});
  out.rows = std::move(rows);
  return out;
}

ArmResult copy_to(ArmRun& run) {
  RUVO_ASSIGN_OR_RETURN(QueryResult done,
                        execute_copy_to(run.connection, run.statement.as<K::CopyTo>()));
  return answer(done.message.value_or(std::string()));
}

ArmResult export_database_statement(ArmRun& run) {
  const auto& s = run.statement.as<K::ExportDatabase>();
  RUVO_ASSIGN_OR_RETURN(QueryResult done,
                        export_database(run.connection, ExportRequest{s.file_path, s.file_type,
                                                                      s.options, s.schema_only}));
  return answer(done.message.value_or(std::string()));
}

ArmResult import_database_statement(ArmRun& run) {
  RUVO_ASSIGN_OR_RETURN(std::string message,
                        run_import(run.connection, run.statement.as<K::ImportDatabase>()));
  return answer(std::move(message));
}

ArmResult extension(ArmRun& run) {
  const auto& s = run.statement.as<K::Extension>();
  const std::string lower = unicode_to_lower(s.extension_name);
  switch (s.action) {
    case parser::ExtensionAction::Install:
      return answer("INSTALL EXTENSION '" + s.extension_name +
                    "' is not yet supported in Ruvo. Extensions are compile-time features; "
                    "rebuild with --features " +
                    lower + "-extension.");
    case parser::ExtensionAction::Load:
      return answer("Extension '" + s.extension_name +
                    "': Extensions are compile-time features in Ruvo. Rebuild with --features " +
                    lower + "-extension to enable.");
    case parser::ExtensionAction::Uninstall:
      return answer("UNINSTALL EXTENSION '" + s.extension_name +
                    "': Extensions are compile-time features in Ruvo. Rebuild without the "
                    "feature flag to disable.");
  }
  return engine_error("Unknown extension action");
}

ArmResult use_database(ArmRun& run) {
  return answer(quoted("Using database '", run.statement.as<K::UseDatabase>().alias,
                       "' (schema switching will be available in a future release)"));
}

ArmResult use_graph(ArmRun& run) {
  return answer(quoted("Using graph '", run.statement.as<K::UseGraph>().name, "'"));
}

ArmResult load_from(ArmRun& run) {
  const auto& s = run.statement.as<K::LoadFrom>();
  const auto format = s.options.find("format");
  return answer("LOAD FROM '" + s.path +
                "' (format=" + (format != s.options.end() ? format->second : "csv") +
                "): external scan will be available in a future release");
}

// --- stand-alone writes ------------------------------------------------------

ArmResult written(EngineResult<WriteAnswer> done) {
  if (!done.ok()) return make_unexpected(std::move(done).error());
  Answer out = answer(std::move(done->message));
  out.catalog_changed = done->sequences_advanced;
  return out;
}

ArmResult create_statement(ArmRun& run) {
  return written(
      execute_create_statement(run.connection, run.statement.as<K::CreateDml>().items, run.txn));
}

ArmResult merge_statement(ArmRun& run) {
  return written(execute_merge_statement(run.connection, run.statement.as<K::Merge>(), run.txn));
}

// The queries the FOREACH arm claims (a local function, so that the table of
// kinds can be checked while compiling).
bool with_foreach(const BoundStatement& statement) { return has_foreach(statement); }

// Only a query that holds a FOREACH clause comes here (see has_foreach).
ArmResult foreach_statement(ArmRun& run) {
  if (!is_lone_foreach(run.statement)) {
    RUVO_ASSIGN_OR_RETURN(
        QueryResult rows,
        execute_query_with_foreach(run.connection, run.statement.as<K::Query>(), run.txn));
    Answer out = answer({});
    out.rows = std::move(rows);
    return out;
  }
  const auto& clause =
      run.statement.as<K::Query>().clauses.front().as<binder::BoundClauseKind::Foreach>();
  RUVO_ASSIGN_OR_RETURN(std::string message,
                        execute_foreach_statement(run.connection, clause, run.txn));
  return answer(std::move(message));
}

// --- the table of kinds ------------------------------------------------------

using R = StatementRoute;

// A declined kind may still have statements the executor claims: those
// `claims` accepts are carried out by the arm in both states.
using Claim = bool (*)(const BoundStatement&);

struct KindRoute {
  R outside;
  R inside;
  Arm arm;
  Claim claims;
  // Statements of a declined kind that are refused inside an explicit
  // transaction as DDL is: their change is not one a ROLLBACK takes back.
  Claim guarded_inside;
};

// The table's word for a kind without an arm or a claim.
constexpr std::nullptr_t none = nullptr;

// In kind order (parser/statement_kinds.h).
constexpr std::array kRoutes{
#define RUVO_STATEMENT_KIND_ROUTE(kind, parsed, bound, writes, read_only, outside, inside, \
                                  catalog, arm, claims, guarded)                           \
  KindRoute{R::outside, R::inside, arm, claims, guarded},
    RUVO_STATEMENT_KINDS(RUVO_STATEMENT_KIND_ROUTE)
#undef RUVO_STATEMENT_KIND_ROUTE
};

constexpr bool routes_complete() {
  for (const KindRoute& r : kRoutes) {
    const bool executes = r.outside == R::Execute || r.inside == R::Execute || r.claims != nullptr;
    if (executes != (r.arm != nullptr)) return false;
  }
  return kRoutes.size() == binder::kBoundStatementKinds.size();
}
static_assert(routes_complete());

const KindRoute& route_of(K kind) { return kRoutes[static_cast<size_t>(kind)]; }

}  // namespace

StatementRoute statement_route(K kind, bool in_explicit_transaction) {
  const KindRoute& r = route_of(kind);
  return in_explicit_transaction ? r.inside : r.outside;
}

StatementOutcome EngineStatementExecutor::execute(Connection& connection,
                                                  const BoundStatement& statement,
                                                  transaction::Transaction* txn) {
  const KindRoute& r = route_of(statement.kind());
  const bool claimed = r.claims != nullptr && r.claims(statement);
  const bool inside = connection.in_explicit_transaction();
  const bool guarded = inside && r.guarded_inside != nullptr && r.guarded_inside(statement);
  switch (claimed ? R::Execute : guarded ? R::Guard : inside ? r.inside : r.outside) {
    case R::Decline:
      return StatementDeclined{};
    case R::Guard:
      return EngineError(std::string(kDdlInTransactionRefusal));
    case R::Execute:
      break;
  }
  Database& db = connection.database();
  ArmRun run{connection, db, statement, txn};
  ArmResult done = r.arm(run);
  if (!done.ok()) return std::move(done).error();
  if ((statement_changes_catalog(statement.kind()) || done->catalog_changed) &&
      !done->catalog_saved) {
    if (auto saved = save_catalog(db.path(), *db.catalog(), db.io()); !saved.ok()) {
      if (done->undo) done->undo();
      return EngineError(saved.error().to_string());
    }
  }
  if (done->after_save) done->after_save();
  if (done->rows) return std::move(*done->rows);
  return QueryResult::with_message(std::move(done->message));
}

}  // namespace ruvo::main
