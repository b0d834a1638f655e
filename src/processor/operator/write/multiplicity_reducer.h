#pragma once

// MultiplicityReducer: keeps the first row of each distinct combination of
// the key columns' values, across chunk boundaries, in row order (null
// cells are equal to each other; no key columns keep only the first row).
// Each chunk that keeps a row is rebuilt from its kept rows; a chunk that
// keeps none gives nothing. A key position beyond a chunk's columns reads
// as Null. An operator with children runs them first on the statement's
// context and reduces their output instead of its input.

#include <cstdint>
#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

ChunksResult reduce_multiplicity(const std::vector<uint64_t>& key_columns,
                                 std::vector<DataChunk> chunks);

ChunksResult run_multiplicity_reducer(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
