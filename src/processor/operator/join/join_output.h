#pragma once

// The output of the pairing joins: one chunk holding, for each pair k, the
// left row at left_positions[k] followed by the right row at
// right_positions[k] (positions count rows across a side's chunks), under
// the first chunk's names of each side concatenated. A side's `kept` mask,
// when not empty, names the columns of that side the output holds; the
// others are not gathered.

#include <cstdint>
#include <vector>

#include "processor/chunk_helpers.h"

namespace ruvo::processor {

ChunksResult paired_rows(const std::vector<DataChunk>& left,
                         const std::vector<uint64_t>& left_positions,
                         const std::vector<DataChunk>& right,
                         const std::vector<uint64_t>& right_positions,
                         const std::vector<bool>& left_kept = {},
                         const std::vector<bool>& right_kept = {});

}  // namespace ruvo::processor
