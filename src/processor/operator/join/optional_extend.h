#pragma once

// OptionalExtend: the single hop of an OPTIONAL MATCH from a node variable
// the input binds, over one relationship table. Every input row survives.
//
// A row yields the rows the hop would give in a MATCH: one per relationship
// of its bound node in the requested direction (Both: the forward list,
// then the backward one, so a self-loop comes twice), only those reaching
// the far node when that is bound too; or one row with null relationship
// columns when there is none or a bound cell is not an Int64 offset.
//
// Each input chunk gives one output chunk: the input columns, the
// relationship's property columns "{rel}.{column}" and its edge number
// "{rel}._id" (Int64, null where none was found), rel being the
// relationship variable or else the table name; when the optimizer recorded
// what the operators after it read, only the property columns they read
// (see needs_field). A chunk without rows comes
// back unchanged. No node table is read. When the plan operator has child
// operators they are run first and their output is the input.
//
// The relationship table is read in place under its read guard.

#include <vector>

#include "processor/operator_run.h"

namespace ruvo::processor {

// The OptionalExtend routine of the Update family.
ChunksResult run_optional_extend(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
