#include "optimizer/expression_inline.h"

#include <algorithm>
#include <optional>
#include <string>

namespace ruvo::optimizer {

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
  const bool passes_on = std::ranges::any_of(second.expressions, [&](const auto& item) {
    const std::string* w = bare_variable(item);
    return w != nullptr && *w == *v;
  });
  if (!passes_on) return std::nullopt;
  return LogicalProjection{second.expressions, second.children, first.cardinality};
}

}  // namespace

Plan expression_inline(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  for (size_t i = 0; i < plan.size(); ++i) {
    const auto* first = plan[i].get_if<LogicalProjection>();
    const auto* second = i + 1 < plan.size() ? plan[i + 1].get_if<LogicalProjection>() : nullptr;
    if (first != nullptr && second != nullptr) {
      if (auto merged = merge(*first, *second)) {
        out.emplace_back(std::move(*merged));
        ++i;
        continue;
      }
    }
    out.push_back(plan[i]);
  }
  return out;
}

}  // namespace ruvo::optimizer
