#pragma once

// The join family's routine: runs the children of a join in their order
// (build side or left first; a failing first child leaves the second
// unplanned and unrun), prepares the keys of the equality joins, runs the
// join and removes the temporary key columns again. Only the cross product
// reads the limit hint. Child errors and join errors pass on unchanged.

#include <vector>

#include "processor/operator_run.h"

namespace ruvo::processor {

ChunksResult run_join_family(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
