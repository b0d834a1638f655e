#pragma once

// The Explain operator: the tree text of its inner operator (explain_plan_text
// at depth 0) as one chunk of one String column without a field name and one
// row. The inner plan is not run, the input is dropped, and every explain
// type prints alike.

#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

ChunksResult run_explain(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
