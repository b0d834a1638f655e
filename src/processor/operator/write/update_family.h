#pragma once

// The Update family: the plan executor's routine for the operators that
// change table data (and the one-hop extends, which share its set-up).
//
// For each kind a table names, once: the text that refuses it when the
// operator context has no table store (checked before any input is read),
// the routine that carries it out (none: not available in this build) and
// the write-set step run on its output after it succeeded. Each routine
// builds its own operator record from the plan operator and the context, so
// the record refers to nothing in the plan.

#include <cstdint>
#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

ChunksResult run_update_family(const OperatorRun& run, std::vector<DataChunk> input);

// Whether the family carries out the kind (false for a kind whose routine
// is not part of this build).
bool update_kind_runs(planner::LogicalOperatorKind kind);

// The write-set step: from the first output chunk only, every Int64 of its
// first field named "_id" or ending in "._id", paired with `table_id`;
// without such a field, column 1 of a chunk of at least two columns;
// otherwise nothing.
void record_written_rows(uint64_t table_id, const std::vector<DataChunk>& output,
                         OperatorContext& context);

}  // namespace ruvo::processor
