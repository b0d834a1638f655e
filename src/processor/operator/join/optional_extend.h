#pragma once

// OptionalExtend: the single hop of an OPTIONAL MATCH from a node variable
// the input binds, over one relationship table. Every input row survives.
//
// With the far node open, a row yields one row per relationship of its
// bound node in the requested direction (Both: the forward list, then the
// backward one without the edges already taken, so a self-loop comes once),
// or one row with null relationship columns when there is none or the
// bound cell is not an Int64 offset. With the far node bound too, a row
// yields exactly one row: the first relationship between the two nodes in
// list order (forward before backward under Both), or nulls.
//
// Each input chunk gives one output chunk: the input columns, the
// relationship's property columns "{rel}.{column}" and its edge number
// "{rel}._id" (Int64, null where none was found), rel being the
// relationship variable or else the table name. A chunk without rows comes
// back unchanged. No node table is read. When the plan operator has child
// operators they are run first and their output is the input.
//
// The relationship table is read in place under its read guard.

#include <vector>

#include "processor/plan_executor.h"

namespace ruvo::processor {

// The OptionalExtend routine of the Update family.
ChunksResult run_optional_extend(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
