/*
 * Tests the rule that reorders joins. It gathers the scans, cross products, joins and filters of a
 * plan segment, turns equalities between relations into join keys and builds a new join tree, with
 * cross products where no key connects the relations. Results are compared through a compact text
 * outline, or as whole plans where the rule must change nothing. A condition of the input has to
 * survive either as a join key or as a filter, and much of the file checks which of the two it
 * becomes.
 */
#include "optimizer/join_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "optimizer/test/optimizer_fixture.h"
#include "planner/test/plan_checker.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using planner::LogicalOperator;
using planner::OperatorBox;
using planner::Plan;

// The count is set by hand because it decides which side builds; left at 0, relations tie.
LogicalOperator scan_of(std::string alias, uint64_t cardinality = 0) {
  LogicalOperator s = scan(std::move(alias));
  s.as<planner::LogicalScanNode>().cardinality = cardinality;
  return s;
}
// The build side comes before the probe side, the same order in which the outline prints them.
LogicalOperator hash_join(std::vector<std::string_view> keys, LogicalOperator build,
                          LogicalOperator probe) {
  planner::LogicalHashJoin j{.build_side = OperatorBox(std::move(build)),
                             .probe_side = OperatorBox(std::move(probe))};
  for (auto key : keys) j.join_keys.push_back(ex(key));
  return j;
}
LogicalOperator cross(LogicalOperator left, LogicalOperator right) {
  return planner::LogicalCrossProduct{.left = OperatorBox(std::move(left)),
                                      .right = OperatorBox(std::move(right))};
}
// A projection without expressions that lets a plan of several operators stand as one side of a
// join.
LogicalOperator wrapper(Plan children) { return planner::LogicalProjection{.children = children}; }
LogicalOperator extend(std::string from, std::string to) {
  return planner::LogicalExtend{.rel_table_name = "KNOWS",
                                .rel_var = "r",
                                .bound_node_var = std::move(from),
                                .dst_node_var = std::move(to),
                                .dst_table_name = "Person"};
}

struct JoinCase {
  std::string name;
  Plan plan;
  // Top-level operators are separated by " ; " as well, and so are those inside a side kept whole:
  // in "Scan(...) ; Extend(...) ; <Scan(...)>" the first two form the build side.
  std::string expected;  // outline: HashJoin[keys](build ; probe)
};

TEST(JoinOptimization, ReordersSegments) {
  // With 10 and 500 rows the left scan a builds, though on a tie it would be b. A filter that is
  // nothing but a usable equality disappears into the join; from a conjunction only that conjunct
  // is taken out and the others keep their order. A computed operand such as a.x + 1 pairs the
  // relations, yet its filter also stays. In the chain case the input puts a next to c, which
  // share no key, so the result joins a with b first and c afterwards.
  const std::vector<JoinCase> cases = {
      // The key keeps the properties it compares; the filter it came from
      // is carried by the join. Equal estimates: the right half builds.
      {"two scans and an equality",
       {scan_of("a"), scan_of("b"), filter("a.x = b.y")},
       "HashJoin[(a.x = b.y)](<Scan(Person as b)> ; <Scan(Person as a)>)"},
      {"the smaller side builds",
       {scan_of("a", 10), scan_of("b", 500), filter("a.x = b.y")},
       "HashJoin[(a.x = b.y)](<Scan(Person as a)> ; <Scan(Person as b)>)"},
      {"no equality: a cross product",
       {scan_of("a"), scan_of("b")},
       "Cross(<Scan(Person as a)> ; <Scan(Person as b)>)"},
      // Part of a conjunction: the edge is used, the filter keeps the
      // other conjuncts.
      {"an equality inside an AND",
       {scan_of("a"), scan_of("b"), filter("a.x > 5 AND a.y = b.z")},
       "HashJoin[(a.y = b.z)](<Scan(Person as b)> ; <Scan(Person as a)>) ; "
       "Filter(a.x > 5)"},
      {"conjuncts around an equality keep their order",
       {scan_of("a"), scan_of("b"), filter("a.x > 5 AND a.y = b.z AND b.w < 2")},
       "HashJoin[(a.y = b.z)](<Scan(Person as b)> ; <Scan(Person as a)>) ; "
       "Filter((a.x > 5) AND (b.w < 2))"},
      {"an equality under OR is no key",
       {scan_of("a"), scan_of("b"), filter("a.y = b.z AND (a.x = b.x OR a.x > 1)")},
       "HashJoin[(a.y = b.z)](<Scan(Person as b)> ; <Scan(Person as a)>) ; "
       "Filter((a.x = b.x) OR (a.x > 1))"},
      {"a chain never pairs its ends",
       {cross(cross(scan_of("a"), scan_of("c")), scan_of("b")), filter("a.k = b.k AND b.j = c.j")},
       "HashJoin[(b.j = c.j)](<HashJoin[(a.k = b.k)](<Scan(Person as b)> ; <Scan(Person as a)>)> ; "
       "<Scan(Person as c)>)"},
      // Every key pair of a join is kept.
      {"a join on two keys",
       {hash_join({"a.x = b.x", "a.y = b.y"}, scan_of("b"), scan_of("a"))},
       "HashJoin[(a.x = b.x), (a.y = b.y)](<Scan(Person as b)> ; <Scan(Person as a)>)"},
      // A side that is not a bare relation is one relation, kept whole.
      {"an opaque side",
       {hash_join({"c.id = b.id"}, wrapper({scan_of("a"), extend("a", "b")}),
                  wrapper({scan_of("c")})),
        filter("c.id = b.id")},
       "HashJoin[(c.id = b.id)](Scan(Person as a) ; Extend(a-[r:KNOWS]->b:Person) ; "
       "<Scan(Person as c)>)"},
      // An operand computed from one relation's variables ties it to the
      // other operand's relation; the filter stays after the join.
      {"a computed operand",
       {scan_of("a"), scan_of("b"), filter("b.y = a.x + 1")},
       "HashJoin[(b.y = (a.x + 1))](<Scan(Person as b)> ; <Scan(Person as a)>) ; "
       "Filter(b.y = (a.x + 1))"},
      {"an operand over two relations is no key",
       {scan_of("a"), scan_of("b"), scan_of("c"), filter("c.y = a.x + b.x")},
       "Cross(<Cross(<Scan(Person as a)> ; <Scan(Person as b)>)> ; <Scan(Person as c)>) ; "
       "Filter(c.y = (a.x + b.x))"},
      {"a call or a constant operand is no key",
       {scan_of("a"), scan_of("b"), filter("b.y = abs(a.x) AND a.x + b.x = 5")},
       "Cross(<Scan(Person as a)> ; <Scan(Person as b)>) ; "
       "Filter((b.y = abs(a.x)) AND ((a.x + b.x) = 5))"},
      {"a filter after the tree, an operator closing the segment",
       {scan_of("a"), scan_of("b"), filter("a.x = b.y"), filter("a.z > 1"),
        projection({item("a")})},
       "HashJoin[(a.x = b.y)](<Scan(Person as b)> ; <Scan(Person as a)>) ; Filter(a.z > 1) ; "
       "Projection[a]"},
  };
  for (const JoinCase& c : cases) {
    // A second copy to compare against, since the rule must not modify the plan it was given.
    const Plan before = c.plan;
    const Plan out = join_optimization(c.plan);
    EXPECT_EQ(outline(out), c.expected) << c.name;
    EXPECT_EQ(c.plan, before) << c.name << ": the input changed";
    // The outline shows just part of a plan, so the checker's findings are reported as failures of
    // their own.
    for (const auto& finding : planner::testing::PlanChecker::check(out)) {
      ADD_FAILURE() << c.name << ": " << finding;
    }
  }
}

TEST(JoinOptimization, LeavesWhatItCannotOrder) {
  // One relation more than the fifteen that are still ordered in the last test, so this pair of
  // tests marks the limit.
  Plan sixteen;
  for (int i = 0; i < 16; ++i) sixteen.push_back(scan_of("r" + std::to_string(i)));
  const Plan one_scan = {scan_of("a"), filter("a.x = 1"), projection({item("a")})};
  // A condition placed in a join the rule cannot rebuild is never dropped.
  Plan sixteen_filtered = sixteen;
  // With x and y the plan holds eighteen scans. The cross product would normally be taken apart,
  // but here it has to stay, and the equality has to stay a filter.
  sixteen_filtered.push_back(cross(scan_of("x"), scan_of("y")));
  sixteen_filtered.push_back(filter("r0.x = r1.x"));
  // In the later cases a key cannot be assigned to two different relations: z is bound nowhere, a
  // and b lie in the same wrapped side and say nothing about c, or a is bound on both sides and is
  // ambiguous. The rule then returns the plan unchanged, filters included.
  const std::vector<std::pair<std::string, Plan>> cases = {
      {"one relation", one_scan},
      {"sixteen relations", sixteen},
      {"sixteen relations and an equality filter", sixteen_filtered},
      {"a key that names no relation",
       {hash_join({"a.x = z.x"}, scan_of("b"), scan_of("a")), filter("a.y > 1")}},
      {"a key over one relation's variables",
       {hash_join({"a.x = b.x"}, wrapper({scan_of("a"), extend("a", "b")}), scan_of("c"))}},
      {"a variable bound on both sides",
       {hash_join({"a.x = c.x"}, wrapper({scan_of("a"), projection({item("a")})}),
                  wrapper({scan_of("a"), scan_of("c")}))}},
  };
  for (const auto& [name, plan] : cases) EXPECT_EQ(join_optimization(plan), plan) << name;
}

TEST(JoinOptimization, DropsOnlyCarriedEqualityFilters) {
  // Both equalities become keys of the join, so both filters go.
  const Plan plan = {hash_join({"a.id = c.id"}, scan_of("c"), scan_of("a")), filter("a.id = c.id"),
                     filter("c.x = a.x")};
  // The first filter repeats a key the join already has, so a.id = c.id is listed once. The second
  // adds a new key, in its written operand order.
  EXPECT_EQ(outline(join_optimization(plan)),
            "HashJoin[(a.id = c.id), (c.x = a.x)](<Scan(Person as c)> ; <Scan(Person as a)>)");
  // a.x = b.x ties two variables of one kept side: no join applies it.
  const Plan inside = {
      hash_join({"a.id = c.id"}, scan_of("c"), wrapper({scan_of("a"), extend("a", "b")})),
      filter("a.x = b.x")};
  // Both variables come from the probe side that is kept whole, so dropping this filter would lose
  // the condition.
  EXPECT_EQ(outline(join_optimization(inside)),
            "HashJoin[(a.id = c.id)](<Scan(Person as c)> ; Scan(Person as a) ; "
            "Extend(a-[r:KNOWS]->b:Person)) ; Filter(a.x = b.x)");
  // Accepted are bare variables or properties on both sides, in any mix, as long as the variables
  // differ. Two properties of the same variable, a constant or a call do not qualify.
  EXPECT_TRUE(is_join_equality(ex("a.x = b.y")));
  EXPECT_TRUE(is_join_equality(ex("a = b")));
  EXPECT_TRUE(is_join_equality(ex("a.x = b")));
  EXPECT_FALSE(is_join_equality(ex("a.x = a.y")));
  EXPECT_FALSE(is_join_equality(ex("a.x = 5")));
  EXPECT_FALSE(is_join_equality(ex("f(a) = b")));
}

TEST(JoinOptimization, FifteenRelations) {
  Plan plan;
  std::string chain;
  // Gives the relations 100 to 114 rows, all different, and ties each to the one before it: r0.k =
  // r1.k AND r1.k = r2.k and so on, fourteen equalities in a single filter.
  for (int i = 0; i < 15; ++i) {
    plan.push_back(scan_of("r" + std::to_string(i), 100 + static_cast<uint64_t>(i)));
    if (i > 0) {
      // The std::string in the middle is needed, because two string literals cannot be added. The
      // first equality, at i = 1, gets no leading AND.
      chain += (i > 1 ? " AND " : "") + std::string("r") + std::to_string(i - 1) + ".k = r" +
               std::to_string(i) + ".k";
    }
  }
  plan.push_back(filter(chain));
  const Plan out = join_optimization(plan);
  // Every equality of the chain is a key: no filter is left.
  ASSERT_EQ(out.size(), 1U);
  // A connected chain needs no cross product.
  EXPECT_EQ(outline(out).find("Cross"), std::string::npos);
  // An outline of this size is not spelled out; the checker verifies the structure of the tree
  // instead.
  EXPECT_TRUE(planner::testing::PlanChecker::check(out).empty());
}

}  // namespace
}  // namespace ruvo::optimizer
