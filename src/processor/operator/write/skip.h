#pragma once

// Skip: drops the first `offset` rows of a chunk stream. Chunks wholly
// before the offset are dropped, the chunk in which it ends is cut to its
// remaining rows (the only chunk copied), and every later chunk passes
// unchanged. An operator with children runs them first on the statement's
// context and skips their output instead of its input.

#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

ChunksResult skip_rows(uint64_t offset, std::vector<DataChunk> chunks);

ChunksResult run_skip(const OperatorRun& run, std::vector<DataChunk> input);

// The rows at `rows` of a chunk (every column, the field names kept).
Result<DataChunk, ExecutionError> chunk_rows(const DataChunk& chunk,
                                             std::span<const uint64_t> rows);

// The input of an operator that may carry its own child plan: the child
// plan's output when it has one, else the input.
ChunksResult child_or_input(const OperatorRun& run, const planner::Plan& children,
                            std::vector<DataChunk> input);

}  // namespace ruvo::processor
