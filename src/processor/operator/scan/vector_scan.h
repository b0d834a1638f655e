#pragma once

// The vector similarity scan: the rows of a node table whose indexed vector
// lies nearest to a query vector, nearest first, with every stored column,
// "distance" (the index metric's value) and `_id` (the row number).
//
// The operator answers a (table, column) question with the index built on
// exactly that column; a table whose vectors of that column are not indexed
// is an error, never an answer from another column's index. A query vector
// of another length than the index's vectors is an error too: the metrics
// give no meaningful distance between vectors of unequal length.
//
// The graph holds every vector written, committed or not; its hits are
// read as the statement reads rows (node_rows_as_read): a row another
// running transaction inserted is left out, one it changed or deleted comes
// with the values it had, the statement's own writes are there. A hit left
// out makes room for the next nearest: the graph is searched again for more
// until top_k rows are read or it has none left.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "planner/logical_operator.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/scan_context.h"
#include "storage/table/storage_manager.h"

namespace ruvo::processor {

// The arguments of one search.
struct VectorScanRequest {
  // The index to search; empty: the first index of `table_name`.
  std::string index_name;
  std::vector<double> query_vector;
  std::string table_name;
  uint64_t top_k = 0;
  std::shared_ptr<storage::StorageManager> storage;
  // The statement whose read view the hits are read in; its default reads
  // every row as stored.
  ScanContext view = {};
};

// The name of the vector index over table.column ("No vector index found on
// table '{}' for column '{}'").
Result<std::string, ExecutionError> vector_index_for(const storage::StorageManager& storage,
                                                     std::string_view table_name,
                                                     std::string_view column_name);

// One chunk of at most top_k rows, unqualified names; the empty chunk when
// the graph is empty or top_k is 0. Errors: "No table catalog available for
// VectorSimilarityScan", "Vector index '{}' not found", "No vector index
// found on table '{}'", the dimension refusal, "Node table '{}' not found".
Result<std::vector<DataChunk>, ExecutionError> execute_vector_similarity_scan(
    const VectorScanRequest& request);

// The VectorSimilarityScan operator: the index of the scan's column, the
// search, and every column named "{alias}.{name}" when there is an alias.
Result<std::vector<DataChunk>, ExecutionError> vector_similarity_scan(
    const planner::LogicalVectorSimilarityScan& scan, const ScanContext& ctx);

}  // namespace ruvo::processor
