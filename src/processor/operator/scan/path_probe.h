#pragma once

// The path property probe: for every row, the node its node list ends with
// (the last element of a non-empty List of Int64 row numbers) is looked up
// in the requested node tables, and the requested properties of that node
// are appended to the row as new columns, named by the bare property name.
//
// Its rows are those of its child plan when it has one, else its input.
// Every input chunk gives one output chunk: a chunk without rows, or without
// the node-list column, passes unchanged. A request for a table or property
// that does not exist adds nothing; a row without a usable node list, or a
// node without the value, gets Null. Values are read as the table holds
// them now (no snapshot) and keep their column's type; a value that type
// cannot hold is an error.

#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "common/data_chunk.h"
#include "planner/logical_operator.h"
#include "processor/execution_context.h"
#include "processor/execution_error.h"

namespace ruvo::processor {

Result<std::vector<DataChunk>, ExecutionError> path_property_probe(
    const planner::LogicalPathPropertyProbe& probe, const OperatorContext& context,
    std::vector<DataChunk> input);

}  // namespace ruvo::processor
