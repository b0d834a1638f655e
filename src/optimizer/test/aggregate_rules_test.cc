/*
 * Checks how aggregate calls are recognised and named, how a projection holding them is split in
 * two, and how two tree rules wrap operator inputs. The naming tests come first because the split
 * depends on them: the aggregate's output columns have no link to the projection except their
 * names, so both sides must derive the same ones. The split takes a plan and returns a new one,
 * while the wrapping rules edit an operator in place and are compared with a tree built by hand.
 */
#include "optimizer/aggregate_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using planner::LogicalAggregate;
using planner::LogicalOperator;
using planner::LogicalProjection;
using planner::OperatorBox;
using planner::Plan;

// The _DISTINCT suffix may repeat, but a known aggregate must remain in front of it:
// SUM_DISTINCT_DISTINCT passes, while _DISTINCT alone does not. Lower case is accepted, and a
// longer word such as COUNTX is not matched by its beginning.
TEST(AggregateNames, DetectionAndOutputNames) {
  const std::vector<std::pair<std::string, bool>> names = {{"SUM", true},
                                                           {"COUNT_DISTINCT", true},
                                                           {"SUM_DISTINCT_DISTINCT", true},
                                                           {"COLLECT", true},
                                                           {"VARIANCE", true},
                                                           {"_DISTINCT", false},
                                                           {"AGG", false},
                                                           {"PERCENTILE_DISC", true},
                                                           {"STRING_AGG", true},
                                                           {"COUNT_IF_DISTINCT", true},
                                                           {"sum", true},
                                                           {"COUNTX", false},
                                                           {"", false}};
  for (const auto& [name, expected] : names) EXPECT_EQ(is_aggregate_name(name), expected) << name;

  struct OutputCase {
    std::string upper;
    std::vector<std::string> args;
    std::string expected;
  };
  // One _DISTINCT is removed from the name, so SUM_DISTINCT_DISTINCT over n gives SUM_DISTINCT(n).
  // A star among the arguments wins over the rest. A single variable or property is spelled out,
  // though a nested property keeps only its last part, as in MAX(b). A computed argument, several
  // arguments or none leave the bare function name, so different calls can end up with equal
  // names.
  const std::vector<OutputCase> outputs = {
      {"COUNT", {"*"}, "COUNT(*)"},
      {"COUNT", {"n", "*"}, "COUNT(*)"},
      {"SUM", {"n.age"}, "SUM(n.age)"},
      {"COUNT", {"n"}, "COUNT(n)"},
      {"COUNT_DISTINCT", {"n.x"}, "COUNT(n.x)"},
      {"SUM_DISTINCT_DISTINCT", {"n"}, "SUM_DISTINCT(n)"},
      {"AVG", {"n.age * 2"}, "AVG"},
      {"MAX", {"n.a.b"}, "MAX(b)"},
      {"COLLECT", {"*"}, "COLLECT(*)"},
      {"COUNT", {"n", "m"}, "COUNT"},
      {"COUNT", {}, "COUNT"},
  };
  for (const auto& c : outputs) {
    std::vector<Expression> args;
    // A default-constructed Expression stands for the star argument, here and in the detection
    // test below.
    for (const auto& a : c.args) args.push_back(a == "*" ? Expression() : ex(a));
    EXPECT_EQ(aggregate_output_name(c.upper, args), c.expected) << c.expected;
  }
}

// The search goes through arguments, operators, lists, maps and CASE branches. It stops at an
// EXISTS subquery, whose count(m) belongs to the inner query and must not turn the outer
// projection into an aggregate.
TEST(AggregateNames, ContainsAggregate) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"count(*)", true},
      {"sum(n.age) + 1", true},
      {"Count(n)", true},
      {"f(avg(n.x))", true},
      {"[1, max(n.x)]", true},
      {"{k: min(n.x)}", true},
      {"CASE WHEN n.x THEN collect(n) END", true},
      {"percentile(n.x)", false},
      {"n.age", false},
      {"EXISTS { MATCH (m) RETURN count(m) }", false}};
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(contains_aggregate(ex(text)), expected) << text;
  // Names are compared after full Unicode upper-casing: "ſ" becomes "S".
  EXPECT_TRUE(contains_aggregate(parser::expr::FunctionCall{"\u017Fum", {ex("n.x")}}));
}

// A projection item reading an aggregate's output column.
binder::BoundExpression read(std::string name, std::optional<std::string> alias = std::nullopt) {
  // The column is a Variable whose whole name is the output name, such as COUNT(*), and not a
  // parsed call. Parsing that text would give the function call again.
  return {.expression = parser::expr::Variable{std::move(name)}, .alias = std::move(alias)};
}

binder::BoundExpression read_op(parser::BinaryOperator op, Expression left, Expression right) {
  return {.expression = Expression::binary(op, std::move(left), std::move(right)),
          .alias = std::nullopt};
}

Expression var(std::string name) { return parser::expr::Variable{std::move(name)}; }

// The items are the projection before the split. The keys and calls are what the aggregate must
// hold, written as text, and projected is what the remaining projection must read.
struct DetectionCase {
  std::vector<binder::BoundExpression> items;
  std::vector<std::string> group_by;
  std::vector<std::pair<std::string, std::vector<std::string>>> aggregates;
  std::vector<binder::BoundExpression> projected;
};

TEST(AggregateDetection, SplitsAProjectionIntoAggregateAndProjection) {
  const Plan children = plan_of({scan("n")});
  // Items without an aggregate become grouping keys and stay in the projection as they were. Calls
  // are pulled out from left to right, and equal ones are not merged: count(n) + count(n) yields
  // two calls. In the third-last kind of clash, count(n.x), count_distinct(n.x) and a further
  // count(n.x) share one name, so the later two read COUNT(n.x)_2 and COUNT(n.x)_3.
  const std::vector<DetectionCase> cases = {
      {{item("n.city"), item("count(*)", "c")},
       {"n.city"},
       {{"COUNT", {"*"}}},
       {item("n.city"), read("COUNT(*)", "c")}},
      {{item("sum(n.age) + 1")},
       {},
       {{"SUM", {"n.age"}}},
       {read_op(parser::BinaryOperator::Add, var("SUM(n.age)"), ex("1"))}},
      {{item("count_distinct(n.x)")}, {}, {{"COUNT_DISTINCT", {"n.x"}}}, {read("COUNT(n.x)")}},
      {{item("avg(n.age * 2)")}, {}, {{"AVG", {"n.age * 2"}}}, {read("AVG")}},
      // Two aggregates that share a name get distinct output columns.
      {{item("avg(n.a * 2)"), item("avg(n.b * 2)")},
       {},
       {{"AVG", {"n.a * 2"}}, {"AVG", {"n.b * 2"}}},
       {read("AVG"), read("AVG_2")}},
      {{item("count(n.x)"), item("count_distinct(n.x)"), item("count(n.x) * 2")},
       {},
       {{"COUNT", {"n.x"}}, {"COUNT_DISTINCT", {"n.x"}}, {"COUNT", {"n.x"}}},
       {read("COUNT(n.x)"), read("COUNT(n.x)_2"),
        read_op(parser::BinaryOperator::Multiply, var("COUNT(n.x)_3"), ex("2"))}},
      {{item("count(n) + count(n)"), item("n")},
       {"n"},
       {{"COUNT", {"n"}}, {"COUNT", {"n"}}},
       {read_op(parser::BinaryOperator::Add, var("COUNT(n)"), var("COUNT(n)_2")), item("n")}},
  };
  for (const auto& c : cases) {
    const Plan out = aggregate_detection(plan_of(
        {LogicalProjection{.expressions = c.items, .children = children, .cardinality = 9}}));
    const std::string label = expr_text(c.items.front().expression);
    // Stops the test here on a wrong size, because both entries are indexed below.
    ASSERT_EQ(out.size(), 2U) << label;
    const auto& aggregate = out[0].as<LogicalAggregate>();
    std::vector<Expression> group_by;
    for (const auto& g : c.group_by) group_by.push_back(ex(g));
    EXPECT_EQ(aggregate.group_by, group_by) << label;
    std::vector<planner::AggregateCall> calls;
    for (const auto& [name, args] : c.aggregates) {
      std::vector<Expression> arg_exprs;
      for (const auto& a : args) arg_exprs.push_back(a == "*" ? Expression() : ex(a));
      calls.emplace_back(name, std::move(arg_exprs));
    }
    EXPECT_EQ(aggregate.aggregates, calls) << label;
    EXPECT_EQ(aggregate.children, children) << label;
    EXPECT_EQ(aggregate.cardinality, 9U) << label;
    // The expected projection has expressions only: the children and the cardinality of 9 have
    // moved to the aggregate before it.
    EXPECT_EQ(out[1], (LogicalProjection{.expressions = c.projected})) << label;

    // The aggregate operator's names are the ones the projection reads.
    std::vector<std::string> read;
    // Gathers names from items that are a bare variable or a binary operation directly on one,
    // which covers the shapes in the table. Property reads such as n.city are no variables and
    // drop out by themselves.
    for (const auto& p : c.projected) {
      if (const auto* v = p.expression.get_if<parser::expr::Variable>()) read.push_back(v->name);
      if (const auto* b = p.expression.get_if<parser::expr::BinaryOp>()) {
        for (const auto* side : {&*b->left, &*b->right}) {
          if (const auto* v = side->get_if<parser::expr::Variable>()) read.push_back(v->name);
        }
      }
    }
    // The variable n is a grouping key here, not an aggregate's column, so it must not take part
    // in the comparison of names.
    std::erase(read, "n");
    EXPECT_EQ(aggregate_output_names(aggregate.aggregates), read) << label;
  }
}

// An unknown function such as percentile does not trigger the split, and an empty projection
// passes through as well.
TEST(AggregateDetection, ProjectionsWithoutAggregatesAreCopied) {
  const Plan plan =
      plan_of({scan("n"), projection({item("n.x"), item("percentile(n.x, 0.5)")}), projection({})});
  EXPECT_EQ(aggregate_detection(plan), plan);
}

TEST(AggregateDetection, KeepsTheItemsTypeAndAlias) {
  binder::BoundExpression counted = item("count(*)", "c");
  counted.resolved_type = LogicalType::Int64;
  // Set on purpose, to show that the flag is cleared: after the split the item reads a column
  // computed from rows, while its type and alias still describe the same result.
  counted.is_constant = true;
  const Plan out = aggregate_detection(plan_of({projection({counted})}));
  ASSERT_EQ(out.size(), 2U);
  const auto& projected = out[1].as<LogicalProjection>().expressions.at(0);
  EXPECT_EQ(projected.resolved_type, LogicalType::Int64);
  EXPECT_FALSE(projected.is_constant);
  EXPECT_EQ(projected.alias, "c");
}

LogicalOperator flatten(LogicalOperator op) {
  return planner::LogicalFlatten{.children = plan_of({std::move(op)})};
}

// Only a filter or a limit takes the children; another kind comes back unchanged. An operator has
// one kind, so at most one branch moves from the argument.
LogicalOperator with_children(LogicalOperator op, Plan children) {
  if (auto* f = op.get_if<planner::LogicalFilter>()) f->children = std::move(children);
  if (auto* l = op.get_if<planner::LogicalLimit>()) l->children = std::move(children);
  return op;
}

// The rule works on the inputs of an operator before the operator itself. In the nested case the
// scan under the limit is wrapped first, then the limit and the other scan as the two sides of the
// cross product. How many inputs are wrapped depends on the kind: a filter's first child only, but
// both children of an accumulate. The rule does not look for an existing flatten, so running it
// twice on one tree would wrap twice.
TEST(Factorization, WrapsInputSlotsBottomUp) {
  const RuleServices services;
  struct WrapCase {
    std::string name;
    LogicalOperator op;
    LogicalOperator expected;
  };
  const auto join = [](LogicalOperator build, LogicalOperator probe) {
    return planner::LogicalHashJoin{.build_side = OperatorBox(std::move(build)),
                                    .probe_side = OperatorBox(std::move(probe))};
  };
  const auto cross = [](LogicalOperator left, LogicalOperator right) {
    return planner::LogicalCrossProduct{.left = OperatorBox(std::move(left)),
                                        .right = OperatorBox(std::move(right))};
  };
  const std::vector<WrapCase> cases = {
      {"no children", filter("n.x > 1"), filter("n.x > 1")},
      {"a scan", scan("n"), scan("n")},
      {"the first child only", with_children(filter("n.x > 1"), plan_of({scan("n"), scan("m")})),
       with_children(filter("n.x > 1"), plan_of({flatten(scan("n")), scan("m")}))},
      {"a flatten is wrapped again",
       with_children(filter("n.x > 1"), plan_of({flatten(scan("n"))})),
       with_children(filter("n.x > 1"), plan_of({flatten(flatten(scan("n")))}))},
      {"both join sides", join(scan("a"), scan("b")), join(flatten(scan("a")), flatten(scan("b")))},
      {"nested inputs first",
       cross(with_children(planner::LogicalLimit{.limit = 1}, plan_of({scan("a")})), scan("b")),
       cross(
           flatten(with_children(planner::LogicalLimit{.limit = 1}, plan_of({flatten(scan("a"))}))),
           flatten(scan("b")))},
      {"every accumulate child",
       planner::LogicalAccumulate{.children = plan_of({scan("a"), scan("b")})},
       planner::LogicalAccumulate{.children = plan_of({flatten(scan("a")), flatten(scan("b"))})}},
      {"a kind outside the list", planner::LogicalOptionalExtend{.children = plan_of({scan("a")})},
       planner::LogicalOptionalExtend{.children = plan_of({scan("a")})}},
  };
  for (const auto& c : cases) {
    // The rule edits its argument, so it gets a copy of the constant case.
    LogicalOperator op = c.op;
    factorization_rewriting(op, services);
    EXPECT_EQ(op, c.expected) << c.name;
  }
}

// A probe side with a filter somewhere in it is put under an Accumulate; one without stays bare.
// Such joins are the ones correlated_subquery_unnesting later recognises and numbers by their
// probe side's kind.
TEST(AccHashJoin, AccumulatesAProbeSideHoldingAFilter) {
  const RuleServices services;
  const auto join = [](LogicalOperator probe) {
    return LogicalOperator(planner::LogicalHashJoin{.build_side = OperatorBox(scan("a")),
                                                    .probe_side = OperatorBox(std::move(probe))});
  };
  LogicalOperator plain = join(scan("b"));
  acc_hash_join(plain, services);
  EXPECT_EQ(plain, join(scan("b")));

  // The filter sits among the projection's children, so looking only at the top operator of the
  // probe side would miss it.
  LogicalOperator deep_filter = planner::LogicalProjection{
      .children = plan_of({scan("b"), with_children(filter("b.x > 1"), {})}), .cardinality = 40};
  LogicalOperator filtered = join(deep_filter);
  acc_hash_join(filtered, services);
  // The Accumulate takes over the cardinality of the operator it wraps, here 40, and the wrapped
  // subtree itself is unchanged.
  EXPECT_EQ(filtered,
            join(planner::LogicalAccumulate{.accumulate_type = planner::AccumulateType::Regular,
                                            .children = plan_of({deep_filter}),
                                            .cardinality = 40}));

  // A join inside another join's side is rewritten too.
  LogicalOperator outer = join(join(filter("b.x > 1")));
  // The filter lies in the probe side of the inner join and thus also below that of the outer one,
  // so both joins gain an Accumulate. The checks step through the outer one to reach the inner
  // join.
  acc_hash_join(outer, services);
  const auto& inner =
      outer.as<planner::LogicalHashJoin>().probe_side->as<planner::LogicalAccumulate>();
  EXPECT_EQ(inner.children.at(0).as<planner::LogicalHashJoin>().probe_side->kind(),
            planner::LogicalOperatorKind::Accumulate);
}

}  // namespace
}  // namespace ruvo::optimizer
