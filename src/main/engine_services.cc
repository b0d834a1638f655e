#include "main/engine_services.h"

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>

#include "main/database.h"
#include "main/procedure_context.h"
#include "main/statement_executor.h"
#include "main/storage_fts_match_counter.h"
#include "optimizer/optimizer.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/key_row.h"
#include "processor/plan_executor.h"

namespace ruvo::main {
namespace {

// The optimizer with the database's statistics (what ANALYZE recorded;
// tables not analysed fall back to the estimates' own guesses) and the facts
// of its catalog.
planner::Plan optimize_plan(planner::Plan plan, Database& db) {
  // A lone vector index scan is a plan no rule changes (its estimate, its
  // k, is set as it is planned); its statement is spared gathering the
  // catalog's facts.
  if (plan.size() == 1 && plan.front().get_if<planner::LogicalVectorSimilarityScan>() != nullptr) {
    return plan;
  }
  const auto counter = std::make_shared<const StorageFtsMatchCounter>(
      db.storage().shared_storage_manager(), db.catalog(), db.shared_io());
  auto facts = std::make_shared<const optimizer::CatalogFacts>(
      optimizer::CatalogFacts::of(*db.catalog()->read()));
  return optimizer::Optimizer::create(db.table_statistics(), counter, std::move(facts))
      .optimize(std::move(plan));
}

// The bytes one operator of a statement may hand to the next: the
// buffer_pool_size setting, or half of the machine's memory when it is 0.
uint64_t statement_memory_budget(const DatabaseSettings& settings) {
  if (settings.buffer_pool_size > 0) return settings.buffer_pool_size;
  // Asked once: the machine's memory does not change while it runs, and
  // the question costs a system call that a key lookup would feel.
  static const uint64_t half_of_memory = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return uint64_t{0};
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 2;
  }();
  return half_of_memory;
}

// Runs a plan over the database's tables at the statement's read version.
// Writes go through the statement's transaction writer when it has one.
Result<std::vector<DataChunk>, ExecutionError> execute_plan_run(const PlanRun& run) {
  Database& db = run.database;
  // A lookup of one node by its key returning its properties reads that
  // row alone, without the executor's contexts.
  if (run.writer == nullptr && run.snapshot) {
    std::optional<processor::KeyRowShape> found;
    if (run.key_row == nullptr) found = processor::key_row_shape(run.plan);
    if (const std::optional<processor::KeyRowShape>& shape = run.key_row ? *run.key_row : found) {
      const std::shared_ptr<const processor::UnseenRows> unseen = unseen_rows_of(
          db.transaction_manager(), run.txn_id, run.read_version, run.snapshot.get());
      const processor::KeyRowReader reader{db.storage().storage_manager(), run.read_version,
                                           run.txn_id, run.snapshot.get(), unseen.get()};
      if (auto answered = processor::read_key_row(*shape, reader)) return std::move(*answered);
    }
  }
  processor::ExecutionContext context(db.functions(), db.storage().shared_storage_manager(),
                                      db.file_systems());
  if (run.snapshot) {
    context.read_version = run.read_version;
    context.snapshot = run.snapshot;
  } else {
    processor::Snapshot snapshot;
    for (const auto& [txn, version] : db.transaction_manager().committed_snapshot()) {
      snapshot.emplace(txn, version);
    }
    context.with_snapshot(run.read_version, std::move(snapshot));
  }
  context.txn_id = run.txn_id;
  context.unseen_rows = unseen_rows_of(db.transaction_manager(), context);
  context.writer = run.writer;
  context.prune_scans = run.prune_scans;
  context.memory_budget = statement_memory_budget(db.settings());
  context.parameters = run.parameters;
  context.sequence_callback = run.sequences;
  if (run.procedures) run.procedures->install(context);
  return processor::execute_plan(context, run.plan, true);
}

}  // namespace

std::shared_ptr<const processor::UnseenRows> unseen_rows_of(
    const transaction::TransactionManager& manager, const processor::ExecutionContext& context) {
  return unseen_rows_of(manager, context.txn_id, context.read_version, context.snapshot.get());
}

std::shared_ptr<const processor::UnseenRows> unseen_rows_of(
    const transaction::TransactionManager& manager, std::optional<uint64_t> txn_id,
    std::optional<uint64_t> read_version, const processor::Snapshot* snapshot) {
  const auto seen = [&](uint64_t holder) {
    if (txn_id == holder) return true;
    if (!read_version || snapshot == nullptr) return false;
    const auto committed = snapshot->find(holder);
    return committed != snapshot->end() && committed->second <= *read_version;
  };
  std::shared_ptr<processor::UnseenRows> unseen;
  const auto add_to = [&]() -> processor::UnseenRows& {
    if (!unseen) unseen = std::make_shared<processor::UnseenRows>();
    return *unseen;
  };
  for (const auto& run : manager.new_row_runs()) {
    if (!seen(run.holder)) add_to().add(run.table_id, run.first, run.end);
  }
  for (auto& held : manager.held_changes(txn_id)) {
    if (!seen(held.holder)) add_to().add_changes(std::move(held.changes));
  }
  return unseen;
}

EngineServices default_engine_services() {
  EngineServices services;
  services.optimize = &optimize_plan;
  services.execute = &execute_plan_run;
  services.statements = std::make_shared<EngineStatementExecutor>();
  return services;
}

EngineServices EngineServices::completed() const {
  EngineServices out = *this;
  const EngineServices defaults = default_engine_services();
  if (!out.optimize) out.optimize = defaults.optimize;
  if (!out.execute) out.execute = defaults.execute;
  if (!out.statements) out.statements = defaults.statements;
  return out;
}

}  // namespace ruvo::main
