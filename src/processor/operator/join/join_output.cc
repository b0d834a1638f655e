#include "processor/operator/join/join_output.h"
#include "processor/execution_error.h"

namespace ruvo::processor {
namespace {

// Whether the positions name every row of the chunks once, in order, and
// each chunk's arrays hold exactly its rows: the side's columns are then
// the output's as they stand.
bool every_row_in_order(const std::vector<DataChunk>& chunks,
                        const std::vector<uint64_t>& positions) {
  uint64_t rows = 0;
  for (const DataChunk& chunk : chunks) {
    for (size_t c = 0; c < chunk.num_columns(); ++c) {
      const std::shared_ptr<arrow::Array>& column = chunk.column(c);
      if (!column || static_cast<uint64_t>(column->length()) != chunk.num_rows()) return false;
    }
    rows += chunk.num_rows();
  }
  if (positions.size() != rows) return false;
  for (uint64_t i = 0; i < rows; ++i) {
    if (positions[i] != i) return false;
  }
  return true;
}

Result<DataChunk, std::string> side_rows(const std::vector<DataChunk>& chunks,
                                         const std::vector<uint64_t>& positions) {
  if (chunks.at(0).num_columns() == 0 || !every_row_in_order(chunks, positions)) {
    return gather_rows(chunks, positions, chunks.at(0).field_names());
  }
  std::vector<std::shared_ptr<arrow::Array>> columns;
  for (size_t c = 0; c < chunks.front().num_columns(); ++c) {
    RUVO_ASSIGN_OR_RETURN(std::shared_ptr<arrow::Array> column, concatenated_column(chunks, c));
    columns.push_back(std::move(column));
  }
  return DataChunk(std::move(columns), chunks.front().column_types(), positions.size())
      .with_field_names(chunks.front().field_names());
}

}  // namespace

ChunksResult paired_rows(const std::vector<DataChunk>& left,
                         const std::vector<uint64_t>& left_positions,
                         const std::vector<DataChunk>& right,
                         const std::vector<uint64_t>& right_positions) {
  auto l = side_rows(left, left_positions);
  if (!l) return make_unexpected(ExecutionError::other(l.error()));
  auto r = side_rows(right, right_positions);
  if (!r) return make_unexpected(ExecutionError::other(r.error()));
  std::vector<std::shared_ptr<arrow::Array>> columns = l->columns();
  std::vector<PhysicalType> types = l->column_types();
  std::vector<std::string> names = left[0].field_names();
  columns.insert(columns.end(), r->columns().begin(), r->columns().end());
  types.insert(types.end(), r->column_types().begin(), r->column_types().end());
  names.insert(names.end(), right[0].field_names().begin(), right[0].field_names().end());
  std::vector<DataChunk> out;
  out.push_back(DataChunk(std::move(columns), std::move(types), left_positions.size())
                    .with_field_names(std::move(names)));
  return out;
}

}  // namespace ruvo::processor
