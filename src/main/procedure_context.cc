#include "main/procedure_context.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "binder/query_binding.h"
#include "binder/statement_binding.h"
#include "main/call_procedures.h"
#include "main/database.h"
#include "main/engine_services.h"
#include "main/statement_kinds.h"
#include "parser/parse_statement.h"
#include "planner/plan_statement.h"
#include "planner/plan_tables.h"
#include "planner/query_planner.h"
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

// Optimizes and runs a plan of a reading statement with no transaction of
// its own, reading what `view` gives (without a read version: the latest
// committed rows); `outer_row`: the row of the enclosing query an EXISTS
// subquery's plan runs for.
Chunks run_plan(const std::shared_ptr<Database>& db, planner::Plan plan,
                const NestedServices& services, std::optional<DataChunk> outer_row,
                const processor::ReadView& view) {
  const planner::Plan optimized = db->services().optimize(std::move(plan), *db);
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
  context.outer_row = std::move(outer_row);
  auto chunks = processor::execute_plan(context, optimized, true);
  if (!chunks.ok())
    return make_unexpected(with_stage_prefix(Stage::Execute, chunks.error().to_string()));
  return std::move(chunks).value();
}

Result<void, std::string> check_reads_only(const binder::BoundStatement& bound) {
  if (!allowed_read_only(bound) || statement_writes(bound)) {
    return make_unexpected(std::string(kReadOnlyQueryRefusal));
  }
  return {};
}

// Binds, plans, optimizes and runs a parsed statement at the latest
// committed version, with no transaction. Reading statements only.
Chunks run_parsed(const std::shared_ptr<Database>& db, parser::Statement statement,
                  const NestedServices& services) {
  if (refused_read_only_before_binding(statement.kind())) {
    return make_unexpected(std::string(kReadOnlyQueryRefusal));
  }
  binder::BinderContext bind_context{db->catalog(), db->functions(), db->shared_io()};
  auto bound = binder::bind_statement(bind_context, std::move(statement));
  if (!bound.ok())
    return make_unexpected(with_stage_prefix(Stage::Bind, bound.error().to_string()));
  RUVO_TRY(check_reads_only(*bound));
  const planner::PlanTables tables = planner::PlanTables::of(*db->catalog()->read());
  auto plan = planner::plan_statement(*bound, tables);
  if (!plan.ok()) return make_unexpected(with_stage_prefix(Stage::Plan, plan.error().to_string()));
  return run_plan(db, std::move(*plan), services, std::nullopt, {});
}

// The first label the subquery's MATCH patterns write for node `name`.
std::optional<std::string> written_label(const parser::Query& query, const std::string& name) {
  for (const parser::Clause& clause : query.clauses) {
    const std::vector<parser::Pattern>* patterns = nullptr;
    if (clause.kind() == parser::ClauseKind::Match) {
      patterns = &clause.as<parser::ClauseKind::Match>().patterns;
    } else if (clause.kind() == parser::ClauseKind::OptionalMatch) {
      patterns = &clause.as<parser::ClauseKind::OptionalMatch>().patterns;
    } else {
      continue;
    }
    for (const parser::Pattern& p : *patterns) {
      if (p.node && p.node->variable == name && !p.node->labels.empty()) {
        return p.node->labels.front();
      }
    }
  }
  return std::nullopt;
}

// The variables of a row of the enclosing query: the roots of its column
// names ("a" of "a._id" and "a.name", "x" of "x"), the internal ones left
// out. A variable with an "_id" column is a node, of the table the
// subquery's label for it names (the enclosing query's binding checked
// that label against the node's own).
binder::Scope outer_scope(const DataChunk& row, const parser::Query& query,
                          const Catalog& catalog) {
  binder::Scope scope;
  const std::vector<std::string>& fields = row.field_names();
  for (const std::string& field : fields) {
    const std::string root = field.substr(0, field.find('.'));
    if (root.empty() || root.starts_with('#') || root.starts_with("__") || root == "_id" ||
        binder::find_variable(scope, root) != nullptr) {
      continue;
    }
    if (std::ranges::find(fields, root + "._id") == fields.end()) {
      scope.push_back(binder::value_variable(root));
      continue;
    }
    binder::BoundVariable node{root, std::nullopt, 0, true};
    if (std::optional<std::string> label = written_label(query, root)) {
      if (const CatalogEntry* entry = catalog.find_entry(*label)) {
        node.table_name = std::move(label);
        node.table_id = entry->id();
      }
    }
    scope.push_back(std::move(node));
  }
  return scope;
}

// Runs an EXISTS subquery for one row of its enclosing query: the row's
// variables are bound in it, and its plan starts from that row.
Chunks run_subquery(const std::shared_ptr<Database>& db, parser::Query query,
                    const NestedServices& services, const DataChunk& row,
                    const processor::ReadView& view) {
  binder::Scope scope = outer_scope(row, query, *db->catalog()->read());
  std::vector<std::string> outer;
  for (const binder::BoundVariable& v : scope) outer.push_back(v.name);
  binder::BinderContext bind_context{db->catalog(), db->functions(), db->shared_io()};
  auto bound = binder::bind_query(bind_context, std::move(query), std::move(scope));
  if (!bound.ok())
    return make_unexpected(with_stage_prefix(Stage::Bind, bound.error().to_string()));
  binder::BoundStatement statement(std::move(*bound));
  RUVO_TRY(check_reads_only(statement));
  const planner::PlanTables tables = planner::PlanTables::of(*db->catalog()->read());
  auto plan = planner::plan_query(std::move(statement.as<binder::BoundStatementKind::Query>()),
                                  tables, std::move(outer));
  if (!plan.ok()) return make_unexpected(with_stage_prefix(Stage::Plan, plan.error().to_string()));
  return run_plan(db, std::move(*plan), services, row, view);
}

class ConnectionSubqueries final : public processor::SubqueryExecutor {
 public:
  ConnectionSubqueries(std::shared_ptr<Database> db,
                       std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog,
                       std::shared_ptr<const processor::SequenceCallback> sequences)
      : db_(std::move(db)), services_{std::move(schema_catalog), std::move(sequences)} {}

  // The subquery runs with the outer row's variables bound to its values,
  // reading what the enclosing statement reads.
  Result<std::vector<DataChunk>, ExecutionError> run(
      const parser::Query& query, const DataChunk& outer_row,
      const processor::ReadView& view) const override {
    auto chunks = run_subquery(db_, query, services_, outer_row, view);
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
  if (!parsed.ok()) return make_unexpected(with_stage_prefix(Stage::Parse, parsed.error()));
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
