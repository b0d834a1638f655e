#include "planner/query_planner.h"

#include <gtest/gtest.h>

#include "planner_fixture.h"

namespace ruvo::planner {
namespace {

using testing::expect_outlines;
using testing::plan_form;

TEST(QueryPlannerTest, ClauseWalkAndAssemblyOrder) {
  expect_outlines({
      {"RETURN 1", "Projection[1]"},
      // Without RETURN: no projection, ordering or limit.
      {"MATCH (a:Person)", "Scan(Person as a)"},
      {"MATCH (a:Person) RETURN a.name", "Scan(Person as a) ; Projection[a.name]"},
      // One part: nothing is pushed into the scan, the Filter applies it.
      {"MATCH (a:Person) WHERE a.age > 30 RETURN a",
       "Scan(Person as a) ; Filter(a.age > 30) ; Projection[a]"},
      // Two WHEREs before any update: one left-deep AND in written order.
      {"MATCH (a:Person) WHERE a.age > 30 WITH a WHERE a.id = 1 RETURN a",
       "Scan(Person as a) ; Filter(a.age > 30) ; Projection[a] ; Filter(a.id = 1) ; Projection[a]"},
      {"MATCH (a:Person) WITH a, count(*) AS c WHERE c > 1 RETURN a",
       "Scan(Person as a) ; Projection[a, count(*) AS c] ; Filter(c > 1) ; Projection[a]"},
      // The inline map of a named node arrives as a WHERE after the MATCH.
      {"MATCH (a:Person {id: 1}), (b:Person) WHERE b.age > 2 RETURN b",
       "Cross(Scan(Person as a {(a.id = 1)}) ; Scan(Person as b {(b.age > 2)})) ; "
       "Filter((a.id = 1) AND (b.age > 2)) ; Projection[b]"},
      // An UNWIND is a part; its variable counts as bound for later MATCH.
      {"UNWIND [1, 2] AS x RETURN x",
       "Unwind(List([Constant(Integer(1)), Constant(Integer(2))]) AS x) ; Projection[x]"},
      {"UNWIND [1, 2] AS x MATCH (n:Person) WHERE n.age = x RETURN n",
       "HashJoin[(n.age = x)](Unwind(List([Constant(Integer(1)), Constant(Integer(2))]) AS x) ; "
       "Scan(Person as n)) ; Filter(n.age = x) ; Projection[n]"},
      // A variable bound earlier is not scanned again.
      {"MATCH (a:Person) MATCH (a:Person), (c:City) RETURN a, c",
       "Cross(Scan(Person as a) ; Scan(City as c)) ; Projection[a, c]"},
      // An unlabelled node to scan is refused when several tables fit.
      {"MATCH (n) WHERE n.x = 1 RETURN n",
       "error: Node 'n' has no label and could be any of the node tables Person, City; name "
       "its table"},
  });
}

// Two WHERE clauses in a row come from the inline map and the WHERE.
TEST(QueryPlannerTest, PendingWhereCombinesIntoOneAnd) {
  EXPECT_EQ(
      plan_form("MATCH (a:Person {id: 1}) WHERE a.age > 2"),
      R"([ScanNode(LogicalScanNode { table_name: "Person", table_id: 0, alias: Some("a"), columns: [], cardinality: 0, fts_query: None, predicate: None }), Filter(LogicalFilter { expression: BinaryOp(And, BinaryOp(Equal, PropertyAccess(Variable("a"), "id"), Constant(Integer(1))), BinaryOp(GreaterThan, PropertyAccess(Variable("a"), "age"), Constant(Integer(2)))), children: [], cardinality: 0 })])");
}

TEST(QueryPlannerTest, ReturnTail) {
  expect_outlines({
      {"MATCH (a:Person) RETURN a.name ORDER BY a.name LIMIT 3",
       "Scan(Person as a) ; Projection[a.name] ; OrderBy[a.name] ; Limit(3, 0)"},
      // A key the projection drops is sorted on before it.
      {"MATCH (a:Person) RETURN a.name ORDER BY a.age",
       "Scan(Person as a) ; OrderBy[a.age] ; Projection[a.name]"},
      {"MATCH (a:Person) RETURN a.name ORDER BY a.name, a.age DESC",
       "Scan(Person as a) ; OrderBy[a.name, a.age DESC] ; Projection[a.name]"},
      // Yielded by the bare variable, by an alias, by a "v.p" alias.
      {"MATCH (a:Person) RETURN a ORDER BY a.age",
       "Scan(Person as a) ; Projection[a] ; OrderBy[a.age]"},
      {"MATCH (a:Person) RETURN a.name AS n ORDER BY n",
       "Scan(Person as a) ; Projection[a.name AS n] ; OrderBy[n]"},
      // A computed item's column has no name of its own: sorted before the
      // projection, where the written-out key computes again.
      {"MATCH (a:Person) RETURN a.age + 1 ORDER BY a.age + 1",
       "Scan(Person as a) ; OrderBy[(a.age + 1)] ; Projection[(a.age + 1)]"},
      // DISTINCT: Aggregate without aggregates; ORDER BY after it, before
      // the projection when it reads a computed item's key column.
      {"MATCH (a:Person) RETURN DISTINCT a.name ORDER BY a.age",
       "bind error: ORDER BY after DISTINCT can use only the returned items; a.age is not one "
       "of them"},
      {"MATCH (a:Person) RETURN DISTINCT a.age + 1 ORDER BY a.age + 1 DESC",
       "Scan(Person as a) ; Aggregate[(a.age + 1)] ; OrderBy[BinaryOp(Add, "
       "PropertyAccess(Variable(\"a\"), \"age\"), Constant(Integer(1))) DESC] ; "
       "Projection[BinaryOp(Add, PropertyAccess(Variable(\"a\"), \"age\"), "
       "Constant(Integer(1))) AS ]"},
      {"MATCH (a:Person) RETURN a LIMIT 4 SKIP 2",
       "Scan(Person as a) ; Projection[a] ; Limit(4, 2)"},
      // An aggregate call is an item like any other.
      {"MATCH (a:Person) RETURN count(*)", "Scan(Person as a) ; Projection[count(*)]"},
  });
}

TEST(QueryPlannerTest, JoinTree) {
  expect_outlines({
      {"MATCH (a:Person), (c:City) RETURN a, c",
       "Cross(Scan(Person as a) ; Scan(City as c)) ; Projection[a, c]"},
      {"MATCH (a:Person), (c:City) WHERE a.id = c.id RETURN a",
       "HashJoin[(a.id = c.id)](Scan(Person as a) ; Scan(City as c)) ; Filter(a.id = c.id) ; "
       "Projection[a]"},
      // Single-variable conjuncts go into their scans, AND-ed in order;
      // the equality between two variables does not.
      {"MATCH (a:Person), (c:City) WHERE a.id = 1 AND a.age > 2 AND a.id = c.id RETURN a",
       "HashJoin[(a.id = c.id)](Scan(Person as a {((a.id = 1) AND (a.age > 2))}) ; "
       "Scan(City as c)) ; Filter(((a.id = 1) AND (a.age > 2)) AND (a.id = c.id)) ; Projection[a]"},
      // No key from one variable's two properties or from inside an OR.
      {"MATCH (a:Person), (c:City) WHERE a.id = a.age RETURN a",
       "Cross(Scan(Person as a {(a.id = a.age)}) ; Scan(City as c)) ; Filter(a.id = a.age) ; "
       "Projection[a]"},
      {"MATCH (a:Person), (c:City) WHERE a.id = c.id OR a.age = c.population RETURN a",
       "Cross(Scan(Person as a) ; Scan(City as c)) ; "
       "Filter((a.id = c.id) OR (a.age = c.population)) ; Projection[a]"},
      // A list predicate names its own variable too: not pushed.
      {"MATCH (a:Person), (c:City) WHERE ALL(v IN [a.age] WHERE v > 0) RETURN a",
       "Cross(Scan(Person as a) ; Scan(City as c)) ; Filter" +
           parser::structural_form(parser::Expression(parser::expr::ListPredicate{
               parser::Quantifier::All,
               parser::make_box(parser::Expression(parser::expr::List{{parser::expr::PropertyAccess{
                   parser::make_box(parser::Expression(parser::expr::Variable{"a"})), "age"}}})),
               "v",
               parser::make_box(parser::Expression::binary(
                   parser::BinaryOperator::GreaterThan, parser::expr::Variable{"v"},
                   parser::Expression::constant(parser::Literal::integer(0))))})) +
           " ; Projection[a]"},
      // A left fold in written order; a key serves a part only when it ties
      // the part to one already in the tree.
      {"MATCH (a:Person), (b:Person), (c:City) WHERE a.id = b.id AND b.age = c.population "
       "RETURN a",
       "HashJoin[(b.age = c.population)](HashJoin[(a.id = b.id)](Scan(Person as a) ; "
       "Scan(Person as b)) ; Scan(City as c)) ; "
       "Filter((a.id = b.id) AND (b.age = c.population)) ; Projection[a]"},
      // The equality with c names a part added later: it waits for c.
      {"MATCH (a:Person), (b:Person), (c:City) WHERE b.age = c.population RETURN a",
       "HashJoin[(b.age = c.population)](Cross(Scan(Person as a) ; Scan(Person as b)) ; "
       "Scan(City as c)) ; Filter(b.age = c.population) ; Projection[a]"},
      {"MATCH (a:Person), (b:Person), (c:City) WHERE c.id = a.id AND b.id = c.id RETURN a",
       "HashJoin[(c.id = a.id), (b.id = c.id)](Cross(Scan(Person as a) ; Scan(Person as b)) ; "
       "Scan(City as c)) ; Filter((c.id = a.id) AND (b.id = c.id)) ; Projection[a]"},
  });
}

TEST(QueryPlannerTest, WithIsPlannedAtItsPlace) {
  expect_outlines({
      // DISTINCT, ORDER BY, SKIP and LIMIT of a WITH run where it stands.
      {"MATCH (a:Person) WITH a ORDER BY a.age LIMIT 1 RETURN a.name",
       "Scan(Person as a) ; Projection[a] ; OrderBy[a.age] ; Limit(1, 0) ; Projection[a.name]"},
      {"MATCH (a:Person) WITH a.name AS n ORDER BY a.age RETURN n",
       "Scan(Person as a) ; OrderBy[a.age] ; Projection[a.name AS n] ; Projection[n]"},
      // A MATCH after a WITH is joined on top of what the WITH projected.
      {"MATCH (a:Person) WITH a LIMIT 1 MATCH (c:City) RETURN a, c",
       "Cross(Scan(Person as a) ; Projection[a] ; Limit(1, 0) ; Scan(City as c)) ; "
       "Projection[a, c]"},
      {"MATCH (a:Person) WITH a MATCH (c:City) WHERE c.id = a.id RETURN c",
       "HashJoin[(c.id = a.id)](Scan(Person as a) ; Projection[a] ; Scan(City as c)) ; "
       "Filter(c.id = a.id) ; Projection[c]"},
      {"MATCH (a:Person) WITH a.age AS x MATCH (c:City) WHERE c.population = x AND c.id > 3 "
       "RETURN c",
       "HashJoin[(c.population = x)](Scan(Person as a) ; Projection[a.age AS x] ; "
       "Scan(City as c {(c.id > 3)})) ; Filter((c.population = x) AND (c.id > 3)) ; "
       "Projection[c]"},
      // The WHERE of the first segment stays below the WITH.
      {"MATCH (a:Person) WHERE a.age > 1 WITH a MATCH (c:City) RETURN c",
       "Cross(Scan(Person as a) ; Filter(a.age > 1) ; Projection[a] ; Scan(City as c)) ; "
       "Projection[c]"},
      // Only the WITH before it: the plan so far is the segment's pattern.
      {"MATCH (a:Person) WITH a MATCH (a:Person) RETURN a",
       "Scan(Person as a) ; Projection[a] ; Projection[a]"},
      // An UNWIND after a WITH runs on the rows of the plan so far.
      {"MATCH (a:Person) WITH a UNWIND [a.age] AS x RETURN x",
       "Scan(Person as a) ; Projection[a] ; "
       "Unwind(List([PropertyAccess(Variable(\"a\"), \"age\")]) AS x) ; Projection[x]"},
      {"WITH 1 AS x MATCH (c:City) RETURN c, x",
       "Cross(Projection[1 AS x] ; Scan(City as c)) ; Projection[c, x]"},
  });
}

// Bound queries changed by hand where the grammar has no form: WITH
// DISTINCT, and SKIP without LIMIT.
TEST(QueryPlannerTest, DistinctWithAndSkipAlone) {
  auto bound = binder::testing::bind_text(
      binder::testing::fixture_context(),
      "MATCH (a:Person) WITH a.name AS n ORDER BY a.age LIMIT 2 SKIP 1 RETURN n LIMIT 3 SKIP 5");
  ASSERT_TRUE(bound.ok());
  auto& clauses = bound->as<binder::BoundStatementKind::Query>().clauses;
  binder::BoundProjection& with = clauses[1].as<binder::BoundClauseKind::With>();
  ASSERT_TRUE(with.order_by.has_value());
  with.distinct = true;
  clauses[2].as<binder::BoundClauseKind::Return>().limit.reset();
  auto plan = plan_statement(std::move(bound).value(), testing::fixture_tables());
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ(testing::outline(*plan),
            "Scan(Person as a) ; Aggregate[a.name] ; Projection[a.name AS n] ; OrderBy[a.age] ; "
            "Limit(2, 1) ; Projection[n] ; Limit(18446744073709551615, 5)");
}

TEST(QueryPlannerTest, FullTextQueryGoesToTheFirstScanOfItsTable) {
  EXPECT_EQ(testing::fts_plan_outline("MATCH (a:Person), (c:City), (b:City) RETURN a",
                                      binder::BoundFtsQuery{"cidx", "big", "City", "name"}),
            "Cross(Cross(Scan(Person as a) ; Scan(City as c fts cidx)) ; Scan(City as b)) ; "
            "Projection[a]");
}

}  // namespace
}  // namespace ruvo::planner
