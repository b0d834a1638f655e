/*
 * Checks how whole queries are bound: which variables are in scope at the end, what type each
 * returned expression gets, and which clauses the query becomes. The table tests pair query text
 * with an expected string; expect_all binds each text against a fresh fixture context and hands a
 * bound query to a show function that reduces it to compact text. A refusal becomes text too, so
 * accepted and refused queries share a table. The other tests read the bound structures directly,
 * for fields the compact text leaves out or for a tree built by hand.
 */
#include <string>
#include <vector>

#include "binder/test/binder_fixture.h"
#include "parser/structural_form.h"

namespace ruvo::binder {
namespace {

using testing::bind_text;
using testing::fixture_context;

struct Case {
  std::string query;
  std::string expected;  // the compact form below, or "error: " and the message
};

// A scope as "name:Table#id" (node) or "name-Table#id" (not a node), the
// table left out when there is none.
std::string scope_text(const Scope& scope) {
  std::string out;
  for (const BoundVariable& v : scope) {
    if (!out.empty()) out += ' ';
    out += v.name;
    out += v.is_node ? ':' : '-';
    // The id is printed only beside a table name. So "b:" is a node whose table is unknown, and
    // "x-" is a value with no table.
    if (v.table_name) out += *v.table_name + "#" + std::to_string(v.table_id);
  }
  return out;
}

// The items of a projection as "type[!][ AS alias]", then ORDER BY keys and
// the grouping keys.
std::string projection_text(const BoundProjection& p) {
  std::string out;
  for (const BoundExpression& item : p.items) {
    if (!out.empty()) out += ", ";
    out += logical_type_name(item.resolved_type);
    // The mark tells an expression bound as a constant: 1 + 2 gives Int64!, while 1 + x gives
    // plain Int64, because x varies by row.
    if (item.is_constant) out += '!';
    if (item.alias) out += " AS " + *item.alias;
  }
  // Put in front only after the items are joined, since the separator test above goes by whether
  // out is still empty.
  if (p.distinct) out = "DISTINCT " + out;
  if (p.order_by) {
    out += " ORDER BY";
    for (const BoundSortKey& k : *p.order_by) {
      out += ' ';
      out += logical_type_name(k.expression.resolved_type);
      if (!k.ascending) out += " DESC";
    }
  }
  // Grouping keys are positions in the item list, counted from 0. For c.name, n.age > 30,
  // collect(n.name), 1 + max(n.age) they are 0 and 1, the two items without an aggregate. With
  // aggregates alone, as in RETURN count(*), there are none and nothing is printed.
  if (!p.grouping_keys.empty()) {
    out += " GROUP BY";
    for (uint64_t k : p.grouping_keys) out += ' ' + std::to_string(k);
  }
  return out;
}

// The show function is called only for a statement that bound to a query, so it need not test for
// failure. It takes the BoundQuery and returns the text to compare.
template <typename Show>
void expect_all(const std::vector<Case>& cases, Show show) {
  for (const Case& c : cases) {
    auto bound = bind_text(fixture_context(), c.query);
    std::string got;
    if (!bound.ok()) {
      got = "error: " + bound.error().to_string();
    } else if (bound->kind() != BoundStatementKind::Query) {
      got = "not a query: " + bound_form(*bound);
    } else {
      got = show(bound->as<BoundStatementKind::Query>());
    }
    EXPECT_EQ(got, c.expected) << c.query;
  }
}

// The query's variable list is the scope its clauses leave behind. RETURN does not narrow it: a
// query that ends in RETURN 1 still shows the variables of its MATCH, whereas WITH drops what it
// does not pass on.
std::string final_scope(const BoundQuery& q) { return scope_text(q.variables); }

// The projection of the last clause (a RETURN).
std::string last_projection(const BoundQuery& q) {
  // Taking the last clause needs a query with at least one. A query that ends in another clause
  // gives a text that matches no expected value, so the mistake shows in the failure message.
  const BoundClause& last = q.clauses.back();
  if (last.kind() != BoundClauseKind::Return) return "last clause is not RETURN";
  return projection_text(last.as<BoundClauseKind::Return>());
}

std::string clause_kinds(const BoundQuery& q) {
  std::string out;
  for (const BoundClause& c : q.clauses) {
    if (!out.empty()) out += ' ';
    out += bound_clause_kind_name(c.kind());
    // Only a Where clause shows its expression, as this is where conditions drawn from property
    // maps become visible.
    if (c.kind() == BoundClauseKind::Where) {
      out += '(' + parser::structural_form(c.as<BoundClauseKind::Where>().expression) + ')';
    }
  }
  return out;
}

TEST(ScopeAndPatterns, VariablesAndLabels) {
  // WITH a AS b leaves b with the table of a, and a is gone. A node variable may be written again
  // with the same label or with none; a different label, or a label on a node first met without
  // one, counts as a second definition. A relationship variable cannot be written twice, neither
  // within one MATCH nor across two.
  expect_all(
      {
          {"MATCH ()-[]->() RETURN 1", "_anon_: _anon_edge_- _anon_:"},
          {"MATCH (a:Person)-[r:KNOWS]->(b) RETURN 1", "a:Person#0 r-KNOWS#2 b:"},
          {"MATCH (n:person) RETURN n", "error: Table 'person' not found"},
          {"MATCH (n:KNOWS) RETURN n", "error: 'KNOWS' is not a node table"},
          {"MATCH (n:seq) RETURN n", "error: 'seq' is not a node table"},
          {"MATCH (a)-[r:Nope]->(b) RETURN a", "error: Rel table 'Nope' not found"},
          {"MATCH (a)-[r:City]->(b) RETURN a", "error: 'City' is not a rel table"},
          // The node's label fails before the edge's.
          {"MATCH (a:Nope)-[r:Nope]->(b) RETURN a", "error: Table 'Nope' not found"},
          {"MATCH (a)-[a]->(b) RETURN a", "error: Variable 'a' already defined"},
          {"MATCH (a)-[r]->(b), (b)-[r]->(c) RETURN a", "error: Variable 'r' already defined"},
          {"MATCH (a)-[r]->(b) MATCH (c)-[r]->(d) RETURN a", "error: Variable 'r' already defined"},
          {"MATCH (n:Person) MATCH (n:Person)-[:KNOWS]->(m) RETURN n",
           "n:Person#0 _anon_edge_-KNOWS#2 m:"},
          {"MATCH (n:Person) MATCH (n:City) RETURN n", "error: Variable 'n' already defined"},
          {"MATCH (n) MATCH (n:City) RETURN n", "error: Variable 'n' already defined"},
          {"MATCH (n:Person) MATCH (n) RETURN n", "n:Person#0"},
          {"UNWIND [1, 2] AS x MATCH (x) RETURN x", "error: Variable 'x' already defined"},
          {"UNWIND [1, 2] AS x CREATE (x) RETURN x", "x-"},
          // A node a CREATE makes needs the label of its table.
          {"MATCH (a:Person) CREATE (a)-[:KNOWS]->() RETURN a",
           "error: New node in CREATE requires a label: its table cannot be determined"},
          {"MATCH (a:Person) CREATE (a)<-[:KNOWS]-(b) RETURN a",
           "error: New node 'b' in CREATE requires a label: its table cannot be determined"},
          {"MATCH (a:Person) CREATE (a)-[:KNOWS]->(b:Person) RETURN b",
           "a:Person#0 _anon_edge_-KNOWS#2 b:Person#0"},
          {"MATCH (a:Person) WITH a AS b MATCH (b:Person) RETURN b", "b:Person#0"},
          {"MATCH (a:Person) WITH a AS b MATCH (b:City) RETURN b",
           "error: Variable 'b' already defined"},
          {"MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) RETURN b",
           "a:Person#0 _anon_edge_-KNOWS#2 b:Person#0"},
          {"FOREACH (x IN [1, 2] | CREATE (:Person {id: x})) RETURN x", "x-"},
          {"MATCH (n:Person) WITH n, n.age AS age, count(*) RETURN n", "n:Person#0 age-"},
      },
      final_scope);
}

TEST(ScopeAndPatterns, BoundPatternsCarryTablesBoundsAndMaps) {
  auto bound = bind_text(
      fixture_context(),
      "MATCH (a:Person {name: 'A'})-[k:KNOWS*2..5]->(b)-[:KNOWS {since: 1}]->(c) RETURN b");
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  const auto& match =
      bound->as<BoundStatementKind::Query>().clauses.front().as<BoundClauseKind::Match>();
  // A path of three nodes becomes three patterns, each holding a node and the edge to the next
  // one, so the last has no edge. The count is asserted because the checks below index up to 2.
  ASSERT_EQ(match.patterns.size(), 3u);
  EXPECT_EQ(
      bound_form(match.patterns[0]),
      "BoundPattern { node_table_id: Some(0), edge: Some(BoundEdge { rel_table_id: Some(2), "
      "lower_bound: Some(2), upper_bound: Some(5), properties: [], variable: Some(\"k\"), "
      "label: Some(\"KNOWS\"), direction: LeftToRight }), node_properties: [(\"name\", "
      "Constant(String(\"A\")))], node_variable: Some(\"a\"), node_label: Some(\"Person\") }");
  // Bounds are set only for the starred relationship: *2..5 gives 2 and 5, while a plain one has
  // None for both, not 1 and 1. The node b has no label, and its table is not inferred from the
  // relationships beside it.
  EXPECT_EQ(bound_form(match.patterns[1]),
            "BoundPattern { node_table_id: None, edge: Some(BoundEdge { rel_table_id: Some(2), "
            "lower_bound: None, upper_bound: None, properties: [(\"since\", "
            "Constant(Integer(1)))], variable: None, label: Some(\"KNOWS\"), direction: "
            "LeftToRight }), node_properties: [], node_variable: Some(\"b\"), node_label: None }");
  EXPECT_EQ(bound_form(match.patterns[2]),
            "BoundPattern { node_table_id: None, edge: None, node_properties: [], node_variable: "
            "Some(\"c\"), node_label: None }");
  // A map on a variable-length relationship would hold no one relationship.
  EXPECT_EQ(bind_text(fixture_context(), "MATCH (a:Person)-[k:KNOWS*2..5 {since: 1}]->(b) RETURN b")
                .error()
                .to_string(),
            "A variable-length relationship cannot take a property map");
}

TEST(ScopeAndPatterns, ReusedNodeTakesTheTableOfItsFirstDefinition) {
  auto bound = bind_text(fixture_context(), "MATCH (n:Person) MATCH (n)-[:KNOWS]->(m) RETURN m");
  ASSERT_TRUE(bound.ok());
  const auto& second =
      bound->as<BoundStatementKind::Query>().clauses[1].as<BoundClauseKind::Match>();
  // The second MATCH writes n without a label, yet its pattern carries table id 0, taken from the
  // n already in scope.
  EXPECT_EQ(second.patterns[0].node_table_id, std::optional<uint64_t>(0));
  // The clause's own variable list holds only what this MATCH adds, so n is not in it while the
  // edge and m are.
  EXPECT_EQ(scope_text(second.variables), "_anon_edge_-KNOWS#2 m:");
}

TEST(Expressions, ResolvedTypes) {
  // The prefix supplies each kind of variable: n is a node of Person, r a relationship of KNOWS, m
  // a node without a table, x a value of unknown type. That is why n.nope is refused while
  // m.anything and x.anything give Any: without a table there is no column list to check against.
  const std::string prefix = "MATCH (n:Person)-[r:KNOWS]->(m) UNWIND [1] AS x RETURN ";
  // ANY, ALL and list_transform bring a variable of their own into scope for their body, so v is
  // accepted there and w is refused. A NULL branch does not settle the type of a CASE: THEN NULL
  // ELSE 'x' gives String, and THEN NULL alone gives Any.
  std::vector<Case> cases = {
      {"1 + 2", "Int64!"},
      {"1 + 2.5", "Double!"},
      {"'a' + 'b'", "Int64!"},
      {"-x", "Any"},
      {"NOT 1", "Bool!"},
      {"1 + x", "Int64"},
      {"NULL", "Any!"},
      {"n", "Node"},
      {"r", "Rel"},
      {"x", "Any"},
      {"count", "Int64"},
      {"COUNT", "Int64"},
      {"Person", "Node"},
      {"KNOWS", "Rel"},
      {"seq", "Rel"},
      {"y", "error: Variable 'y' not in scope"},
      {"n.age", "Int64"},
      {"n.name", "String"},
      {"r.since", "Int64"},
      {"n.nope", "error: Property 'nope' not found on table 'Person'"},
      {"r.nope", "error: Property 'nope' not found on table 'KNOWS'"},
      {"m.anything", "Any"},
      {"x.anything", "Any"},
      {"lower(n.name).x", "Any"},
      {"count(DISTINCT n.age)", "Int64"},
      {"avg(n.age)", "Double"},
      // A call's result type follows its argument where the kind does.
      {"min(n.name)", "String"},
      {"max(n.age)", "Int64"},
      {"sum(n.age)", "Int64"},
      {"abs(n.age)", "Int64"},
      {"round(1.5)", "Double"},
      {"blob('ab')", "Blob"},
      {"double('1')", "Double"},
      {"min(n)",
       "error: MIN has no order to take nodes by: take it of one of their properties instead"},
      {"n < n",
       "error: The nodes have no order to compare them by: compare one of their properties "
       "instead"},
      {"n = n", "Bool"},
      {"timestamp('2024-01-01')", "Timestamp"},
      {"bool(1)", "Bool"},
      {"no_such_function(1, 2)", "Any"},
      {"no_such_function(y)", "error: Variable 'y' not in scope"},
      {"[1, 2]", "List"},
      {"{a: 1}", "Map"},
      {"{a: y}", "error: Variable 'y' not in scope"},
      {"$p", "Any"},
      {"CASE WHEN n.age > 1 THEN NULL ELSE 'x' END", "String"},
      {"CASE WHEN n.age > 1 THEN NULL END", "Any"},
      {"CASE WHEN y THEN 1 END", "error: Variable 'y' not in scope"},
      {"ANY(v IN [1, 2] WHERE v > 1)", "Bool"},
      {"ALL(v IN [1, 2] WHERE w > 1)", "error: Variable 'w' not in scope"},
      {"list_transform([1, 2], v -> v * 2)", "Any"},
      {"EXISTS { MATCH (n)-[:KNOWS]->(o) }", "Bool"},
      // The subquery sees the variables of the row it is asked for.
      {"EXISTS { MATCH (o) WHERE o.age = n.age }", "Bool"},
      {"EXISTS { MATCH (o) WHERE o.age = z.age }", "error: Variable 'z' not in scope"},
      {"n.age > 1 AND n.name STARTS WITH 'A'", "Bool"},
  };
  // The query texts are completed in place, which is why the vector is not const and the loop
  // takes references.
  for (Case& c : cases) c.query = prefix + c.query;
  expect_all(cases, last_projection);
}

TEST(Expressions, LongOperatorChainsBind) {
  std::string query = "RETURN 1";
  // The text becomes a chain of 20,001 ones. Addition groups from the left, so the tree is 20,000
  // operators deep, and a walk that recursed once for each level would need as many stack frames.
  // The expected Int64! also shows that type and constancy reach the top of the chain.
  for (int i = 0; i < 20000; ++i) query += " + 1";
  expect_all({{query, "Int64!"}}, last_projection);
}

TEST(Projections, ItemsOrderAndGrouping) {
  // A sort key that is just an alias is taken as the returned item, so ORDER BY nm works; within
  // nm + 1 the alias is not a variable and is refused. Items are bound before sort keys: with y
  // and zz both unknown, the message names y. After DISTINCT, n.age may sort when n itself is
  // returned but not when only n.name is, since one distinct name may stand for rows of several
  // ages.
  expect_all(
      {
          {"MATCH (a)-[r]->(b) RETURN *", "Node, Rel, Node"},
          // The unnamed parts have no variable to return.
          {"MATCH ()-[]->(b) RETURN *", "Node"},
          {"MATCH ()-[]->() RETURN *",
           "error: RETURN or WITH * is not allowed when there are no variables in scope."},
          {"UNWIND [1, 2] AS x RETURN *", "Any"},
          {"RETURN *",
           "error: RETURN or WITH * is not allowed when there are no variables in "
           "scope."},
          {"MATCH (n) WITH n.name RETURN *",
           "error: RETURN or WITH * is not allowed when there are no variables in scope."},
          {"MATCH (n:Person) RETURN n.name AS nm ORDER BY nm", "String AS nm ORDER BY String"},
          {"MATCH (n:Person) RETURN n.name AS nm ORDER BY nm + 1",
           "error: Variable 'nm' not in scope"},
          {"MATCH (n:Person) RETURN n ORDER BY n DESC",
           "error: ORDER BY has no order to sort nodes by: sort on one of their properties "
           "instead"},
          {"MATCH (n:Person) RETURN n AS p ORDER BY p",
           "error: ORDER BY has no order to sort nodes by: sort on one of their properties "
           "instead"},
          {"MATCH (n:Person) RETURN n ORDER BY n.age DESC", "Node ORDER BY Int64 DESC"},
          {"MATCH (n:Person) RETURN sum(n.age) AS total ORDER BY total",
           "Int64 AS total ORDER BY Int64"},
          {"MATCH (n:Person) WITH n.name AS nm RETURN nm ORDER BY n.age",
           "error: Variable 'n' not in scope"},
          {"MATCH (n:Person) RETURN DISTINCT n.name AS nm ORDER BY n.age DESC",
           "error: ORDER BY after DISTINCT can use only the returned items; n.age is not one of "
           "them"},
          {"MATCH (n:Person) RETURN DISTINCT n.name AS nm ORDER BY nm DESC",
           "DISTINCT String AS nm ORDER BY String DESC"},
          {"MATCH (n:Person) RETURN DISTINCT n ORDER BY n.age", "DISTINCT Node ORDER BY Int64"},
          {"MATCH (n:Person) RETURN n.name AS nm ORDER BY y", "error: Variable 'y' not in scope"},
          {"MATCH (n:Person) RETURN n.name, count(*) AS c", "String, Int64 AS c GROUP BY 0"},
          {"MATCH (n:Person)-[:LIVES_IN]->(c:City) RETURN c.name, n.age > 30, "
           "collect(n.name) AS names, 1 + max(n.age)",
           "String, Bool, Any AS names, Int64 GROUP BY 0 1"},
          {"MATCH (n:Person) RETURN count(*)", "Int64"},
          {"MATCH (n:Person) RETURN y, n ORDER BY zz", "error: Variable 'y' not in scope"},
      },
      last_projection);
}

// Forms the grammar does not write, bound from hand-made trees.
TEST(Projections, StarsRepeatAndMixWithItems) {
  namespace expr = parser::expr;
  const Scope scope = {BoundVariable{"n", "Person", 0, true}, value_variable("x")};
  parser::ReturnClause clause;
  // A default Expression takes the place of the star in this clause, and it may occur more than
  // once and between other items.
  clause.expressions.push_back({parser::Expression(), std::nullopt});
  clause.expressions.push_back(
      {expr::PropertyAccess{parser::make_box(parser::Expression(expr::Variable{"n"})), "name"},
       "nm"});
  clause.expressions.push_back({parser::Expression(), std::nullopt});
  clause.expressions.push_back(
      {parser::Expression::binary(parser::BinaryOperator::Concat,
                                  parser::Expression::constant(parser::Literal::string("a")),
                                  parser::Expression::constant(parser::Literal::string("b"))),
       std::nullopt});
  auto bound = bind_projection(fixture_context(), clause, scope);
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  // Each star is expanded where it stands, to n and then x, which print as Node, Any. Two stars
  // and two plain items thus give six entries, and the alias nm stays with its own item.
  EXPECT_EQ(projection_text(*bound), "Node, Any, String AS nm, Node, Any, String!");
}

TEST(Projections, SkipAndLimitAreKept) {
  // LIMIT is written before SKIP here, so the test also shows that the two numbers are told apart
  // by keyword and not by position.
  auto bound = bind_text(fixture_context(), "MATCH (n:Person) RETURN n.name AS nm LIMIT 3 SKIP 2");
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  const BoundProjection& p =
      bound->as<BoundStatementKind::Query>().clauses.back().as<BoundClauseKind::Return>();
  EXPECT_EQ(p.skip, std::optional<uint64_t>(2));
  EXPECT_EQ(p.limit, std::optional<uint64_t>(3));
}

// A count given by a reference is put in as the statement is built; one
// left without a value is refused rather than taken for no bound.
TEST(Projections, ACountWithoutAValueIsRefused) {
  // Elsewhere a parameter without a value binds: RETURN $p has type Any and WHERE $flag is
  // accepted. The bound skip and limit are plain numbers, so they have no form in which an open
  // parameter could be kept.
  auto bound =
      bind_text(fixture_context(), "MATCH (n:Person) RETURN n.name AS nm LIMIT $lim SKIP 2");
  ASSERT_FALSE(bound.ok());
  EXPECT_EQ(bound.error().to_string(), "Missing parameter $lim \u2014 provide it via params= dict");
}

TEST(Queries, ClausesAndPropertyConditions) {
  // A property map on a named part of a pattern becomes a Where after the Match. Several
  // conditions are joined by And from the left in pattern order: those on a.x, r.w and b.y give
  // And(And(a.x, r.w), b.y). An unnamed node gives no Where, as there is no variable to write its
  // property access on. A condition of type Any, such as $flag, passes the boolean test, while a
  // known type other than Bool is refused.
  expect_all(
      {
          {"MATCH (n:Person {name: 'A'}) RETURN n",
           "Match Where(BinaryOp(Equal, PropertyAccess(Variable(\"n\"), \"name\"), "
           "Constant(String(\"A\")))) Return"},
          {"MATCH (:Person {name: 'A'}) RETURN 1", "Match Return"},
          {"MATCH (a {x: 1})-[r {w: 2}]->(b {y: 3}) RETURN a",
           "Match Where(BinaryOp(And, BinaryOp(And, BinaryOp(Equal, "
           "PropertyAccess(Variable(\"a\"), "
           "\"x\"), Constant(Integer(1))), BinaryOp(Equal, PropertyAccess(Variable(\"r\"), \"w\"), "
           "Constant(Integer(2)))), BinaryOp(Equal, PropertyAccess(Variable(\"b\"), \"y\"), "
           "Constant(Integer(3))))) Return"},
          {"MATCH (n:Person {nope: 1}) RETURN n",
           "error: Property 'nope' not found on table 'Person'"},
          {"MATCH (n:Person) WHERE n.age RETURN n",
           "error: WHERE clause must be boolean, got Int64"},
          {"MATCH (n:Person) WHERE n.name RETURN n",
           "error: WHERE clause must be boolean, got String"},
          {"MATCH (n:Person) WHERE $flag RETURN n", "Match Where(Parameter(\"flag\")) Return"},
          {"UNWIND 5 AS x RETURN x", "error: UNWIND requires a list, got a value of type Int64"},
          {"UNWIND $items AS x RETURN x", "Unwind Return"},
          // Any list-typed expression unwinds, a function result among
          // them; a scalar of known type does not.
          {"UNWIND range(1, 5) AS i RETURN i", "Unwind Return"},
          {"UNWIND list_concat([1], [2]) AS i RETURN i", "Unwind Return"},
          {"UNWIND 'ab' AS x RETURN x",
           "error: UNWIND requires a list, got a value of type String"},
          {"UNWIND abs(2) AS x RETURN x",
           "error: UNWIND requires a list, got a value of type Int64"},
          {"UNWIND double('1') AS x RETURN x",
           "error: UNWIND requires a list, got a value of type Double"},
          {"UNWIND xs AS x RETURN x", "error: Variable 'xs' not in scope"},
          {"WITH [1] AS xs UNWIND xs AS x RETURN x", "With Unwind Return"},
          {"UNWIND [1, y] AS x RETURN x", "error: Variable 'y' not in scope"},
          {"UNWIND [1] AS y UNWIND [y, 2] AS x RETURN x", "Unwind Unwind Return"},
          {"UNWIND [1] AS y FOREACH (x IN [y, z] | CREATE (:Person {name: 'a'}))",
           "error: Variable 'z' not in scope"},
          {"FOREACH (x IN $items | CREATE (:Person {id: x}))",
           "error: FOREACH requires a list or a variable holding one, got a parameter"},
          {"FOREACH (x IN [1, 2] | CREATE (:Person {id: x})) RETURN x", "Foreach Return"},
          {"MATCH (n:Person) FOREACH (x IN [1] | SET n.age = x)", "Match Unwind Set"},
          {"MATCH (n:Person) FOREACH (x IN [1] | DELETE n)", "Match Unwind Delete"},
          {"MATCH (n:Person) FOREACH (x IN [1] | CREATE (n)-[:KNOWS]->(:Person {id: x}))",
           "Match Unwind Create"},
          {"MATCH (n:Person) FOREACH (x IN [1] | SET n.age = x) RETURN n",
           "error: FOREACH after other clauses must be the last clause of its query"},
          {"MATCH (n:Person) FOREACH (x IN [1] | SET n.age = x) FOREACH (y IN [1] | DELETE n)",
           "error: FOREACH after other clauses must be the last clause of its query"},
          {"FOREACH (x IN [1] | CREATE (:Person {id: x})) MATCH (n:Person) "
           "FOREACH (y IN [1] | DELETE n)",
           "error: FOREACH after other clauses must be the last clause of its query"},

          {"MATCH (n:Person) WITH n AS m RETURN n", "error: Variable 'n' not in scope"},
          {"MATCH (a:Person) OPTIONAL MATCH (a)-[:LIVES_IN]->(c:City) RETURN c.name",
           "Match OptionalMatch Return"},
          {"MATCH (a:Person) WITH a WHERE a.age > 3 RETURN a",
           "Match With Where(BinaryOp(GreaterThan, "
           "PropertyAccess(Variable(\"a\"), \"age\"), Constant(Integer(3)))) Return"},
          {"MATCH (a:Person) DETACH DELETE a", "Match Delete"},
          {"MATCH (a:Person) SET a.age = 1", "Match Set"},
          {"MATCH (a:Person) MERGE (a)-[:KNOWS]->(b:Person) RETURN b", "Match Merge Return"},
      },
      clause_kinds);
}

TEST(Queries, ForeachBodyStatements) {
  auto bound = bind_text(fixture_context(), "FOREACH (x IN [1, 2] | CREATE (:Person {id: x}))");
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  // A FOREACH that opens the query stays one clause, and its body is a list of whole statements
  // nested in it, here a CreateDml. After other clauses the body's clause joins the outer query
  // instead.
  const BoundForeach& f =
      bound->as<BoundStatementKind::Query>().clauses[0].as<BoundClauseKind::Foreach>();
  ASSERT_EQ(f.body.size(), 1u);
  EXPECT_EQ(f.body[0].kind(), BoundStatementKind::CreateDml);
}

TEST(Queries, ForeachAfterRowsSeesTheirVariables) {
  // Behind a MATCH the FOREACH is bound as an Unwind followed by its body, so each matched row is
  // repeated for each element: two elements give two rows for every person. A later clause would
  // see the repeated rows, which fits the rule in the table above that such a FOREACH comes last.
  auto bound =
      bind_text(fixture_context(), "MATCH (n:Person) FOREACH (x IN [1, 2] | SET n.age = x)");
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  const BoundQuery& query = bound->as<BoundStatementKind::Query>();
  EXPECT_EQ(query.clauses[1].as<BoundClauseKind::Unwind>().variable, "x");
  // The loop variable stays in the final scope as a value with no table. It is added after n and
  // does not replace it.
  EXPECT_EQ(scope_text(query.variables), "n:Person#0 x-");
}

}  // namespace
}  // namespace ruvo::binder
