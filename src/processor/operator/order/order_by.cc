/*
 * Sorts by row position instead of moving rows: keys are first resolved to column indexes, with
 * computed keys appended as extra columns, then read into key columns, and the sort or the
 * top-rows selection yields positions that are finally gathered column by column. ORDER BY and TOP
 * K share these steps and differ in how they pick positions. A position counts rows across all
 * chunks in their order, so the chunks must keep that order from reading the keys to emitting.
 */
#include "processor/operator/order/order_by.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "common/task_system.h"
#include "processor/execution_error.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/operator/order/binary_heap.h"
#include "processor/operator/order/sort_keys.h"
#include "processor/operator/order/top_rows.h"
#include "processor/operator/predicate_mask.h"

namespace ruvo::processor {
namespace {

struct SortColumn {
  size_t column;
  bool ascending;
};

struct ResolvedSortKeys {
  std::vector<SortColumn> sort_columns;
  std::vector<DataChunk> key_chunks;
  // The computed keys are the last computed_count columns of each key chunk, which lets later
  // steps cut them off by count alone.
  size_t computed_count = 0;
};

// Matches keys against the first chunk's names, so all chunks must share one layout. With 3 input
// columns and the keys column 1, x + 1 and y * 2, the sort columns become 1, 3 and 4 and
// computed_count is 2.
Result<ResolvedSortKeys, ExecutionError> resolve_sort_keys(
    const std::vector<planner::SortKey>& keys, std::vector<DataChunk> input,
    const OperatorContext& context) {
  ResolvedSortKeys out;
  const size_t base = input.empty() ? 0 : input.front().num_columns();
  std::vector<const parser::Expression*> computed;
  for (const auto& [expr, ascending] : keys) {
    std::optional<size_t> column;
    if (!input.empty()) column = column_index_for_expression(expr, input.front().field_names());
    if (!column) {
      // Taken before the push, this is the index the column gets once it is appended to the chunk.
      column = base + computed.size();
      computed.push_back(&expr);
    }
    out.sort_columns.push_back({*column, ascending});
  }
  out.computed_count = computed.size();
  if (computed.empty()) {
    out.key_chunks = std::move(input);
    return out;
  }
  const std::optional<EvalContext> ctx = context.eval_context();
  if (!ctx) {
    return make_unexpected(
        ExecutionError::other("No function registry available for computed ORDER BY key"));
  }
  for (DataChunk& chunk : input) {
    std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
    std::vector<PhysicalType> types = chunk.column_types();
    for (const parser::Expression* expr : computed) {
      // Evaluated on the original chunk, so a key sees the input's columns and not the keys
      // computed before it.
      RUVO_ASSIGN_OR_RETURN(TypedArray column, evaluate(*ctx, *expr, chunk));
      columns.push_back(std::move(column.array));
      types.push_back(column.physical_type);
    }
    out.key_chunks.push_back(DataChunk(std::move(columns), std::move(types), chunk.num_rows())
                                 .with_field_names(chunk.field_names()));
  }
  return out;
}

uint64_t total_rows(const std::vector<DataChunk>& chunks) {
  uint64_t n = 0;
  for (const DataChunk& chunk : chunks) n += chunk.num_rows();
  return n;
}

// The key columns of the usable sort columns (those below the first key
// chunk's column count), each column read once.
struct ReadKeys {
  std::vector<KeyColumn> columns;
  // Each spec points into columns. Moving a ReadKeys keeps these pointers good, but a copy's specs
  // would still point into the source.
  std::vector<SortKey> specs;
};

// Needs at least one key chunk. Keys on columns 0, 1 and 0 read two columns and give three specs,
// the first and third sharing one.
ReadKeys read_keys(const ResolvedSortKeys& resolved) {
  ReadKeys out;
  const size_t width = resolved.key_chunks.front().num_columns();
  std::vector<size_t> distinct;
  for (const SortColumn& sort : resolved.sort_columns) {
    if (sort.column < width &&
        std::find(distinct.begin(), distinct.end(), sort.column) == distinct.end()) {
      distinct.push_back(sort.column);
    }
  }
  out.columns.reserve(distinct.size());
  for (size_t column : distinct) {
    out.columns.push_back(KeyColumn::read(resolved.key_chunks, column));
  }
  // A second pass, because the addresses taken here hold only once columns has stopped growing.
  for (const SortColumn& sort : resolved.sort_columns) {
    if (sort.column >= width) continue;
    const size_t i = static_cast<size_t>(std::find(distinct.begin(), distinct.end(), sort.column) -
                                         distinct.begin());
    out.specs.push_back({&out.columns[i], sort.ascending});
  }
  return out;
}

// The chunks without their last `computed` columns.
void drop_computed_key_columns(std::vector<DataChunk>& chunks, size_t computed) {
  if (computed == 0) return;
  for (DataChunk& chunk : chunks) {
    // Clamped at 0, since the unsigned subtraction would wrap if a chunk had fewer columns than
    // were computed.
    const size_t keep = chunk.num_columns() > computed ? chunk.num_columns() - computed : 0;
    std::vector<std::shared_ptr<arrow::Array>> columns(chunk.columns().begin(),
                                                       chunk.columns().begin() + keep);
    std::vector<PhysicalType> types = chunk.column_types();
    if (types.size() > keep) types.resize(keep);
    std::vector<std::string> names = chunk.field_names();
    if (names.size() > keep) names.resize(keep);
    chunk = DataChunk(std::move(columns), std::move(types), chunk.num_rows())
                .with_field_names(std::move(names));
  }
}

// The rows at `positions` in chunks of 100, the input's columns only.
ChunksResult emit_sorted(const ResolvedSortKeys& resolved, std::span<const uint64_t> positions) {
  const std::vector<DataChunk>& chunks = resolved.key_chunks;
  const DataChunk& first = chunks.front();
  const size_t width = first.num_columns() > resolved.computed_count
                           ? first.num_columns() - resolved.computed_count
                           : 0;
  std::vector<std::shared_ptr<arrow::Array>> sorted;
  std::vector<PhysicalType> types;
  for (size_t c = 0; c < width; ++c) {
    auto source = concatenated_column(chunks, c);
    if (!source.ok()) return make_unexpected(ExecutionError::other(source.error()));
    // Positions index the concatenated column, so each column is gathered once in full and only
    // then cut into output chunks.
    auto taken = take_rows(*source->array, positions);
    if (!taken.ok()) return make_unexpected(ExecutionError::other(taken.error()));
    sorted.push_back(std::move(taken).value());
    types.push_back(source->physical_type);
  }
  std::vector<std::string> names = first.field_names();
  if (names.size() > width) names.resize(width);
  std::vector<DataChunk> out;
  // 250 positions give chunks of 100, 100 and 50 rows; the slices share the gathered arrays'
  // buffers.
  for (uint64_t start = 0; start < positions.size(); start += kSortOutputRows) {
    const uint64_t rows = std::min<uint64_t>(kSortOutputRows, positions.size() - start);
    std::vector<std::shared_ptr<arrow::Array>> columns;
    columns.reserve(width);
    for (const auto& column : sorted) {
      columns.push_back(column->Slice(static_cast<int64_t>(start), static_cast<int64_t>(rows)));
    }
    out.push_back(
        DataChunk(std::move(columns), types, width == 0 ? 0 : rows).with_field_names(names));
  }
  return out;
}

}  // namespace

// Without chunks the result is empty, while chunks that hold no rows are handed back with the
// input's columns, so the shape of the result survives.
ChunksResult execute_order_by(const planner::LogicalOrderBy& order_by, std::vector<DataChunk> input,
                              OperatorContext& context) {
  RUVO_ASSIGN_OR_RETURN(ResolvedSortKeys resolved,
                        resolve_sort_keys(order_by.sort_keys, std::move(input), context));
  if (resolved.key_chunks.empty()) return std::vector<DataChunk>{};
  const uint64_t n = total_rows(resolved.key_chunks);
  if (n == 0) {
    drop_computed_key_columns(resolved.key_chunks, resolved.computed_count);
    return std::move(resolved.key_chunks);
  }
  const ReadKeys keys = read_keys(resolved);
  std::vector<uint64_t> positions;
  // Exactly 10000 rows still sort here, 10001 go to the block merge. Without a usable key the
  // ascending positions stand as they are, which is input order.
  if (n <= kSmallSortRows || keys.specs.empty()) {
    positions.resize(n);
    std::iota(positions.begin(), positions.end(), uint64_t{0});
    // Ties keep input order because the positions start out ascending and the sort is stable.
    if (!keys.specs.empty()) stable_sort_rows(keys.specs, positions);
  } else {
    positions = block_merge_sort(keys.specs, n, kSmallSortRows);
  }
  return emit_sorted(resolved, positions);
}

// Unlike ORDER BY, returns no chunks at all when there are no rows. Keys are resolved before the
// limit is looked at, so a key that fails to evaluate is reported even for a limit of 0.
ChunksResult execute_top_k(const planner::LogicalTopK& top_k, std::vector<DataChunk> input,
                           OperatorContext& context) {
  RUVO_ASSIGN_OR_RETURN(ResolvedSortKeys resolved,
                        resolve_sort_keys(top_k.sort_keys, std::move(input), context));
  uint64_t budget = 0;
  // The rows to skip must be kept as well, since which ones they are is known only after ordering:
  // limit 10 with offset 5 keeps 15.
  if (__builtin_add_overflow(top_k.limit, top_k.offset, &budget)) budget = UINT64_MAX;
  if (budget == 0 || resolved.key_chunks.empty()) return std::vector<DataChunk>{};
  const uint64_t n = total_rows(resolved.key_chunks);
  if (n == 0) return std::vector<DataChunk>{};
  const ReadKeys keys = read_keys(resolved);
  // One Int64 or Double key without nulls is compared on the values in
  // place; any other keys row by row.
  const KeyColumn* one = keys.specs.size() == 1 ? keys.specs.front().column : nullptr;
  // False when there are no specs, but read only in the branches where one is set and a single
  // spec exists.
  const bool ascending = !keys.specs.empty() && keys.specs.front().ascending;
  std::vector<uint64_t> kept;
  if (one != nullptr && one->is_int64() && one->in_place_without_nulls()) {
    // The lambda maps a piece number to its first value, piece 2 starting at 2 * kTopKPieceRows.
    // It holds a pointer into keys, which must outlive the call.
    kept = number_key_top_rows<int64_t>(n, budget, ascending, [one](uint64_t piece) {
      return one->int64_data() + piece * kTopKPieceRows;
    });
  } else if (one != nullptr && one->is_double() && one->in_place_without_nulls()) {
    kept = number_key_top_rows<double>(n, budget, ascending, [one](uint64_t piece) {
      return one->double_data() + piece * kTopKPieceRows;
    });
  } else {
    kept = top_rows(
        n, budget, [&keys](uint64_t a, uint64_t b) { return compare_rows(keys.specs, a, b); },
        kNoPieceBest);
  }
  const std::span<const uint64_t> shown = rows_shown(kept, top_k.limit, top_k.offset);
  // Reached with limit 0 and offset 5, for example: the budget is 5, so the early return above
  // does not apply.
  if (shown.empty()) return std::vector<DataChunk>{};
  return emit_sorted(resolved, shown);
}

}  // namespace ruvo::processor
