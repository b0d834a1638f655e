/*
 * Lets operators run the plans they hold and answers questions about plans and expressions.
 * run_inner_plan supplies the first chunk and hands over to run_inner_plan_on, which calls the
 * executor through the context's plan_runner pointer. execute_plan and execute_plan_on set that
 * pointer, so one of them must have run on the context before a non-empty inner plan can.
 */
#include "processor/operator_run.h"

#include <algorithm>
#include <string_view>

#include "processor/execution_error.h"

namespace ruvo::processor {

using planner::LogicalOperator;

ChunksResult run_inner_plan(ExecutionContext& context, std::span<const LogicalOperator> plan,
                            bool top_level) {
  if (plan.empty()) {
    std::vector<DataChunk> out;
    out.push_back(empty_chunk());
    return out;
  }
  std::vector<DataChunk> input;
  input.push_back(unit_chunk());
  return run_inner_plan_on(context, plan, top_level, std::move(input));
}

ChunksResult run_inner_plan_on(ExecutionContext& context, std::span<const LogicalOperator> plan,
                               bool top_level, std::vector<DataChunk> input) {
  if (context.plan_runner == nullptr) {
    return make_unexpected(ExecutionError::other("No plan executor to run an inner plan"));
  }
  return context.plan_runner(context, plan, top_level, std::move(input));
}

bool counts_rows_only(const LogicalOperator* next) {
  if (next == nullptr) return false;
  const auto* agg = next->get_if<planner::LogicalAggregate>();
  // An Aggregate without calls is turned away here because all_of below is true for an empty list.
  if (agg == nullptr || !agg->group_by.empty() || agg->aggregates.empty()) return false;
  return std::ranges::all_of(agg->aggregates, [](const planner::AggregateCall& call) {
    const std::string_view name = call.first;
    // Clearing bit 0x20 folds ASCII lower case to upper: 'c' (0x63) becomes 'C' (0x43). The length
    // test comes first, so the comparison stays within the five letters.
    const bool count =
        name.size() == 5 && std::equal(name.begin(), name.end(), "COUNT",
                                       [](char a, char b) { return (a & ~0x20) == b; });
    return count && call.second.size() == 1 &&
           call.second.front().kind() == parser::ExpressionKind::Star;
  });
}

bool reads_only_its_row(const parser::Expression& e) {
  switch (e.kind()) {
    case parser::ExpressionKind::Constant:
    case parser::ExpressionKind::Variable:
    case parser::ExpressionKind::Parameter:
    case parser::ExpressionKind::PropertyAccess:
    case parser::ExpressionKind::BinaryOp:
    case parser::ExpressionKind::UnaryOp:
    case parser::ExpressionKind::List:
    case parser::ExpressionKind::Map:
    case parser::ExpressionKind::Case:
    case parser::ExpressionKind::Star:
      break;
    // Kinds not listed above are refused, so a new expression kind stays excluded until it is
    // added.
    default:
      return false;
  }
  bool only = true;
  parser::visit_children(
      e, [&](const parser::Expression& child) { only = only && reads_only_its_row(child); });
  return only;
}

std::span<const LogicalOperator> plan_child_ops(const LogicalOperator& op) {
  if (const auto* projection = op.get_if<planner::LogicalProjection>()) {
    if (projection->expressions.empty()) return projection->children;
  }
  return {&op, 1};
}

}  // namespace ruvo::processor
