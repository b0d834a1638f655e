#pragma once

// What the executor's arms share: the answer an arm gives, what it runs
// with, the small helpers of their messages and catalog access, and the
// arms themselves, grouped by the file that holds them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "main/connection.h"
#include "main/database.h"
#include "main/statement_executor.h"

namespace ruvo::main::arms {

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

Answer answer(std::string message);

std::string quoted(std::string_view before, std::string_view name, std::string_view after);

// The catalog lock for an arm; a poisoned lock gives "{wording}: {}".
EngineResult<SharedCatalog::Guard> lock_catalog(Database& db,
                                                std::string_view wording = "Lock poisoned");

std::optional<uint64_t> catalog_id(Database& db, std::string_view name);

// The table's word for a kind without an arm.
constexpr std::nullptr_t none = nullptr;

// Tables and indexes (statement_tables.cc).
ArmResult create_node_table(ArmRun& run);
ArmResult create_rel_table(ArmRun& run);
ArmResult drop_table(ArmRun& run);
ArmResult alter_table(ArmRun& run);
ArmResult create_vector_index(ArmRun& run);
ArmResult create_index(ArmRun& run);
ArmResult drop_index(ArmRun& run);

// Catalog objects (statement_catalog_objects.cc).
ArmResult create_sequence(ArmRun& run);
ArmResult drop_sequence(ArmRun& run);
ArmResult create_macro(ArmRun& run);
ArmResult create_type(ArmRun& run);
ArmResult comment_on(ArmRun& run);
ArmResult create_graph(ArmRun& run);
ArmResult drop_graph(ArmRun& run);
ArmResult attach_database(ArmRun& run);
ArmResult detach_database(ArmRun& run);

// Transactions and the short answers (statement_utility.cc).
ArmResult transaction_statement(ArmRun& run);
ArmResult analyze(ArmRun& run);
ArmResult union_statement(ArmRun& run);
ArmResult copy_to(ArmRun& run);
ArmResult export_database_statement(ArmRun& run);
ArmResult import_database_statement(ArmRun& run);
ArmResult extension(ArmRun& run);
ArmResult use_database(ArmRun& run);
ArmResult use_graph(ArmRun& run);
ArmResult load_from(ArmRun& run);

// Stand-alone writes (statement_executor.cc).
ArmResult create_statement(ArmRun& run);
ArmResult merge_statement(ArmRun& run);
ArmResult foreach_statement(ArmRun& run);

}  // namespace ruvo::main::arms
