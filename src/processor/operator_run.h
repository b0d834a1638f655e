#pragma once

// What an operator family's routine receives from the plan executor above
// it: the operator, the one after it, the limit hint and the operator's
// context, and the means to run the plans the operator holds (a join side,
// a FOREACH body, a Projection's operators) through the executor that runs
// the statement, which the execution context carries.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/data_chunk.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"

namespace ruvo::processor {

// What a family's routine receives besides its input.
struct OperatorRun {
  const planner::LogicalOperator& op;
  // The operator after this one in its plan, if any (the node scan looks at
  // it).
  const planner::LogicalOperator* next;
  std::optional<uint64_t> limit_hint;
  OperatorContext& context;
  // Whether an operator of the plan ran before this one: its input is then
  // that operator's rows, and no chunk at all means no row.
  bool after_operator = false;
  // The operator after `next`, if any and known.
  const planner::LogicalOperator* after_next = nullptr;
};

using FamilyRoutine = ChunksResult (*)(const OperatorRun& run, std::vector<DataChunk> input);

// Runs a plan held by an operator from the unit chunk (no columns, one
// row); an empty plan gives one empty chunk.
ChunksResult run_inner_plan(ExecutionContext& context,
                            std::span<const planner::LogicalOperator> plan, bool top_level);

// The same with a given first input instead of the unit chunk (a partition
// fed to a child plan). An empty plan passes its input on.
ChunksResult run_inner_plan_on(ExecutionContext& context,
                               std::span<const planner::LogicalOperator> plan, bool top_level,
                               std::vector<DataChunk> input);

// Whether the operator after another (`next`) reads nothing of that one's
// rows but their count: an Aggregate without keys whose every call is
// count(*). Such rows need no columns.
bool counts_rows_only(const planner::LogicalOperator* next);

// Whether evaluating the expression reads only its row and the statement's
// parameters: no function call, subquery or routine over a list.
bool reads_only_its_row(const parser::Expression& e);

// The operator list of one side of a union or join: the children of a
// Projection without expressions, otherwise the operator alone. A view into
// `op`, not a copy: a deep plan is run without copying each level's subtree.
std::span<const planner::LogicalOperator> plan_child_ops(const planner::LogicalOperator& op);

}  // namespace ruvo::processor
