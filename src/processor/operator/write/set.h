#pragma once

// SET: assigns property values to the nodes or relationships whose ids the
// input rows carry.
//
// Phases, in order: collect the ids; build the before image (the table's
// columns under bare names plus the carried input columns); evaluate every
// item over the before image (so SET a.x = a.y, a.y = a.x swaps); write;
// build the after image. Rows are set in order: where a row reads a row of
// the table that an earlier row sets (its own id repeating, or another
// variable of the table, `peers`, naming it), the image is evaluated in
// runs, each run reading the values the rows before it gave those rows
// (SET d.v = d.v + x over three rows of d adds all three; SET a.v = b.v
// reads b.v as an earlier row set it). The peers' properties are read from
// the table, in the image and in the result, as the statement's earlier
// writes left them. Only the write phase changes stored data, and a
// statement whose evaluation fails has written nothing.
//
// A value is stored as the column's declared type holds it: a value of
// another kind is converted when the conversion is exact, otherwise the
// statement fails naming the column, before anything is written. An update
// the table refuses for a row it holds (a Null or duplicate key, a write
// conflict) fails the statement; an id the table does not hold is skipped
// without a count.
//
// Result: one chunk of the column "" (the number of successful updates, in
// every row), the after image and "_id", one row per id; no ids give no
// chunk, or with emit_count one chunk holding 0.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/data_chunk.h"
#include "function/function_registry.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/operator/write/write_target.h"

namespace ruvo::processor {

struct SetOp {
  WriteTarget target;
  std::vector<planner::SetItem> items;
  // With a registry the items are evaluated column-at-a-time by the
  // expression evaluator, without one row by row (evaluate_row_value).
  std::shared_ptr<const SharedFunctionRegistry> function_registry;
  bool is_node = true;
  bool emit_count = false;
  // The variable whose rows are set (see collect_ids); empty: the first id
  // field of the input.
  std::string variable{};
  // The variable's ids are in the input's bare "_id" (see collect_ids).
  bool bare_ids = false;
  // The variable the items read the target's own columns as, "{name}.{col}",
  // where `variable` is empty (the sets of a MERGE, whose rows are the
  // merged ones).
  std::string reads_as{};
  // The input's other variables of the same table, "{peer}._id" and
  // "{peer}.{col}": the items read their properties as the statement's
  // earlier writes left them.
  std::vector<std::string> peers{};
};

ChunksResult execute_set(const SetOp& op, std::vector<DataChunk> input);

// execute_set for a caller that reads no result: the same changes, the same
// failures, without building the after image.
Result<void, ExecutionError> apply_set(const SetOp& op, const std::vector<DataChunk>& input);

// Runs each SET operation, in order, on one column "{edge_var}._id" holding
// the edge ids; the first failure is returned and stops the rest. An empty
// list does nothing.
Result<void, ExecutionError> apply_set_to_edges(const std::string& edge_var,
                                                const std::vector<SetOp>& sets,
                                                std::span<const uint64_t> ids);

}  // namespace ruvo::processor
