#pragma once

// The Ddl family: the plan executor's routine for the schema, utility and
// procedure operators. One table names, for each kind, the service it
// needs (checked before anything else, refused with the kind's own text
// when the operator context lacks it) and the routine that carries it out;
// a kind whose routine is not part of this build is refused by name. Every
// schema operator answers one chunk of one String column "result" holding
// one row (message_result).

#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

// Kinds outside the table fail with "DDL operator not implemented in
// mapper: {}" and the operator's debug form.
ChunksResult run_ddl_family(const OperatorRun& run, std::vector<DataChunk> input);

// Whether the family carries out the kind (false for a kind whose routine
// is not part of this build).
bool ddl_kind_runs(planner::LogicalOperatorKind kind);

}  // namespace ruvo::processor
