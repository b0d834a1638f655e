#pragma once

// Connection: the road of one statement through a database. query() answers
// the two settings statements itself, looks queries up in the connection's
// plan cache, and otherwise parses, binds, plans and optimizes; then
// run_statement refuses what a read-only database must not run, wraps a
// writing statement in a transaction of its own (or runs it in the
// connection's explicit transaction, opened by BEGIN, without asking the
// writer gate again), executes it, and commits or rolls back. After a commit
// the vector indexes of the node tables it wrote follow the rows it wrote.
//
// Error texts name their stage: "Parse error: ", "Bind error: ",
// "Plan error: ", "Execute error: "; transaction errors read
// "transaction: ...", commit failures "Transaction commit failed: ...".
//
// A connection is used by one thread at a time. The catalog lock is taken
// and let go before the plan-cache lock; neither is held while a statement
// is parsed, bound, planned or run. Dropping a connection rolls back the
// transactions it still holds.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/white_space.h"
#include "binder/bound_statement.h"
#include "main/database.h"
#include "main/engine_error.h"
#include "main/number_list_lifting.h"
#include "main/plan_cache.h"
#include "main/procedure_context.h"
#include "main/query_result.h"
#include "main/settings_statement.h"
#include "main/statement_parameters.h"
#include "parser/parameter_values.h"
#include "parser/statement.h"
#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "processor/expression/eval_context.h"
#include "storage/wal/wal_record.h"
#include "transaction/rollback.h"
#include "transaction/table_writes.h"
#include "transaction/transaction_set.h"

namespace ruvo::main {

inline constexpr char kReadOnlyRefusal[] =
    "Database is in read-only mode; write statements are not allowed";

class Connection {
 public:
  explicit Connection(std::shared_ptr<Database> database);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The statements of a script: cut at every ";" outside single quotes,
  // double quotes and backticks. Nothing else is recognised here (a
  // backslash escapes nothing, comments are plain text), so a ";" inside a
  // comment ends a statement. Each statement is trimmed of Unicode white
  // space; empty ones are dropped.
  static std::vector<std::string> split_statements(std::string_view text);

  // One statement (split_statements cuts a script into them).
  EngineResult<QueryResult> query(std::string_view text);
  // One statement with parameters (statement_parameters.h): it runs as the
  // text with the literals of the values written in would. The values go
  // into the statement as values where it can take them so; otherwise, or
  // when the engine declines them, the literals are written into the text.
  // Without parameters (none, or an empty map) it is query(text). Errors
  // also those of the parameters: a missing one, a value without literal.
  EngineResult<QueryResult> query(std::string_view text, const ParamMap* params);
  // One statement whose `references` parameter references take their
  // values from `values` as the statement is built (parser/parameter_values.h):
  // it runs as the text with the values' literals written in would. None,
  // with nothing done, when the statement cannot take them so (a settings
  // statement, a text that does not parse as it is, a reference left
  // unreplaced); the caller then writes the literals into the text.
  std::optional<EngineResult<QueryResult>> query(std::string_view text,
                                                 const parser::ParameterMap& values,
                                                 size_t references) {
    return query_with_values(trim_white_space(text), values, references);
  }

  EngineResult<planner::Plan> plan_and_optimize(const binder::BoundStatement& statement);
  // Runs a bound statement with its plan, when it has one. `kept`: the
  // values of the references the statement kept as references (a top-level
  // UNWIND's list), alive while it runs.
  EngineResult<QueryResult> run_statement(const binder::BoundStatement& statement,
                                          const planner::Plan* plan,
                                          const parser::ParameterMap* kept = nullptr);
  // Runs a bound statement inside a transaction the caller holds (none for
  // a statement that writes nothing): the statement executor first, else
  // planned and executed. The caller commits or rolls back.
  EngineResult<QueryResult> run_in_transaction(const binder::BoundStatement& statement,
                                               transaction::Transaction* txn) {
    return execute_statement(statement, txn, nullptr);
  }

  // Transactions of this connection, for the statement executor.
  EngineResult<transaction::TransactionPtr> begin_transaction();
  EngineResult<void> commit_transaction(transaction::Transaction& txn);
  EngineResult<void> rollback_transaction(transaction::Transaction& txn);
  // BEGIN (giving the transaction's id), COMMIT and ROLLBACK of the
  // explicit transaction. COMMIT and ROLLBACK end it whatever their outcome.
  // Errors: "A transaction is already active", "No active transaction to
  // commit", "No active transaction to rollback", and those of the commit
  // or rollback.
  EngineResult<uint64_t> begin_explicit();
  EngineResult<void> commit_explicit();
  EngineResult<void> rollback_explicit();
  bool in_explicit_transaction() const { return explicit_txn_ != nullptr; }
  // The explicit transaction, or none: the one a statement that writes
  // nothing reads in, so that it sees the transaction's own changes.
  const transaction::Transaction* explicit_transaction() const { return explicit_txn_.get(); }

  // The committed transactions as statements read them. When transactions
  // have committed since it was made, they are added to it where no
  // statement holds it still, and it is copied only where one does: a
  // statement after a commit costs the commits since, not all of them.
  std::shared_ptr<const processor::Snapshot> committed_snapshot();

  // The node and relationship table names by id as the catalog has them
  // now, for the messages of a statement's writes (remade when the catalog
  // changed since the last call; none when the catalog is poisoned).
  std::shared_ptr<const transaction::TableNames> table_names();

  // The services the connection lends to the plans it runs.
  const std::shared_ptr<const processor::SequenceCallback>& sequence_callback() const {
    return sequences_;
  }
  const std::shared_ptr<processor::SchemaCatalogHandler>& schema_catalog() const {
    return schema_catalog_;
  }

  Database& database() { return *db_; }
  // The execution services every plan of this connection runs with, built
  // on first use.
  const std::shared_ptr<const ProcedureContext>& procedure_context();
  const std::shared_ptr<Database>& shared_database() const { return db_; }

  // How often a statement was planned, and how often a cached plan was used.
  struct PlanCounts {
    uint64_t planned = 0;
    uint64_t reused = 0;
  };
  PlanCounts plan_counts() const { return counts_; }
  size_t plan_cache_size();

  // Hands a statement's log records to its transaction, to be written at
  // commit. Error: "No active transaction txn#{}" when the connection does
  // not hold the transaction; the records are dropped.
  EngineResult<void> append_wal_records(uint64_t txn_id,
                                        std::span<const storage::WalRecord> records);
  // The same, taking the records over (a statement's run of rows is not
  // copied).
  EngineResult<void> hand_over_wal_records(uint64_t txn_id,
                                           std::vector<storage::WalRecord>&& records);

 private:
  // The roads of query() for a statement already trimmed of white space.
  EngineResult<QueryResult> query_trimmed(std::string_view statement);
  // `unwound`: those of `values` known to be lists unwound_value reads
  // (ResolvedParameters); null: each is checked where it is met.
  std::optional<EngineResult<QueryResult>> query_with_values(
      std::string_view statement, const parser::ParameterMap& values, size_t references,
      const parser::ParameterMap* unwound = nullptr);
  transaction::TransactionContext transaction_context();
  // `reader`: the explicit transaction a statement without `txn` reads in,
  // so it sees the transaction's own inserts and not its deletes.
  EngineResult<QueryResult> execute_statement(const binder::BoundStatement& statement,
                                              transaction::Transaction* txn,
                                              const planner::Plan* plan,
                                              const transaction::Transaction* reader = nullptr,
                                              const parser::ParameterMap* kept = nullptr);
  // execute_statement, with an allocation that fails on the way turned into
  // the out-of-memory error (kOutOfMemoryText), so that the caller rolls the
  // statement back like any other that failed.
  EngineResult<QueryResult> execute_or_fail(const binder::BoundStatement& statement,
                                            transaction::Transaction* txn,
                                            const planner::Plan* plan,
                                            const transaction::Transaction* reader,
                                            const parser::ParameterMap* kept);
  // Brings the vector indexes of the tables `txn` wrote to the rows it
  // wrote, once it has committed.
  void follow_committed_rows(const transaction::Transaction& txn);
  // The statement executor's answer, with the catalog saved after it unless
  // the executor saved it; none when the executor declined the statement.
  std::optional<EngineResult<QueryResult>> answer_statement(const binder::BoundStatement& statement,
                                                            transaction::Transaction* txn);
  // Saves the catalog when a statement advanced a sequence; the flag is
  // cleared.
  EngineResult<void> save_advanced_sequences();
  // Puts the catalog back as it was before a statement that failed, keeping
  // the sequence values handed out meanwhile.
  void restore_catalog(Catalog before);
  EngineResult<QueryResult> apply_setting(const SettingsStatement& setting);
  EngineResult<uint64_t> catalog_version();
  // PlanCache::key of a trimmed statement, kept for the last text asked:
  // a statement run again and again with other values has its key made once.
  const std::string& plan_key(std::string_view trimmed);
  // The cached plan of `key` at `version`, counted as reused.
  std::optional<CachedPlan> cached_plan(const std::string& key, uint64_t version);
  // Binds, plans and runs a parsed statement; a planned query is cached
  // under `key` when one is given. `kept` as for run_statement.
  EngineResult<QueryResult> bind_and_run(parser::Statement parsed, const std::string* key,
                                         uint64_t version,
                                         const parser::ParameterMap* kept = nullptr);
  // The plan of `text` with its `references` references kept, when the
  // statement (`with_values`, as built with the values) may keep one
  // (plan_parameters.h); the version is left to the caller.
  std::optional<CachedPlan> plan_for_values(std::string_view text,
                                            const parser::Statement& with_values,
                                            size_t references);
  void leave_unkept(const std::string& key);
  // Runs the statement built with the values, and keeps `kept` under `key`
  // when its copy with the values is the plan the statement got.
  EngineResult<QueryResult> run_kept(CachedPlan kept, const std::string& key, uint64_t version,
                                     parser::Statement with_values,
                                     const parser::ParameterMap& values);

  std::shared_ptr<Database> db_;
  struct KeptSnapshot {
    const transaction::TransactionManager* manager = nullptr;
    size_t count = 0;
    std::shared_ptr<processor::Snapshot> snapshot;
  };
  KeptSnapshot snapshot_;
  std::mutex plan_cache_mutex_;
  PlanCache plan_cache_;
  // Keys whose plan with references kept differed from the plan of the
  // values: they are not tried again (until the set is full and emptied).
  std::unordered_set<std::string> unkept_keys_;
  struct LastKey {
    std::string text;
    std::string key;
  };
  LastKey last_key_;
  // The kept plan the last run with values took, with its text and the
  // names and kinds of its values: the same text run again with values of
  // the same kinds takes it without making its key or asking the cache.
  struct LastKept {
    std::string text;
    std::vector<std::pair<std::string, ValueKind>> kinds;
    CachedPlan entry;
  };
  LastKept last_kept_;
  // Runs under way that read a kept entry; while any is, last_kept_ is not
  // replaced.
  int kept_runs_ = 0;
  // The kept plan running now with the one-row lookup shape kept with it;
  // a statement runs with the shape only when it runs that plan.
  struct KeptShape {
    const planner::Plan* plan = nullptr;
    const std::optional<processor::KeyRowShape>* key_row = nullptr;
  };
  KeptShape kept_shape_;
  // The parameter maps of the last run with parameters, kept for their room.
  ResolvedParameters spare_resolved_;
  // Whether `values` are of the names and kinds of the last kept run.
  bool same_kinds(const parser::ParameterMap& values) const;
  // The references of the last text run with parameters.
  ReferenceSpans reference_spans_;
  // The last standalone CALL built from a text with long number lists.
  LiftedStatements lifted_;
  transaction::TransactionSet transactions_;
  transaction::TransactionPtr explicit_txn_;
  PlanCounts counts_;
  // The database's flag: set by every nextval that hands out a value.
  std::shared_ptr<std::atomic<bool>> sequences_advanced_;
  std::shared_ptr<const transaction::TableNames> table_names_;
  uint64_t table_names_version_ = 0;
  std::shared_ptr<const processor::SequenceCallback> sequences_;
  // Built on the first plan run; see procedure_context.h.
  std::once_flag procedures_once_;
  std::shared_ptr<const ProcedureContext> procedures_;
  std::shared_ptr<processor::SchemaCatalogHandler> schema_catalog_;
};

}  // namespace ruvo::main
