#pragma once

// Small plans for the rule tests: expressions from Cypher text, projection
// items, and the planner tests' outline of a plan.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "optimizer/optimizer.h"
#include "parser/parse_statement.h"
#include "planner/logical_operator.h"
#include "planner/test/planner_fixture.h"

namespace ruvo::optimizer::testing {

using parser::Expression;
using planner::testing::expr_text;
using planner::testing::outline;

// The expression of `RETURN <text>`.
inline Expression ex(std::string_view text) {
  auto statement = parser::parse_statement("RETURN " + std::string(text));
  if (!statement.ok()) {
    ADD_FAILURE() << text << ": " << statement.error();
    return Expression();
  }
  const auto& query = statement->as<parser::StatementKind::Query>();
  return query.clauses.back().as<parser::ClauseKind::Return>().expressions.front().expression;
}

inline Expression lit(parser::Literal l) { return Expression::constant(std::move(l)); }

inline binder::BoundExpression item(std::string_view text,
                                    std::optional<std::string> alias = std::nullopt) {
  return binder::BoundExpression{.expression = ex(text), .alias = std::move(alias)};
}

inline planner::LogicalOperator projection(std::vector<binder::BoundExpression> items,
                                           uint64_t cardinality = 0) {
  return planner::LogicalProjection{.expressions = std::move(items), .cardinality = cardinality};
}

inline planner::LogicalOperator filter(std::string_view text) {
  return planner::LogicalFilter{.expression = ex(text)};
}

inline planner::LogicalOperator scan(std::optional<std::string> alias,
                                     std::optional<std::string_view> predicate = std::nullopt) {
  planner::LogicalScanNode s{.table_name = "Person", .table_id = 1, .alias = std::move(alias)};
  if (predicate) s.predicate = ex(*predicate);
  return s;
}

inline planner::Plan plan_of(std::vector<planner::LogicalOperator> ops) { return ops; }

// Switches the plan-shaping rewrites off for a scope, so that a test sees
// the frame and the other rules alone (estimates, for one, overwrite every
// cardinality).
class WithoutRewrites {
 public:
  WithoutRewrites() { Optimizer::set_rewrites_enabled(false); }
  ~WithoutRewrites() { Optimizer::set_rewrites_enabled(true); }
  WithoutRewrites(const WithoutRewrites&) = delete;
  WithoutRewrites& operator=(const WithoutRewrites&) = delete;
};

}  // namespace ruvo::optimizer::testing
