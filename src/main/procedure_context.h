#pragma once

// The execution services of one connection, built once on its first plan
// run and shared by every execution context it makes: nextval/currval, the
// schema-catalog requests of plans, EXISTS subqueries and CALL procedures.
//
// The subquery executor and the query runner run statements of their own,
// beside the connection's statement road: parse (the runner) or take the
// parse tree (the subquery), bind, plan and optimize, then execute at the
// latest committed version with no transaction, no plan cache and no
// settings statements. Both run reading statements only, by the same test
// that a read-only database applies; a statement that would change the
// catalog, the tables or the database directory is refused before it is
// bound, so it changes nothing. The statements they run see a CALL registry
// without export procedures, no sequence functions (the runner) and no
// subquery service of their own.

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "main/query_result.h"
#include "processor/execution_context.h"

namespace ruvo::optimizer {
class TableStatistics;
}

namespace ruvo::main {

class Database;

inline constexpr char kReadOnlyQueryRefusal[] =
    "Only a reading statement can run here; this statement writes";

// Runs one statement text; the error text carries its stage ("Parse error:
// ", "Bind error: ", "Plan error: ", "Execute error: ").
class QueryRunner {
 public:
  QueryRunner(std::shared_ptr<Database> database,
              std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog);
  Result<QueryResult, std::string> run(std::string_view text) const;

 private:
  std::shared_ptr<Database> database_;
  std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog_;
};

struct ProcedureContext {
  std::shared_ptr<const processor::SequenceCallback> sequence_callback;
  std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog_handler;
  std::shared_ptr<const processor::SubqueryExecutor> subquery_executor;
  std::shared_ptr<processor::StandaloneCallHandler> standalone_call_handler;

  // Fills the service slots of an execution context that this context
  // has; a slot it lacks keeps what the caller put there.
  void install(processor::ContextServices& services) const;
};

// The context of a connection over `database`. `sequences` is the
// connection's own nextval/currval (it tells the connection to save the
// catalog); `schema_catalog` may be null. `statistics` backs stats_info.
std::shared_ptr<const ProcedureContext> make_procedure_context(
    std::shared_ptr<Database> database,
    std::shared_ptr<const processor::SequenceCallback> sequences,
    std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog,
    std::shared_ptr<const optimizer::TableStatistics> statistics);

}  // namespace ruvo::main
