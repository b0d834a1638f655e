/*
 * Builds a new list of chunks in input order, slicing those above the row limit.
 */
#include "processor/partitioner.h"

#include <algorithm>

namespace ruvo::processor {

std::vector<DataChunk> partition_chunks(const std::vector<DataChunk>& chunks, size_t batch_rows) {
  std::vector<DataChunk> out;
  for (const DataChunk& chunk : chunks) {
    const uint64_t n = chunk.num_rows();
    // The test for 0 also protects the loop below, whose step would otherwise never advance.
    if (batch_rows == 0 || n <= batch_rows) {
      out.push_back(chunk);
      continue;
    }
    for (uint64_t begin = 0; begin < n; begin += batch_rows) {
      // A chunk of 2500 rows with a limit of 1024 gives pieces of 1024, 1024 and 452 rows.
      const uint64_t rows = std::min<uint64_t>(batch_rows, n - begin);
      std::vector<std::shared_ptr<arrow::Array>> columns;
      columns.reserve(chunk.num_columns());
      for (const auto& c : chunk.columns()) {
        columns.push_back(c ? c->Slice(static_cast<int64_t>(begin), static_cast<int64_t>(rows))
                            : c);
      }
      out.push_back(DataChunk(std::move(columns), chunk.column_types(), rows)
                        .with_field_names(chunk.field_names()));
    }
  }
  return out;
}

}  // namespace ruvo::processor
