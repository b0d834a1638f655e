/*
 * Runs the operators that change table data by looking their kind up in one table.
 * run_update_family finds the entry, checks for the store and the routine, runs the routine and
 * then applies the entry's write-set step to the output. The ids land in the write set of the
 * operator's context, which run_plan merges into the execution context after the operator. A
 * routine that records its own ids must carry the step None, or its output would be recorded as
 * well.
 */
#include "processor/operator/write/update_family.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "processor/operator/join/extend.h"
#include "processor/operator/join/optional_extend.h"
#include "processor/operator/write/copy_from.h"
#include "processor/operator/write/create.h"
#include "processor/operator/write/delete.h"
#include "processor/operator/write/insert.h"
#include "processor/operator/write/merge.h"
#include "processor/operator/write/merge_rel.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/set.h"

namespace ruvo::processor {
namespace {

using planner::LogicalOperatorKind;
using K = LogicalOperatorKind;

// Relies on after_operator, which run_plan sets for operators past the first of a plan. The test
// looks for a list without chunks; a chunk that holds zero rows is not caught here and goes on to
// execute_create_node.
ChunksResult run_create_node(const OperatorRun& run, std::vector<DataChunk> input) {
  // A CREATE after clauses that found no row creates nothing; one that
  // starts its plan creates once.
  if (run.after_operator && input.empty()) return std::vector<DataChunk>{empty_chunk()};
  const auto& p = run.op.as<planner::LogicalCreateNode>();
  const CreateNodeOp op{WriteTarget::of(run.context, p.table_name, p.table_id), p.out_var_name,
                        p.properties};
  return execute_create_node(op, std::move(input));
}

// Has no check like the one in run_create_node: an empty input goes to execute_create_rel as it
// is.
ChunksResult run_create_rel(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& p = run.op.as<planner::LogicalCreateRel>();
  const CreateRelOp op{WriteTarget::of(run.context, p.table_name, p.table_id), p.src_node_name,
                       p.dst_node_name, p.out_var_name, p.properties};
  return execute_create_rel(op, std::move(input));
}

ChunksResult run_set(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& p = run.op.as<planner::LogicalSet>();
  // The values are matched to fields by position, so this list must keep the field order of SetOp.
  // The {} holds the place of a field that the plan operator does not supply.
  const SetOp op{WriteTarget::of(run.context, p.table_name, p.table_id),
                 p.items,
                 run.context.function_registry,
                 p.is_node,
                 p.emit_count,
                 p.variable,
                 p.bare_ids,
                 {},
                 p.peers};
  return execute_set(op, std::move(input));
}

// DELETE records the ids it deleted itself; its output is a count.
ChunksResult run_delete(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& p = run.op.as<planner::LogicalDelete>();
  const DeleteOp op{WriteTarget::of(run.context, p.table_name, p.table_id),
                    p.primary_key_column,
                    {},
                    p.is_node,
                    p.detach,
                    p.variable,
                    p.bare_ids};
  // Ids are gathered in a local set first. When execute_delete fails, the return on the next line
  // comes before the insert, and the operator's write set gains nothing.
  WriteSet deleted;
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> out, execute_delete(op, std::move(input), deleted));
  run.context.write_set.insert(run.context.write_set.end(), deleted.begin(), deleted.end());
  return out;
}

// How the ids of written rows are found in a routine's output. The two id steps differ only in the
// column they fall back on when no id field is present.
enum class WriteSetStep : uint8_t {
  None,         // the routine records what it wrote, or writes nothing
  IdOrColumn1,  // record_written_rows
  IdOrColumn0,  // the first id column, else column 0
};

struct UpdateKind {
  LogicalOperatorKind kind;
  // Refuses the kind without a table store; empty: the store is presumed.
  std::string_view missing_store;
  FamilyRoutine routine;  // null: not available in this build
  WriteSetStep step;
};

// Lists the kinds that operator_family.h assigns to Update. The order of the rows does not matter,
// since lookup goes by kind, but a kind assigned there without a row here would be refused as not
// an update operator.
constexpr UpdateKind kUpdateKinds[] = {
    {K::CopyFrom, "No table catalog available for COPY FROM", &run_copy_from,
     WriteSetStep::IdOrColumn1},
    {K::BatchInsert, "No table catalog available for BATCH INSERT", &run_batch_insert,
     WriteSetStep::IdOrColumn1},
    {K::Delete, "No table catalog available for DELETE", &run_delete, WriteSetStep::None},
    {K::Set, "No table catalog available for SET", &run_set, WriteSetStep::IdOrColumn0},
    {K::OptionalExtend, "No table catalog available for OptionalExtend", &run_optional_extend,
     WriteSetStep::None},
    {K::Merge, "No table catalog available for MERGE", &run_merge, WriteSetStep::IdOrColumn1},
    // MergeRel records the edges it merged itself.
    {K::MergeRel, "No table catalog available for MERGE", &run_merge_rel, WriteSetStep::None},
    {K::CreateNode, "No table catalog available for CREATE", &run_create_node,
     WriteSetStep::IdOrColumn1},
    {K::CreateRel, "No table catalog available for CREATE", &run_create_rel,
     WriteSetStep::IdOrColumn1},
    {K::Extend, "No table catalog available for Extend", &run_extend, WriteSetStep::None},
    {K::Insert, "", &run_insert, WriteSetStep::IdOrColumn1},
};

// The result points into the constant table, so it stays valid for the whole run; null means that
// the kind has no row.
const UpdateKind* update_kind(LogicalOperatorKind kind) {
  for (const UpdateKind& entry : kUpdateKinds) {
    if (entry.kind == kind) return &entry;
  }
  return nullptr;
}

// The table id of the operator's payload (0 for one without).
uint64_t table_id_of(const planner::LogicalOperator& op) {
  // The requires test is settled for each payload type at compile time. A payload type whose table
  // id has another member name would still compile and give 0, so the name table_id matters here.
  return std::visit(
      [](const auto& payload) -> uint64_t {
        if constexpr (requires { payload.table_id; }) {
          return payload.table_id;
        } else {
          return 0;
        }
      },
      op.record());
}

// A row for which get_i64 gives no value is passed over, so the write set may gain fewer entries
// than the chunk has rows. Ids are appended without a check for repeats.
void record_column(uint64_t table_id, const DataChunk& chunk, size_t column,
                   OperatorContext& context) {
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    if (const std::optional<int64_t> id = chunk.get_i64(column, r)) {
      context.write_set.emplace_back(table_id, static_cast<uint64_t>(*id));
    }
  }
}

}  // namespace

void record_written_rows(uint64_t table_id, const std::vector<DataChunk>& output,
                         OperatorContext& context) {
  if (output.empty()) return;
  const DataChunk& chunk = output.front();
  if (const std::optional<size_t> column = id_field(chunk)) {
    record_column(table_id, chunk, *column, context);
  } else if (chunk.num_columns() >= 2) {
    record_column(table_id, chunk, 1, context);
  }
}

// plan_executor.cc names this as the kind check of the Update family, and family_runs calls it for
// the kinds of that family. A kind without a row counts the same as one whose routine is null.
bool update_kind_runs(LogicalOperatorKind kind) {
  const UpdateKind* entry = update_kind(kind);
  return entry != nullptr && entry->routine != nullptr;
}

ChunksResult run_update_family(const OperatorRun& run, std::vector<DataChunk> input) {
  const UpdateKind* entry = update_kind(run.op.kind());
  if (entry == nullptr) {
    return make_unexpected(
        ExecutionError::other("Not an update operator: " + run.op.to_debug_string()));
  }
  // An empty text, as Insert has, skips this check. It comes before the routine check, so a kind
  // lacking both the store and a routine is refused with the store's message.
  if (!entry->missing_store.empty() && !run.context.storage) {
    return make_unexpected(ExecutionError::other(entry->missing_store));
  }
  if (entry->routine == nullptr) {
    return make_unexpected(ExecutionError::other("Operator " + std::string(run.op.kind_name()) +
                                                 " cannot run: it is not available yet"));
  }
  // A failed routine returns from here, so the write-set step below sees the output of successful
  // runs only.
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> out, entry->routine(run, std::move(input)));
  const uint64_t table_id = table_id_of(run.op);
  switch (entry->step) {
    case WriteSetStep::None:
      break;
    case WriteSetStep::IdOrColumn1:
      record_written_rows(table_id, out, run.context);
      break;
    case WriteSetStep::IdOrColumn0:
      // Both tests are needed: the first guards front(), the second keeps the fallback to column 0
      // in range. For a single column that is no id field, this step records column 0, whereas
      // record_written_rows would record nothing.
      if (!out.empty() && out.front().num_columns() > 0) {
        record_column(table_id, out.front(), id_field(out.front()).value_or(0), run.context);
      }
      break;
  }
  return out;
}

}  // namespace ruvo::processor
