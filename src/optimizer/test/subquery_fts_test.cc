/*
 * Checks optimizer rules on small hand-built logical plans: numbering accumulate joins, dropping
 * repeated group keys, and placing and tuning full-text searches. The first three rules tested
 * change the operator they are given in place, while the limit and ranking rules return a new
 * plan, and the tests read their results accordingly. Most tests walk a table of named cases and
 * stream the name into the failure message. The small builder functions keep each plan to a line
 * or two, and they take operators by value, so one case cannot alter another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer/fts_push_down.h"
#include "optimizer/subquery_rules.h"
#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using planner::LogicalOperator;
using planner::OperatorBox;
using planner::Plan;

LogicalOperator expressions_scan() { return planner::LogicalExpressionsScan{}; }
LogicalOperator wrapper(Plan children) { return planner::LogicalProjection{.children = children}; }
// The default probe side, an empty accumulate, is what makes this an accumulate join. Passing
// another operator as the probe gives an ordinary hash join, which the numbering test uses as its
// counterexample.
LogicalOperator acc_join(LogicalOperator build,
                         LogicalOperator probe = planner::LogicalAccumulate{}) {
  return planner::LogicalHashJoin{.build_side = OperatorBox(std::move(build)),
                                  .probe_side = OperatorBox(std::move(probe))};
}
// Expects an expressions scan. An empty result means that no accumulate join has given the scan
// its number, which differs from the valid number 0.
std::optional<uint64_t> tag(const LogicalOperator& scan) {
  return scan.as<planner::LogicalExpressionsScan>().outer_accumulate_idx;
}
// The reference points into the join's own box, so the join must outlive it.
const LogicalOperator& build_of(const LogicalOperator& join) {
  return *join.as<planner::LogicalHashJoin>().build_side;
}

TEST(CorrelatedSubqueryUnnesting, NumbersAccumulateJoinsInPostOrder) {
  // The scan sits beside a filter inside a projection, so the rule has to descend through a list
  // of children and not only look at the join's direct build side.
  LogicalOperator single = acc_join(wrapper({expressions_scan(), filter("x > 1")}));
  correlated_subquery_unnesting(single, {});
  EXPECT_EQ(tag(build_of(single).as<planner::LogicalProjection>().children[0]), 0U);

  // J2's build side holds J1, whose build side holds E: J1 is 0, J2 is 1,
  // and E ends with the outer one's number.
  LogicalOperator nested = acc_join(acc_join(expressions_scan()));
  correlated_subquery_unnesting(nested, {});
  // The two steps go from J2 to J1 and from J1 to E. A 0 here would mean that the inner join's
  // number had survived the outer join's later write.
  EXPECT_EQ(tag(build_of(build_of(nested))), 1U);

  // Not an accumulate join; a scan in the probe side.
  LogicalOperator plain = acc_join(expressions_scan(), scan("n"));
  // This one is an accumulate join, so it is the scan's position under the probe side, not the
  // kind of join, that must leave it without a number.
  LogicalOperator probe_scan =
      acc_join(scan("n"), planner::LogicalAccumulate{.children = {expressions_scan()}});
  correlated_subquery_unnesting(plain, {});
  correlated_subquery_unnesting(probe_scan, {});
  EXPECT_EQ(tag(build_of(plain)), std::nullopt);
  EXPECT_EQ(tag(probe_scan.as<planner::LogicalHashJoin>()
                    .probe_side->as<planner::LogicalAccumulate>()
                    .children[0]),
            std::nullopt);

  // Every top-level operator numbers from 0.
  Plan two = {acc_join(expressions_scan()), acc_join(expressions_scan())};
  // Each call starts its own count. If the counter outlived a call, the second join would get 1.
  for (LogicalOperator& op : two) correlated_subquery_unnesting(op, {});
  EXPECT_EQ(tag(build_of(two[0])), 0U);
  EXPECT_EQ(tag(build_of(two[1])), 0U);
}

// Key lists are compared element by element, so order counts too. In the last row n.name, n.age,
// n.name becomes n.name, n.age: the first occurrence stays and the later one goes, where keeping
// the last would give n.age, n.name.
TEST(AggKeyDependency, KeepsEveryKeyTheOutputCarries) {
  // Every distinct key is an output column: a property beside the node's id
  // stays, only a repeated key goes.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"n.id", "n.name", "n.age"}, {"n.id", "n.name", "n.age"}},
      {{"n.name", "n.ID"}, {"n.name", "n.ID"}},
      {{"n.id", "n._id"}, {"n.id", "n._id"}},
      {{"n.name", "n.age"}, {"n.name", "n.age"}},
      {{"n.name", "m.age"}, {"n.name", "m.age"}},
      {{"n", "n.name"}, {"n", "n.name"}},
      {{"n.name"}, {"n.name"}},
      {{"n.name", "f(n).id", "n._ID"}, {"n.name", "f(n).id", "n._ID"}},
      {{"n.name", "n.age", "n.name"}, {"n.name", "n.age"}},
  };
  const auto keys_of = [](const std::vector<std::string>& texts) {
    std::vector<parser::Expression> keys;
    for (const auto& t : texts) keys.push_back(ex(t));
    return keys;
  };
  for (const auto& [keys, kept] : cases) {
    LogicalOperator agg = planner::LogicalAggregate{.group_by = keys_of(keys)};
    agg_key_dependency(agg, {});
    // The first key labels a failure, so each row needs at least one key; front() on an empty
    // vector is undefined.
    EXPECT_EQ(agg.as<planner::LogicalAggregate>().group_by, keys_of(kept)) << keys.front();
  }
  // Aggregates inside child plans are reduced as well.
  LogicalOperator nested = acc_join(
      wrapper({planner::LogicalAggregate{.group_by = keys_of({"n.id", "n.name", "n.id"})}}),
      scan("n"));
  // The aggregate lies inside a projection on the build side of a join, so this passes only if the
  // rule follows both boxed sides and child lists.
  agg_key_dependency(nested, {});
  EXPECT_EQ(build_of(nested)
                .as<planner::LogicalProjection>()
                .children[0]
                .as<planner::LogicalAggregate>()
                .group_by,
            keys_of({"n.id", "n.name"}));
}

// The scanned table and the table of the query are separate arguments, so a misplaced search is
// simply a scan where they differ. Without a query table the index name is ignored. The alias is
// fixed to x, which is why the predicates in these tests speak of x.id.
LogicalOperator node_scan(std::string table, std::optional<std::string> fts_table = std::nullopt,
                          std::string index = "chunks") {
  planner::LogicalScanNode s{.table_name = std::move(table), .alias = "x"};
  if (fts_table) {
    s.fts_query = planner::LogicalFtsScan{.index_name = std::move(index), .table_name = *fts_table};
  }
  return s;
}
// Only the destination table varies, since that is what decides whether a search can move to this
// extend.
LogicalOperator extend_to(std::string table) {
  return planner::LogicalExtend{.rel_table_name = "HAS",
                                .bound_node_var = "d",
                                .dst_node_var = "c",
                                .dst_table_name = std::move(table)};
}
LogicalOperator join(LogicalOperator build, LogicalOperator probe) {
  return planner::LogicalHashJoin{.build_side = OperatorBox(std::move(build)),
                                  .probe_side = OperatorBox(std::move(probe))};
}

TEST(FtsPredicatePushdown, MovesMisplacedQueriesWithinAnOperator) {
  struct Case {
    std::string name;
    LogicalOperator op;
    LogicalOperator expected;
  };
  // A query moves when a scan or extend of its own table can hold it. The last row is an exchange:
  // the Doc scan holds a Chunk query and the Chunk scan holds a Doc query, so each place becomes
  // free only because its own query leaves, and both end up at home.
  const std::vector<Case> cases = {
      {"a query on its own table stays", node_scan("Doc", "Doc"), node_scan("Doc", "Doc")},
      {"to the node scan of its table", join(node_scan("Doc", "Chunk"), node_scan("Chunk")),
       join(node_scan("Doc"), node_scan("Chunk", "Chunk"))},
      {"to an extend reaching its table",
       join(node_scan("Doc", "Chunk"), wrapper({node_scan("Doc2"), extend_to("Chunk")})),
       [] {
         // The expected extend is built in a lambda called on the spot, because its query has to
         // be set after construction.
         LogicalOperator e = extend_to("Chunk");
         e.as<planner::LogicalExtend>().fts_query =
             planner::LogicalFtsScan{.index_name = "chunks", .table_name = "Chunk"};
         return join(node_scan("Doc"), wrapper({node_scan("Doc2"), e}));
       }()},
      // Nowhere to go: the condition stays where the planner put it.
      {"nowhere to go", node_scan("Doc", "Chunk"), node_scan("Doc", "Chunk")},
      {"a taken scan gets no second query",
       join(node_scan("Doc", "Chunk"), node_scan("Chunk", "Chunk", "other")),
       join(node_scan("Doc", "Chunk"), node_scan("Chunk", "Chunk", "other"))},
      // Two queries for one free scan: the first takes it and the second
      // has no place, so both stay.
      {"two queries, one place",
       join(node_scan("Doc", "Chunk"),
            wrapper({node_scan("Doc", "Chunk", "b"), node_scan("Chunk")})),
       join(node_scan("Doc", "Chunk"),
            wrapper({node_scan("Doc", "Chunk", "b"), node_scan("Chunk")}))},
      {"an emptied holder takes another query",
       join(node_scan("Doc", "Chunk"), node_scan("Chunk", "Doc", "docs")),
       join(node_scan("Doc", "Doc", "docs"), node_scan("Chunk", "Chunk"))},
  };
  // The case is copied because the rule edits its operator in place and the table is const.
  for (Case c : cases) {
    fts_predicate_pushdown(c.op, {});
    EXPECT_EQ(outline({c.op}), outline({c.expected})) << c.name;
    // This compares the whole operators, so a difference that the outline does not show still
    // fails.
    EXPECT_EQ(c.op, c.expected) << c.name;
  }
}

// A node scan of Doc holding a search of Doc, and a predicate when given.
LogicalOperator own_search(std::optional<std::string> predicate = std::nullopt) {
  LogicalOperator search = node_scan("Doc", "Doc");
  // The predicate goes into the scan itself and not into a filter operator after it; the tests
  // below treat these as separate cases.
  if (predicate) search.as<planner::LogicalScanNode>().predicate = ex(*predicate);
  return search;
}

// The hit limit a plan gives its search: limit + offset when the rows go
// from the search through projections of one row each to a Limit, none
// otherwise.
TEST(FtsLimitPushDown, OnlyRowPreservingStepsLeadToTheLimit) {
  const auto limit = [](uint64_t rows, uint64_t offset = 0) -> LogicalOperator {
    return planner::LogicalLimit{.limit = rows, .offset = offset};
  };
  const LogicalOperator search = own_search();
  const LogicalOperator with_predicate = own_search("x.id > 1");
  struct Case {
    std::string name;
    Plan plan;
    std::optional<uint64_t> hits;
  };
  // The offset is added because skipped rows must be found too: limit 3 with offset 4 needs 7
  // hits. The largest 64-bit value plus 2 would wrap round to 1, so the sum stays at the maximum.
  // A filter or predicate may discard hits, so ten hits need not yield ten rows, and an ordering
  // must see all rows before the first ten are known.
  const std::vector<Case> cases = {
      {"projection then limit", {search, projection({item("x.id")}), limit(10)}, 10},
      {"offset counts", {search, limit(3, 4)}, 7},
      {"no overflow", {search, limit(~uint64_t{0}, 2)}, ~uint64_t{0}},
      {"no limit", {search, projection({item("x.id")})}, std::nullopt},
      {"a filter first", {search, filter("x.id > 1"), limit(10)}, std::nullopt},
      {"an order first", {search, planner::LogicalOrderBy{}, limit(10)}, std::nullopt},
      {"a projection holding a plan", {search, wrapper({scan("n")}), limit(10)}, std::nullopt},
      {"the scan's own predicate", {with_predicate, limit(10)}, std::nullopt},
      {"a query on another table", {node_scan("Doc", "Chunk"), limit(10)}, std::nullopt},
  };
  for (const Case& c : cases) {
    const Plan out = fts_limit_push_down(c.plan);
    // The Limit operator stays in the plan even when the search has taken over its number. A wrong
    // size ends the test here, before front() is used.
    ASSERT_EQ(out.size(), c.plan.size()) << c.name;
    EXPECT_EQ(out.front().as<planner::LogicalScanNode>().fts_query->hit_limit, c.hits) << c.name;
  }
  // A plan that starts with no search at all must pass through with its Limit still there.
  EXPECT_TRUE(fts_limit_push_down({limit(10)}).front().get_if<planner::LogicalLimit>() != nullptr);
}

// Hits come unranked only when every row goes from the search through
// filters and projections to an aggregate that sees them as a bag.
TEST(FtsRankElision, OnlyAnOrderFreeAggregateDropsTheRanking) {
  // Every aggregate gets x.id as its argument, COUNT(*) included; the cases differ only in
  // function names and group keys.
  const auto aggregate = [](std::vector<std::string> names,
                            std::vector<std::string> keys = {}) -> LogicalOperator {
    planner::LogicalAggregate a;
    for (std::string& name : names) a.aggregates.push_back({std::move(name), {ex("x.id")}});
    for (const std::string& key : keys) a.group_by.push_back(ex(key));
    return a;
  };
  const LogicalOperator search = own_search();
  const LogicalOperator with_predicate = own_search("x.id > 1");
  struct Case {
    std::string name;
    Plan plan;
    bool ranked;
  };
  // One order-dependent function is enough to keep the ranking, as COUNT beside COLLECT shows.
  // Unlike in the limit test, filters and the scan's predicate do no harm, since which rows they
  // drop does not depend on order. A limit does, because the ranking decides which three rows
  // reach the count.
  const std::vector<Case> cases = {
      {"count and sum", {search, aggregate({"COUNT(*)", "SUM"}), projection({item("1")})}, false},
      {"through a filter and a projection",
       {search, filter("x.id > 1"), projection({item("x.id")}), aggregate({"MIN", "AVG"})},
       false},
      {"the scan's own predicate", {with_predicate, aggregate({"COUNT_DISTINCT"})}, false},
      {"collect follows the order", {search, aggregate({"COUNT", "COLLECT"})}, true},
      {"text follows the order", {search, aggregate({"STRING_AGG"})}, true},
      {"groups come out as met", {search, aggregate({"COUNT"}, {"x.id"})}, true},
      {"rows returned", {search, projection({item("x.id")})}, true},
      {"a limit first", {search, planner::LogicalLimit{.limit = 3}, aggregate({"COUNT"})}, true},
      {"an order first", {search, planner::LogicalOrderBy{}, aggregate({"COUNT"})}, true},
      {"a projection holding a plan", {search, wrapper({scan("n")}), aggregate({"COUNT"})}, true},
      {"a query on another table", {node_scan("Doc", "Chunk"), aggregate({"COUNT"})}, true},
  };
  for (const Case& c : cases) {
    const Plan out = fts_rank_elision(c.plan);
    ASSERT_EQ(out.size(), c.plan.size()) << c.name;
    EXPECT_EQ(out.front().as<planner::LogicalScanNode>().fts_query->ranked, c.ranked) << c.name;
  }
}

}  // namespace
}  // namespace ruvo::optimizer
