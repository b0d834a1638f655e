#pragma once

// INSERT and batch insert: write rows of literal values the plan holds,
// into a node table (a row is a whole row in column order) or a
// relationship table (source row, destination row, then the properties in
// column order), and answer the number written in one chunk of one
// unnamed Int64 column. Their input is not read.
//
// INSERT writes what the table accepts: a node row the table refuses (a
// Null or duplicate key, a type or column-count mismatch) is skipped and
// not counted; relationship rows go in one batch whose refusal writes
// nothing and answers 0. A relationship row with fewer than two values, or
// whose source or destination is not a node row number (an Int64 of at
// least 0), is skipped like a refused row: it never becomes an edge.
// Relationship tables are looked up before node tables. Errors: "No table
// catalog available for INSERT", "Table '{}' not found for INSERT".
//
// Batch insert is all or nothing: "BatchInsert node error: {}" and
// "BatchInsert rel error: {}" write no row; a relationship row with fewer
// than two values or an endpoint that is not a node row number refuses
// the batch. No rows answer 0 without looking the table up; otherwise
// "Table '{}' not found in storage catalog for BatchInsert".

#include <cstdint>
#include <vector>

#include "common/data_chunk.h"
#include "processor/chunk_helpers.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

ChunksResult run_insert(const OperatorRun& run, std::vector<DataChunk> input);
ChunksResult run_batch_insert(const OperatorRun& run, std::vector<DataChunk> input);

// One chunk of one unnamed Int64 column holding the count in one row.
std::vector<DataChunk> count_chunks(uint64_t count);

}  // namespace ruvo::processor
