#pragma once

// TOP K straight over a node table: a node scan, then only projections of
// the scanned node's properties (or the node), then TOP K of one stored
// Int64 or Double property of that node. The key is read in place from
// each node group's own column (no copy of the column for the whole table),
// the rows kept are found by the TOP K operator's own routine over the
// table's rows in scan order, and only the rows shown are then read in full
// and given to the projections. Rows and their order are those the scan,
// projections and TOP K give one after the other, ties and NaN included.
//
// Taken only when the read is that simple: the statement sees every row of
// every group as stored (no version record hides a row, no row in its
// deleted form, no before-image of another transaction, no spilled rows)
// and the key holds no Null. Otherwise the operators run one by one.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "common/data_chunk.h"
#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "processor/execution_error.h"

namespace ruvo::processor {

struct ScanTopK {
  std::vector<DataChunk> chunks;
  // The position in the plan of the TOP K operator carried out.
  size_t top_k = 0;
};

// The rows of plan[at..] through its TOP K when plan[at] starts such a
// shape and the table allows it; none otherwise (nothing was read).
Result<std::optional<ScanTopK>, ExecutionError> scan_top_k(
    std::span<const planner::LogicalOperator> plan, size_t at, OperatorContext& context);

}  // namespace ruvo::processor
