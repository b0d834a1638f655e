#pragma once

// The stages after planning, set when a database is opened: the optimizer,
// plan execution and the statement executor (DDL, transaction control and
// the other statements it carries out itself). The connection reaches them
// only through this seam. Without them the optimizer leaves plans as they
// are, plan execution refuses with "plan execution is not available for
// {kind}"; the default statement executor is EngineStatementExecutor.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "binder/bound_statement.h"
#include "common/data_chunk.h"
#include "main/engine_error.h"
#include "main/query_result.h"
#include "parser/parameter_values.h"
#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "processor/execution_error.h"
#include "processor/expression/eval_context.h"
#include "processor/operator/scan/key_row.h"
#include "transaction/table_writes.h"

namespace ruvo::main {

class Connection;
class Database;
struct ProcedureContext;

// The rows other transactions appended that a plan run with the context's
// read version, transaction and snapshot does not see, and the rows running
// transactions changed or deleted in place that it reads as they were: those
// whose holder is neither its own transaction nor committed at or below its
// read version. Null when there are none.
std::shared_ptr<const processor::UnseenRows> unseen_rows_of(
    const transaction::TransactionManager& manager, const processor::ExecutionContext& context);
std::shared_ptr<const processor::UnseenRows> unseen_rows_of(
    const transaction::TransactionManager& manager, std::optional<uint64_t> txn_id,
    std::optional<uint64_t> read_version, const processor::Snapshot* snapshot);

// One run of a plan.
struct PlanRun {
  Database& database;
  const binder::BoundStatement& statement;
  const planner::Plan& plan;
  // The version the statement reads at: the transaction's read version, or
  // the latest committed one. The commit snapshot is taken by whoever needs
  // it, not copied for every statement.
  uint64_t read_version = 0;
  std::optional<uint64_t> txn_id;
  // Writes of the statement's transaction go through it (row locks, undo,
  // written rows, log records); null for a statement without one.
  transaction::TableWriter* writer = nullptr;
  // nextval and currval of the statement's expressions; none: they fail.
  std::shared_ptr<const processor::SequenceCallback> sequences;
  // The connection's execution services (CALL procedures, subqueries,
  // sequences, schema-catalog requests); none: the plan runs without them.
  std::shared_ptr<const ProcedureContext> procedures;
  // The committed transactions the statement sees; none: taken when the
  // plan starts.
  std::shared_ptr<const processor::Snapshot> snapshot;
  // Whether node scans may leave out the columns nothing after them reads.
  bool prune_scans = true;
  // The values of the references the statement kept (a top-level UNWIND's
  // list); null when it kept none.
  const parser::ParameterMap* parameters = nullptr;
  // The one-row lookup shape of the plan (none: it has none) when the
  // caller keeps it with the plan; null: the plan is looked at.
  const std::optional<processor::KeyRowShape>* key_row = nullptr;
};

using PlanOptimizer = std::function<planner::Plan(planner::Plan plan, Database& database)>;
using PlanExecutor =
    std::function<Result<std::vector<DataChunk>, ExecutionError>(const PlanRun& run)>;

// The statement executor's answer: the statement was carried out (its
// result), it failed (the error text), or it is not one the executor
// carries out and runs as a plan.
struct StatementDeclined {};
using StatementOutcome = std::variant<StatementDeclined, QueryResult, EngineError>;

class StatementExecutor {
 public:
  virtual ~StatementExecutor() = default;
  // `txn`: the transaction the statement runs in, null without one.
  virtual StatementOutcome execute(Connection& connection, const binder::BoundStatement& statement,
                                   transaction::Transaction* txn) = 0;
  // Whether the executor saves the catalog after its own answers; else the
  // connection saves it after every answer.
  virtual bool saves_catalog() const { return false; }
};

struct EngineServices {
  PlanOptimizer optimize;
  PlanExecutor execute;
  std::shared_ptr<StatementExecutor> statements;

  // The services with every unset one taken from default_engine_services().
  EngineServices completed() const;
};

// The services a database gets for what its options leave unset: the
// optimizer and plan execution of the engine, once they are built.
EngineServices default_engine_services();

}  // namespace ruvo::main
