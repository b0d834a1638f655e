#pragma once

// MERGE of nodes: for every input row (one stand-alone row for an input
// without chunks), finds the node of one node table with the given
// properties or creates it, then applies the ON CREATE assignments to every
// created row and, after them, the ON MATCH assignments to every matched
// row (a node created by one row and matched by a later one takes both, in
// that order).
//
// The assignments see the input row that merged each node (its columns
// beside "_id"), so ON MATCH SET n.x = r.x takes r from that row.
//
// Finding: with a property naming the key column, the row holding that key;
// without one, the first property alone decides, compared by value with the
// column of its name row by row; without properties nothing matches. A node
// created for one row is found by the rows after it, so repeated keys of
// one input make one node. Creating: each column takes the value of the
// first property of its name, the others are Null; a key column no
// property names fails with "MERGE CREATE requires primary key '{}'", a
// refused row with "MERGE CREATE failed: {}". Nodes created before a
// failure stay for the statement's rollback.
//
// Output: one chunk with one row per input row: with a variable the
// rows_with_variable of the input and the merged node's columns (after the
// assignments); without one the node's columns under their bare names, the
// carried input columns, and "_id" last. An input of empty chunks gives a chunk without
// columns and writes nothing. Other errors: "Table '{}' not found for
// MERGE", "Node table '{}' not found for MERGE".

#include <string>
#include <vector>

#include "common/data_chunk.h"
#include "parser/expression.h"
#include "processor/chunk_helpers.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/set.h"
#include "processor/operator/write/write_target.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

struct MergeOp {
  WriteTarget target;
  parser::PropertyList properties;
  std::vector<SetOp> on_match;
  std::vector<SetOp> on_create;
  std::string variable;  // empty when none
};

ChunksResult execute_merge(const MergeOp& op, std::vector<DataChunk> input);
ChunksResult run_merge(const OperatorRun& run, std::vector<DataChunk> input);

// For SET after a MERGE: per input chunk holding some of the positions, a
// chunk of `id_name` (the ids) followed by the input columns of the rows at
// those positions. The positions run in chunk order.
Result<std::vector<DataChunk>, ExecutionError> ids_with_input_rows(
    const std::vector<DataChunk>& input, std::span<const uint64_t> ids,
    std::span<const RowPosition> positions, const std::string& id_name);

// The SET records of MERGE assignments (each without a count).
std::vector<SetOp> merge_set_ops(const OperatorContext& context,
                                 const std::vector<planner::LogicalSet>& sets);

}  // namespace ruvo::processor
