#pragma once

// The scan family as the plan executor runs it: the scan context taken from
// an operator context, and one entry per scan operator kind.

#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "processor/execution_error.h"
#include "processor/operator/scan/scan_context.h"

namespace ruvo::processor {

// The scan's view of an operator context; the predicate mask evaluates with
// the operator's function registry (absent without one).
ScanContext scan_context(const OperatorContext& context);

// ScanNode, with the operator after it in its plan (none when it is last).
Result<std::vector<DataChunk>, ExecutionError> run_scan_node(const planner::LogicalOperator& op,
                                                             const planner::LogicalOperator* next,
                                                             const OperatorContext& context);

// ScanRel, ArtIndexRangeScan, IndexLookup and the other scans, with the
// operator after it in its plan (none when it is last). Only the path
// property probe without a child plan reads its input; the others drop it.
Result<std::vector<DataChunk>, ExecutionError> run_scan(const planner::LogicalOperator& op,
                                                        const planner::LogicalOperator* next,
                                                        const OperatorContext& context,
                                                        std::vector<DataChunk> input);

}  // namespace ruvo::processor
