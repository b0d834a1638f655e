#pragma once

// UNION of two side results. Rows are compared by value (kind-exact: the
// Int64 1 and the Int32 1 differ; Null equals Null; a NaN equals nothing).
// The result is one chunk under the names of the first left chunk that has
// columns or rows. Without ALL only the first occurrence of each row is
// kept, also when one side yields no chunks. Chunks without columns and
// rows (an empty scan's result) take no part in the column-count check.

#include <vector>

#include "processor/chunk_helpers.h"

namespace ruvo::processor {

ChunksResult union_results(std::vector<DataChunk> left, std::vector<DataChunk> right, bool all);

}  // namespace ruvo::processor
