#pragma once

// Optimizer: rewrites a statement's logical plan once, between planning and
// execution. Two fixed lists of rules run in order, each rule exactly once:
// first the whole-plan rules, each taking the current plan read-only and
// returning a new one; then the per-operator rules, each handed every
// top-level operator in turn and rewriting it (and, as it decides, the
// operators inside it) in place. There is no cost model in the frame, no
// fixpoint and no failure: a pattern that does not match leaves the plan as
// it is. Last, on the plan's final shape, the operators are told what the
// operators after them read (record_column_reads, projection push-down's
// second half; not switched off with the rewrites).
//
// Each list is one table of (name, function) in run order; the names
// identify the rules and are never used to run them. Three whole-plan
// rules (common_subexpression_elimination, order_by_push_down,
// aggregate_fusion) change nothing.
//
// An optimizer is built for one `optimize` call from the database's
// statistics handle, a full-text match counter and, when there is one, the
// facts of the catalog the plan was made against; it is dropped after it.

#include <memory>
#include <span>
#include <string_view>

#include "optimizer/catalog_facts.h"
#include "optimizer/fts_match_counter.h"
#include "optimizer/table_statistics.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

// What the rules may read besides the plan; each may be absent.
struct RuleServices {
  std::shared_ptr<const TableStatistics> statistics{};
  std::shared_ptr<const FtsMatchCounter> fts_counter{};
  std::shared_ptr<const CatalogFacts> catalog{};
};

// A whole-plan rule: takes the plan and gives the rewritten one; the
// operators it keeps are moved, never copied.
struct OptimizerRule {
  std::string_view name;
  planner::Plan (*apply)(planner::Plan plan, const RuleServices& services);
};

// A per-operator rule: rewrites one top-level operator in place.
struct OperatorRule {
  std::string_view name;
  void (*apply)(planner::LogicalOperator& op, const RuleServices& services);
};

class Optimizer {
 public:
  static Optimizer create(std::shared_ptr<const TableStatistics> statistics,
                          std::shared_ptr<const FtsMatchCounter> fts_counter,
                          std::shared_ptr<const CatalogFacts> catalog = nullptr);

  // Both rule lists over `plan`; the top-level vector keeps its length and
  // order through the per-operator rules. A plan that is one Explain has
  // its inner plan optimized instead, as the plan of its own statement (an
  // inner Projection without items holding the plan is taken apart first
  // and the result held as the planner holds a plan, that holder then
  // estimated), so that EXPLAIN shows the operators the statement runs.
  planner::Plan optimize(planner::Plan plan) const;

  // The rule lists in run order.
  static std::span<const OptimizerRule> rules();
  static std::span<const OperatorRule> operator_rules();

  // The rules of the plan-shaping rewrites (scan detection, push-down and
  // pruning, join order, the adjacent-operator rewrites, estimates, key
  // reduction, unnesting, full-text placement) can be switched off
  // together, so that tests compare results with them and without them.
  // Process-wide; off only in tests.
  static void set_rewrites_enabled(bool enabled);
  static bool rewrites_enabled();

 private:
  explicit Optimizer(RuleServices services) : services_(std::move(services)) {}
  RuleServices services_;
};

// The whole-plan rule that changes nothing: a copy of every operator, in
// order.
planner::Plan identity_apply(planner::Plan plan, const RuleServices& services = {});

}  // namespace ruvo::optimizer
