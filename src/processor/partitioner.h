#pragma once

// The partitioner re-cuts a stream of chunks so that none holds more than
// `batch_rows` rows. A chunk that fits (or any chunk when batch_rows is 0)
// passes as it is; a larger one becomes pieces of consecutive rows, all full
// but the last, each sharing the chunk's buffers (zero-copy slices) with its
// column types and field names and without its auxiliary data. Chunks are
// never merged.

#include <cstddef>
#include <vector>

#include "common/data_chunk.h"

namespace ruvo::processor {

inline constexpr size_t kPartitionBatchRows = 1024;

std::vector<DataChunk> partition_chunks(const std::vector<DataChunk>& chunks, size_t batch_rows);

}  // namespace ruvo::processor
