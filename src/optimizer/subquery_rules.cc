#include "optimizer/subquery_rules.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "function/utf8_text.h"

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

// The variable and property of a key v.p.
const expr::PropertyAccess* property_key(const parser::Expression& key, std::string* variable) {
  const auto* access = key.get_if<expr::PropertyAccess>();
  if (access == nullptr) return nullptr;
  const auto* var = access->object->get_if<expr::Variable>();
  if (var == nullptr) return nullptr;
  *variable = var->name;
  return access;
}

bool is_identifier(const std::string& property) {
  const std::string lower = utf8::to_lower(property);
  return lower == "id" || lower == "_id";
}

void reduce_group_keys(planner::LogicalAggregate& agg) {
  if (agg.group_by.size() < 2) return;
  std::unordered_map<std::string, std::string> kept;
  std::string variable;
  for (const bool identifiers_first : {true, false}) {
    for (const parser::Expression& key : agg.group_by) {
      const auto* access = property_key(key, &variable);
      if (access != nullptr && (!identifiers_first || is_identifier(access->key))) {
        kept.emplace(variable, access->key);
      }
    }
  }
  std::erase_if(agg.group_by, [&](const parser::Expression& key) {
    const auto* access = property_key(key, &variable);
    return access != nullptr && kept.at(variable) != access->key;
  });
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
