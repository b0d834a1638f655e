#pragma once

// CREATE DML as a plan operator: inserts one node row built from constant
// property values into a node table and answers "Created node in '{}'" in
// one String column "result" of one row.
//
// The row has one Null per column; each property whose name is a column
// (exactly, case included) gets its constant value, later ones replacing
// earlier ones, others are ignored. The row is inserted as it is: no SERIAL
// value is assigned, no vector index touched, and no undo entry or log
// record made. Plans with this operator reach the executor only through the
// statement runner of the CALL procedures; a stand-alone CREATE statement
// is carried out by the statement executor with its transaction.
//
// Errors: "CREATE DML requires a table catalog", "Table '{}' not found",
// "CREATE DML requires a function registry", "storage: {}".

#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

ChunksResult run_create_dml(const OperatorRun& run, std::vector<DataChunk> input);

// One String column "result" holding the text in one row.
ChunksResult message_chunks(const std::string& text);

}  // namespace ruvo::processor
