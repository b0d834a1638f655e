#pragma once

// A node scan read straight into the Aggregate after it.
//
// MATCH (t:T) [WHERE t.c op constant] RETURN ... aggregates: when the
// operators after the scan read only Int64 columns (keys and arguments), and
// the scan's predicate, if any, is one comparison of an Int64 column with an
// Int64 constant, the node groups are read morsel by morsel on the
// data-parallel pool under the table's read lock: a group whose zone map
// rules the comparison out is skipped, the comparison runs on the group's
// own integers, and a group whose rows all pass hands its integers to the
// Aggregate as they are stored (no copy). A COUNT(*) alone reads no column
// at all: each group only counts the rows that pass. The Aggregate then runs
// over the groups' chunks in table order, so it gives the same rows in the
// same order as over the scan's one chunk.
//
// The road is not taken (none) whenever it could not read exactly what the
// scan reads: rows changed in place by another running transaction, rows
// held in spill files, a column holding some value that is not an Int64, a
// full-text query, a predicate of another shape, or operators after the scan
// that read the node itself.

#include <optional>

#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"

namespace ruvo::processor {

// The Aggregate `next` over the rows of the node scan `scan`, or none when
// the road does not take them.
std::optional<ChunksResult> scan_into_aggregate(const planner::LogicalOperator& scan,
                                                const planner::LogicalOperator& next,
                                                const OperatorContext& context);

}  // namespace ruvo::processor
