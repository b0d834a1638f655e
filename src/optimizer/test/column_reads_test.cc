/*
 * Tests the analysis that works out which columns the operators after a scan, traversal or join
 * still read, so that unread ones need not be produced. Plans are flat lists in which each
 * operator consumes the output of the one before, and side plans hang below as children. A result
 * holds fields such as "n.name" and variables read whole. An absent result means the reads could
 * not be determined and nothing may be pruned, which is not the same as a present but empty one.
 * record_column_reads writes the results into the plan it is given, so the tests run it on copies.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "optimizer/push_down_pruning.h"
#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using planner::ColumnReads;
using planner::LogicalOperator;
using planner::Plan;

// Has no children: within a plan list the limit applies to the output of the operator before it.
LogicalOperator limit_op(uint64_t n) { return planner::LogicalLimit{.limit = n}; }

LogicalOperator items_op(std::vector<std::string> texts) {
  std::vector<binder::BoundExpression> out;
  for (const std::string& text : texts) out.push_back(item(text));
  return projection(std::move(out));
}

// Each call is a function name with the text of its single argument, so {"COUNT", "*"} stands for
// COUNT(*).
LogicalOperator aggregate_op(std::vector<std::string> keys,
                             std::vector<std::pair<std::string, std::string>> calls) {
  planner::LogicalAggregate agg;
  for (const std::string& key : keys) agg.group_by.push_back(ex(key));
  for (auto& [name, arg] : calls) agg.aggregates.push_back({name, {ex(arg)}});
  return agg;
}

// A projection of the column at position 0.
LogicalOperator positional_op() {
  // Built by hand because the text 0 would parse as a number, not as a variable with that name.
  planner::LogicalProjection positional;
  positional.expressions.push_back(
      binder::BoundExpression{.expression = Expression(parser::expr::Variable{"0"}), .alias = {}});
  return positional;
}

TEST(ColumnReads, WhatAnExpressionReads) {
  // A property access lists only the field, not its variable: n.name adds nothing to vars. A
  // quantifier's own variable is reported as well, so ANY(e IN n.list ...) lists e; one name too
  // many costs pruning at worst, while a missing one would lose a needed column. Parameters and
  // literals read nothing, and a subquery makes the whole expression unanalysable.
  const struct {
    std::string expression;
    bool analysable;
    std::set<std::string> fields;
    std::set<std::string> vars;
  } cases[] = {
      {"n.name", true, {"n.name"}, {}},
      {"n", true, {}, {"n"}},
      {"f(n.a, m) + 1", true, {"n.a"}, {"m"}},
      {"CASE x WHEN n.a THEN 1 ELSE m END", true, {"n.a"}, {"m", "x"}},
      {"ANY(e IN n.list WHERE e > k)", true, {"n.list"}, {"e", "k"}},
      {"{a: n.x}", true, {"n.x"}, {}},
      {"count(*)", true, {}, {}},
      {"[x, $p]", true, {}, {"x"}},
      {"{a: 1}.a", true, {}, {}},
      {"EXISTS { MATCH (n) }", false, {}, {}},
  };
  for (const auto& c : cases) {
    ColumnReads reads;
    EXPECT_EQ(collect_column_reads(ex(c.expression), reads), c.analysable) << c.expression;
    // After a failed analysis the collected sets carry no meaning, so they are not compared.
    if (!c.analysable) continue;
    EXPECT_EQ(reads.fields, c.fields) << c.expression;
    EXPECT_EQ(reads.vars, c.vars) << c.expression;
  }
}

TEST(ColumnReads, WhenANodeScanIsPruned) {
  const LogicalOperator s = scan("n");
  // A projection without expressions that only carries a child plan. It replaces no columns, so it
  // must not count as the projection that makes pruning possible.
  planner::LogicalProjection union_side;
  union_side.children = {s};
  // Pruning needs two things: a later Projection or Aggregate that replaces the scan's columns,
  // and operators in between whose reads can all be listed. A subquery, a delete, a join or access
  // by position breaks the second condition even when a projection follows.
  const struct {
    std::string shape;
    Plan plan;
    bool pruned;
  } cases[] = {
      {"projection", {s, items_op({"n.g"})}, true},
      {"filter then projection", {s, filter("n.v > 1"), items_op({"n.g"})}, true},
      {"aggregate then limit", {s, aggregate_op({"n.g"}, {}), limit_op(1)}, true},
      // Without a Projection or Aggregate the scan's columns are the result.
      {"nothing after", {s}, false},
      {"only a filter", {s, filter("n.v > 1")}, false},
      {"only a limit", {s, limit_op(2)}, false},
      {"projection of a side plan", {s, LogicalOperator(union_side)}, false},
      {"column by position", {s, positional_op()}, false},
      {"subquery", {s, filter("EXISTS { MATCH (n) }"), items_op({"n.g"})}, false},
      {"write after", {s, planner::LogicalDelete{}, items_op({"n.g"})}, false},
      {"join after", {s, planner::LogicalHashJoin{}, items_op({"n.g"})}, false},
  };
  for (const auto& c : cases) {
    // The direct query and the recording pass must agree on each shape. Recording changes its
    // plan, hence the copy of the const case.
    EXPECT_EQ(scan_reads_after(c.plan, 0).has_value(), c.pruned) << c.shape;
    Plan recorded = c.plan;
    record_column_reads(recorded);
    EXPECT_EQ(recorded[0].as<planner::LogicalScanNode>().consumer_reads.has_value(), c.pruned)
        << c.shape;
  }
}

TEST(ColumnReads, ANodeHandedOnIsReadAsFarAsWhatFollowsReadsIt) {
  const LogicalOperator s = scan("n");
  // Renaming cuts the link between n and later reads: m.name is not recognised as a property of n,
  // so n is expected to be read whole.
  const LogicalOperator as_m = projection({item("n", "m"), item("1", "x")});
  // The identity of a node is the pair of fields "n" and "n._id". An entry "n" in the second set
  // instead means that the whole node is needed.
  const ColumnReads identity{{"n", "n._id"}, {}};
  // Passing a node through a projection or a grouping costs just its identity, plus whatever
  // properties are read later: n handed on and then n.name gives n, n._id and n.name. The node is
  // read whole once it reaches the result or a sort key. Names that do not belong to the scan,
  // such as x from SUM(x), stay in the set.
  const struct {
    std::string shape;
    Plan plan;
    std::optional<ColumnReads> expected;
  } cases[] = {
      {"handed on, then counted",
       {s, items_op({"n", "1"}), aggregate_op({}, {{"COUNT", "*"}})},
       identity},
      {"handed on, then a property",
       {s, items_op({"n", "1"}), items_op({"n.name"})},
       ColumnReads{{"n", "n._id", "n.name"}, {}}},
      {"grouped by, then the count only",
       {s, aggregate_op({"n"}, {{"COUNT", "*"}}), aggregate_op({}, {{"SUM", "x"}})},
       ColumnReads{{"n", "n._id"}, {"x"}}},
      {"grouped by, then a property",
       {s, aggregate_op({"n"}, {{"COUNT", "*"}}), items_op({"n.age"})},
       ColumnReads{{"n", "n._id", "n.age"}, {}}},
      // What the last Projection or Aggregate hands on is the result.
      {"handed on by the last projection",
       {s, items_op({"n", "1"}), limit_op(2)},
       ColumnReads{{}, {"n"}}},
      {"handed on, then returned",
       {s, items_op({"n", "1"}), items_op({"n"})},
       ColumnReads{{"n", "n._id"}, {"n"}}},
      {"handed on, then ordered by",
       {s, items_op({"n"}), planner::LogicalOrderBy{.sort_keys = {{ex("n"), true}}},
        items_op({"n.name"})},
       ColumnReads{{"n", "n._id", "n.name"}, {"n"}}},
      {"handed on under another name",
       {s, as_m, items_op({"m.name"})},
       ColumnReads{{"m.name"}, {"n"}}},
  };
  for (const auto& c : cases) {
    Plan recorded = c.plan;
    record_column_reads(recorded);
    EXPECT_EQ(recorded[0].as<planner::LogicalScanNode>().consumer_reads, c.expected) << c.shape;
  }
  // Only the scan's own node is read so: another variable handed on is
  // read whole.
  EXPECT_EQ(reads_after(Plan{s, items_op({"n"}), items_op({"n.name"})}, 0),
            (ColumnReads{{"n.name"}, {"n"}}));
}

TEST(ColumnReads, AnOptionalTraversalsInputScanIsPruned) {
  // The scan sits below the traversal as its child, so the reads of the outer plan have to be
  // carried down into it.
  planner::LogicalOptionalExtend optional{
      .children = {scan("n")}, .rel_var = "e", .src_node_var = "n", .dst_node_var = ""};
  // In the first case the grouping by n and the count of e contribute one identity each, and the
  // last aggregate adds d. The traversal itself needs n.id to start from, which is why that field
  // appears though no expression names it. In the second case the traversal also brings in n and
  // n._id.
  const struct {
    std::string shape;
    Plan plan;
    std::optional<ColumnReads> expected;
  } cases[] = {
      {"degrees",
       {LogicalOperator(planner::LogicalProjection{.children = {optional}}),
        aggregate_op({"n"}, {{"COUNT", "e"}}), aggregate_op({"d"}, {{"COUNT", "*"}})},
       ColumnReads{{"e", "e._id", "n", "n._id", "n.id"}, {"d"}}},
      {"a property after",
       {optional, items_op({"n.name", "e.w"})},
       ColumnReads{{"e.w", "n", "n._id", "n.id", "n.name"}, {}}},
      {"nothing replaces the columns", {optional, limit_op(1)}, std::nullopt},
  };
  for (const auto& c : cases) {
    Plan recorded = c.plan;
    record_column_reads(recorded);
    const LogicalOperator* op = &recorded[0];
    // The first case wraps the traversal in a projection, so one level is unwrapped. The pointer
    // refers into recorded and is valid for this iteration only.
    if (const auto* wrapper = op->get_if<planner::LogicalProjection>()) {
      op = &wrapper->children.front();
    }
    const auto& input = op->as<planner::LogicalOptionalExtend>().children.front();
    EXPECT_EQ(input.as<planner::LogicalScanNode>().consumer_reads, c.expected) << c.shape;
  }
}

TEST(ColumnReads, WhatATraversalsTailReads) {
  const LogicalOperator extend = planner::LogicalExtend{};
  const LogicalOperator recursive =
      planner::LogicalRecursiveExtend{.source_var = "a", .target_var = "b"};
  // With nothing after it, a traversal records an empty set, whereas a scan in that position
  // records none at all. Counting b needs its identity, but collecting it hands out the node
  // itself and so reads it whole. Access by position gives no result even after a projection whose
  // own reads are known.
  const struct {
    std::string shape;
    Plan plan;
    std::optional<ColumnReads> expected;
  } cases[] = {
      {"projection and limit",
       {extend, items_op({"n.name", "m"}), limit_op(3)},
       ColumnReads{{"n.name"}, {"m"}}},
      {"nothing after", {extend}, ColumnReads{}},
      // A further hop reads its bound node's offset and passes on what
      // follows it.
      {"a second traversal",
       {extend, planner::LogicalExtend{.bound_node_var = "b"}, items_op({"c.name"})},
       ColumnReads{{"b", "b._id", "b.id", "c.name"}, {}}},
      {"a second traversal, then a join",
       {extend, planner::LogicalExtend{.bound_node_var = "b"}, planner::LogicalHashJoin{}},
       std::nullopt},
      {"a join", {extend, planner::LogicalHashJoin{}}, std::nullopt},
      {"a subquery", {extend, filter("EXISTS { MATCH (n) }")}, std::nullopt},
      // A count of a bare variable reads its identity only.
      {"count of the end",
       {recursive, aggregate_op({"a.id"}, {{"COUNT_DISTINCT", "b"}})},
       ColumnReads{{"a.id", "b", "b._id"}, {}}},
      {"collect of the end",
       {recursive, aggregate_op({}, {{"COLLECT", "b"}})},
       ColumnReads{{}, {"b"}}},
      {"the end returned", {recursive, items_op({"b", "a.id"})}, ColumnReads{{"a.id"}, {"b"}}},
      {"column by position", {recursive, items_op({"a.id"}), positional_op()}, std::nullopt},
  };
  for (const auto& c : cases) {
    Plan recorded = c.plan;
    record_column_reads(recorded);
    // The plans start with one of two traversal kinds, each with its own consumer_reads; get_if
    // gives null for the other kind.
    if (const auto* e = recorded[0].get_if<planner::LogicalExtend>()) {
      EXPECT_EQ(e->consumer_reads, c.expected) << c.shape;
    } else {
      EXPECT_EQ(recorded[0].as<planner::LogicalRecursiveExtend>().consumer_reads, c.expected)
          << c.shape;
    }
  }
  // A path of hops is looked ahead through eight further hops, no more.
  for (const size_t further : {size_t{8}, size_t{9}}) {
    // Builds the first hop plus the further ones. With nine further hops path[0] is past the limit
    // and records nothing, while path[1] has at most eight behind it and records in both rounds.
    Plan path(further + 1, planner::LogicalExtend{.bound_node_var = "b"});
    path.push_back(items_op({"c.name"}));
    record_column_reads(path);
    EXPECT_EQ(path[0].as<planner::LogicalExtend>().consumer_reads.has_value(), further == 8);
    EXPECT_TRUE(path[1].as<planner::LogicalExtend>().consumer_reads.has_value());
  }
}

TEST(ColumnReads, AJoinHandsItsReadsAndKeysToItsSides) {
  planner::LogicalHashJoin join;
  join.join_keys.push_back(ex("a._id = b._id"));
  join.build_side = planner::OperatorBox(scan("a"));
  join.probe_side = planner::OperatorBox(planner::LogicalProjection{.children = {scan("b")}});
  // The join is copied into the plan, so the local one stays unrecorded and can serve for the
  // comparison at the end.
  Plan plan{LogicalOperator(join), items_op({"a.name"})};
  record_column_reads(plan);
  const auto& recorded = plan[0].as<planner::LogicalHashJoin>();
  // The join records just what follows it. Its keys are added on the way down to the sides.
  EXPECT_EQ(recorded.consumer_reads, (ColumnReads{{"a.name"}, {}}));
  // Both sides receive one and the same set, including columns that belong to the other side; it
  // is not split by variable. On the probe side it also passes through the wrapping projection.
  const ColumnReads sides{{"a._id", "a.name", "b._id"}, {}};
  EXPECT_EQ(recorded.build_side->as<planner::LogicalScanNode>().consumer_reads, sides);
  EXPECT_EQ(recorded.probe_side->as<planner::LogicalProjection>()
                .children.front()
                .as<planner::LogicalScanNode>()
                .consumer_reads,
            sides);
  // Explained, the plan prints as before: the reads are no part of it.
  Plan bare{LogicalOperator(join), items_op({"a.name"})};
  EXPECT_EQ(planner::plan_debug_string(plan), planner::plan_debug_string(bare));
}

TEST(ColumnReads, ATraversalInAJoinSideGetsTheJoinsReads) {
  const LogicalOperator recursive =
      planner::LogicalRecursiveExtend{.source_var = "b", .target_var = "c"};
  // Reads coming from the join reach a traversal inside a side: a.name from the projection and
  // both key operands. A filter behind the traversal adds its own c.w. A second recursive
  // traversal behind it leaves the first without a result, unlike the further LogicalExtend hops
  // tested above, which pass reads through.
  const struct {
    std::string shape;
    Plan side;
    std::optional<ColumnReads> expected;
  } cases[] = {
      {"last in its side", {scan("b"), recursive}, ColumnReads{{"a._id", "a.name", "c._id"}, {}}},
      {"a filter after it",
       {scan("b"), recursive, filter("c.w > 1")},
       ColumnReads{{"a._id", "a.name", "c._id", "c.w"}, {}}},
      {"a second traversal after it", {scan("b"), recursive, recursive}, std::nullopt},
  };
  for (const auto& c : cases) {
    planner::LogicalHashJoin join;
    join.join_keys.push_back(ex("a._id = c._id"));
    join.build_side = planner::OperatorBox(scan("a"));
    join.probe_side = planner::OperatorBox(planner::LogicalProjection{.children = c.side});
    Plan plan{LogicalOperator(join), items_op({"a.name"})};
    record_column_reads(plan);
    const Plan& side = plan[0]
                           .as<planner::LogicalHashJoin>()
                           .probe_side->as<planner::LogicalProjection>()
                           .children;
    // Index 1 is the traversal right after the side's scan, so in the last case it is the earlier
    // of the two.
    EXPECT_EQ(side[1].as<planner::LogicalRecursiveExtend>().consumer_reads, c.expected) << c.shape;
  }
}

}  // namespace
}  // namespace ruvo::optimizer
