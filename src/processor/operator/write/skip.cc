/*
 * Applies an offset to a list of chunks. run_skip gets the chunks from child_or_input, and
 * skip_rows walks them once, counting down the rows still to drop. The chunk in which that count
 * runs out goes through chunk_rows, which rebuilds it column by column.
 */
#include "processor/operator/write/skip.h"

#include <numeric>
#include <utility>

namespace ruvo::processor {

Result<DataChunk, ExecutionError> chunk_rows(const DataChunk& chunk,
                                             std::span<const uint64_t> rows) {
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(chunk.num_columns());
  for (const auto& column : chunk.columns()) {
    auto taken = take_rows(*column, rows);
    if (!taken.ok()) return make_unexpected(ExecutionError::other(taken.error()));
    columns.push_back(std::move(*taken));
  }
  return DataChunk(std::move(columns), chunk.column_types(), rows.size())
      .with_field_names(chunk.field_names());
}

ChunksResult child_or_input(const OperatorRun& run, const planner::Plan& children,
                            std::vector<DataChunk> input) {
  if (children.empty()) return input;
  return run_inner_plan(run.context.execution_context, children, false);
}

ChunksResult skip_rows(uint64_t offset, std::vector<DataChunk> chunks) {
  std::vector<DataChunk> out;
  uint64_t remaining = offset;
  for (DataChunk& chunk : chunks) {
    if (remaining == 0) {
      out.push_back(std::move(chunk));
    } else if (chunk.num_rows() <= remaining) {
      // The count is at least the chunk's size here, so the unsigned subtraction cannot wrap.
      // Equality drops the whole chunk, so the cut below keeps at least one row.
      remaining -= chunk.num_rows();
    } else {
      // With 3 rows left to drop and a chunk of 5, this makes two positions, filled with 3 and 4.
      std::vector<uint64_t> rows(chunk.num_rows() - remaining);
      std::iota(rows.begin(), rows.end(), remaining);
      RUVO_ASSIGN_OR_RETURN(DataChunk cut, chunk_rows(chunk, rows));
      out.push_back(std::move(cut));
      remaining = 0;
    }
  }
  return out;
}

ChunksResult run_skip(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& p = run.op.as<planner::LogicalSkip>();
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks,
                        child_or_input(run, p.children, std::move(input)));
  return skip_rows(p.offset, std::move(chunks));
}

}  // namespace ruvo::processor
