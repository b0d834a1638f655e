#include "main/procedure_context.h"

#include <utility>
#include <vector>

#include "binder/statement_binding.h"
#include "main/call_procedures.h"
#include "main/database.h"
#include "main/engine_services.h"
#include "main/statement_kinds.h"
#include "parser/parse_statement.h"
#include "planner/plan_statement.h"
#include "planner/plan_tables.h"
#include "processor/plan_executor.h"

namespace ruvo::main {
namespace {

using Chunks = Result<std::vector<DataChunk>, std::string>;

// The services a runner's own statement sees: the schema-catalog handler
// and a CALL registry without export procedures.
struct NestedServices {
  std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog;
  std::shared_ptr<const processor::SequenceCallback> sequences;
};

// Binds, plans, optimizes and runs a parsed statement with no transaction of
// its own, reading what `view` gives (without a read version: the latest
// committed rows). Reading statements only.
Chunks run_parsed(const std::shared_ptr<Database>& db, parser::Statement statement,
                  const NestedServices& services, const processor::ReadView& view = {}) {
  if (refused_read_only_before_binding(statement.kind())) {
    return make_unexpected(std::string(kReadOnlyQueryRefusal));
  }
  binder::BinderContext bind_context{db->catalog(), db->functions(), db->shared_io()};
  auto bound = binder::bind_statement(bind_context, std::move(statement));
  if (!bound.ok()) return make_unexpected("Bind error: " + bound.error().to_string());
  if (!allowed_read_only(*bound) || statement_writes(*bound)) {
    return make_unexpected(std::string(kReadOnlyQueryRefusal));
  }
  const planner::PlanTables tables = planner::PlanTables::of(*db->catalog()->lock());
  auto plan = planner::plan_statement(*bound, tables);
  if (!plan.ok()) return make_unexpected("Plan error: " + plan.error().to_string());
  const planner::Plan optimized = db->services().optimize(std::move(*plan), *db);

  auto& manager = db->transaction_manager();
  processor::ExecutionContext context(db->functions(), db->storage().shared_storage_manager(),
                                      nullptr);
  if (view.read_version && view.snapshot) {
    context.read_version = view.read_version;
    context.txn_id = view.txn_id;
    context.snapshot = view.snapshot;
  } else {
    processor::Snapshot snapshot;
    for (const auto& [txn, version] : manager.committed_snapshot()) snapshot.emplace(txn, version);
    context.with_snapshot(manager.committed_version(), std::move(snapshot));
  }
  context.unseen_rows = unseen_rows_of(manager, context);
  context.schema_catalog_handler = services.schema_catalog;
  context.sequence_callback = services.sequences;
  context.standalone_call_handler =
      std::make_shared<ProcedureRegistry>(ProcedureEnv{db, nullptr, nullptr});
  auto chunks = processor::execute_plan(context, optimized, true);
  if (!chunks.ok()) return make_unexpected("Execute error: " + chunks.error().to_string());
  return std::move(chunks).value();
}

class ConnectionSubqueries final : public processor::SubqueryExecutor {
 public:
  ConnectionSubqueries(std::shared_ptr<Database> db,
                       std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog,
                       std::shared_ptr<const processor::SequenceCallback> sequences)
      : db_(std::move(db)), services_{std::move(schema_catalog), std::move(sequences)} {}

  // The subquery is not correlated with the outer row.
  Result<std::vector<DataChunk>, ExecutionError> run(
      const parser::Query& query, const DataChunk&,
      const processor::ReadView& view) const override {
    auto chunks = run_parsed(db_, parser::Statement(parser::Query(query)), services_, view);
    if (!chunks.ok()) return make_unexpected(ExecutionError::other(chunks.error()));
    return std::move(chunks).value();
  }

 private:
  std::shared_ptr<Database> db_;
  NestedServices services_;
};

}  // namespace

QueryRunner::QueryRunner(std::shared_ptr<Database> database,
                         std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog)
    : database_(std::move(database)), schema_catalog_(std::move(schema_catalog)) {}

Result<QueryResult, std::string> QueryRunner::run(std::string_view text) const {
  auto parsed = parser::parse_statement(text);
  if (!parsed.ok()) return make_unexpected("Parse error: " + parsed.error());
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks,
                        run_parsed(database_, std::move(*parsed), {schema_catalog_, nullptr}));
  return QueryResult::with_rows(std::move(chunks));
}

void ProcedureContext::install(processor::ContextServices& services) const {
  if (sequence_callback) services.sequence_callback = sequence_callback;
  if (schema_catalog_handler) services.schema_catalog_handler = schema_catalog_handler;
  if (subquery_executor) services.subquery_executor = subquery_executor;
  if (standalone_call_handler) services.standalone_call_handler = standalone_call_handler;
}

std::shared_ptr<const ProcedureContext> make_procedure_context(
    std::shared_ptr<Database> database,
    std::shared_ptr<const processor::SequenceCallback> sequences,
    std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog,
    std::shared_ptr<const optimizer::TableStatistics> statistics) {
  auto context = std::make_shared<ProcedureContext>();
  context->sequence_callback = sequences;
  context->schema_catalog_handler = schema_catalog;
  auto runner = std::make_shared<const QueryRunner>(database, schema_catalog);
  context->subquery_executor =
      std::make_shared<ConnectionSubqueries>(database, schema_catalog, std::move(sequences));
  context->standalone_call_handler = std::make_shared<ProcedureRegistry>(
      ProcedureEnv{std::move(database), std::move(runner), std::move(statistics)});
  return context;
}

}  // namespace ruvo::main
