/*
 * Tests the optimizer as a whole: the order of its two rule lists, plans that must pass through
 * unchanged, the effect of rules running one after another, and the small services that rules
 * read. Most cases build a plan with the fixture's helpers, run it through a fresh optimizer and
 * read the resulting operators back by type. The rewrite switch is static and so shared by all
 * optimizers in the process; tests that need it off hold a WithoutRewrites object, which turns it
 * on again at the end of the scope.
 */
#include "optimizer/optimizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "optimizer/aggregate_rules.h"
#include "optimizer/push_down_folding.h"
#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using planner::LogicalOperator;
using planner::Plan;

// The statistics and the match counter start empty, so no row count or match count influences a
// plan made here.
Optimizer make_optimizer() {
  return Optimizer::create(std::make_shared<TableStatistics>(),
                           std::make_shared<FtsMatchCounter>());
}

// The names are compared as complete lists, so adding, dropping, renaming or moving a rule fails
// this test until the expected list changes with it.
TEST(OptimizerFrame, RuleListsInRunOrder) {
  const std::vector<std::string> whole_plan = {
      "remove_unnecessary",       "filter_push_down",   "predicate_push_down",
      "projection_push_down",     "constant_folding",   "aggregate_detection",
      "join_optimization",        "top_k_optimization", "vector_similarity_detection",
      "art_range_scan_detection", "limit_push_down",    "common_subexpression_elimination",
      "order_by_push_down",       "unwind_dedup",       "count_rel_table",
      "aggregate_fusion",         "sort_elision",       "fts_limit_push_down",
      "fts_rank_elision",         "expression_inline"};
  const std::vector<std::string> per_operator = {
      "factorization_rewriting",       "foreign_join_push_down", "acc_hash_join",
      "correlated_subquery_unnesting", "agg_key_dependency",     "cardinality_estimation",
      "fts_predicate_pushdown"};
  std::vector<std::string> names;
  for (const auto& rule : Optimizer::rules()) names.emplace_back(rule.name);
  EXPECT_EQ(names, whole_plan);
  names.clear();
  for (const auto& rule : Optimizer::operator_rules()) names.emplace_back(rule.name);
  EXPECT_EQ(names, per_operator);
}

// A plan that every rewriting rule would touch if it were not an identity.
Plan busy_plan() {
  // The sub-plan goes into a projection's children, so a rule that descends into nested inputs
  // would show there as well.
  Plan sub = plan_of({scan("m"), filter("m.age > 1 + 1")});
  return plan_of({scan("n"), filter("n.age > 30"),
                  planner::LogicalOrderBy{.sort_keys = {{ex("n.age"), true}}},
                  planner::LogicalLimit{.limit = 3, .offset = 1},
                  planner::LogicalProjection{.expressions = {item("n")}, .children = sub},
                  projection({item("count(n)"), item("n.name")}),
                  planner::LogicalUnwind{.expression = ex("[1, 2]"), .variable = "x"},
                  planner::LogicalUnwind{.expression = ex("[1, 2]"), .variable = "x"}});
}

TEST(OptimizerFrame, IdentityRulesReturnAnEqualPlan) {
  for (const auto& rule : Optimizer::rules()) {
    // Only these three rules are held to returning the plan unchanged; the others are skipped
    // because they may rewrite it.
    if (rule.name != "common_subexpression_elimination" && rule.name != "order_by_push_down" &&
        rule.name != "aggregate_fusion") {
      continue;
    }
    const Plan before = busy_plan();
    EXPECT_EQ(rule.apply(before, {}), before) << rule.name;
  }
}

TEST(OptimizerFrame, EmptyPlanPassesThrough) {
  EXPECT_TRUE(make_optimizer().optimize({}).empty());
  // Each rule is also called on its own, since one that reads the first or last operator without
  // checking for an empty plan could hide behind an earlier rule in the full run.
  for (const auto& rule : Optimizer::rules()) EXPECT_TRUE(rule.apply({}, {}).empty()) << rule.name;
}

// The engine hands a plan of one vector index scan on unoptimized: the
// optimizer must leave it as it is.
TEST(OptimizerFrame, LoneVectorScanPassesThrough) {
  const Plan lone = plan_of({planner::LogicalVectorSimilarityScan{.table_name = "D",
                                                                  .column_name = "emb",
                                                                  .query_vector = {0.5, -1.0},
                                                                  .top_k = 10,
                                                                  .alias = std::nullopt,
                                                                  .cardinality = 10}});
  EXPECT_EQ(make_optimizer().optimize(lone), lone);
}

TEST(OptimizerFrame, RulesRunOnceInOrder) {
  // Push-down runs before folding, which folds the filter merged into the
  // scan as it folds the projection's item; the two projections merge last.
  const WithoutRewrites rewrites_off;
  Plan plan = plan_of({scan("n"), filter("n.age > 10 + 20"), projection({item("n")}, 7),
                       projection({item("n"), item("n.name"), item("1 + 2")})});
  const Plan out = make_optimizer().optimize(std::move(plan));
  // Four operators become two: the filter disappears into the scan's predicate and the second
  // projection absorbs the first.
  ASSERT_EQ(out.size(), 2U);
  EXPECT_EQ(out[0].as<planner::LogicalScanNode>().predicate, ex("n.age > 30"));
  const auto& merged = out[1].as<planner::LogicalProjection>();
  // The 7 was given to the first projection, while the second had the default 0; the three items
  // come from the second.
  EXPECT_EQ(merged.cardinality, 7U);
  ASSERT_EQ(merged.expressions.size(), 3U);
  EXPECT_EQ(merged.expressions[2].expression, lit(parser::Literal::integer(3)));
}

TEST(OptimizerFrame, OperatorRulesSeeTheWholeLevelInTurn) {
  // Factorization wraps both join sides before the accumulate rule runs,
  // so the accumulate sits above the probe side's flatten.
  const WithoutRewrites rewrites_off;
  // The probe side is a bare filter, so whatever the rules put above it is easy to tell apart from
  // the input.
  planner::LogicalHashJoin join{.build_side = planner::OperatorBox(scan("a")),
                                .probe_side = planner::OperatorBox(filter("b.x > 1")),
                                .cardinality = 5};
  // Using the same join twice makes a level of two operators, and the loop below then shows that
  // both get the rewrites, not just the first.
  const Plan out = make_optimizer().optimize(plan_of({join, join}));
  ASSERT_EQ(out.size(), 2U);
  for (const auto& op : out) {
    const auto& j = op.as<planner::LogicalHashJoin>();
    // The expected nesting on the probe side is join, accumulate, flatten, filter. With the two
    // rules in the other order the flatten would sit above the accumulate and this cast would not
    // fit.
    const auto& acc = j.probe_side->as<planner::LogicalAccumulate>();
    EXPECT_EQ(acc.accumulate_type, planner::AccumulateType::Regular);
    ASSERT_EQ(acc.children.size(), 1U);
    const auto& flatten = acc.children[0].as<planner::LogicalFlatten>();
    EXPECT_EQ(flatten.children, plan_of({filter("b.x > 1")}));
    EXPECT_EQ(j.build_side->as<planner::LogicalFlatten>().children, plan_of({scan("a")}));
  }
}

TEST(OptimizerServices, RowCountAndMatchCounter) {
  TableStatistics stats;
  stats.set_row_count(1, 42);
  stats.set_row_count(2, 0);
  // The largest count is an ordinary value and must come back as it is, not be taken as a mark for
  // unknown.
  stats.set_row_count(3, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(stats.row_count(1), 42U);
  EXPECT_EQ(stats.row_count(2), std::nullopt);  // a count of 0 tells nothing
  EXPECT_EQ(stats.row_count(3), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(stats.row_count(9), std::nullopt);
  // Setting a count again replaces the earlier one: 42 becomes 7.
  stats.set_row_count(1, 7);
  EXPECT_EQ(stats.row_count(1), 7U);
  // A counter with nothing behind it answers with no value rather than 0, which would claim that
  // the word matches nothing.
  EXPECT_EQ(FtsMatchCounter().count("idx", "body", "word"), std::nullopt);
}

// Operator chains are as deep as they are long; no rule may recurse along
// them.
TEST(OptimizerFrame, LongOperatorChains) {
  constexpr int64_t kTerms = 100000;
  const auto chain = [](Expression first, const Expression& next) {
    Expression e = std::move(first);
    for (int64_t i = 1; i < kTerms; ++i) {
      // Each round makes the tree so far the left operand, so the result is 99,999 additions deep;
      // one stack frame per level could exhaust the stack.
      e = Expression::binary(parser::BinaryOperator::Add, std::move(e), next);
    }
    return e;
  };
  const Expression one = lit(parser::Literal::integer(1));
  EXPECT_EQ(fold_expression(chain(one, one)), lit(parser::Literal::integer(kTerms)));
  // Names are not deduplicated: n is reported once per term, 100,000 times in total.
  EXPECT_EQ(referenced_variables(chain(ex("n.x"), ex("n.x"))).size(), size_t{kTerms});

  Plan plan =
      plan_of({scan("n"), planner::LogicalFilter{.expression = chain(ex("n.x"), one)},
               projection({{.expression = chain(ex("count(n)"), one), .alias = std::nullopt}})});
  const Plan out = make_optimizer().optimize(std::move(plan));
  // The count stays at three although the filter goes into the scan, because the projection's
  // count(n) gets an aggregate of its own.
  ASSERT_EQ(out.size(), 3U);
  EXPECT_TRUE(out[0].as<planner::LogicalScanNode>().predicate.has_value());
  EXPECT_EQ(out[1].as<planner::LogicalAggregate>().aggregates.size(), 1U);

  // Many aggregates of one name get their suffixes without a search from 2
  // each time.
  AggregateList list;
  const Expression n = ex("n");
  for (int i = 0; i < 20000; ++i) list.add("COUNT", {n});
  // The suffix is the position among equal calls, so the 20,000th addition ends in _20000.
  EXPECT_EQ(list.names().back(), "COUNT(n)_20000");
}

}  // namespace
}  // namespace ruvo::optimizer
