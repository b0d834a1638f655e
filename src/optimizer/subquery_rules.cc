#include "optimizer/subquery_rules.h"

#include <algorithm>
#include <vector>

namespace ruvo::optimizer {

using planner::LogicalOperator;
namespace expr = parser::expr;

namespace {

bool is_accumulate_join(const LogicalOperator& op) {
  const auto* j = op.get_if<planner::LogicalHashJoin>();
  return j != nullptr && j->probe_side->kind() == planner::LogicalOperatorKind::Accumulate;
}

// The accumulate joins below and at `op`, in post-order.
void accumulate_joins(LogicalOperator& op, std::vector<planner::LogicalHashJoin*>& out) {
  for (LogicalOperator* child : op.children()) accumulate_joins(*child, out);
  if (is_accumulate_join(op)) out.push_back(op.get_if<planner::LogicalHashJoin>());
}

void set_outer_accumulate_idx(LogicalOperator& op, uint64_t index) {
  if (auto* scan = op.get_if<planner::LogicalExpressionsScan>()) {
    scan->outer_accumulate_idx = index;
  }
  for (LogicalOperator* child : op.children()) set_outer_accumulate_idx(*child, index);
}

// Every grouping key is also a column of the aggregate's output, which the
// operators after it read by name; a key that another one determines (a
// property beside the node's id) still has to come out, so only a key
// written a second time is dropped.
void reduce_group_keys(planner::LogicalAggregate& agg) {
  if (agg.group_by.size() < 2) return;
  std::vector<parser::Expression> kept;
  for (parser::Expression& key : agg.group_by) {
    if (std::find(kept.begin(), kept.end(), key) == kept.end()) kept.push_back(std::move(key));
  }
  agg.group_by = std::move(kept);
}

}  // namespace

void correlated_subquery_unnesting(LogicalOperator& op, const RuleServices&) {
  // Post-order from the top: later numbers belong to outer joins, so
  // tagging in order leaves each scan with its outermost join's number.
  std::vector<planner::LogicalHashJoin*> joins;
  accumulate_joins(op, joins);
  for (size_t j = 0; j < joins.size(); ++j) set_outer_accumulate_idx(*joins[j]->build_side, j);
}

void agg_key_dependency(LogicalOperator& op, const RuleServices& services) {
  for (LogicalOperator* child : op.children()) agg_key_dependency(*child, services);
  if (auto* agg = op.get_if<planner::LogicalAggregate>()) reduce_group_keys(*agg);
}

}  // namespace ruvo::optimizer
