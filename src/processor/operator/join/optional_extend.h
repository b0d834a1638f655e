#pragma once

// OptionalExtend: the single hop of an OPTIONAL MATCH from a node variable
// the input binds, over one relationship table. Every input row survives.
//
// A row yields the rows the hop would give in a MATCH: one per relationship
// of its bound node in the requested direction (Both: the forward list,
// then the backward one, so a self-loop comes twice), only those reaching
// the far node when that is bound before; when the hop binds the far node
// (dst_table_name), only those reaching a row of its table. With a
// condition, only the matches it holds for (Null is no). A row left
// without a match, or whose bound cell is not an Int64 offset, gives one
// row of nulls.
//
// Each input chunk gives one output chunk: the input columns, the
// relationship's property columns "{rel}.{column}" and its edge number
// "{rel}._id" (Int64, null where none was found), rel being the
// relationship variable or else the table name; when the hop binds the far
// node, its property columns "{far}.{column}" and row number "{far}._id",
// gathered by row number. When the optimizer recorded what the operators
// after it read, only the input and property columns they read (see
// needs_field); the condition is tested on the columns it reads. A chunk
// without rows comes back unchanged. When the plan operator has child
// operators they are run first and their output is the input.
//
// The tables are read in place under their read guards.

#include <vector>

#include "processor/operator_run.h"

namespace ruvo::processor {

// The OptionalExtend routine of the Update family.
ChunksResult run_optional_extend(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
