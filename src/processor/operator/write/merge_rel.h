#pragma once

// MERGE of relationships: for every input row, makes sure an edge of one
// relationship table runs from the node the row binds to the source
// variable to the one it binds to the destination variable, with the given
// properties.
//
// Candidates are the edges from the source to the destination (that
// direction only) as the table held them when the operation started, then
// the edges the operation created for earlier rows, so repeated rows make
// one edge. Every candidate whose values equal every property's value is
// matched ("Rel column '{}' not found" when a property names no column
// while a candidate is compared); without a match the edge is created with
// the properties that name columns ("MERGE CREATE edge failed: {}" when
// refused). A row whose endpoints are not both node row numbers merges
// nothing.
//
// Each input chunk comes back with one more column "{edge_var}._id" holding
// its rows' edge numbers (Null for rows that merged nothing); the chunk's
// ON CREATE assignments then its ON MATCH assignments run before the next
// chunk is read, each seeing the input row that merged its edge; with an
// edge variable the chunk then carries the edge's columns (after the
// assignments) as "{edge_var}.{column}". An input without rows comes back
// unchanged. Other errors:
// "Rel table '{}' not found", "Bound node '{}' not found in MERGE input.
// Available fields: {}".

#include <string>
#include <vector>

#include "common/data_chunk.h"
#include "parser/expression.h"
#include "processor/chunk_helpers.h"
#include "processor/operator/write/set.h"
#include "processor/operator/write/write_target.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

struct MergeRelOp {
  WriteTarget target;
  std::string edge_var;
  std::string src_node_var;
  std::string dst_node_var;
  parser::PropertyList properties;
  std::vector<SetOp> on_match;
  std::vector<SetOp> on_create;
};

ChunksResult execute_merge_rel(const MergeRelOp& op, std::vector<DataChunk> input);
// Records (relationship table, edge) for every edge the output names.
ChunksResult run_merge_rel(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
