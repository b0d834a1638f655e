#pragma once

// The output of the pairing joins: one chunk holding, for each pair k, the
// left row at left_positions[k] followed by the right row at
// right_positions[k] (positions count rows across a side's chunks), under
// the first chunk's names of each side concatenated.

#include <cstdint>
#include <vector>

#include "processor/chunk_helpers.h"

namespace ruvo::processor {

ChunksResult paired_rows(const std::vector<DataChunk>& left,
                         const std::vector<uint64_t>& left_positions,
                         const std::vector<DataChunk>& right,
                         const std::vector<uint64_t>& right_positions);

}  // namespace ruvo::processor
