/*
 * Runs a logical plan through two constant tables of rules and returns the rewritten plan. Small
 * templates fit rules of different signatures to the two function types the tables hold, and one
 * process-wide flag decides at each call whether a switched rule acts or leaves its input as it
 * is. Whole-plan rules go first, each fed the result of the one before; operator rules then edit
 * the top-level operators in place, and two recording passes close the run. A plan that is a lone
 * Explain is unwrapped, optimized by recursion and wrapped again.
 */
#include "optimizer/optimizer.h"

#include <array>
#include <atomic>
#include <utility>

#include "optimizer/adjacent_rewrites.h"
#include "optimizer/aggregate_rules.h"
#include "optimizer/cardinality_estimation.h"
#include "optimizer/expression_inline.h"
#include "optimizer/fts_push_down.h"
#include "optimizer/join_order.h"
#include "optimizer/push_down_folding.h"
#include "optimizer/push_down_pruning.h"
#include "optimizer/scan_detection.h"
#include "optimizer/subquery_rules.h"
#include "planner/query_planner.h"

namespace ruvo::optimizer {

using planner::LogicalOperator;
using planner::Plan;

namespace {

// Relaxed access is enough because the flag guards no other data. It is read at each rule call, so
// a change during a run affects the rules still to come.
std::atomic<bool> rewrites_on{true};

// A rule that needs only the plan.
template <Plan (*Rule)(Plan)>
Plan plan_only(Plan plan, const RuleServices&) {
  return Rule(std::move(plan));
}

// A rewrite that the test switch can turn off.
template <Plan (*Rule)(Plan, const RuleServices&)>
Plan switched(Plan plan, const RuleServices& services) {
  return rewrites_on.load(std::memory_order_relaxed) ? Rule(std::move(plan), services) : plan;
}
// The type of Rule picks among the overloads of switched; this one first widens a plan-only rule
// with plan_only, then reuses the overload above.
template <Plan (*Rule)(Plan)>
Plan switched(Plan plan, const RuleServices& services) {
  return switched<plan_only<Rule>>(std::move(plan), services);
}
template <void (*Rule)(LogicalOperator&, const RuleServices&)>
void switched(LogicalOperator& op, const RuleServices& services) {
  if (rewrites_on.load(std::memory_order_relaxed)) Rule(op, services);
}

// The order matters: filter_push_down must first claim a filter for the scan before it, since
// predicate_push_down gives a remaining filter to a scan right after it. constant_folding follows
// both and so also folds the predicates they moved into scans. The array size must equal the
// number of entries, as a spare slot would hold a null function that optimize calls.
constexpr std::array<OptimizerRule, 20> kRules = {{
    {"remove_unnecessary", switched<remove_unnecessary>},
    {"filter_push_down", plan_only<filter_push_down>},
    {"predicate_push_down", switched<predicate_push_down>},
    {"projection_push_down", switched<projection_push_down>},
    {"constant_folding", plan_only<constant_folding>},
    {"aggregate_detection", plan_only<aggregate_detection>},
    {"join_optimization", switched<join_optimization>},
    {"top_k_optimization", switched<top_k_optimization>},
    {"vector_similarity_detection", switched<vector_similarity_detection>},
    {"art_range_scan_detection", switched<art_range_scan_detection>},
    {"limit_push_down", switched<limit_push_down>},
    {"common_subexpression_elimination", identity_apply},
    {"order_by_push_down", identity_apply},
    {"unwind_dedup", switched<unwind_dedup>},
    {"count_rel_table", switched<count_rel_table>},
    {"aggregate_fusion", identity_apply},
    {"sort_elision", switched<sort_elision>},
    {"fts_limit_push_down", switched<fts_limit_push_down>},
    {"fts_rank_elision", switched<fts_rank_elision>},
    {"expression_inline", plan_only<expression_inline>},
}};

constexpr std::array<OperatorRule, 7> kOperatorRules = {{
    {"factorization_rewriting", factorization_rewriting},
    {"foreign_join_push_down", switched<foreign_join_push_down>},
    {"acc_hash_join", acc_hash_join},
    {"correlated_subquery_unnesting", switched<correlated_subquery_unnesting>},
    {"agg_key_dependency", switched<agg_key_dependency>},
    {"cardinality_estimation", switched<cardinality_estimation>},
    {"fts_predicate_pushdown", switched<fts_predicate_pushdown>},
}};

}  // namespace

Plan identity_apply(Plan plan, const RuleServices&) { return plan; }

Optimizer Optimizer::create(std::shared_ptr<const TableStatistics> statistics,
                            std::shared_ptr<const FtsMatchCounter> fts_counter,
                            std::shared_ptr<const CatalogFacts> catalog) {
  return Optimizer(RuleServices{std::move(statistics), std::move(fts_counter), std::move(catalog)});
}

std::span<const OptimizerRule> Optimizer::rules() { return kRules; }
std::span<const OperatorRule> Optimizer::operator_rules() { return kOperatorRules; }

void Optimizer::set_rewrites_enabled(bool enabled) {
  rewrites_on.store(enabled, std::memory_order_relaxed);
}
bool Optimizer::rewrites_enabled() { return rewrites_on.load(std::memory_order_relaxed); }

Plan Optimizer::optimize(Plan plan) const {
  if (plan.size() == 1) {
    if (auto* explain = plan.front().get_if<planner::LogicalExplain>()) {
      LogicalOperator& inner = *explain->inner;
      Plan statement;
      if (auto* held = inner.get_if<planner::LogicalProjection>();
          held != nullptr && held->expressions.empty() && !held->children.empty()) {
        // The holder must come off first: left as the only operator, a Projection without items
        // would be dropped by remove_unnecessary together with the plan in its children.
        statement = std::move(held->children);
      } else {
        statement.push_back(std::move(inner));
      }
      statement = optimize(std::move(statement));
      // The rules may drop every operator, for instance a lone filter that is true, and the
      // Explain still needs one to hold.
      if (statement.empty()) statement.push_back(planner::LogicalEmptyResult{});
      explain->inner = planner::OperatorBox(planner::as_one_operator(std::move(statement)));
      // The holder, when there is one, is estimated like the operators it
      // holds (estimates are recomputed from the statistics alone).
      switched<cardinality_estimation>(*explain->inner, services_);
      return plan;
    }
  }
  for (const auto& rule : kRules) plan = rule.apply(std::move(plan), services_);
  // The rule loop is the outer one, so a rule has finished with all top-level operators before the
  // next rule sees the first.
  for (const auto& rule : kOperatorRules) {
    for (auto& op : plan) rule.apply(op, services_);
  }
  // Projection push-down's second half and the traversals' end keys need
  // the plan's final shape.
  record_column_reads(plan);
  record_end_keys(plan, services_);
  return plan;
}

}  // namespace ruvo::optimizer
