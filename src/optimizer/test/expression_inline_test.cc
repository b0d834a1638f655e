/*
 * Tests the rule that folds a projection of one bare variable into the projection right after it,
 * and the structural expression equality that optimizer rules rely on. The rule takes a plan and
 * returns a new one; plans it should leave alone are compared whole with their input.
 * Cardinalities serve as labels that tell which of the original projections a surviving one came
 * from.
 */
#include "optimizer/expression_inline.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using parser::Literal;
using planner::LogicalProjection;
using planner::Plan;

// The fields are set by position, so the order items, children, cardinality must match the struct.
planner::LogicalOperator projection_over(std::vector<binder::BoundExpression> items, Plan children,
                                         uint64_t cardinality) {
  return LogicalProjection{std::move(items), std::move(children), cardinality};
}

// The merged operator takes items and children from the second projection but the cardinality from
// the first: 11, not 22. The two child plans differ so that a mix-up would show.
TEST(ExpressionInline, MergesAProjectionOfOneVariableIntoTheNext) {
  const Plan first_children = plan_of({scan("a")});
  const Plan second_children = plan_of({scan("b")});
  const Plan merged = expression_inline(
      plan_of({projection_over({item("n")}, first_children, 11),
               projection_over({item("n", "x"), item("n.name")}, second_children, 22)}));
  EXPECT_EQ(merged,
            plan_of({projection_over({item("n", "x"), item("n.name")}, second_children, 11)}));
}

TEST(ExpressionInline, KeepsWhatDoesNotQualify) {
  // Each plan misses one condition: the first projection must hold exactly one item, that item
  // must be a bare variable, and the very next operator must be a projection with the same bare
  // variable among its items. Reading just n.name there is not enough.
  const std::vector<std::pair<std::string, Plan>> cases = {
      {"no bare variable in the second",
       plan_of({projection({item("n")}), projection({item("n.name")})})},
      {"two items in the first",
       plan_of({projection({item("n"), item("m")}), projection({item("n")})})},
      {"the single item is not a bare variable",
       plan_of({projection({item("n.name")}), projection({item("n.name")})})},
      {"another variable", plan_of({projection({item("n")}), projection({item("m")})})},
      {"a projection last", plan_of({scan("n"), projection({item("n")})})},
      {"not adjacent",
       plan_of({projection({item("n")}), filter("n.x > 1"), projection({item("n")})})},
  };
  for (const auto& [name, plan] : cases) EXPECT_EQ(expression_inline(plan), plan) << name;
}

TEST(ExpressionInline, AMergedProjectionIsNotLookedAtAgain) {
  // The first two merge and keep cardinality 1, then the pass moves on behind both. Looking at the
  // merged one again would fold in the third too and leave a single operator.
  const Plan out = expression_inline(plan_of(
      {projection({item("n")}, 1), projection({item("n")}, 2), projection({item("n")}, 3)}));
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(out[0].cardinality(), 1U);
  EXPECT_EQ(out[1].cardinality(), 3U);
}

// The structural equality every rule compares expressions with.
TEST(ExpressionEquality, Structural) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct EqualityCase {
    Expression a;
    Expression b;
    bool equal;
  };
  // Equality compares form, not meaning. Map entries count in written order, a quantifier with a
  // renamed variable is a different expression, and integer 1 differs from floating 1.0. Floating
  // values follow IEEE comparison: NaN is unequal even to itself, so such an expression never
  // matches its own copy, while 0.0 equals -0.0.
  const std::vector<EqualityCase> cases = {
      {ex("1.0"), ex("1.0"), true},
      {lit(Literal::floating(nan)), lit(Literal::floating(nan)), false},
      {lit(Literal::floating(0.0)), lit(Literal::floating(-0.0)), true},
      {lit(Literal::integer(1)), lit(Literal::floating(1.0)), false},
      {ex("null"), ex("null"), true},
      {ex("n.age"), ex("m.age"), false},
      {ex("n.age"), ex("n.age"), true},
      {ex("f(a, b)"), ex("f(a)"), false},
      {ex("f(a, b)"), ex("f(a, b)"), true},
      {ex("a - b"), ex("b - a"), false},
      {ex("{k: 1, l: 2}"), ex("{l: 2, k: 1}"), false},
      {ex("CASE WHEN a THEN 1 END"), ex("CASE WHEN a THEN 1 ELSE 2 END"), false},
      {ex("ANY(x IN l WHERE x > 1)"), ex("ANY(y IN l WHERE y > 1)"), false},
      {ex("ANY(x IN l WHERE x > 1)"), ex("ALL(x IN l WHERE x > 1)"), false},
      {ex("ANY(x IN l WHERE x > 1)"), ex("ANY(x IN l WHERE x > 1)"), true},
      {ex("count(*)"), ex("count(*)"), true},
      {ex("EXISTS { MATCH (m:Person) RETURN m }"), ex("EXISTS { MATCH (m:Person) RETURN m }"),
       true},
      {ex("EXISTS { MATCH (m:Person) RETURN m }"), ex("EXISTS { MATCH (m:City) RETURN m }"), false},
      {ex("$p"), ex("p"), false},
  };
  for (const auto& c : cases) {
    // Both texts are printed on failure, since the cases have no names.
    EXPECT_EQ(c.a == c.b, c.equal) << expr_text(c.a) << " vs " << expr_text(c.b);
  }
}

}  // namespace
}  // namespace ruvo::optimizer
