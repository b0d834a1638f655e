// MATCH patterns, OPTIONAL MATCH and the updating clauses over the binder
// tests' catalog (Person, City; KNOWS Person -> Person, LIVES_IN Person ->
// City), every plan checked for soundness.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "planner/match_planner.h"
#include "planner_fixture.h"

namespace ruvo::planner {
namespace {

using testing::checked_outline;
using testing::checked_plan_outline;
using testing::PlanCase;

void expect_checked_outlines(const std::vector<PlanCase>& cases) {
  for (const PlanCase& c : cases) {
    EXPECT_EQ(checked_plan_outline(c.statement), c.expected) << c.statement;
  }
}

TEST(MatchPlannerTest, ElementWalk) {
  expect_checked_outlines({
      // Later nodes of a chain are bound by the traversal into them.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:LIVES_IN]->(c:City) RETURN c",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->b:Person) ; Extend(b-[_:LIVES_IN]->c:City) ; "
       "Projection[c]"},
      {"MATCH (a:Person) MATCH (a)-[:KNOWS]->(b:Person) RETURN b",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->b:Person) ; Projection[b]"},
      {"MATCH (a:Person)-[r:KNOWS]->(b) RETURN r",
       "Scan(Person as a) ; Extend(a-[r:KNOWS]->b) ; Projection[r]"},
      {"MATCH (c:City)<-[:LIVES_IN]-(p:Person) RETURN p",
       "Scan(City as c) ; Extend(c<-[_:LIVES_IN]-p:Person) ; Projection[p]"},
      // Traversals follow every part; the WHERE comes after them.
      {"MATCH (a:Person)-[:LIVES_IN]->(c:City), (b:Person) WHERE a.age = b.age RETURN c",
       "HashJoin[(a.age = b.age)](Scan(Person as a) ; Scan(Person as b)) ; "
       "Extend(a-[_:LIVES_IN]->c:City) ; Filter(a.age = b.age) ; Projection[c]"},
      // A node reached before is not scanned again in a later path.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person), (b)-[:LIVES_IN]->(c:City) RETURN c",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->b:Person) ; Extend(b-[_:LIVES_IN]->c:City) ; "
       "Projection[c]"},
      // A MATCH after a WITH extends the projected rows.
      {"MATCH (a:Person) WITH a AS b MATCH (b)-[:LIVES_IN]->(c:City) RETURN c",
       "Scan(Person as a) ; Projection[a AS b] ; Extend(b-[_:LIVES_IN]->c:City) ; Projection[c]"},
      {"MATCH (a:Person) WITH a AS b MATCH (b:Person) RETURN b",
       "Scan(Person as a) ; Projection[a AS b] ; Projection[b]"},
      // A hop without a direction over a table between two node tables
      // walks the one way the table leads from the bound node; a hop the
      // table cannot make keeps no row.
      {"MATCH (c:City)-[:LIVES_IN]-(p) RETURN p",
       "Scan(City as c) ; Extend(c<-[_:LIVES_IN]-p) ; Projection[p]"},
      {"MATCH (a:Person)-[:LIVES_IN]-(c) RETURN c",
       "Scan(Person as a) ; Extend(a-[_:LIVES_IN]->c) ; Projection[c]"},
      {"MATCH (a:Person)-[:KNOWS]-(b) RETURN b",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]-b) ; Projection[b]"},
      {"MATCH (c:City)-[:LIVES_IN]->(p) RETURN p",
       "Scan(City as c) ; Extend(c-[_:LIVES_IN]->p) ; FilterBool(false) ; Projection[p]"},
      {"MATCH (a:Person)-[:LIVES_IN]->(c:Person) RETURN c",
       "Scan(Person as a) ; Extend(a-[_:LIVES_IN]->c:Person) ; FilterBool(false) ; Projection[c]"},
      // The table reached names the next hop's way.
      {"MATCH (a:Person)-[:LIVES_IN]-(c)-[:LIVES_IN]-(b) RETURN b",
       "Scan(Person as a) ; Extend(a-[_:LIVES_IN]->c) ; Extend(c<-[_:LIVES_IN]-b) ; "
       "Projection[b]"},
  });
}

TEST(MatchPlannerTest, EdgesIntoBoundNodesAndIdentities) {
  expect_checked_outlines({
      // An edge into a node bound before reaches an internal name, kept
      // where it is that node: a self-loop, a cycle, a repeated MATCH.
      {"MATCH (a:Person)-[:KNOWS]->(a) RETURN a",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->#anon0:Person) ; Filter(#anon0._id = a._id) ; "
       "Projection[a]"},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS]->(a) RETURN b",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->b:Person) ; "
       "Extend(b-[_:KNOWS]->#anon0:Person) ; Filter(#anon0._id = a._id) ; Projection[b]"},
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) MATCH (a)-[:KNOWS*1..2]->(b) RETURN b",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->b:Person) ; "
       "RecursiveExtend(a-[_:KNOWS*1..2 Fwd]->#anon0) ; Filter(#anon0._id = b._id) ; "
       "Projection[b]"},
      // Nodes (and relationships) compare by id; of two tables, never equal.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a = b RETURN b",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->b:Person) ; Filter(a._id = b._id) ; "
       "Projection[b]"},
      {"MATCH (a:Person)-[r:KNOWS]->(b:Person)-[s:KNOWS]->(c:Person) WHERE r <> s RETURN c",
       "Scan(Person as a) ; Extend(a-[r:KNOWS]->b:Person) ; Extend(b-[s:KNOWS]->c:Person) ; "
       "Filter(r._id <> s._id) ; Projection[c]"},
      {"MATCH (a:Person)-[:LIVES_IN]->(c:City) WHERE a = c OR a <> c RETURN c",
       "Scan(Person as a) ; Extend(a-[_:LIVES_IN]->c:City) ; Filter(Bool(false) OR Bool(true)) ; "
       "Projection[c]"},
  });
}

TEST(MatchPlannerTest, VariableLengthEdgesRunOverTheirSourceRows) {
  expect_checked_outlines({
      {"MATCH (a:Person)-[:KNOWS*2..5]->(b:Person) RETURN b",
       "Scan(Person as a) ; RecursiveExtend(a-[_:KNOWS*2..5 Fwd]->b) ; Projection[b]"},
      // Without an upper bound at most 30 hops.
      {"MATCH (a:Person)-[:KNOWS*]->(b:Person) RETURN b",
       "Scan(Person as a) ; RecursiveExtend(a-[_:KNOWS*1..30 Fwd]->b) ; Projection[b]"},
      {"MATCH (a:Person)-[r:KNOWS*1..3]-(b) RETURN r",
       "Scan(Person as a) ; RecursiveExtend(a-[r:KNOWS*1..3 Both]->b) ; Projection[r]"},
      {"MATCH (c:City)<-[:LIVES_IN*0..1]-(p) RETURN p",
       "Scan(City as c) ; RecursiveExtend(c-[_:LIVES_IN*0..1 Bwd]->p) ; Projection[p]"},
      // In the middle of a chain, from the node the hop before reached.
      {"MATCH (a:Person)-[:KNOWS]->(b:Person)-[:KNOWS*1..2]->(c:Person)-[:LIVES_IN]->(d:City) "
       "RETURN d",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->b:Person) ; "
       "RecursiveExtend(b-[_:KNOWS*1..2 Fwd]->c) ; Extend(c-[_:LIVES_IN]->d:City) ; "
       "Projection[d]"},
      // Beside another part: joined first, never a cross product with it.
      {"MATCH (a:Person)-[:KNOWS*1..2]->(b:Person), (c:City) RETURN b, c",
       "Cross(Scan(Person as a) ; Scan(City as c)) ; RecursiveExtend(a-[_:KNOWS*1..2 Fwd]->b) ; "
       "Projection[b, c]"},
      {"MATCH (a:Person)-[:KNOWS*3..2]->(b:Person) RETURN b",
       "error: Variable-length relationship has lower bound 3 above its upper bound 2"},
  });
  // The record names the target and the relationship list.
  EXPECT_EQ(
      testing::plan_form("MATCH (a:Person)-[r:KNOWS*2..5]->(b:Person)"),
      R"([ScanNode(LogicalScanNode { table_name: "Person", table_id: 0, alias: Some("a"), columns: [], cardinality: 0, fts_query: None, predicate: None }), RecursiveExtend(LogicalRecursiveExtend { source_var: "a", source_table_id: 0, edge_var: Some("r"), target_var: "b", rel_table_ids: [2], rel_labels: ["KNOWS"], lower_bound: 2, upper_bound: 5, direction: Fwd, semantic: Walk, weight_property: None, cost_output_name: None, to_source: false, cardinality: 0 })])");
  // Only a pattern ending on its own source seeks the way back to it.
  const std::vector<std::pair<std::string, bool>> closing = {
      {"MATCH (a:Person)-[:KNOWS*1..2]->(a)", true},
      {"MATCH (a:Person)<-[:KNOWS*1..2]-(a)", true},
      {"MATCH (a:Person), (b:Person) MATCH (a)-[:KNOWS*1..2]->(b)", false},
      {"MATCH (b:Person)-[:KNOWS]->(a:Person)-[:KNOWS*1..2]->(b)", false},
  };
  for (const auto& [text, to_source] : closing) {
    EXPECT_NE(testing::plan_form(text).find(to_source ? "to_source: true" : "to_source: false"),
              std::string::npos)
        << text;
  }
}

// Bounds the grammar cannot write alone (*2.. and *..3), set by hand.
TEST(MatchPlannerTest, OpenVariableLengthBounds) {
  struct Case {
    std::optional<uint64_t> lower;
    std::optional<uint64_t> upper;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {2, std::nullopt, "Scan(Person as a) ; RecursiveExtend(a-[_:KNOWS*2..30 Fwd]->b)"},
      {std::nullopt, 3, "Scan(Person as a) ; RecursiveExtend(a-[_:KNOWS*0..3 Fwd]->b)"},
      {31, std::nullopt,
       "error: Variable-length relationship has lower bound 31 above its upper bound 30"},
  };
  for (const Case& c : cases) {
    auto bound = binder::testing::bind_text(binder::testing::fixture_context(),
                                            "MATCH (a:Person)-[:KNOWS*1..2]->(b:Person)");
    ASSERT_TRUE(bound.ok());
    auto& match = bound->as<binder::BoundStatementKind::Query>()
                      .clauses.front()
                      .as<binder::BoundClauseKind::Match>();
    match.patterns.front().edge->lower_bound = c.lower;
    match.patterns.front().edge->upper_bound = c.upper;
    auto plan = plan_statement(std::move(bound).value(), testing::fixture_tables());
    EXPECT_EQ(plan.ok() ? checked_outline(*plan) : "error: " + plan.error().to_string(),
              c.expected);
  }
}

TEST(MatchPlannerTest, UnlabelledPartsTakeTheOneTableThatFits) {
  expect_checked_outlines({
      {"MATCH (n) WHERE n.x = 1 RETURN n",
       "error: Node 'n' has no label and could be any of the node tables Person, City; name "
       "its table"},
      {"MATCH (), (b:Person) RETURN b",
       "error: An anonymous node has no label and could be any of the node tables Person, City; "
       "name its table"},
      // A source without a label is where its relationship table starts.
      {"MATCH ()-[:KNOWS]->(b:Person) RETURN b",
       "Scan(Person as #anon0) ; Extend(#anon0-[_:KNOWS]->b:Person) ; Projection[b]"},
      {"MATCH (c)<-[:LIVES_IN]-(p:Person) RETURN p",
       "Scan(City as c) ; Extend(c<-[_:LIVES_IN]-p:Person) ; Projection[p]"},
      {"MATCH (x)-[:LIVES_IN]-(p:Person) RETURN p",
       "error: Node 'x' has no label and could be any of the node tables Person, City; name its "
       "table"},
      // Only LIVES_IN joins Person to City, only KNOWS Person to Person.
      {"MATCH (a:Person)-[r]->(b:City) RETURN r",
       "Scan(Person as a) ; Extend(a-[r:LIVES_IN]->b:City) ; Projection[r]"},
      {"MATCH (c:City)<-[r]-(a:Person) RETURN r",
       "Scan(City as c) ; Extend(c<-[r:LIVES_IN]-a:Person) ; Projection[r]"},
      {"MATCH (a:Person)-[r*1..2]->(b:Person) RETURN r",
       "Scan(Person as a) ; RecursiveExtend(a-[r:KNOWS*1..2 Fwd]->b) ; Projection[r]"},
      // The target's table is known from the relationship table it is reached by.
      {"MATCH (a:Person)-[:LIVES_IN]->(c), (c)<-[r]-(b:Person) RETURN r",
       "Scan(Person as a) ; Extend(a-[_:LIVES_IN]->c) ; Extend(c<-[r:LIVES_IN]-b:Person) ; "
       "Projection[r]"},
      {"MATCH (a:Person)-[r]->(b) RETURN r",
       "error: Relationship 'r' has no label and could be any of the relationship tables KNOWS, "
       "LIVES_IN joining Person and any node table; name its table"},
      {"MATCH (c:City)-[]->(a:Person) RETURN c",
       "error: An anonymous relationship has no label and no relationship table joins City and "
       "Person in its direction"},
  });
}

// Every anonymous node gets an internal name of its own, so a traversal
// finds its source and two anonymous nodes are never taken for one.
TEST(MatchPlannerTest, AnonymousNodesAreNamedApart) {
  expect_checked_outlines({
      {"MATCH ()-[l:LIVES_IN]->() RETURN l",
       "Scan(Person as #anon0) ; Extend(#anon0-[l:LIVES_IN]->#anon1) ; Projection[l]"},
      {"MATCH (a:Person)-[:KNOWS]->()-[:LIVES_IN]->(c) RETURN c",
       "Scan(Person as a) ; Extend(a-[_:KNOWS]->#anon0) ; Extend(#anon0-[_:LIVES_IN]->c) ; "
       "Projection[c]"},
      {"MATCH (:Person), (c:City) RETURN c",
       "Cross(Scan(Person as #anon0) ; Scan(City as c)) ; Projection[c]"},
      // Numbered across clauses.
      {"MATCH ()-[:KNOWS]->(b:Person) MATCH (b)-[:KNOWS]->() RETURN b",
       "Scan(Person as #anon0) ; Extend(#anon0-[_:KNOWS]->b:Person) ; "
       "Extend(b-[_:KNOWS]->#anon1) ; Projection[b]"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->()-[:KNOWS]->(c:Person) RETURN c",
       "OptionalMatch[a._id](<Scan(Person as a)> ; Scan(Person as a) ; "
       "Extend(a-[_:KNOWS]->#anon0) ; Extend(#anon0-[_:KNOWS]->c:Person)) ; Projection[c]"},
      // The inline map of an anonymous node filters under its name.
      {"MATCH (:Person {age: 3})-[:KNOWS]->(b) RETURN b",
       "Scan(Person as #anon0) ; Extend(#anon0-[_:KNOWS]->b) ; Filter(#anon0.age = 3) ; "
       "Projection[b]"},
  });
}

// A catalog of one node table: an unlabelled node is that table.
TEST(MatchPlannerTest, UnlabelledNodeOverTheOnlyNodeTable) {
  binder::BinderContext ctx{std::make_shared<SharedCatalog>(), nullptr};
  for (std::string_view ddl : {"CREATE NODE TABLE Item(id INT64, x INT64, PRIMARY KEY(id))",
                               "CREATE REL TABLE PART_OF(FROM Item TO Item)"}) {
    ASSERT_TRUE(binder::testing::bind_text(ctx, ddl).ok()) << ddl;
  }
  const PlanTables tables = PlanTables::of(*ctx.catalog->lock());
  auto plan = [&](std::string_view text) {
    auto bound = binder::testing::bind_text(ctx, text);
    if (!bound.ok()) return "bind error: " + bound.error().to_string();
    auto p = plan_statement(std::move(bound).value(), tables);
    return p.ok() ? checked_outline(*p) : "error: " + p.error().to_string();
  };
  EXPECT_EQ(plan("MATCH (n) WHERE n.x = 1 RETURN n"),
            "Scan(Item as n) ; Filter(n.x = 1) ; Projection[n]");
  EXPECT_EQ(plan("MATCH (n)-[r]->(m) RETURN m"),
            "Scan(Item as n) ; Extend(n-[r:PART_OF]->m) ; Projection[m]");
}

TEST(MatchPlannerTest, IntersectionPlan) {
  expect_checked_outlines({
      // Two people living in one city, one knowing the other: the city is
      // where the edges meet, scanned from its own table.
      {"MATCH (a:Person)-[:LIVES_IN]->(c:City), (b:Person)-[:LIVES_IN]->(c:City), "
       "(a:Person)-[:KNOWS]->(b:Person) RETURN a, b, c",
       "Intersect[c, c](<UnionAll(Scan(Person as a) ; Extend(a-[_:LIVES_IN]->c:City) ; "
       "Scan(Person as b) ; Extend(b-[_:LIVES_IN]->c:City))> ; <Scan(City as c)>) ; "
       "Extend(a-[_:KNOWS]->__wcoj_closure_KNOWS_b:Person) ; "
       "Filter(__wcoj_closure_KNOWS_b._id = b._id) ; Projection[a, b, c]"},
      // A later MATCH on its variables does not scan them again.
      {"MATCH (a:Person)-[:KNOWS]->(c:Person), (b:Person)-[:KNOWS]->(c:Person) "
       "MATCH (c)-[:LIVES_IN]->(d:City) RETURN d",
       "Intersect[c, c](<UnionAll(Scan(Person as a) ; Extend(a-[_:KNOWS]->c:Person) ; "
       "Scan(Person as b) ; Extend(b-[_:KNOWS]->c:Person))> ; <Scan(Person as c)>) ; "
       "Extend(c-[_:LIVES_IN]->d:City) ; Projection[d]"},
      // An edge against the written direction: the element walk, whose
      // edge into the bound c keeps only the rows where it reaches c.
      {"MATCH (a:Person)-[:KNOWS]->(c:Person), (b:Person)<-[:KNOWS]-(c:Person) RETURN b",
       "Cross(Scan(Person as a) ; Scan(Person as b)) ; Extend(a-[_:KNOWS]->c:Person) ; "
       "Extend(b<-[_:KNOWS]-#anon0:Person) ; Filter(#anon0._id = c._id) ; Projection[b]"},
      // Sources of different tables: the element walk.
      {"MATCH (a:Person)-[:KNOWS]->(c:Person), (b:City)<-[:LIVES_IN]-(c:Person) RETURN b",
       "Cross(Scan(Person as a) ; Scan(City as b)) ; Extend(a-[_:KNOWS]->c:Person) ; "
       "Extend(b<-[_:LIVES_IN]-#anon0:Person) ; Filter(#anon0._id = c._id) ; Projection[b]"},
  });
}

TEST(MatchPlannerTest, FullTextQueryGoesToTheFirstOperatorOverItsTable) {
  const binder::BoundFtsQuery city{"cidx", "big", "City", "name"};
  // The Extend into City is made before the scan of c.
  EXPECT_EQ(
      testing::fts_plan_outline("MATCH (a:Person)-[:LIVES_IN]->(b:City), (c:City) RETURN a", city),
      "Cross(Scan(Person as a) ; Scan(City as c)) ; "
      "Extend(a-[_:LIVES_IN]->b:City fts cidx) ; Projection[a]");
  // In an intersection every scan and Extend over the table gets it.
  EXPECT_EQ(testing::fts_plan_outline(
                "MATCH (a:Person)-[:LIVES_IN]->(c:City), (b:Person)-[:LIVES_IN]->(c:City), "
                "(a:Person)-[:KNOWS]->(b:Person) RETURN c",
                city),
            "Intersect[c, c](<UnionAll(Scan(Person as a) ; "
            "Extend(a-[_:LIVES_IN]->c:City fts cidx) ; Scan(Person as b) ; "
            "Extend(b-[_:LIVES_IN]->c:City fts cidx))> ; <Scan(City as c fts cidx)>) ; "
            "Extend(a-[_:KNOWS]->__wcoj_closure_KNOWS_b:Person) ; "
            "Filter(__wcoj_closure_KNOWS_b._id = b._id) ; Projection[c]");
}

TEST(OptionalMatchPlannerTest, SingleEdgeAndGeneralForms) {
  expect_checked_outlines({
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(:Person) RETURN a, r",
       "OptionalExtend(a-[r:KNOWS]->_)(Scan(Person as a)) ; Projection[a, r]"},
      {"MATCH (a:Person), (b:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b) RETURN a, r",
       "OptionalExtend(a-[r:KNOWS]->b)(Cross(Scan(Person as a) ; Scan(Person as b))) ; "
       "Projection[a, r]"},
      // A far node named here is bound by the hop.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[r:LIVES_IN]->(c:City) RETURN a, c",
       "OptionalExtend(a-[r:LIVES_IN]->c:City)(Scan(Person as a)) ; Projection[a, c]"},
      // Any other optional pattern is planned as a MATCH of its own and
      // joined back on the ids of the shared variables.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS*1..2]->(b:Person) RETURN b",
       "OptionalMatch[a._id](<Scan(Person as a)> ; Scan(Person as a) ; "
       "RecursiveExtend(a-[_:KNOWS*1..2 Fwd]->b)) ; Projection[b]"},
      // A WHERE after it restricts the optional side only: over the
      // relationship and the far node, the hop meets it, with the inline
      // maps (an anonymous far node tested is named).
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[r:LIVES_IN]->(c:City) WHERE c.population > 10 "
       "RETURN a, c",
       "OptionalExtend(a-[r:LIVES_IN]->c:City when (c.population > 10))(Scan(Person as a)) ; "
       "Projection[a, c]"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b:Person) WHERE r.since > 2 RETURN a, b",
       "OptionalExtend(a-[r:KNOWS]->b:Person when (r.since > 2))(Scan(Person as a)) ; "
       "Projection[a, b]"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS {since: 3}]->() RETURN a",
       "OptionalExtend(a-[#anon0:KNOWS]->#anon1:Person when (#anon0.since = 3))(Scan(Person as a)) "
       "; "
       "Projection[a]"},
      // Nodes of the required side that the WHERE names come along.
      {"MATCH (a:Person), (d:City) OPTIONAL MATCH (a)-[:LIVES_IN]->(c:City) "
       "WHERE c.population > d.population RETURN a",
       "OptionalMatch[a._id, d._id](<Cross(Scan(Person as a) ; Scan(City as d))> ; "
       "Cross(Scan(Person as a) ; Scan(City as d)) ; Extend(a-[_:LIVES_IN]->c:City) ; "
       "Filter(c.population > d.population)) ; Projection[a]"},
      // A value of the required side is met by each pair of rows.
      {"UNWIND [1] AS x MATCH (a:Person) OPTIONAL MATCH (a)-[:KNOWS]->(b:Person) "
       "WHERE b.age = x RETURN a",
       "OptionalMatch[a._id when (b.age = x)](<Cross(Unwind(List([Constant(Integer(1))]) AS x) ; "
       "Scan(Person as a))> ; Scan(Person as a) ; Extend(a-[_:KNOWS]->b:Person)) ; Projection[a]"},
      // A WHERE before it filters the required side.
      {"MATCH (a:Person) WHERE a.age > 1 OPTIONAL MATCH (a)-[r:KNOWS]->(:Person) RETURN r",
       "OptionalExtend(a-[r:KNOWS]->_)(Scan(Person as a) ; Filter(a.age > 1)) ; Projection[r]"},
      // First clause: the required side is the one empty row; inline
      // maps, an anonymous node's too, filter the optional side. From a
      // City, LIVES_IN leads back to a Person only.
      {"OPTIONAL MATCH (b:City {name: 'x'})-[:LIVES_IN]-(:Person {age: 3}) RETURN b",
       "OptionalMatch[](<Outer()> ; Scan(City as b) ; Extend(b<-[_:LIVES_IN]-#anon0:Person) ; "
       "Filter((b.name = 'x') AND (#anon0.age = 3))) ; Projection[b]"},
      // A second one shares a node bound by the first.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c:City) "
       "OPTIONAL MATCH (c)<-[:LIVES_IN]-(d:Person) RETURN d",
       "OptionalExtend(c<-[#anon1:LIVES_IN]-d:Person)(OptionalExtend(a-[#anon0:LIVES_IN]->c:City)("
       "Scan(Person as a))) ; Projection[d]"},
      // A later MATCH on its variables extends from them.
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c:City) "
       "MATCH (c)<-[:LIVES_IN]-(d:Person) RETURN d",
       "OptionalExtend(a-[#anon0:LIVES_IN]->c:City)(Scan(Person as a)) ; "
       "Extend(c<-[_:LIVES_IN]-d:Person) ; Projection[d]"},
      {"MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(:Person) MATCH (a)-[:LIVES_IN]->(c:City) "
       "RETURN c",
       "OptionalExtend(a-[r:KNOWS]->_)(Scan(Person as a)) ; Extend(a-[_:LIVES_IN]->c:City) ; "
       "Projection[c]"},
  });
}

TEST(UpdatePlannerTest, UpdatingClausesInWrittenOrder) {
  expect_checked_outlines({
      // Grouped by table in order of first appearance; counting without RETURN.
      {"MATCH (a:Person), (c:City) SET a.age = 1, c.population = 2, a.name = 'x'",
       "Cross(Scan(Person as a) ; Scan(City as c)) ; Set(Person count)[age = 1, name = 'x'] ; "
       "Set(City count)[population = 2]"},
      {"MATCH (a:Person), (c:City) SET a.age = 1, c.population = 2, a.name = 'x' RETURN a",
       "Cross(Scan(Person as a) ; Scan(City as c)) ; Set(Person)[age = 1, name = 'x'] ; "
       "Set(City)[population = 2] ; Projection[a]"},
      {"MATCH (n:Person) DETACH DELETE n", "Scan(Person as n) ; DetachDelete(Person)"},
      {"MATCH (n:Person) WHERE n.age = 1 DELETE n",
       "Scan(Person as n) ; Filter(n.age = 1) ; Delete(Person)"},
      {"MATCH (a:Person) SET a.age = 1 DELETE a",
       "Scan(Person as a) ; Set(Person count)[age = 1] ; Delete(Person)"},
      // Both nodes exist before the relationship between them.
      {"CREATE (a:Person {id: 1})-[:LIVES_IN]->(b:City {id: 2})",
       "CreateNode(a:Person {id: 1}) ; CreateNode(b:City {id: 2}) ; CreateRel(a-[_:LIVES_IN]->b)"},
      {"MATCH (p:Person) CREATE (a:Person {id: 1})-[:KNOWS]->(b:Person {id: 2})-[:LIVES_IN]->"
       "(c:City {id: 3})",
       "Scan(Person as p) ; CreateNode(a:Person {id: 1}) ; CreateNode(b:Person {id: 2}) ; "
       "CreateNode(c:City {id: 3}) ; CreateRel(a-[_:KNOWS]->b) ; CreateRel(b-[_:LIVES_IN]->c)"},
      {"MATCH (a:Person), (b:Person) CREATE (a)-[:KNOWS]->(b)",
       "Cross(Scan(Person as a) ; Scan(Person as b)) ; CreateRel(a-[_:KNOWS]->b)"},
      {"MATCH (a:Person) CREATE (a)<-[r:KNOWS]-(b:Person {id: 5})",
       "Scan(Person as a) ; CreateNode(b:Person {id: 5}) ; CreateRel(b-[r:KNOWS]->a)"},
      // A created node is bound for what follows.
      {"MATCH (c:City) CREATE (a:Person {id: 1}) WITH a MATCH (a)-[:LIVES_IN]->(d:City) "
       "RETURN d",
       "Scan(City as c) ; CreateNode(a:Person {id: 1}) ; Projection[a] ; "
       "Extend(a-[_:LIVES_IN]->d:City) ; Projection[d]"},
      // A FOREACH after clauses that bind rows runs its body per row and
      // element: it is planned as an UNWIND of its list before its body.
      {"MATCH (n:Person) FOREACH (x IN [1, 2] | SET n.age = x)",
       "Cross(Scan(Person as n) ; Unwind(List([Constant(Integer(1)), Constant(Integer(2))]) AS "
       "x)) ; Set(Person count)[age = x]"},
  });
  // The new end of a merged path is merged before its relationship.
  const std::string path = testing::plan_outline("MATCH (a:Person) MERGE (a)-[:KNOWS]->(b:Person)");
  EXPECT_EQ(path.substr(0, 38), "Scan(Person as a) ; Merge(LogicalMerge");
  EXPECT_NE(path.find(") ; MergeRel(LogicalMergeRel"), std::string::npos) << path;
}

// A nested statement that fails to plan fails the whole query, with its
// own message.
TEST(UpdatePlannerTest, FailingForeachBodyFailsTheQuery) {
  auto ctx = binder::testing::fixture_context();
  auto outer = binder::testing::bind_text(ctx, "FOREACH (x IN [1] | CREATE (:Person {id: x}))");
  auto failing = binder::testing::bind_text(ctx, "MATCH (n) RETURN n");
  ASSERT_TRUE(outer.ok() && failing.ok());
  auto& clauses = outer->as<binder::BoundStatementKind::Query>().clauses;
  clauses.front().as<binder::BoundClauseKind::Foreach>().body.push_back(std::move(*failing));
  auto plan = plan_statement(std::move(outer).value(), testing::fixture_tables());
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().to_string(),
            "Node 'n' has no label and could be any of the node tables Person, City; name its "
            "table");
}

TEST(PlanCheckerTest, FindsUnboundReadsAndCrossProductsOverSharedVariables) {
  const LogicalScanNode scan_a{.table_name = "Person", .alias = "a"};
  auto wrap = [](Plan p) { return OperatorBox(LogicalProjection{.children = std::move(p)}); };
  const Plan shared{LogicalCrossProduct{.left = wrap({scan_a}), .right = wrap({scan_a})}};
  const Plan unbound{scan_a, LogicalExtend{.rel_table_name = "KNOWS", .bound_node_var = "b"},
                     LogicalFilter{.expression = parser::expr::Variable{"c"}}};
  const Plan sound{
      scan_a, LogicalExtend{.rel_table_name = "KNOWS", .bound_node_var = "a", .dst_node_var = "b"},
      LogicalFilter{.expression = parser::expr::Variable{"b"}}};
  EXPECT_EQ(testing::PlanChecker::check(shared),
            std::vector<std::string>{"CrossProduct sides share a"});
  EXPECT_EQ(testing::PlanChecker::check(unbound),
            (std::vector<std::string>{"Extend reads unbound b", "Filter reads unbound c"}));
  EXPECT_TRUE(testing::PlanChecker::check(sound).empty());
}

// The tables a walk may end in: tables 1 (A), 2 (B), 3 (C); relationship
// tables 10: A -> B, 11: B -> C, 12: A -> A.
TEST(PlanTablesTest, WalkEnds) {
  PlanTables tables;
  tables.node_tables = {{"A", 1}, {"B", 2}, {"C", 3}};
  tables.rel_tables = {{"AB", 10, 1, 2}, {"BC", 11, 2, 3}, {"AA", 12, 1, 1}};
  using D = parser::Direction;
  const struct {
    std::vector<uint64_t> rels;
    uint64_t from;
    D direction;
    uint64_t lower, upper;
    std::vector<uint64_t> ends;
  } cases[] = {
      {{10}, 1, D::Both, 1, 1, {2}},
      {{10}, 1, D::Both, 1, 2, {1, 2}},
      {{10}, 1, D::Both, 2, 2, {1}},
      {{10}, 1, D::Both, 0, 0, {1}},
      {{10}, 1, D::LeftToRight, 1, 30, {2}},
      {{10}, 1, D::LeftToRight, 0, 30, {1, 2}},
      {{10}, 2, D::LeftToRight, 1, 30, {}},
      {{10}, 2, D::RightToLeft, 1, 3, {1}},
      {{10}, 3, D::Both, 1, 3, {}},
      {{10}, 3, D::Both, 0, 3, {3}},
      {{12}, 1, D::Both, 1, 30, {1}},
      // An even lower bound far past the sets found: the period decides.
      {{10}, 1, D::Both, 1000, 1000, {1}},
      {{10}, 1, D::Both, 1001, 1001, {2}},
      {{10, 11}, 1, D::LeftToRight, 2, 2, {3}},
      {{10, 11}, 1, D::Both, 1, 3, {1, 2, 3}},
      {{10, 11}, 3, D::RightToLeft, 1, 1000000, {1, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tables.walk_ends(c.rels, c.from, c.direction, c.lower, c.upper), c.ends)
        << c.from << " " << c.lower << ".." << c.upper;
  }
  const auto hop = PlanTables::hop_from(tables.rel_tables[0], 2, D::Both);
  ASSERT_TRUE(hop.has_value());
  EXPECT_EQ(hop->direction, D::RightToLeft);
  EXPECT_EQ(hop->reached, 1u);
  EXPECT_FALSE(PlanTables::hop_from(tables.rel_tables[0], 2, D::LeftToRight).has_value());
  EXPECT_FALSE(PlanTables::hop_from(tables.rel_tables[0], 3, D::Both).has_value());
  EXPECT_EQ(PlanTables::hop_from(tables.rel_tables[2], 1, D::Both)->direction, D::Both);
}

}  // namespace
}  // namespace ruvo::planner
