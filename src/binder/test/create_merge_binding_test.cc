// CREATE statements and MERGE: labels resolved to tables, relationship
// endpoints and direction, properties checked against the tables, the
// assignments of ON CREATE / ON MATCH aimed at the table of their variable,
// and the variables a MERGE introduces.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statement_cases.h"

namespace ruvo::binder::testing {
namespace {

// The items of a bound CREATE in short: "Table var {keys}" for a node,
// "-Rel src->dst {keys}" for a relationship.
std::string items_summary(const std::vector<CreateItem>& items) {
  std::string out;
  // The brace alone has size 1, so a comma goes only before the second and later keys: id and name
  // give {id,name}, and an empty list gives {}. Values are left out, so these cases say nothing
  // about them.
  auto keys = [](const parser::PropertyList& properties) {
    std::string k = "{";
    for (const auto& p : properties) k += (k.size() > 1 ? "," : "") + p.first;
    return k + "}";
  };
  // An item may hold a node, a relationship or both. A relationship is printed in the item of the
  // node on its left, so a path from a over KNOWS to b gives two items: the first with a and the
  // edge, the second with b alone.
  for (const CreateItem& item : items) {
    if (!out.empty()) out += " | ";
    if (item.node) {
      out += item.node->table_name + "#" + std::to_string(item.node->table_id) + " " +
             item.node->variable.value_or("_") + " " + keys(item.node->properties);
    }
    if (item.rel) {
      out += " -" + item.rel->table_name + "#" + std::to_string(item.rel->table_id) + " " +
             item.rel->src_node_name + "->" + item.rel->dst_node_name + " " +
             keys(item.rel->properties);
    }
  }
  return out;
}

// Folds every outcome into one string, so a table can hold bound items and refusals side by side.
// The kind is tested before the typed access, and another kind of statement gives a text that
// matches no expected value.
std::string create_summary(const BinderContext& ctx, const char* text) {
  auto bound = bind_text(ctx, text);
  if (!bound.ok()) return "error: " + bound.error().to_string();
  if (bound->kind() != BoundStatementKind::CreateDml) return "not a CREATE statement";
  return items_summary(bound->as<BoundStatementKind::CreateDml>().items);
}

TEST(CreateBinding, ItemsOfTheStatement) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The number after # is the table id in the fixture: Person 0, City 1, KNOWS 2, LIVES_IN 3. A
  // left-pointing arrow swaps the endpoints, so (a)<-[:KNOWS]-(b) gives b->a while the items keep
  // the order of the text; an edge without an arrowhead is bound left to right as a->b. Names
  // match by exact case, for tables and for properties alike.
  const std::vector<Case> cases = {
      {"CREATE (a:Person {id: 1, name: 'A'})-[:KNOWS {since: 2020}]->(b:Person {id: 2})",
       "Person#0 a {id,name} -KNOWS#2 a->b {since} | Person#0 b {id}"},
      {"CREATE (a:Person {id: 1})<-[:KNOWS]-(b:Person {id: 2})",
       "Person#0 a {id} -KNOWS#2 b->a {} | Person#0 b {id}"},
      {"CREATE (a:Person {id: 1})-[:KNOWS]-(b:Person {id: 2})",
       "Person#0 a {id} -KNOWS#2 a->b {} | Person#0 b {id}"},
      {"CREATE (p:Person {id: 1})-[l:LIVES_IN]->(c:City {id: 7}), (q:Person {id: 3})",
       "Person#0 p {id} -LIVES_IN#3 p->c {} | City#1 c {id} | Person#0 q {id}"},
      {"CREATE (:City {id: 1, population: 5})", "City#1 _ {id,population}"},
      {"CREATE (n)", "error: CREATE/MERGE requires a label (table name)"},
      {"CREATE (n:Nope)", "error: Table 'Nope' not found"},
      {"CREATE (n:person {id: 1})", "error: Table 'person' not found"},
      {"CREATE (n:KNOWS)", "error: 'KNOWS' is not a node table"},
      {"CREATE (a:Person {id: 1})-[r]->(b:Person {id: 2})",
       "error: Edge requires a label (rel table name)"},
      {"CREATE (a:Person {id: 1})-[:Nope]->(b:Person {id: 2})",
       "error: Rel table 'Nope' not found"},
      {"CREATE (a:Person {id: 1})-[:City]->(b:Person {id: 2})", "error: 'City' is not a rel table"},
      {"CREATE (:Person {id: 1})-[:KNOWS]->(b:Person {id: 2})",
       "error: Edge endpoints must be named node variables"},
      {"CREATE (a:Person {id: 1})-[:KNOWS]->(:Person {id: 2})",
       "error: Edge endpoints must be named node variables"},
      // The tables are resolved before the endpoints are looked at.
      {"CREATE (:Person)-[:Nope]->(b:Person)", "error: Rel table 'Nope' not found"},
      // Properties name columns of the table.
      {"CREATE (n:Person {id: 1, nickname: 'x'})",
       "error: Property 'nickname' not found on table 'Person'"},
      {"CREATE (n:City {id: 1, age: 3})", "error: Property 'age' not found on table 'City'"},
      {"CREATE (n:Person {ID: 1})", "error: Property 'ID' not found on table 'Person'"},
      {"FOREACH (x IN [1] | CREATE (:City {id: x, nickname: x}))",
       "error: Property 'nickname' not found on table 'City'"},
      {"CREATE (a:Person {id: 1})-[:LIVES_IN {since: 1}]->(c:City {id: 2})",
       "error: Property 'since' not found on table 'LIVES_IN'"},
      // The key is the table's to demand when the row is inserted.
      {"CREATE (n:Person {name: 'A'})", "Person#0 n {name}"},
      {"CREATE (a:Person {id: 1})-[:LIVES_IN]->(c:City)",
       "Person#0 a {id} -LIVES_IN#3 a->c {} | City#1 c {}"},
  };
  for (const Case& c : cases) {
    const BinderContext ctx = fixture_context();
    EXPECT_EQ(create_summary(ctx, c.text), c.expected) << c.text;
  }
}

// Pattern lists the grammar does not write.
TEST(CreateBinding, BuiltPatternLists) {
  // In a pattern list an edge sits with the node on its left, and its other endpoint is the node
  // of the next pattern. This pattern names a and gives it an edge, but as the only entry of its
  // list it leaves that edge without a right endpoint.
  parser::Pattern dangling;
  dangling.node = parser::NodePattern{"a", {"Person"}, {}};
  dangling.node->properties.emplace_back("id",
                                         parser::Expression::constant(parser::Literal::integer(1)));
  dangling.edge = parser::EdgePattern{};
  dangling.edge->labels = {"KNOWS"};
  dangling.edge->direction = parser::Direction::LeftToRight;
  parser::Pattern edge_only;
  edge_only.edge = dangling.edge;
  struct Case {
    std::vector<parser::Pattern> patterns;
    const char* expected;
  };
  // An empty list has its own message. The two broken edges get the message that an unnamed
  // endpoint gets in the text cases, so an absent endpoint and an unnamed one are refused alike.
  const std::vector<Case> cases = {
      {{}, "error: CREATE DML requires a node pattern"},
      {{dangling}, "error: Edge endpoints must be named node variables"},
      {{edge_only}, "error: Edge endpoints must be named node variables"},
  };
  for (const Case& c : cases) {
    const BinderContext ctx = fixture_context();
    EXPECT_EQ(bind_built(ctx, parser::stmt::CreateDml{c.patterns}), c.expected);
  }
}

TEST(MergeBinding, StatementForm) {
  // A MERGE that stands alone binds to a BoundMerge, not to a query with one clause. The table,
  // its id and the properties appear both at the top and in the one entry of items, and this full
  // form holds the two copies to the same values. The ON MATCH list is present and empty when the
  // statement has none.
  run_text_cases({
      {"MERGE (p:Person {id: 1}) ON CREATE SET p.name = 'A'",
       "BoundMerge { table_name: \"Person\", properties: [(\"id\", Constant(Integer(1)))], "
       "items: [CreateItem { node: Some(CreateNodeSpec { table_name: \"Person\", properties: "
       "[(\"id\", Constant(Integer(1)))], variable: Some(\"p\"), table_id: 0 }), rel: None }], "
       "on_create: [BoundSetItem { property: \"name\", table_name: \"Person\", target: "
       "PropertyAccess(Variable(\"p\"), \"name\"), value: Constant(String(\"A\")), column_idx: "
       "1, table_id: 0, is_node: true }], on_match: [], table_id: 0 }"},
  });
}

// Each assignment goes to the table of the variable it names, never to
// another table that happens to have a column of that name.
TEST(MergeBinding, AssignmentsTargetTheirVariablesTable) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Each entry reads table#id, property@column, then node or rel. Column 2 is age in Person and
  // population in City, and name is column 1 in both, so a column number means nothing without the
  // table beside it.
  const std::vector<Case> cases = {
      {"MERGE (c:City {id: 1}) ON CREATE SET c.name = 'X'", "create City#1 name@1 node"},
      {"MERGE (p:Person {id: 1}) ON MATCH SET p.age = 3, p.name = 'A'",
       "match Person#0 age@2 node, Person#0 name@1 node"},
      {"MERGE (c:City {id: 1}) ON CREATE SET c.population = 1 ON MATCH SET c.name = 'Y'",
       "create City#1 population@2 node; match City#1 name@1 node"},
      {"MATCH (a:Person), (b:Person) MERGE (a)-[r:KNOWS]->(b) ON CREATE SET r.since = 2020",
       "create KNOWS#2 since@0 rel"},
      // A variable of the query's scope, not of the MERGE pattern.
      {"MATCH (c:City) MERGE (p:Person {id: 1}) ON MATCH SET c.population = 5",
       "match City#1 population@2 node"},
      {"MATCH (a:Person)-[k:KNOWS]->(b:Person) MERGE (c:City {id: 1}) ON MATCH SET k.since = 1",
       "match KNOWS#2 since@0 rel"},
      {"MERGE (c:City {id: 1}) ON MATCH SET c.age = 1",
       "error: Property 'age' not found on table 'City'"},
      {"MERGE (p:Person {id: 1}) ON CREATE SET p.population = 1",
       "error: Property 'population' not found on table 'Person'"},
      {"MERGE (p:Person {id: 1}) ON CREATE SET q.name = 'x'",
       "error: Variable 'q' not in scope for SET"},
      // ON CREATE is bound first.
      {"MERGE (p:Person {id: 1}) ON CREATE SET p.y = 1 ON MATCH SET p.x = 1",
       "error: Property 'y' not found on table 'Person'"},
  };
  for (const Case& c : cases) {
    const BinderContext ctx = fixture_context();
    auto bound = bind_text(ctx, c.text);
    std::string summary;
    if (!bound.ok()) {
      summary = "error: " + bound.error().to_string();
    } else {
      const BoundMerge* merge = nullptr;
      if (bound->kind() == BoundStatementKind::Merge) {
        merge = &bound->as<BoundStatementKind::Merge>();
      } else {
        // A MERGE after a MATCH is a clause of a query instead of a statement. The access as a
        // query is made without testing the kind, so a case added here must bind to one of these
        // two. With several MERGE clauses the last would be the one compared; each case has one.
        for (const BoundClause& clause : bound->as<BoundStatementKind::Query>().clauses) {
          if (clause.kind() == BoundClauseKind::Merge) merge = &clause.as<BoundClauseKind::Merge>();
        }
      }
      // ASSERT leaves the test at once, which keeps the reads through merge below from using a
      // null pointer.
      ASSERT_NE(merge, nullptr) << c.text;
      // The list name goes before the first entry only, and an empty list gives an empty string.
      // Two ON MATCH assignments give "match Person#0 age@2 node, Person#0 name@1 node".
      auto list = [](const char* name, const std::vector<BoundSetItem>& items) {
        std::string out;
        for (const BoundSetItem& i : items) {
          out += out.empty() ? std::string(name) + " " : ", ";
          out += i.table_name + "#" + std::to_string(i.table_id) + " " + i.property + "@" +
                 std::to_string(i.column_idx) + (i.is_node ? " node" : " rel");
        }
        return out;
      };
      summary = list("create", merge->on_create);
      const std::string match = list("match", merge->on_match);
      // The whole "or" is the condition of the conditional, so the separator is added only when
      // both lists have text. With ON MATCH alone the summary is just match; with ON CREATE alone
      // an empty match is appended and changes nothing.
      summary += summary.empty() || match.empty() ? match : "; " + match;
    }
    EXPECT_EQ(summary, c.expected) << c.text;
  }
}

TEST(MergeBinding, TargetsAndRefusals) {
  // Without a label the table must come from a node variable in scope. The value from UNWIND and
  // the relationship variable are both in scope here, yet they are reported as unknown, because
  // neither is a node.
  run_text_cases({
      {"MERGE (a)", "error: MERGE references unknown variable 'a' (no label to resolve table)"},
      {"MERGE ()", "error: MERGE node requires a label or a variable"},
      {"MERGE (p:Nope)", "error: Table 'Nope' not found"},
      {"MERGE (p:KNOWS)", "error: 'KNOWS' is not a node table"},
      {"UNWIND [1] AS x MERGE (x)",
       "error: MERGE references unknown variable 'x' (no label to resolve table)"},
      {"MATCH (a:Person)-[r:KNOWS]->(b:Person) MERGE (r)",
       "error: MERGE references unknown variable 'r' (no label to resolve table)"},
      // An unlabelled node variable has no table to resolve.
      {"MATCH (n) MERGE (n)-[:KNOWS]->(m:Person)", "error: Table '' not found"},
      {"MERGE (a:Person)-[:KNOWS]->(:Person)",
       "error: Edge endpoints must be named node variables"},
  });
}

// Every label lookup reports a catalog whose holder failed.
TEST(MergeBinding, PoisonedCatalog) {
  for (const char* text : {"CREATE (n:Person {id: 1})", "MERGE (p:Person {id: 1})",
                           "MERGE (p:Person {id: 1}) ON CREATE SET p.name = 'A'"}) {
    const BinderContext ctx = fixture_context();
    // Poisoning comes before binding, so the first lookup of a label already fails. Even the
    // statement with ON CREATE gives the catalog's message and not one about its assignment.
    ctx.catalog->mark_poisoned();
    EXPECT_EQ(bind_or_error(ctx, text),
              "error: Lock poisoned: poisoned lock: another task failed inside")
        << text;
  }
}

// The variables a MERGE adds to the scope: new node variables, and every
// relationship variable.
TEST(MergeBinding, IntroducedVariables) {
  struct Case {
    Scope scope;
    const char* text;
    const char* expected;
  };
  const BoundVariable a{"a", "Person", 0, true};
  // The result follows the pattern, with the relationship before the node on its right, so r comes
  // before b. An unnamed relationship adds nothing. Names are compared with the incoming scope and
  // not with each other, so a pattern that writes p twice yields two records for p.
  const std::vector<Case> cases = {
      {{a}, "MERGE (a)-[:KNOWS]->(b:Person)", "b:Person#0:node"},
      {{a}, "MERGE (a)-[r:KNOWS]->(b:Person)", "r:KNOWS#2:rel b:Person#0:node"},
      {{}, "MERGE (c:City {id: 1})", "c:City#1:node"},
      {{a}, "MERGE (a:City {id: 1})", ""},
      // A value variable of that name does not count.
      {{value_variable("a")}, "MERGE (a:City {id: 1})", "a:City#1:node"},
      {{}, "MERGE (p:Person)-[:KNOWS]->(p:Person)", "p:Person#0:node p:Person#0:node"},
  };
  for (const Case& c : cases) {
    auto parsed = parser::parse_statement(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    const auto& merge = parsed->as<parser::StatementKind::Merge>();
    // bind_merge is called directly, so a case can hand it any scope, such as one with a value
    // variable named a, without a query that would produce it.
    auto bound = bind_merge(fixture_context(), merge, c.scope);
    ASSERT_TRUE(bound.ok()) << c.text << ": " << bound.error().to_string();
    std::string introduced;
    for (const BoundVariable& v : bound->introduced) {
      introduced += (introduced.empty() ? "" : " ") + v.name + ":" + v.table_name.value_or("") +
                    "#" + std::to_string(v.table_id) + (v.is_node ? ":node" : ":rel");
    }
    EXPECT_EQ(introduced, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ruvo::binder::testing
