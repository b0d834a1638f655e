#pragma once

// What one statement's execution sees and where it leaves its effects.
//
// ExecutionContext is built once per plan run by its caller and lent to
// execute_plan; OperatorContext is the view execute_plan builds from it for
// every operator. Shared handles are reference counted: the committed
// snapshot in particular is held once and shared by every operator context
// (it is never copied per operator). The undo and log-record lists are
// shared, lock-guarded lists that write operators append to and that the
// caller drains after the run; they outlive the context while the caller
// holds them. The write set collects, in the order their operators
// finished, the rows that successful operators wrote.

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "base/file_system.h"
#include "function/function_registry.h"
#include "parser/parameter_values.h"
#include "planner/logical_operator.h"
#include "processor/execution_error.h"
#include "processor/expression/eval_context.h"
#include "storage/table/storage_manager.h"
#include "storage/wal/wal_record.h"
#include "transaction/table_writes.h"
#include "transaction/transaction.h"

namespace ruvo::processor {

// Committed transactions as a statement sees them: transaction id to commit
// version.
using Snapshot = std::map<uint64_t, uint64_t>;

// What a statement does not see of other transactions' writes:
//   - the rows (edges) they appended: those of running transactions, and of
//     transactions committed after the statement's read version.
//     Relationship tables keep no version records, so every read of their
//     edges leaves these out;
//   - the rows (edges) running transactions it does not count as committed
//     changed or deleted in place: a read gives their before-images, taken
//     from those transactions' undo entries, instead of what is stored.
class UnseenRows {
 public:
  // Adds [first, end) of the table; runs are added by table and first row.
  void add(uint64_t table_id, uint64_t first, uint64_t end) {
    runs_[table_id].emplace_back(first, end);
  }
  // Adds the update and delete entries of a running transaction (shared
  // with it, never copied).
  void add_changes(std::shared_ptr<const transaction::ChangesByTable> changes) {
    changes_.push_back(std::move(changes));
  }
  bool empty() const { return runs_.empty() && changes_.empty(); }
  // Whether the row of the table is one of the appended ones.
  bool hides(uint64_t table_id, uint64_t row) const {
    const auto it = runs_.find(table_id);
    if (it == runs_.end()) return false;
    for (const auto& [first, end] : it->second) {
      if (row < first) return false;
      if (row < end) return true;
    }
    return false;
  }
  // Whether any appended row of the table is one of them.
  bool hides_any(uint64_t table_id) const { return runs_.contains(table_id); }
  // Whether a row of the table was changed or deleted in place.
  bool changes_any(uint64_t table_id) const {
    return std::ranges::any_of(changes_, [&](const auto& c) { return c->contains(table_id); });
  }

  // The committed state of a row changed in place: a value per stored field
  // (none: the stored value stands) and whether the row was deleted. The
  // fields of a node row are its columns; those of an edge its source and
  // destination and then its properties.
  struct RowImage {
    std::vector<std::optional<Value>> values;
    bool deleted = false;
  };
  using RowImages = std::unordered_map<uint64_t, RowImage>;
  // The images of the table's changed rows, of `width` fields each; the
  // first `leading` fields of a row are those an update never names (an
  // update of field f changes field leading + f). A row appended by a
  // transaction the statement does not see has none: it is left out whole.
  RowImages images(uint64_t table_id, size_t width, size_t leading) const;

 private:
  std::map<uint64_t, std::vector<std::pair<uint64_t, uint64_t>>> runs_;
  // Adds what an update or delete entry tells of a row's committed state.
  static void add_to_image(RowImage& image, const transaction::UndoEntry& entry, size_t width,
                           size_t leading);

  std::vector<std::shared_ptr<const transaction::ChangesByTable>> changes_;
};

// (table id, row offset) pairs of written rows.
using WriteSet = std::vector<std::pair<uint64_t, uint64_t>>;

// A list several holders append to under its own lock.
template <typename T>
class SharedList {
 public:
  void append(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  // Appends the items in their order under one hold of the lock.
  void append_all(std::vector<T> items) {
    std::lock_guard lock(mutex_);
    if (items_.empty()) {
      items_ = std::move(items);
      return;
    }
    items_.insert(items_.end(), std::make_move_iterator(items.begin()),
                  std::make_move_iterator(items.end()));
  }
  // Every item, leaving the list empty.
  std::vector<T> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(items_, {});
  }
  size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<T> items_;
};

// Runs a CALL procedure by name inside a plan, with the argument
// expressions as written (procedures tell a literal of the wrong kind from
// an expression that is no literal).
class StandaloneCallHandler {
 public:
  virtual ~StandaloneCallHandler() = default;
  virtual Result<std::vector<DataChunk>, ExecutionError> call(
      std::string_view name, const std::vector<parser::Expression>& args) = 0;
  // The same call with argument values, each passed as the literal that
  // spells it (a list as a list of literals; kinds without a literal as
  // Null).
  Result<std::vector<DataChunk>, ExecutionError> call(std::string_view name,
                                                      const std::vector<Value>& args);
};

// What a plan asks of the schema-catalog service, one request per CREATE
// SEQUENCE, DROP SEQUENCE, EXPORT DATABASE or IMPORT DATABASE operator. The
// fields carry the values of the plan operators of the same names.
namespace schema_request {
struct CreateSequence {
  std::string name;
  int64_t start_with = 0;
  int64_t increment = 0;
  int64_t min_value = 0;
  int64_t max_value = 0;
  bool if_not_exists = false;
  bool cycle = false;
  bool operator==(const CreateSequence&) const = default;
};
struct DropSequence {
  std::string name;
  bool if_exists = false;
  bool operator==(const DropSequence&) const = default;
};
struct ExportDatabase {
  std::string file_path;
  std::string file_type;  // "csv" or "parquet"
  bool schema_only = false;
  bool operator==(const ExportDatabase&) const = default;
};
struct ImportDatabase {
  std::string file_path;
  std::string query;
  std::string index_query;
  bool operator==(const ImportDatabase&) const = default;
};
}  // namespace schema_request

using SchemaCatalogRequest =
    std::variant<schema_request::CreateSequence, schema_request::DropSequence,
                 schema_request::ExportDatabase, schema_request::ImportDatabase>;

// Serves sequence and database export/import requests made inside a plan:
// answers a message text or fails.
class SchemaCatalogHandler {
 public:
  virtual ~SchemaCatalogHandler() = default;
  virtual Result<std::string, ExecutionError> call(const SchemaCatalogRequest& request) = 0;
};

// What the operators after a scan, traversal or join read, as the
// optimizer recorded it on the operator.
using ExpressionReferences = planner::ColumnReads;

// The shared handles a statement's operators may use; an absent one is
// reported by the operator that needs it.
struct ContextServices {
  std::shared_ptr<const SharedFunctionRegistry> function_registry;
  std::shared_ptr<storage::StorageManager> storage;
  std::shared_ptr<const FileSystemRegistry> file_systems;
  std::shared_ptr<StandaloneCallHandler> standalone_call_handler;
  std::shared_ptr<const SequenceCallback> sequence_callback;
  std::shared_ptr<const SubqueryExecutor> subquery_executor;
  std::shared_ptr<SchemaCatalogHandler> schema_catalog_handler;
  // Null when the statement sees every appended edge.
  std::shared_ptr<const UnseenRows> unseen_rows;
};

class ExecutionContext;
class PrefixLists;

// Runs a plan inside the running one (a join side, a FOREACH body, the
// operators a Projection holds) on the given first input: the plan
// executor, which puts itself here when a run starts, so that operators
// below it reach it without naming it.
using PlanRunner = Result<std::vector<DataChunk>, ExecutionError> (*)(
    ExecutionContext& context, std::span<const planner::LogicalOperator> plan, bool top_level,
    std::vector<DataChunk> input);

class ExecutionContext : public ContextServices {
 public:
  ExecutionContext(std::shared_ptr<const SharedFunctionRegistry> function_registry,
                   std::shared_ptr<storage::StorageManager> storage,
                   std::shared_ptr<const FileSystemRegistry> file_systems);

  // Sets the read version (none clears it) and replaces the snapshot.
  ExecutionContext& with_snapshot(std::optional<uint64_t> read_version, Snapshot snapshot);

  std::optional<uint64_t> read_version;
  std::optional<uint64_t> txn_id;
  std::shared_ptr<const Snapshot> snapshot;
  std::shared_ptr<SharedList<transaction::UndoEntry>> undo_entries;
  std::shared_ptr<SharedList<storage::WalRecord>> wal_records;
  // The statement's transaction writer (row locks, the transaction's undo
  // entries, the statement's log buffer); when set, write operators change
  // rows through it instead of appending to the two lists above.
  transaction::TableWriter* writer = nullptr;
  // Whether a top-level node scan may leave out the columns no operator after
  // it reads; off, every scan reads every column.
  bool prune_scans = true;
  // The bytes the rows one operator hands to the next may hold; a plan whose
  // operator produces more fails there. 0: no budget.
  uint64_t memory_budget = 0;
  // The variables the statement's top-level DELETE and SET operators name: a
  // relationship bound to one of them anywhere in the plan (a join side
  // included) carries its edge ids to them.
  std::set<std::string, std::less<>> written_variables;
  // The values of the references the statement kept as references (a
  // top-level UNWIND's list, parser/parameter_values.h), each one
  // parser::unwound_value reads; null when it kept none. The caller keeps
  // them alive while the plan runs.
  const parser::ParameterMap* parameters = nullptr;
  // The row of the enclosing query that an EXISTS subquery's plan runs
  // for: its ExpressionsScan gives this row's columns of the variables it
  // names. None outside a subquery.
  std::optional<DataChunk> outer_row;
  // The executor running the statement; null before its run starts.
  PlanRunner plan_runner = nullptr;
  // While set, a hop whose lists are not laid out walks its table's first
  // edges alone (a run cut by LIMIT: prefix_lists.h).
  std::shared_ptr<PrefixLists> prefix_lists;

  // Appends an operator's pairs after those already there.
  void merge_write_set(const WriteSet& pairs);
  // The merged pairs, leaving none.
  WriteSet take_write_set();

 private:
  std::mutex write_set_mutex_;
  WriteSet write_set_;
};

// The per-operator view of an ExecutionContext; lives for one operator run.
struct OperatorContext : ContextServices {
  explicit OperatorContext(ExecutionContext& context);

  ExecutionContext& execution_context;
  std::optional<uint64_t> read_version;
  std::optional<uint64_t> txn_id;
  std::shared_ptr<const Snapshot> snapshot;
  // The rows this operator wrote; merged only when it succeeds.
  WriteSet write_set;
  // What the operators after this one read, as the optimizer recorded it
  // on an Extend, node scan or hash join (scans and joins only when scans
  // are pruned).
  std::optional<ExpressionReferences> prune_references;

  // The evaluation services for this operator (its registry, subquery
  // executor and sequence callback, and the executor's row routines); none
  // without a function registry.
  std::optional<EvalContext> eval_context() const;
};

// The executor's CASE and list-predicate routines, shared by every
// evaluation context.
std::shared_ptr<const RowRoutines> executor_row_routines();

}  // namespace ruvo::processor
