/*
 * Checks how CREATE, MERGE, DELETE and SET find the tables and columns they write, and which
 * targets they refuse. The table-driven tests hand expect_all a printer that turns the interesting
 * part of a bound statement into short text, which is compared with the expected form or error.
 * merge_text is made from the item and assignment printers, so changing either format changes the
 * expectations of several tests. The last test calls bind_delete directly on a scope built by
 * hand.
 */
#include <string>
#include <vector>

#include "binder/test/binder_fixture.h"

namespace ruvo::binder {
namespace {

using testing::bind_or_error;
using testing::bind_text;
using testing::fixture_context;

struct Case {
  std::string statement;
  std::string expected;
};

// The printer runs only for a statement that bound, so it may read the payload without checking
// for an error. It does assume the kind, so the cases of one call must suit their printer.
template <typename Show>
void expect_all(const std::vector<Case>& cases, Show show) {
  for (const Case& c : cases) {
    auto bound = bind_text(fixture_context(), c.statement);
    EXPECT_EQ(bound.ok() ? show(*bound) : "error: " + bound.error().to_string(), c.expected)
        << c.statement;
  }
}

// Items as "var:Table#id" for nodes and "[var:Table#id src->dst]" for
// relationships.
std::string items_text(const std::vector<CreateItem>& items) {
  std::string out;
  for (const CreateItem& item : items) {
    if (!out.empty()) out += ", ";
    // An item can hold a node and the relationship that follows it.
    // (a:Person)-[:KNOWS]->(b:Person) makes two items, printed "a:Person#0 [:KNOWS#2 a->b],
    // b:Person#0": the edge belongs to the first, and its missing variable leaves nothing before
    // the colon.
    if (item.node) {
      out += item.node->variable.value_or("") + ":" + item.node->table_name + "#" +
             std::to_string(item.node->table_id);
    }
    if (item.rel) {
      out += " [" + item.rel->variable.value_or("") + ":" + item.rel->table_name + "#" +
             std::to_string(item.rel->table_id) + " " + item.rel->src_node_name + "->" +
             item.rel->dst_node_name + "]";
    }
  }
  return out;
}

std::string create_text(const BoundStatement& s) {
  return items_text(s.as<BoundStatementKind::CreateDml>().items);
}

std::string set_items_text(const std::vector<BoundSetItem>& items) {
  std::string out;
  for (const BoundSetItem& i : items) {
    if (!out.empty()) out += ", ";
    // "City#1.population@2 node" reads as the property population, at column index 2 of the table
    // City with id 1, set on a node.
    out += i.table_name + "#" + std::to_string(i.table_id) + "." + i.property + "@" +
           std::to_string(i.column_idx) + (i.is_node ? " node" : " rel");
  }
  return out;
}

std::string merge_text(const BoundMerge& m) {
  // Empty assignment lists still print, as "create() match()", so an assignment that lands in the
  // wrong list is visible.
  return m.table_name + "#" + std::to_string(m.table_id) + " {" + items_text(m.items) +
         "} create(" + set_items_text(m.on_create) + ") match(" + set_items_text(m.on_match) + ")";
}

TEST(CreateBinding, ItemsEndpointsAndRefusals) {
  // The arrow decides source and destination: (a)<-[k:KNOWS]-(b) gives b->a, and a pattern without
  // an arrow is read from left to right. Endpoints need variables because the relationship refers
  // to its nodes by name. A label that is unknown and a label of the wrong table kind give
  // different errors.
  expect_all(
      {
          {"CREATE (a:Person {name: 'A'})-[:KNOWS {since: 2020}]->(b:Person {name: 'B'})",
           "a:Person#0 [:KNOWS#2 a->b], b:Person#0"},
          {"CREATE (a:Person)<-[k:KNOWS]-(b:Person)", "a:Person#0 [k:KNOWS#2 b->a], b:Person#0"},
          {"CREATE (a:Person)-[:KNOWS]-(b:Person)", "a:Person#0 [:KNOWS#2 a->b], b:Person#0"},
          {"CREATE (:Person)-[:KNOWS]->(b:Person)",
           "error: Edge endpoints must be named node variables"},
          {"CREATE (n)", "error: CREATE/MERGE requires a label (table name)"},
          {"CREATE (n:Nope)", "error: Table 'Nope' not found"},
          {"CREATE (n:KNOWS)", "error: 'KNOWS' is not a node table"},
          {"CREATE (a:Person)-[r]->(b:Person)", "error: Edge requires a label (rel table name)"},
          {"CREATE (a:Person)-[r:City]->(b:Person)", "error: 'City' is not a rel table"},
          {"CREATE (a:Person)-[r:Nope]->(b:Person)", "error: Rel table 'Nope' not found"},
      },
      create_text);
}

TEST(MergeBinding, StatementsAndAssignmentTargets) {
  auto merge = [](const BoundStatement& s) {
    return merge_text(s.as<BoundStatementKind::Merge>());
  };
  // A MERGE that stands alone has no earlier clause to give a variable its table, so MERGE (a) is
  // refused for want of a label. Its assignments may name only variables of its own pattern, nodes
  // and relationships alike.
  expect_all(
      {
          {"MERGE (p:Person {id: 1}) ON CREATE SET p.name = 'A'",
           "Person#0 {p:Person#0} create(Person#0.name@1 node) match()"},
          // The assignment writes the table of the variable it names, never
          // another table that happens to have a column of that name.
          {"MERGE (c:City {id: 1}) ON CREATE SET c.name = 'A' ON MATCH SET c.population = 2",
           "City#1 {c:City#1} create(City#1.name@1 node) match(City#1.population@2 node)"},
          {"MERGE (a:Person {id: 1})-[k:KNOWS]->(b:Person {id: 2}) ON MATCH SET k.since = 3",
           "Person#0 {a:Person#0 [k:KNOWS#2 a->b], b:Person#0} create() match(KNOWS#2.since@0 "
           "rel)"},
          {"MERGE (c:City {id: 1}) ON CREATE SET c.age = 1",
           "error: Property 'age' not found on table 'City'"},
          {"MERGE (c:City {id: 1}) ON CREATE SET d.name = 1",
           "error: Variable 'd' not in scope for SET"},
          {"MERGE (c:City {id: 1}) ON CREATE SET lower(c).name = 1",
           "error: SET assigns to a property of a variable, got a property of a function call"},
          {"MERGE (a)", "error: MERGE references unknown variable 'a' (no label to resolve table)"},
          {"MERGE ()", "error: MERGE node requires a label or a variable"},
      },
      merge);
}

TEST(MergeBinding, ClausesResolveVariablesThroughTheScope) {
  auto scope = [](const BoundStatement& s) {
    const BoundQuery& q = s.as<BoundStatementKind::Query>();
    std::string out;
    // Nodes print as "a:Person" and everything else with a dash, so the text also shows which
    // variables MERGE added to the query.
    for (const BoundVariable& v : q.variables)
      out += v.name + (v.is_node ? ":" : "-") + v.table_name.value_or("") + " ";
    for (const BoundClause& c : q.clauses) {
      if (c.kind() == BoundClauseKind::Merge) out += merge_text(c.as<BoundClauseKind::Merge>());
    }
    return out;
  };
  // Here a gets its table from the MATCH before it and needs no label, and the new variable b
  // joins the scope. The value x has no table to offer. A node matched without a label carries an
  // empty table name, which is why the last error quotes ''.
  expect_all(
      {
          {"MATCH (a:Person) MERGE (a)-[:KNOWS]->(b:Person) RETURN b",
           "a:Person b:Person Person#0 {a:Person#0 [:KNOWS#2 a->b], b:Person#0} create() "
           "match()"},
          {"MATCH (a:City) MERGE (a) ON MATCH SET a.population = 1",
           "a:City City#1 {a:City#1} create() match(City#1.population@2 node)"},
          {"UNWIND [1] AS x MERGE (x)",
           "error: MERGE references unknown variable 'x' (no label to resolve table)"},
          {"MATCH (n) MERGE (n)-[:KNOWS]->(m:Person)", "error: Table '' not found"},
      },
      scope);
}

TEST(DeleteAndSet, TargetsFromTheScope) {
  auto clause = [](const BoundStatement& s) {
    // The clause under test comes last, after the MATCH that fills the scope.
    const BoundClause& c = s.as<BoundStatementKind::Query>().clauses.back();
    if (c.kind() == BoundClauseKind::Set) return set_items_text(c.as<BoundClauseKind::Set>());
    return bound_form(c);
  };
  // DELETE takes whole variables and SET takes properties of variables, and each refuses the other
  // form. An unlabelled node binds with an empty table name and table id 0; Person has id 0 too,
  // so only the name tells them apart.
  expect_all(
      {
          {"MATCH (n:Person)-[r:KNOWS]->(m) DETACH DELETE n, r",
           "Delete(BoundDelete { targets: [BoundDeleteTarget { table_name: \"Person\", "
           "primary_key_column: \"\", expression: Variable(\"n\"), table_id: 0, is_node: true }, "
           "BoundDeleteTarget { table_name: \"KNOWS\", primary_key_column: \"\", expression: "
           "Variable(\"r\"), table_id: 2, is_node: false }], detach: true })"},
          {"MATCH (m) DELETE m",
           "Delete(BoundDelete { targets: [BoundDeleteTarget { table_name: \"\", "
           "primary_key_column: \"\", expression: Variable(\"m\"), table_id: 0, is_node: true }], "
           "detach: false })"},
          {"MATCH (n:Person) DELETE n.age",
           "error: DELETE takes node and relationship variables, got a property"},
          {"MATCH (n:Person) DELETE m", "error: Variable 'm' not found in scope for DELETE"},
          {"MATCH (n:Person)-[r:KNOWS]->(m) SET n.age = y + 1, r.since = 2",
           "Person#0.age@0 node, KNOWS#2.since@0 rel"},
          {"MATCH (n:Person) SET n = 1",
           "error: SET requires property access expression (e.g., n.age)"},
          {"MATCH (n:Person) SET lower(n).a = 1", "error: SET property must be on a variable"},
          {"MATCH (n:Person) SET m.a = 1", "error: Variable 'm' not in scope for SET"},
      },
      clause);
}

TEST(DeleteAndSet, IndexedScopeFindsTheFirstRecord) {
  Scope scope;
  // The remainder gives each name twice: v3 stands at index 3 and again at index 153.
  for (int i = 0; i < 300; ++i) scope.push_back(value_variable("v" + std::to_string(i % 150)));
  // Only the first v3 becomes a Person node. The one at index 153 stays a plain value, so a lookup
  // in which later duplicates win would fail the check on table_name.
  scope[3] = BoundVariable{"v3", "Person", 0, true};
  parser::DeleteClause clause;
  for (int i = 0; i < 10; ++i) clause.expressions.push_back(parser::expr::Variable{"v3"});
  auto bound = bind_delete(clause, scope);
  ASSERT_TRUE(bound.ok());
  for (const BoundDeleteTarget& t : bound->targets) EXPECT_EQ(t.table_name, "Person");
  // Ten good targets do not help: a single unknown name refuses the whole clause.
  clause.expressions.push_back(parser::expr::Variable{"nope"});
  auto refused = bind_delete(clause, scope);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Variable 'nope' not found in scope for DELETE");
}

}  // namespace
}  // namespace ruvo::binder
