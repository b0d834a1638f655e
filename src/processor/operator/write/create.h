#pragma once

// CREATE of nodes and of relationships.
//
// CREATE of a node inserts one node per input row (one for an input without
// chunks), its properties computed from the row; it returns "_id" (the new
// row numbers), one column "{variable}.{column}" per table column, the new
// row numbers again as "{variable}._id" (with a variable), then the input's
// columns whose names are not taken yet.
//
// CREATE of a relationship inserts one edge per input row between the nodes
// the row binds to the source and destination variables, all edges of the
// call in one batch; it returns "_id" (consecutive edge numbers from the
// edge count before the batch), the first input chunk's columns and one
// column "{variable}.{property}" per property column. A row whose endpoint
// is not a node row number (Null, or a value of another kind) fails the
// call naming the variable before any edge is made.

#include <string>
#include <vector>

#include "common/data_chunk.h"
#include "parser/expression.h"
#include "processor/chunk_helpers.h"
#include "processor/operator/write/write_target.h"

namespace ruvo::processor {

struct CreateNodeOp {
  WriteTarget target;
  std::string out_var_name;
  parser::PropertyList properties;
};

struct CreateRelOp {
  WriteTarget target;
  std::string src_node_name;
  std::string dst_node_name;
  std::string out_var_name;
  parser::PropertyList properties;
};

ChunksResult execute_create_node(const CreateNodeOp& op, std::vector<DataChunk> input);
ChunksResult execute_create_rel(const CreateRelOp& op, std::vector<DataChunk> input);

}  // namespace ruvo::processor
