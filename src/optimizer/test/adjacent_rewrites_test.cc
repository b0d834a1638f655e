/*
 * Tables of small hand-built plans check the rules that rewrite operators standing next to each
 * other in a plan. Short builders make the operators, a case pairs an input plan with a rule and
 * the plan it should give, and one shared loop runs the rule and compares the two. Many cases
 * expect the plan back as it was, which fixes the conditions under which a rule must hold off.
 * Plans read in the order rows flow, so a later entry consumes the output of an earlier one.
 */
#include "optimizer/adjacent_rewrites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using planner::LogicalOperator;
using planner::Plan;

LogicalOperator order_by(std::string_view key, bool ascending = true) {
  return planner::LogicalOrderBy{.sort_keys = {{ex(key), ascending}}};
}
LogicalOperator no_keys() { return planner::LogicalOrderBy{}; }
LogicalOperator limit(uint64_t n, uint64_t offset = 0) {
  return planner::LogicalLimit{.limit = n, .offset = offset};
}
LogicalOperator unwind(std::string_view list, std::string variable) {
  return planner::LogicalUnwind{.expression = ex(list), .variable = std::move(variable)};
}
LogicalOperator scan_rel() { return planner::LogicalScanRel{.table_name = "KNOWS", .table_id = 4}; }
LogicalOperator aggregate(std::vector<planner::AggregateCall> calls,
                          std::vector<std::string_view> keys = {}) {
  planner::LogicalAggregate a{.aggregates = std::move(calls)};
  for (auto key : keys) a.group_by.push_back(ex(key));
  return a;
}
LogicalOperator count_rel() {
  return planner::LogicalCountRelTable{.table_name = "KNOWS", .table_id = 4};
}
// The sort is ascending, like the default of order_by, and the cardinality is the limit without
// the offset: top_k("a", 10, 5) carries 10, not 15.
LogicalOperator top_k(std::string_view key, uint64_t n, uint64_t offset) {
  return planner::LogicalTopK{
      .sort_keys = {{ex(key), true}}, .limit = n, .offset = offset, .cardinality = n};
}

// The rule is a plain function pointer from plan to plan, so one table type serves the different
// rules; the name only labels a failure.
struct RewriteCase {
  std::string name;
  Plan (*rule)(Plan);
  Plan plan;
  Plan expected;
};

// The result is compared through its outline, while the input is compared as a plan.
void expect_rewrites(const std::vector<RewriteCase>& cases) {
  for (const RewriteCase& c : cases) {
    // The rule receives a copy of the plan. The snapshot would reveal a rule that reached
    // operators shared between the copy and the original.
    const Plan before = c.plan;
    EXPECT_EQ(outline(c.rule(c.plan)), outline(c.expected)) << c.name;
    EXPECT_EQ(c.plan, before) << c.name << ": the input changed";
  }
}

// A sort and the limit after it fuse into one operator, with at most one projection between them.
// Where the cut lands depends on that projection: if it yields n.age, or the whole of n, the cut
// follows it, because the key can still be read there. If it yields only n.name, the cut must come
// first, since the key is gone afterwards. A projection with children of its own blocks the
// rewrite, as does a missing limit.
TEST(AdjacentRewrites, TopK) {
  const LogicalOperator by_age = order_by("n.age");
  expect_rewrites({
      {"sort and limit", top_k_optimization, {order_by("a"), limit(10, 5)}, {top_k("a", 10, 5)}},
      {"through a projection that yields the key",
       top_k_optimization,
       {by_age, projection({item("n.age", "age")}), limit(3)},
       {projection({item("n.age", "age")}), top_k("n.age", 3, 0)}},
      {"through the bare variable",
       top_k_optimization,
       {by_age, projection({item("n")}), limit(3)},
       {projection({item("n")}), top_k("n.age", 3, 0)}},
      {"a projection without the key, after the cut",
       top_k_optimization,
       {by_age, projection({item("n.name")}), limit(3)},
       {top_k("n.age", 3, 0), projection({item("n.name")})}},
      {"not a projection holding a plan",
       top_k_optimization,
       {by_age, planner::LogicalProjection{.children = {scan("n")}}, limit(3)},
       {by_age, planner::LogicalProjection{.children = {scan("n")}}, limit(3)}},
      {"two projections",
       top_k_optimization,
       {by_age, projection({item("n")}), projection({item("n")}), limit(3)},
       {by_age, projection({item("n")}), projection({item("n")}), limit(3)}},
      {"a sort at the end", top_k_optimization, {scan("n"), by_age}, {scan("n"), by_age}},
  });
}

// The limit trades places with the filter or projection after it, one step per run: with two
// projections behind it, it stops between them. What stands before the limit decides whether it
// may move at all, so a sort, unwind or aggregate there keeps it in place. Another limit after it
// is not passed.
TEST(AdjacentRewrites, LimitPushDown) {
  expect_rewrites({
      {"past a filter",
       limit_push_down,
       {scan("n"), limit(5), filter("n.a > 1")},
       {scan("n"), filter("n.a > 1"), limit(5)}},
      {"first in the plan",
       limit_push_down,
       {limit(5), filter("n.a > 1")},
       {filter("n.a > 1"), limit(5)}},
      {"not after a sort",
       limit_push_down,
       {order_by("n.a"), limit(5), filter("n.a > 1")},
       {order_by("n.a"), limit(5), filter("n.a > 1")}},
      {"not after an unwind",
       limit_push_down,
       {unwind("[1]", "x"), limit(5), filter("x > 1")},
       {unwind("[1]", "x"), limit(5), filter("x > 1")}},
      {"not after an aggregate",
       limit_push_down,
       {aggregate({}, {"n"}), limit(5), filter("n.a > 1")},
       {aggregate({}, {"n"}), limit(5), filter("n.a > 1")}},
      {"one place per run",
       limit_push_down,
       {limit(5), projection({item("n")}), projection({item("m")})},
       {projection({item("n")}), limit(5), projection({item("m")})}},
      {"two limits", limit_push_down, {limit(5), limit(3)}, {limit(5), limit(3)}},
      {"a limit at the end", limit_push_down, {scan("n"), limit(5)}, {scan("n"), limit(5)}},
  });
}

// Neighbours merge only when both list and variable match, and a run of three shrinks to one in a
// single pass. An operator in between keeps both. The values 0.0 and -0.0 compare equal as
// doubles, yet those two unwinds must stay separate.
TEST(AdjacentRewrites, UnwindDedup) {
  expect_rewrites({
      {"a run of equal unwinds",
       unwind_dedup,
       {unwind("[1, 2]", "x"), unwind("[1, 2]", "x"), unwind("[1, 2]", "x")},
       {unwind("[1, 2]", "x")}},
      {"another variable",
       unwind_dedup,
       {unwind("[1, 2]", "x"), unwind("[1, 2]", "y")},
       {unwind("[1, 2]", "x"), unwind("[1, 2]", "y")}},
      {"separated by a filter",
       unwind_dedup,
       {unwind("[1]", "x"), filter("x > 0"), unwind("[1]", "x")},
       {unwind("[1]", "x"), filter("x > 0"), unwind("[1]", "x")}},
      {"0.0 and -0.0 print apart",
       unwind_dedup,
       {unwind("[0.0]", "x"), unwind("[-0.0]", "x")},
       {unwind("[0.0]", "x"), unwind("[-0.0]", "x")}},
  });
}

// The scan and the aggregate collapse into one operator that carries just the table's name and id.
// That leaves no room for a grouping key, a second call or an argument that must be read per row,
// so those cases keep the scan. The function name matches in either letter case, as COUNT and
// count both show.
TEST(AdjacentRewrites, CountRelTable) {
  const planner::AggregateCall star{"COUNT", {ex("*")}};
  expect_rewrites({
      {"count(*)", count_rel_table, {scan_rel(), aggregate({star})}, {count_rel()}},
      {"count of the relationship",
       count_rel_table,
       {scan_rel(), aggregate({{"count", {ex("r")}}})},
       {count_rel()}},
      // A property count skips nulls; count_if and count_distinct are no
      // totals.
      {"count of a property",
       count_rel_table,
       {scan_rel(), aggregate({{"COUNT", {ex("r.since")}}})},
       {scan_rel(), aggregate({{"COUNT", {ex("r.since")}}})}},
      {"count_if",
       count_rel_table,
       {scan_rel(), aggregate({{"COUNT_IF", {ex("r.x > 1")}}})},
       {scan_rel(), aggregate({{"COUNT_IF", {ex("r.x > 1")}}})}},
      {"count_distinct",
       count_rel_table,
       {scan_rel(), aggregate({{"COUNT_DISTINCT", {ex("r")}}})},
       {scan_rel(), aggregate({{"COUNT_DISTINCT", {ex("r")}}})}},
      {"with a grouping key",
       count_rel_table,
       {scan_rel(), aggregate({star}, {"r.x"})},
       {scan_rel(), aggregate({star}, {"r.x"})}},
      {"two calls",
       count_rel_table,
       {scan_rel(), aggregate({star, star})},
       {scan_rel(), aggregate({star, star})}},
      {"sum",
       count_rel_table,
       {scan_rel(), aggregate({{"SUM", {ex("r.x")}}})},
       {scan_rel(), aggregate({{"SUM", {ex("r.x")}}})}},
      {"a scan at the end", count_rel_table, {scan_rel()}, {scan_rel()}},
  });
}

// Of two adjacent sorts the later one decides the order, so the earlier goes. A sort without keys
// orders nothing and is dropped wherever it stands, even when it comes second. With a, b, c in a
// row, b replaces a and the pass moves on, so b and c both remain after one run.
TEST(AdjacentRewrites, SortElision) {
  expect_rewrites({
      {"the second sort wins", sort_elision, {order_by("a"), order_by("b")}, {order_by("b")}},
      {"a second sort without keys", sort_elision, {order_by("a"), no_keys()}, {order_by("a")}},
      {"a first sort without keys", sort_elision, {no_keys(), order_by("b")}, {order_by("b")}},
      {"three in a row",
       sort_elision,
       {order_by("a"), order_by("b"), order_by("c")},
       {order_by("b"), order_by("c")}},
      {"no keys anywhere",
       sort_elision,
       {scan("n"), no_keys(), projection({item("n")})},
       {scan("n"), projection({item("n")})}},
  });
}

}  // namespace
}  // namespace ruvo::optimizer
