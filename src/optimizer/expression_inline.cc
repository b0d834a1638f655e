/*
 * Slides a window of two operators over the plan and replaces a pair of projections by one when
 * the first adds nothing the second needs. merge() decides and builds the result, while the loop
 * only advances.
 */
#include "optimizer/expression_inline.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "optimizer/plan_rewriter.h"

namespace ruvo::optimizer {

using planner::LogicalOperator;
using planner::LogicalProjection;
using planner::Plan;

namespace {

const std::string* bare_variable(const binder::BoundExpression& item) {
  const auto* v = item.expression.get_if<parser::expr::Variable>();
  return v != nullptr ? &v->name : nullptr;
}

// The merged projection of `first` into `second`, when the two qualify.
std::optional<LogicalProjection> merge(const LogicalProjection& first,
                                       const LogicalProjection& second) {
  if (first.expressions.size() != 1) return std::nullopt;
  const std::string* v = bare_variable(first.expressions.front());
  if (v == nullptr) return std::nullopt;
  // The second projection must itself hand on the same variable: `x` followed by `x, y` qualifies,
  // but `x` followed by `x.name` does not.
  const bool passes_on = std::ranges::any_of(second.expressions, [&](const auto& item) {
    const std::string* w = bare_variable(item);
    return w != nullptr && *w == *v;
  });
  if (!passes_on) return std::nullopt;
  return LogicalProjection{second.expressions, second.children, first.cardinality};
}

}  // namespace

Plan expression_inline(Plan plan) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    const auto* first = pass.peek()->get_if<LogicalProjection>();
    const LogicalOperator* next = pass.peek(1);
    const auto* second = next != nullptr ? next->get_if<LogicalProjection>() : nullptr;
    if (first != nullptr && second != nullptr) {
      if (auto merged = merge(*first, *second)) {
        // The merged projection is already a copy here, so dropping the two operators it was made
        // from is possible.
        pass.drop(2);
        pass.put(std::move(*merged));
        continue;
      }
    }
    // Moves on by one only, so the second operator can still be the first of the next pair.
    pass.keep();
  }
  return std::move(pass).finish();
}

}  // namespace ruvo::optimizer
