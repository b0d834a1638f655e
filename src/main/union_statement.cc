#include "main/union_statement.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "main/connection.h"
#include "main/database.h"
#include "main/statement_kinds.h"
#include "planner/plan_statement.h"
#include "planner/plan_tables.h"
#include "processor/operator/union/union.h"

namespace ruvo::main {
namespace {

struct ReadView {
  uint64_t read_version = 0;
  std::shared_ptr<const processor::Snapshot> snapshot;
  // The statement's transaction: none for a union that writes nothing.
  transaction::Transaction* txn = nullptr;
  // The transaction the sides read in: the statement's, or the explicit one
  // a union that writes nothing runs inside.
  const transaction::Transaction* reader = nullptr;
};

// A side that writes runs as a statement of the union's transaction (its
// writes are undone with it, logged and counted as the lone statement's);
// one that reads is planned and run at the union's read view.
EngineResult<std::vector<DataChunk>> run_side(Connection& connection, const ReadView& view,
                                              const binder::BoundQuery& query,
                                              std::string_view side) {
  Database& db = connection.database();
  const binder::BoundStatement statement(query);
  if (view.txn != nullptr && query_writes(query)) {
    auto written = connection.run_in_transaction(statement, view.txn);
    if (!written.ok()) {
      return engine_error("Execute " + std::string(side) +
                          " UNION: " + written.error().to_string());
    }
    return std::move(written->chunks);
  }
  const planner::PlanTables tables = planner::PlanTables::of(*db.catalog()->read());
  auto planned = planner::plan_statement(statement, tables);
  if (!planned.ok()) {
    return engine_error("Plan " + std::string(side) + " UNION: " + planned.error().to_string());
  }
  const planner::Plan plan = db.services().optimize(std::move(*planned), db);
  const PlanRun run{db,
                    statement,
                    plan,
                    view.read_version,
                    view.reader != nullptr ? std::optional(view.reader->id()) : std::nullopt,
                    nullptr,
                    connection.sequence_callback(),
                    connection.procedure_context(),
                    view.snapshot};
  auto chunks = db.services().execute(run);
  if (!chunks.ok()) {
    return engine_error("Execute " + std::string(side) + " UNION: " + chunks.error().to_string());
  }
  return std::move(*chunks);
}

}  // namespace

EngineResult<QueryResult> run_union(Connection& connection, const binder::bound::Union& statement,
                                    transaction::Transaction* txn) {
  auto& manager = connection.database().transaction_manager();
  ReadView view;
  view.txn = txn;
  view.reader = txn != nullptr ? txn : connection.explicit_transaction();
  // Both sides read at the latest committed version, also inside an
  // explicit transaction (read committed).
  view.read_version = manager.committed_version();
  view.snapshot = connection.committed_snapshot();

  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> left,
                        run_side(connection, view, statement.left, "left"));
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> right,
                        run_side(connection, view, statement.right, "right"));
  auto combined = processor::union_results(std::move(left), std::move(right), statement.all);
  if (!combined.ok()) return engine_error(combined.error().to_string());
  return QueryResult::with_rows(std::move(*combined));
}

}  // namespace ruvo::main
