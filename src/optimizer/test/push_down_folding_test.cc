/*
 * Tests three pieces: moving filters into the node scan before them, listing the variables an
 * expression refers to, and folding constant expressions, first on single expressions and then
 * across a plan. The cases are tables of Cypher text that the fixture parses, with the expected
 * result beside each. Push-down results are compared as plan outlines, folding results as
 * expression trees. Many cases pin down what must stay untouched, since a wrong push-down or fold
 * would change a query's result.
 */
#include "optimizer/push_down_folding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using parser::Literal;
using planner::Plan;

// One row of the push-down table; the name is printed when the row fails.
struct PushDownCase {
  std::string name;
  Plan plan;
  std::string expected;  // outline of the result
};

// A run is the unbroken series of filters right after a scan. The first filter that cannot be
// absorbed ends it, so in the third case n.y > 2 stays outside although it reads only n: it
// follows m.x > 1.
TEST(FilterPushDown, RunsOfFiltersAfterANodeScan) {
  const std::vector<PushDownCase> cases = {
      {"two filters merge in order",
       plan_of({scan("n"), filter("n.age > 30"), filter("n.name = 'x'")}),
       "Scan(Person as n {((n.age > 30) AND (n.name = 'x'))})"},
      {"an existing predicate stays on the left",
       plan_of({scan("n", "n.id = 1"), filter("n.age > 30")}),
       "Scan(Person as n {((n.id = 1) AND (n.age > 30))})"},
      {"a filter on another variable closes the run",
       plan_of({scan("n"), filter("m.x > 1"), filter("n.y > 2")}),
       "Scan(Person as n) ; Filter(m.x > 1) ; Filter(n.y > 2)"},
      {"a filter mixing variables stays", plan_of({scan("n"), filter("n.x = m.x")}),
       "Scan(Person as n) ; Filter(n.x = m.x)"},
      {"a constant filter stays", plan_of({scan("n"), filter("1 = 1")}),
       "Scan(Person as n) ; Filter(1 = 1)"},
      // The scan evaluates its predicate over the node's columns alone.
      {"a filter with an EXISTS subquery stays",
       plan_of({scan("n"), filter("n.x > 1 AND EXISTS { MATCH (n)-[:K]->(m) RETURN m }")}),
       "Scan(Person as n) ; Filter" +
           expr_text(ex("n.x > 1 AND EXISTS { MATCH (n)-[:K]->(m) RETURN m }"))},
      {"a filter with a CASE stays",
       plan_of({scan("n"), filter("CASE WHEN n.x > 1 THEN true ELSE false END")}),
       "Scan(Person as n) ; Filter" + expr_text(ex("CASE WHEN n.x > 1 THEN true ELSE false END"))},
      {"a filter on the node itself stays", plan_of({scan("n"), filter("n IS NOT NULL")}),
       "Scan(Person as n) ; Filter" + expr_text(ex("n IS NOT NULL"))},
      {"a function of its properties is absorbed", plan_of({scan("n"), filter("abs(n.x) > 1")}),
       "Scan(Person as n {(abs(n.x) > 1)})"},
      {"a scan without a variable absorbs nothing",
       plan_of({scan(std::nullopt), filter("n.age > 30")}), "Scan(Person) ; Filter(n.age > 30)"},
      {"each scan takes its own run",
       plan_of({scan("n"), filter("n.a > 1"), scan("m"), filter("m.b > 2"), filter("n.c > 3")}),
       "Scan(Person as n {(n.a > 1)}) ; Scan(Person as m {(m.b > 2)}) ; Filter(n.c > 3)"},
      {"a filter after another operator stays",
       plan_of({planner::LogicalScanRel{.table_name = "KNOWS"}, filter("n.a > 1")}),
       outline(plan_of({planner::LogicalScanRel{.table_name = "KNOWS"}})) + " ; Filter(n.a > 1)"},
      {"a filter before the scan stays", plan_of({filter("n.a > 1"), scan("n")}),
       "Filter(n.a > 1) ; Scan(Person as n)"},
  };
  for (const auto& c : cases) {
    // The copy is compared again after the call, to show that the rule leaves the caller's plan
    // alone.
    const Plan before = c.plan;
    EXPECT_EQ(outline(filter_push_down(c.plan)), c.expected) << c.name;
    EXPECT_EQ(c.plan, before) << c.name << ": the input changed";
  }
}

TEST(ReferencedVariables, SearchesOnlyPlainParts) {
  // Names come back in reading order with repeats, as in n, m, n for the first case. CASE, map and
  // ANY expressions yield nothing even though they mention variables, so an empty answer does not
  // prove that an expression is free of them.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"n.age > m.age + n.x", {"n", "m", "n"}}, {"f(a, [b, -c])", {"a", "b", "c"}},
      {"CASE WHEN n.x THEN m END", {}},         {"{k: n}", {}},
      {"ANY(x IN n.list WHERE x > 1)", {}},     {"$p + 1", {}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(referenced_variables(ex(text)), names) << text;
}

// These build the literal node directly. That matters for negative results: a minus sign in the
// text parses to a negation around a literal, whereas a folded value is a single literal.
Expression integer(int64_t i) { return lit(Literal::integer(i)); }
Expression boolean(bool b) { return lit(Literal::boolean(b)); }

struct FoldCase {
  std::string text;
  std::optional<Expression> expected;  // none: stays as parsed
};

TEST(ConstantFolding, LiteralArithmeticAndComparisons) {
  // A fold happens only if the result is exact for the type: 4611686018427387904 * 2 is 2^63, one
  // more than the largest 64-bit integer, so it stays. Integer division truncates toward zero and
  // the remainder takes the sign of the dividend: -7 / 2 gives -3 and -7 % 2 gives -1. Division by
  // zero, mixed integer and floating operands, and null comparisons also stay as parsed.
  const std::vector<FoldCase> cases = {
      {"10 + 20", integer(30)},
      {"n.age > 10 + 20", ex("n.age > 30")},
      {"9223372036854775807 + 1", std::nullopt},
      {"-9223372036854775807 - 2",  // the negation folds, the difference does not
       Expression::binary(parser::BinaryOperator::Subtract,
                          integer(std::numeric_limits<int64_t>::min() + 1), integer(2))},
      {"4611686018427387904 * 2", std::nullopt},
      {"7 / 0", std::nullopt},
      {"7 % 0", std::nullopt},
      {"7 / 2", integer(3)},
      {"-7 / 2", integer(-3)},
      {"-7 % 2", integer(-1)},
      {"7 % -2", integer(1)},
      {"1.0 / 0.0", std::nullopt},
      {"1.0 / -0.0", Expression::binary(parser::BinaryOperator::Divide, lit(Literal::floating(1.0)),
                                        lit(Literal::floating(-0.0)))},
      {"1.5 * 2.0", lit(Literal::floating(3.0))},
      {"1.0 < 2.0", boolean(true)},
      {"'ab' + 'cd'", lit(Literal::string("abcd"))},
      {"'a' = 'a'", std::nullopt},
      {"1 + 2.0", std::nullopt},
      {"null = null", std::nullopt},
      {"1 = 1", boolean(true)},
      {"2 >= 3", boolean(false)},
      {"true AND false", boolean(false)},
      {"true XOR false", boolean(true)},
      {"true <> true", boolean(false)},
      {"NOT true", boolean(false)},
      {"-(1 + 1)", integer(-2)},
      {"-(2.0 - 2.0)", lit(Literal::floating(-0.0))},
      {"upper('a')", std::nullopt},
      {"upper('a' + 'b')", ex("upper('ab')")},
      {"[1 + 1, n.x]", ex("[2, n.x]")},
      {"CASE WHEN 1 = 1 THEN 2 + 2 END", ex("CASE WHEN true THEN 4 END")},
      {"EXISTS { MATCH (m) WHERE m.x > 1 + 1 RETURN m }",
       ex("EXISTS { MATCH (m) WHERE m.x > 2 RETURN m }")},
      {"1 IN [1, 2]", std::nullopt},
      {"n.x IS NULL", std::nullopt},
  };
  for (const auto& c : cases) {
    const Expression input = ex(c.text);
    const Expression folded = fold_expression(input);
    // Without an expected value the input itself is the expectation, so the fold must return an
    // equal tree.
    EXPECT_EQ(folded, c.expected.value_or(input)) << c.text << " gave " << expr_text(folded);
  }
  // The smallest integer has no negation; a negated NaN stays NaN.
  const auto negate = [](Expression e) {
    // The negation is built as a tree because the operand is a ready literal, not text.
    return fold_expression(Expression::unary(parser::UnaryOperator::Negate, std::move(e)));
  };
  const Expression smallest = integer(std::numeric_limits<int64_t>::min());
  // Negating -2^63 would need 2^63, which does not fit, so the negation remains around the
  // literal.
  EXPECT_EQ(negate(smallest), Expression::unary(parser::UnaryOperator::Negate, smallest));
  const Expression nan = negate(lit(Literal::floating(std::numeric_limits<double>::quiet_NaN())));
  // NaN is unequal to itself under ==, so the sign bit is read instead; finding it set shows that
  // the negation was applied to the value.
  EXPECT_TRUE(std::signbit(std::get<double>(nan.as<parser::expr::Constant>().literal.value)));
}

TEST(ConstantFolding, ScanFilterAndProjectionExpressions) {
  binder::BoundExpression constant_item = item("1 + 1", "two");
  constant_item.resolved_type = LogicalType::String;  // deliberately kept as it is
  const Plan plan =
      plan_of({scan("n", "n.x > 1 + 1"), filter("n.y > 2 + 2"), projection({constant_item}),
               planner::LogicalUnwind{.expression = ex("[1 + 1]"), .variable = "x"}});
  // The rule gets the plan as a constant, so plan[3] below is still the original to compare with.
  const Plan out = constant_folding(plan);
  ASSERT_EQ(out.size(), 4U);
  // A scan's predicate is a filter pushed into it: folded as the filter is.
  EXPECT_EQ(*out[0].as<planner::LogicalScanNode>().predicate, ex("n.x > 2"));
  EXPECT_EQ(out[1].as<planner::LogicalFilter>().expression, ex("n.y > 4"));
  const auto& folded_item = out[2].as<planner::LogicalProjection>().expressions[0];
  // Folding replaces only the expression, 1 + 1 by 2. The resolved type, the constant flag and the
  // alias around it stay as they were, even where the type no longer fits the value.
  EXPECT_EQ(folded_item.expression, integer(2));
  EXPECT_EQ(folded_item.resolved_type, LogicalType::String);
  EXPECT_FALSE(folded_item.is_constant);
  EXPECT_EQ(folded_item.alias, "two");
  // An unwind's expression is left out of this rule, so [1 + 1] is not folded to [2].
  EXPECT_EQ(out[3], plan[3]);
}

}  // namespace
}  // namespace ruvo::optimizer
