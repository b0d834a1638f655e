#include "main/connection.h"

#include <algorithm>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/memory_trim.h"
#include "base/white_space.h"
#include "binder/statement_binding.h"
#include "catalog/catalog_file.h"
#include "main/plan_parameters.h"
#include "main/schema_catalog.h"
#include "main/sequences.h"
#include "main/settings_statement.h"
#include "main/statement_kinds.h"
#include "parser/parse_statement.h"
#include "planner/plan_statement.h"
#include "planner/plan_tables.h"
#include "storage/wal/wal_insert_run.h"
#include "storage/wal/wal_record_buffer.h"
#include "transaction/commit.h"
#include "transaction/rollback.h"
#include "transaction/transaction_error.h"

namespace ruvo::main {
namespace {

std::string transaction_text(const TransactionError& error) {
  return with_stage_prefix(Stage::Transaction, error.to_string());
}

std::string commit_text(const TransactionError& error) {
  if (error.kind() == TransactionError::Kind::CommitFailed) return error.to_string();
  return "Transaction commit failed: " + error.to_string();
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

Connection::Connection(std::shared_ptr<Database> database)
    : db_(std::move(database)), sequences_advanced_(db_->sequences_advanced()) {
  sequences_ = make_sequence_callback(db_->catalog(), sequences_advanced_);
  schema_catalog_ = std::make_shared<SchemaCatalogService>(db_);
}

Connection::~Connection() {
  explicit_txn_.reset();
  transaction::rollback_open_transactions(transaction_context());
}

transaction::TransactionContext Connection::transaction_context() {
  return {transactions_, db_->transaction_manager(), db_->wal(), db_->undo_target(), nullptr};
}

const std::shared_ptr<const ProcedureContext>& Connection::procedure_context() {
  std::call_once(procedures_once_, [this] {
    procedures_ = make_procedure_context(db_, sequences_, schema_catalog_, db_->table_statistics());
  });
  return procedures_;
}

size_t Connection::plan_cache_size() {
  std::lock_guard guard(plan_cache_mutex_);
  return plan_cache_.size();
}

EngineResult<QueryResult> Connection::query(std::string_view text) {
  return query_trimmed(trim_white_space(text));
}

EngineResult<QueryResult> Connection::query(std::string_view text, const ParamMap* params) {
  const std::string_view statement = trim_white_space(text);
  // The maps of the last run are taken over with their room; a statement
  // run from inside this one finds none and makes its own.
  ResolvedParameters resolved = std::move(spare_resolved_);
  const struct GiveBack {
    ResolvedParameters& resolved;
    ResolvedParameters& spare;
    ~GiveBack() { spare = std::move(resolved); }
  } give_back{resolved, spare_resolved_};
  RUVO_TRY(resolve_parameters(statement, params, &reference_spans_, resolved));
  if (resolved.references == 0) return query_trimmed(statement);
  if (resolved.as_values) {
    if (auto answered =
            query_with_values(statement, resolved.values, resolved.references, &resolved.unwound)) {
      return std::move(*answered);
    }
  }
  // The literals are written where the references stood; none of them adds
  // white space at either end, so the text stays trimmed.
  RUVO_ASSIGN_OR_RETURN(const std::string written, interpolate_params(statement, params));
  return query_trimmed(written);
}

const std::string& Connection::plan_key(std::string_view trimmed) {
  if (last_key_.text != trimmed) {
    last_key_.key = PlanCache::key(trimmed);
    last_key_.text = trimmed;
  }
  return last_key_.key;
}

EngineResult<QueryResult> Connection::query_trimmed(std::string_view trimmed) {
  if (trimmed.empty()) return QueryResult::empty();
  if (auto setting = match_settings_statement(trimmed)) return apply_setting(*setting);

  const std::string key = plan_key(trimmed);
  RUVO_ASSIGN_OR_RETURN(const uint64_t version, catalog_version());
  if (auto cached = cached_plan(key, version)) {
    return run_statement(*cached->bound_statement, cached->plan.get());
  }
  if (auto parsed = lifted_.parse(trimmed)) return bind_and_run(std::move(*parsed), &key, version);
  auto parsed = parser::parse_statement(trimmed);
  if (!parsed.ok()) return engine_error(with_stage_prefix(Stage::Parse, parsed.error()));
  return bind_and_run(std::move(*parsed), &key, version);
}

std::optional<EngineResult<QueryResult>> Connection::query_with_values(
    std::string_view trimmed, const parser::ParameterMap& values, size_t references,
    const parser::ParameterMap* unwound) {
  if (trimmed.empty() || match_settings_statement(trimmed)) return std::nullopt;
  auto version = catalog_version();
  if (!version.ok()) return EngineResult<QueryResult>(make_unexpected(std::move(version).error()));

  // A plan kept for these kinds of values takes this run's values.
  std::optional<std::string> key;
  if (scalar_parameters(values)) {
    const bool again = last_kept_.entry.patched != nullptr &&
                       last_kept_.entry.version == *version && last_kept_.text == trimmed &&
                       same_kinds(values);
    // The last kept run's entry is read in place, not copied; a statement
    // run from inside this one leaves it as it is meanwhile.
    std::optional<CachedPlan> looked_up;
    const CachedPlan* cached = nullptr;
    if (again) {
      ++counts_.reused;
      cached = &last_kept_.entry;
    } else {
      key = plan_key(trimmed) + parameter_signature(values);
      looked_up = cached_plan(*key, *version);
      if (looked_up && looked_up->patched != nullptr && kept_runs_ == 0) {
        last_kept_.text = trimmed;
        last_kept_.kinds.clear();
        for (const auto& [name, value] : values) last_kept_.kinds.emplace_back(name, value->kind());
        last_kept_.entry = *looked_up;
      }
      if (looked_up) cached = &*looked_up;
    }
    if (cached != nullptr) {
      ++kept_runs_;
      const struct KeptRunEnd {
        int& runs;
        ~KeptRunEnd() { --runs; }
      } end{kept_runs_};
      PatchedPlan* patched = cached->patched.get();
      // A statement run from inside this one (a procedure's) copies.
      if (patched != nullptr && !patched->busy() && patched->place(values)) {
        const PatchedPlan::Run run(*patched);
        const KeptShape before = kept_shape_;
        kept_shape_ = {&run.plan(), &patched->key_row()};
        const struct Restore {
          KeptShape& shape;
          KeptShape before;
          ~Restore() { shape = before; }
        } restore{kept_shape_, before};
        return run_statement(*cached->bound_statement, &run.plan());
      }
      const planner::Plan plan = with_parameter_values(*cached->plan, values);
      return run_statement(*cached->bound_statement, &plan);
    }
    if (!key) key = plan_key(trimmed) + parameter_signature(values);
  }

  parser::ParameterValues taken(&values, unwound);
  auto parsed = parser::parse_statement(trimmed, taken);
  if (!parsed.ok() || taken.references() != references || taken.replaced() != references) {
    return std::nullopt;
  }
  if (key && !unkept_keys_.contains(*key)) {
    if (auto kept = plan_for_values(trimmed, *parsed, references)) {
      return run_kept(std::move(*kept), *key, *version, std::move(*parsed), values);
    }
    leave_unkept(*key);
  }
  // The statement carries its values, so its plan serves no other run; a
  // list it kept as a reference is read from them as it runs.
  return bind_and_run(std::move(*parsed), nullptr, *version,
                      taken.kept() > 0 ? &taken.kept_values() : nullptr);
}

bool Connection::same_kinds(const parser::ParameterMap& values) const {
  if (values.size() != last_kept_.kinds.size()) return false;
  for (const auto& [name, kind] : last_kept_.kinds) {
    const auto it = values.find(name);
    if (it == values.end() || it->second->kind() != kind) return false;
  }
  return true;
}

std::optional<CachedPlan> Connection::plan_for_values(std::string_view text,
                                                      const parser::Statement& with_values,
                                                      size_t references) {
  if (!placeable_references(with_values)) return std::nullopt;
  parser::ParameterValues counted(nullptr);
  auto parsed = parser::parse_statement(text, counted);
  if (!parsed.ok() || counted.references() != references ||
      placeable_references(*parsed) != references) {
    return std::nullopt;
  }
  binder::BinderContext bind_context{db_->catalog(), db_->functions(), db_->shared_io()};
  auto bound = binder::bind_statement(bind_context, std::move(*parsed));
  if (!bound.ok() || !cacheable(*bound) || statement_writes(*bound)) return std::nullopt;
  auto plan = plan_and_optimize(*bound);
  if (!plan.ok()) return std::nullopt;
  return CachedPlan{std::make_shared<const binder::BoundStatement>(std::move(*bound)),
                    std::make_shared<const planner::Plan>(std::move(*plan)), 0, nullptr};
}

void Connection::leave_unkept(const std::string& key) {
  if (unkept_keys_.size() >= PlanCache::kDefaultCapacity) unkept_keys_.clear();
  unkept_keys_.insert(key);
}

EngineResult<QueryResult> Connection::run_kept(CachedPlan kept, const std::string& key,
                                               uint64_t version, parser::Statement with_values,
                                               const parser::ParameterMap& values) {
  // The statement with its values is bound and planned as any other; the
  // kept plan is kept only when, given these values, it is that plan.
  binder::BinderContext bind_context{db_->catalog(), db_->functions(), db_->shared_io()};
  auto bound = binder::bind_statement(bind_context, std::move(with_values));
  if (!bound.ok()) return engine_error(with_stage_prefix(Stage::Bind, bound.error().to_string()));
  auto plan = plan_and_optimize(*bound);
  if (!plan.ok()) return make_unexpected(std::move(plan).error());
  ++counts_.planned;
  if (with_parameter_values(*kept.plan, values) == *plan) {
    kept.version = version;
    kept.patched = std::make_shared<PatchedPlan>(*kept.plan);
    std::lock_guard guard(plan_cache_mutex_);
    plan_cache_.insert(key, std::move(kept));
  } else {
    leave_unkept(key);
  }
  return run_statement(*bound, &*plan);
}

EngineResult<QueryResult> Connection::apply_setting(const SettingsStatement& setting) {
  return std::visit(Overloaded{
                        [&](const SpillThresholdSetting& s) -> EngineResult<QueryResult> {
                          db_->set_spill_override(s.bytes);
                          return QueryResult::with_message("spill_threshold set to " +
                                                           std::to_string(s.bytes) + " bytes");
                        },
                        [&](const ConcurrentWritesSetting& s) -> EngineResult<QueryResult> {
                          db_->transaction_manager().set_concurrent_writes(s.on);
                          return QueryResult::with_message(
                              std::string("concurrent_writes set to ") + (s.on ? "true" : "false"));
                        },
                        [](const InvalidSetting& s) -> EngineResult<QueryResult> {
                          return engine_error(s.message);
                        },
                    },
                    setting);
}

EngineResult<uint64_t> Connection::catalog_version() {
  const auto& catalog = db_->catalog();
  if (catalog->poisoned()) {
    return engine_error("Catalog lock error: " + std::string(kPoisonedLockText));
  }
  return catalog->read()->version;
}

std::optional<CachedPlan> Connection::cached_plan(const std::string& key, uint64_t version) {
  std::optional<CachedPlan> cached;
  {
    std::lock_guard guard(plan_cache_mutex_);
    cached = plan_cache_.lookup(key, version);
  }
  if (cached) ++counts_.reused;
  return cached;
}

EngineResult<QueryResult> Connection::bind_and_run(parser::Statement parsed, const std::string* key,
                                                   uint64_t version,
                                                   const parser::ParameterMap* kept) {
  if (db_->settings().read_only && refused_read_only_before_binding(parsed.kind())) {
    return engine_error(kReadOnlyRefusal);
  }
  // Binding a DDL statement already changes the catalog; what it changed
  // is put back when the statement fails.
  std::optional<Catalog> before;
  if (statement_changes_catalog(bound_kind_of(parsed.kind()))) before = *db_->catalog()->read();
  binder::BinderContext bind_context{db_->catalog(), db_->functions(), db_->shared_io()};
  auto bound = binder::bind_statement(bind_context, std::move(parsed));
  if (!bound.ok()) {
    if (before) restore_catalog(std::move(*before));
    return engine_error(with_stage_prefix(Stage::Bind, bound.error().to_string()));
  }
  if (!cacheable(*bound)) {
    auto result = run_statement(*bound, nullptr, kept);
    if (!result.ok() && before) restore_catalog(std::move(*before));
    return result;
  }

  auto plan = plan_and_optimize(*bound);
  if (!plan.ok()) return make_unexpected(std::move(plan).error());
  ++counts_.planned;
  CachedPlan entry{std::make_shared<const binder::BoundStatement>(std::move(*bound)),
                   std::make_shared<const planner::Plan>(std::move(*plan)), version, nullptr};
  if (key != nullptr) {
    std::lock_guard guard(plan_cache_mutex_);
    plan_cache_.insert(*key, entry);
  }
  return run_statement(*entry.bound_statement, entry.plan.get(), kept);
}

EngineResult<planner::Plan> Connection::plan_and_optimize(const binder::BoundStatement& statement) {
  // The tables the statement was bound against; the lock is released
  // before planning. Reading them only, a copy short of memory leaves the
  // catalog as it was: the lock is given back as usual, not as by a holder
  // that failed inside.
  std::optional<planner::PlanTables> read;
  {
    const auto catalog = db_->catalog()->read();
    try {
      read.emplace(planner::PlanTables::of(*catalog));
    } catch (const std::bad_alloc&) {
    }
  }
  if (!read) return engine_error(std::string(kOutOfMemoryText));
  const planner::PlanTables& tables = *read;
  try {
    auto plan = planner::plan_statement(statement, tables);
    if (!plan.ok()) return engine_error(with_stage_prefix(Stage::Plan, plan.error().to_string()));
    return db_->services().optimize(std::move(*plan), *db_);
  } catch (const std::bad_alloc&) {
    // A plan holds its statement's literals, and each rewrite copies it.
    return engine_error(std::string(kOutOfMemoryText));
  }
}

EngineResult<QueryResult> Connection::run_statement(const binder::BoundStatement& statement,
                                                    const planner::Plan* plan,
                                                    const parser::ParameterMap* kept) {
  if (db_->settings().read_only && !allowed_read_only(statement)) {
    return engine_error(kReadOnlyRefusal);
  }
  const GiveBackAfterLongRun give_back;
  // IMPORT DATABASE runs each imported statement in a transaction of its
  // own, and DROP COLUMN waits for every transaction to end; holding one
  // around them would keep them waiting on themselves.
  if (runs_without_statement_transaction(statement)) {
    return execute_or_fail(statement, nullptr, plan, nullptr, kept);
  }
  if (!statement_writes(statement)) {
    return execute_or_fail(statement, nullptr, plan, explicit_txn_.get(), kept);
  }
  if (explicit_txn_) {
    // A failed statement leaves the explicit transaction open without any
    // of its own changes: none of them was logged.
    // Nor any lock of its own: what it first locked is free again for
    // others.
    transaction::Transaction& txn = *explicit_txn_;
    const size_t mark = txn.undo_size();
    const auto locks = db_->transaction_manager().lock_mark(txn);
    auto result = execute_or_fail(statement, &txn, plan, nullptr, kept);
    if (!result.ok()) {
      auto undone = transaction::undo_after(db_->undo_target(), txn, mark);
      if (undone.ok()) db_->transaction_manager().release_locks_after(txn, locks);
      if (!undone.ok()) {
        return engine_error(result.error().to_string() +
                            "; undoing the statement failed: " + undone.error().to_string());
      }
    }
    return result;
  }

  auto txn = begin_transaction();
  if (!txn.ok()) return make_unexpected(std::move(txn).error());
  auto result = execute_or_fail(statement, txn->get(), plan, nullptr, kept);
  if (!result.ok()) {
    if (auto rolled = rollback_transaction(**txn); !rolled.ok()) {
      return engine_error(result.error().to_string() +
                          "; rolling back failed: " + rolled.error().to_string());
    }
    return result;
  }
  if (auto committed = commit_transaction(**txn); !committed.ok()) {
    return make_unexpected(std::move(committed).error());
  }
  return result;
}

std::optional<EngineResult<QueryResult>> Connection::answer_statement(
    const binder::BoundStatement& statement, transaction::Transaction* txn) {
  StatementExecutor& executor = *db_->services().statements;
  StatementOutcome outcome = executor.execute(*this, statement, txn);
  if (auto* answer = std::get_if<QueryResult>(&outcome)) {
    if (!executor.saves_catalog()) {
      if (auto saved = save_catalog(db_->path(), *db_->catalog(), db_->io()); !saved.ok()) {
        return engine_error(std::move(saved).error().to_string());
      }
    }
    return std::move(*answer);
  }
  if (auto* error = std::get_if<EngineError>(&outcome)) {
    return EngineResult<QueryResult>(make_unexpected(std::move(*error)));
  }
  return std::nullopt;
}

EngineResult<void> Connection::save_advanced_sequences() {
  if (!sequences_advanced_->exchange(false)) return {};
  if (auto saved = save_catalog(db_->path(), *db_->catalog(), db_->io()); !saved.ok()) {
    return engine_error(std::move(saved).error().to_string());
  }
  return {};
}

void Connection::restore_catalog(Catalog before) {
  auto catalog = db_->catalog()->lock();
  if (*catalog == before) return;
  for (auto& [id, entry] : before.entries) {
    auto* sequence = entry.as<SequenceEntry>();
    auto now = catalog->entries.find(id);
    if (sequence == nullptr || now == catalog->entries.end()) continue;
    if (const auto* current = now->second.as<SequenceEntry>()) {
      sequence->curr_val = current->curr_val;
      sequence->usage_count = current->usage_count;
    }
  }
  // Plans cached against the changed catalog are planned again.
  before.version = std::max(before.version, catalog->version) + 1;
  *catalog = std::move(before);
}

EngineResult<void> Connection::append_wal_records(uint64_t txn_id,
                                                  std::span<const storage::WalRecord> records) {
  if (records.empty()) return {};
  if (!transactions_.append_wal_records(txn_id, records)) {
    return engine_error("No active transaction txn#" + std::to_string(txn_id));
  }
  return {};
}

EngineResult<void> Connection::hand_over_wal_records(uint64_t txn_id,
                                                     std::vector<storage::WalRecord>&& records) {
  if (records.empty()) return {};
  if (!transactions_.hand_over_wal_records(txn_id, std::move(records))) {
    return engine_error("No active transaction txn#" + std::to_string(txn_id));
  }
  return {};
}

EngineResult<QueryResult> Connection::execute_or_fail(const binder::BoundStatement& statement,
                                                      transaction::Transaction* txn,
                                                      const planner::Plan* plan,
                                                      const transaction::Transaction* reader,
                                                      const parser::ParameterMap* kept) {
  // Table values are read on first use; a read that failed where its
  // reader could not return the error fails the statement here, before
  // anything of it commits.
  const storage::LoadFailures& failures = *db_->storage().storage_manager().load_failures();
  const uint64_t failures_before = failures.count();
  try {
    EngineResult<QueryResult> result = execute_statement(statement, txn, plan, reader, kept);
    if (!result.ok() && reports_failed_allocation(result.error().message())) {
      return engine_error(std::string(kOutOfMemoryText));
    }
    if (const auto failed = failures.since(failures_before)) {
      return engine_error(with_stage_prefix(Stage::Execute, failed->to_string()));
    }
    return result;
  } catch (const std::bad_alloc&) {
    // What the statement allocated is released by now.
    return engine_error(std::string(kOutOfMemoryText));
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold.
    return engine_error(std::string(kOutOfMemoryText));
  }
}

EngineResult<QueryResult> Connection::execute_statement(const binder::BoundStatement& statement,
                                                        transaction::Transaction* txn,
                                                        const planner::Plan* plan,
                                                        const transaction::Transaction* reader,
                                                        const parser::ParameterMap* kept) {
  if (auto answered = answer_statement(statement, txn)) return std::move(*answered);

  auto& manager = db_->transaction_manager();
  if (txn != nullptr && !manager.concurrent_writes()) {
    for (uint64_t table : write_table_ids(statement)) {
      if (auto locked = manager.lock_table(txn->id(), table); !locked.ok()) {
        return engine_error(transaction_text(locked.error()));
      }
    }
  }

  planner::Plan own_plan;
  if (plan == nullptr) {
    auto planned = plan_and_optimize(statement);
    if (!planned.ok()) return make_unexpected(std::move(planned).error());
    own_plan = std::move(*planned);
    plan = &own_plan;
  }
  if (plan->empty()) return QueryResult::with_message(kNoResultMessage);

  storage::WalRecordBuffer log;
  log.spill_runs_to(db_->shared_io(), storage::kSpillRunBytes);
  std::optional<transaction::TableWriter> writer;
  PlanRun run{*db_,
              statement,
              *plan,
              manager.committed_version(),
              std::nullopt,
              nullptr,
              sequences_,
              procedure_context(),
              committed_snapshot(),
              true,
              kept,
              kept_shape_.plan == plan ? kept_shape_.key_row : nullptr};
  // Every statement reads at the latest committed version (read committed),
  // also inside an explicit transaction, and sees its own transaction's
  // writes.
  if (txn != nullptr) {
    run.txn_id = txn->id();
    // A bulk insert of a statement that is its own transaction is written
    // into the table files by the commit instead of the log, when the
    // commit checkpoints.
    const transaction::CheckpointTarget* checkpoint = db_->checkpoint_target();
    const bool unlogged = txn != explicit_txn_.get() && checkpoint != nullptr &&
                          checkpoint->persist_appended && db_->settings().checkpoint_threshold < 0;
    writer.emplace(transaction::TableWriter{manager, *txn, &log, unlogged});
    writer->table_names = table_names();
    run.writer = &*writer;
  } else if (reader != nullptr) {
    run.txn_id = reader->id();
  }
  auto chunks = db_->services().execute(run);
  // Values nextval handed out are never handed out again, also after a
  // reopen: the catalog is saved whether or not the statement succeeded.
  auto sequences_saved = save_advanced_sequences();
  if (!chunks.ok())
    return engine_error(with_stage_prefix(Stage::Execute, chunks.error().to_string()));
  RUVO_TRY(sequences_saved);
  if (txn != nullptr) {
    RUVO_TRY(hand_over_wal_records(txn->id(), log.take()));
  }
  // A catalog change made on the plan road (a full-text index the binder
  // registered) is saved like the executor's.
  if (statement_changes_catalog(statement.kind())) {
    if (auto saved = save_catalog(db_->path(), *db_->catalog(), db_->io()); !saved.ok()) {
      return engine_error(std::move(saved).error().to_string());
    }
  }
  if (query_answers_nothing(statement)) return QueryResult::with_rows({});
  return QueryResult::with_rows(std::move(*chunks));
}

std::shared_ptr<const transaction::TableNames> Connection::table_names() {
  const auto& shared = db_->catalog();
  if (shared->poisoned()) return nullptr;
  const auto catalog = shared->read();
  if (table_names_ == nullptr || table_names_version_ != catalog->version) {
    auto names = std::make_shared<transaction::TableNames>();
    for (const auto& [id, entry] : catalog->entries) {
      const CatalogEntryKind kind = entry.kind();
      if (kind == CatalogEntryKind::NodeTable || kind == CatalogEntryKind::RelTable) {
        names->emplace(id, entry.name());
      }
    }
    table_names_ = std::move(names);
    table_names_version_ = catalog->version;
  }
  return table_names_;
}

std::shared_ptr<const processor::Snapshot> Connection::committed_snapshot() {
  const transaction::TransactionManager& manager = db_->transaction_manager();
  if (snapshot_.snapshot && snapshot_.manager == &manager &&
      snapshot_.count == manager.committed_count()) {
    return snapshot_.snapshot;
  }
  // A statement still holding the kept copy reads it as it was: the
  // commits since go into a copy of it, else into it.
  const bool own =
      snapshot_.snapshot && snapshot_.manager == &manager && snapshot_.snapshot.use_count() == 1;
  std::vector<std::pair<uint64_t, uint64_t>> added;
  const size_t count = manager.committed_since(own ? snapshot_.count : 0, added);
  if (!own) snapshot_ = {&manager, 0, std::make_shared<processor::Snapshot>()};
  for (const auto& [txn, version] : added) (*snapshot_.snapshot)[txn] = version;
  snapshot_.count = count;
  return snapshot_.snapshot;
}

void Connection::follow_committed_rows(const transaction::Transaction& txn) {
  auto& manager = db_->storage().storage_manager();
  if (manager.vector_index_map().size() == 0) return;
  // The written node tables that have vector indexes, with the columns
  // they cover: an update of another column changes no index.
  std::map<uint64_t, std::vector<size_t>> covered;
  for (uint64_t table : txn.written_tables()) {
    auto node = manager.node_tables().get(table);
    if (!node) continue;
    std::vector<size_t> columns;
    for (const storage::VectorColumn& vc : manager.vector_columns(**node)) {
      columns.push_back(vc.column);
    }
    if (!columns.empty()) covered.emplace(table, std::move(columns));
  }
  if (covered.empty()) return;
  std::map<uint64_t, std::vector<uint64_t>> rows;
  for (const transaction::UndoEntry& entry : txn.undo()) {
    const auto it = covered.find(entry.table_id);
    if (it == covered.end()) continue;
    if (entry.kind == transaction::UndoKind::Update &&
        std::ranges::find(it->second, entry.column) == it->second.end()) {
      continue;
    }
    rows[entry.table_id].push_back(entry.row);
  }
  for (auto& [table, list] : rows) {
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    auto node = manager.node_tables().get(table);
    if (node) manager.sync_row_vectors(**node, list);
  }
}

EngineResult<transaction::TransactionPtr> Connection::begin_transaction() {
  auto txn = db_->transaction_manager().begin();
  if (!txn.ok()) return engine_error(transaction_text(txn.error()));
  try {
    transactions_.add((*txn)->id());
  } catch (const std::bad_alloc&) {
    // Not held by the connection, it would stay active for good.
    db_->transaction_manager().release(**txn);
    return engine_error(std::string(kOutOfMemoryText));
  }
  return std::move(*txn);
}

EngineResult<void> Connection::commit_transaction(transaction::Transaction& txn) {
  const transaction::CommitOptions options{db_->settings().checkpoint_threshold,
                                           db_->checkpoint_target(), db_->fts_target()};
  auto committed = transaction::commit_transaction(transaction_context(), txn, options);
  if (!committed.ok()) {
    // A commit that ran short of memory was rolled back, as a statement that
    // does is.
    std::string text = commit_text(committed.error());
    if (reports_failed_allocation(text)) return engine_error(std::string(kOutOfMemoryText));
    return engine_error(std::move(text));
  }
  // The vector indexes follow the rows the transaction wrote (a rollback's
  // undo takes its rows back out of them on its own).
  follow_committed_rows(txn);
  return {};
}

EngineResult<void> Connection::rollback_transaction(transaction::Transaction& txn) {
  auto rolled = transaction::rollback_transaction(transaction_context(), txn);
  if (!rolled.ok()) return engine_error(rolled.error().to_string());
  return {};
}

EngineResult<uint64_t> Connection::begin_explicit() {
  if (explicit_txn_) return engine_error("A transaction is already active");
  auto txn = begin_transaction();
  if (!txn.ok()) return make_unexpected(std::move(txn).error());
  explicit_txn_ = std::move(*txn);
  return explicit_txn_->id();
}

EngineResult<void> Connection::commit_explicit() {
  if (!explicit_txn_) return engine_error("No active transaction to commit");
  auto txn = std::move(explicit_txn_);
  return commit_transaction(*txn);
}

EngineResult<void> Connection::rollback_explicit() {
  if (!explicit_txn_) return engine_error("No active transaction to rollback");
  auto txn = std::move(explicit_txn_);
  return rollback_transaction(*txn);
}

}  // namespace ruvo::main
