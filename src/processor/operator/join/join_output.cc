#include "processor/operator/join/join_output.h"
#include "processor/execution_error.h"

namespace ruvo::processor {

ChunksResult paired_rows(const std::vector<DataChunk>& left,
                         const std::vector<uint64_t>& left_positions,
                         const std::vector<DataChunk>& right,
                         const std::vector<uint64_t>& right_positions) {
  auto l = gather_rows(left, left_positions, left.at(0).field_names());
  if (!l) return make_unexpected(ExecutionError::other(l.error()));
  auto r = gather_rows(right, right_positions, right.at(0).field_names());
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
