#include "optimizer/optimizer.h"

#include <array>
#include <utility>

#include "optimizer/aggregate_rules.h"
#include "optimizer/expression_inline.h"
#include "optimizer/push_down_folding.h"

namespace ruvo::optimizer {

using planner::LogicalOperator;
using planner::Plan;

namespace {

// The per-operator rule that changes nothing.
void leave_operator(LogicalOperator&, const RuleServices&) {}

// Rules with identity_apply or leave_operator here are placeholders for
// rewrites still to come; they keep their names and places.
constexpr std::array<OptimizerRule, 18> kRules = {{
    {"remove_unnecessary", identity_apply},
    {"filter_push_down", filter_push_down},
    {"predicate_push_down", identity_apply},
    {"projection_push_down", identity_apply},
    {"constant_folding", constant_folding},
    {"aggregate_detection", aggregate_detection},
    {"join_optimization", identity_apply},
    {"top_k_optimization", identity_apply},
    {"vector_similarity_detection", identity_apply},
    {"art_range_scan_detection", identity_apply},
    {"limit_push_down", identity_apply},
    {"common_subexpression_elimination", identity_apply},
    {"order_by_push_down", identity_apply},
    {"unwind_dedup", identity_apply},
    {"count_rel_table", identity_apply},
    {"aggregate_fusion", identity_apply},
    {"sort_elision", identity_apply},
    {"expression_inline", expression_inline},
}};

constexpr std::array<OperatorRule, 7> kOperatorRules = {{
    {"factorization_rewriting", factorization_rewriting},
    {"foreign_join_push_down", leave_operator},
    {"acc_hash_join", acc_hash_join},
    {"correlated_subquery_unnesting", leave_operator},
    {"agg_key_dependency", leave_operator},
    {"cardinality_estimation", leave_operator},
    {"fts_predicate_pushdown", leave_operator},
}};

}  // namespace

Plan identity_apply(const Plan& plan) { return plan; }

Optimizer Optimizer::create(std::shared_ptr<const TableStatistics> statistics,
                            std::shared_ptr<const FtsMatchCounter> fts_counter) {
  return Optimizer(RuleServices{std::move(statistics), std::move(fts_counter)});
}

std::span<const OptimizerRule> Optimizer::rules() { return kRules; }
std::span<const OperatorRule> Optimizer::operator_rules() { return kOperatorRules; }

Plan Optimizer::optimize(Plan plan) const {
  for (const auto& rule : kRules) plan = rule.apply(plan);
  for (const auto& rule : kOperatorRules) {
    for (auto& op : plan) rule.apply(op, services_);
  }
  return plan;
}

}  // namespace ruvo::optimizer
