#pragma once

// execute_plan: runs a plan, the list of logical operators as the planner
// and optimizer left it, one operator after the other on the caller's
// thread. Each operator takes the whole output of the one before (the first
// takes the unit chunk: no columns, one row) and gives a new list of chunks.
// The first error ends the run unchanged; the failing operator's write set
// is not merged, what earlier operators merged stays. An empty plan gives
// one empty chunk.
//
// Besides sequencing, the executor works out two hints from the operators
// after the current one: the limit hint for joins (the first Limit after
// any Projections: limit + offset, saturating) and, for an Extend at top
// level, the columns the rest of the plan reads (the extend-prune
// analysis), traced on standard error when RUVO_DEBUG_EXTEND is set; for a
// node scan at top level the same references, so that it reads only the
// columns needed. A hash join at top level (alone, or as the one child of a
// Projection without expressions or of a Flatten) gets them too: it keeps
// only the columns they name, and hands them on, with what its keys read,
// to a side that is one node scan or one hash join (wrapped so or not).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/data_chunk.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"
#include "processor/chunk_helpers.h"
#include "processor/execution_context.h"
#include "processor/operator_family.h"

namespace ruvo::processor {

// Whether the operators of a family can run: its routine is built in and
// carries out every kind of the family.
bool family_runs(OperatorFamily family);

ChunksResult execute_plan(ExecutionContext& context, std::span<const planner::LogicalOperator> plan,
                          bool top_level);

// The same with a given first input instead of the unit chunk (a partition
// fed to a child plan). An empty plan passes its input on.
ChunksResult execute_plan_on(ExecutionContext& context,
                             std::span<const planner::LogicalOperator> plan, bool top_level,
                             std::vector<DataChunk> input);

// The limit hint for the operator at `position`.
std::optional<uint64_t> limit_hint(std::span<const planner::LogicalOperator> plan, size_t position);

// Adds what the expression reads to `refs`; false when it cannot be analysed
// completely (an EXISTS subquery, a star).
bool collect_expression_references(const parser::Expression& expr, ExpressionReferences& refs);

// The references of the operators after `position`, or none when one of
// them cannot be analysed.
std::optional<ExpressionReferences> extend_prune_references(
    std::span<const planner::LogicalOperator> plan, size_t position);

// The references of the operators after the node scan at `position`, or
// none when the scan must read every column: an operator after it cannot be
// analysed, a variable names a column by its position, or no Projection or
// Aggregate after it replaces the scan's columns before the result.
std::optional<ExpressionReferences> scan_prune_references(
    std::span<const planner::LogicalOperator> plan, size_t position);

// A child plan (a join's side, a Projection's children) whose consumers
// read only `refs`, when given: a plan of one node scan or one hash join
// then reads or keeps only the columns they name. Otherwise as
// execute_plan, not at top level.
ChunksResult execute_side(ExecutionContext& context, std::span<const planner::LogicalOperator> plan,
                          const std::optional<ExpressionReferences>& refs);

// The operator list of one side of a union or join: the children of a
// Projection without expressions, otherwise the operator alone.
std::vector<planner::LogicalOperator> plan_child_ops(const planner::LogicalOperator& op);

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
};

using FamilyRoutine = ChunksResult (*)(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
