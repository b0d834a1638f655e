// DELETE and SET clauses: variables resolved through the scope, the shapes
// refused, and SET kept to the columns of the variable's table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statement_cases.h"

namespace ruvo::binder::testing {
namespace {

namespace expr = parser::expr;
using parser::Expression;

// The printed form of the first clause of `kind` in the bound query.
std::string clause_form(const char* text, BoundClauseKind kind) {
  auto bound = bind_text(fixture_context(), text);
  if (!bound.ok()) return "error: " + bound.error().to_string();
  if (bound->kind() != BoundStatementKind::Query) return "not a query";
  // Only the first clause of the kind is printed, so a text with two SET clauses would leave the
  // second unchecked. A refusal, another kind of statement and an absent clause each come back as
  // text, which lets EXPECT_EQ show what happened.
  for (const BoundClause& clause : bound->as<BoundStatementKind::Query>().clauses) {
    if (clause.kind() == kind) return bound_form(clause);
  }
  return "no such clause";
}

TEST(DeleteBinding, Clauses) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // A node without a label gets an empty table name and id 0, which is also the id of Person, so
  // the name and not the id tells whether the table is known. A variable written twice gives two
  // targets; repeats are not dropped.
  const std::vector<Case> cases = {
      {"MATCH (n:Person)-[r:KNOWS]->(m:Person) DETACH DELETE n, r",
       "Delete(BoundDelete { targets: [BoundDeleteTarget { table_name: \"Person\", "
       "primary_key_column: \"\", expression: Variable(\"n\"), table_id: 0, is_node: true }, "
       "BoundDeleteTarget { table_name: \"KNOWS\", primary_key_column: \"\", expression: "
       "Variable(\"r\"), table_id: 2, is_node: false }], detach: true })"},
      {"MATCH (n) DELETE n",
       "Delete(BoundDelete { targets: [BoundDeleteTarget { table_name: \"\", "
       "primary_key_column: \"\", expression: Variable(\"n\"), table_id: 0, is_node: true }], "
       "detach: false })"},
      {"MATCH (c:City) DELETE c, c",
       "Delete(BoundDelete { targets: [BoundDeleteTarget { table_name: \"City\", "
       "primary_key_column: \"\", expression: Variable(\"c\"), table_id: 1, is_node: true }, "
       "BoundDeleteTarget { table_name: \"City\", primary_key_column: \"\", expression: "
       "Variable(\"c\"), table_id: 1, is_node: true }], detach: false })"},
      {"MATCH (n:Person) DELETE n.x",
       "error: DELETE takes node and relationship variables, got a property"},
      {"MATCH (n:Person) DELETE m", "error: Variable 'm' not found in scope for DELETE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clause_form(c.text, BoundClauseKind::Delete), c.expected) << c.text;
  }
}

Expression variable(std::string name) { return expr::Variable{std::move(name)}; }

// Long clauses over large scopes look names up through an index; it must
// give what the linear scan gives: the first record of each name.
TEST(DeleteBinding, LargeScopesKeepTheFirstRecordOfAName) {
  // With the two records added below, the scopes hold 12 and 302 records, and both must meet the
  // same expectations.
  for (const size_t scope_size : {size_t{10}, size_t{300}}) {
    Scope scope;
    for (size_t i = 0; i < scope_size; ++i) {
      scope.push_back(BoundVariable{"v" + std::to_string(i), "Person", 0, true});
    }
    // A second v3 at the end: the Person record stands earlier and must win, so an index that let
    // later records overwrite earlier ones would give City here.
    scope.push_back(BoundVariable{"v3", "City", 1, true});
    // This v5 goes in front of the Person v5 and must win over it. A lookup that preferred the
    // last record would fail on both duplicates, and one that preferred nodes would fail on this
    // one.
    scope.insert(scope.begin(), BoundVariable{"v5", "KNOWS", 2, false});
    parser::DeleteClause clause{true, {}};
    // Nine names, v0 to v8, in order, so the target at position 3 is the record found for v3 and
    // the one at 5 is that of v5; the checks below rest on this.
    for (int i = 0; i < 9; ++i) clause.expressions.push_back(variable("v" + std::to_string(i)));
    auto bound = bind_delete(clause, scope);
    ASSERT_TRUE(bound.ok()) << bound.error().to_string();
    ASSERT_EQ(bound->targets.size(), 9u);
    EXPECT_EQ(bound->targets[3].table_name, "Person") << scope_size;
    EXPECT_EQ(bound->targets[5].table_name, "KNOWS") << scope_size;
    EXPECT_FALSE(bound->targets[5].is_node);
    EXPECT_TRUE(bound->detach);
    // Nine of the ten names resolve, and still the clause as a whole is refused, with a message
    // that names the absent one.
    clause.expressions.push_back(variable("missing"));
    auto refused = bind_delete(clause, scope);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().to_string(), "Variable 'missing' not found in scope for DELETE");
  }
  // An empty DELETE is an error, whatever the scope holds, while an empty SET list binds to an
  // empty result, as TargetShapes shows.
  auto empty = bind_delete(parser::DeleteClause{false, {}}, Scope{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().to_string(), "DELETE requires at least one expression");
}

TEST(SetBinding, Clauses) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // The variable is resolved first and gives the table its property is checked against. The check
  // does not stop at the first assignment: c.population = 1 is good for City, but n.Age after it
  // still refuses the whole SET. Property names match by exact case.
  const std::vector<Case> cases = {
      // The value is not examined.
      {"MATCH (n:Person) SET n.age = y + 1",
       "Set([BoundSetItem { property: \"age\", table_name: \"Person\", target: "
       "PropertyAccess(Variable(\"n\"), \"age\"), value: BinaryOp(Add, Variable(\"y\"), "
       "Constant(Integer(1))), column_idx: 0, table_id: 0, is_node: true }])"},
      {"MATCH (a:Person)-[r:KNOWS]->(b:Person) SET r.since = 1, b.name = 'B'",
       "Set([BoundSetItem { property: \"since\", table_name: \"KNOWS\", target: "
       "PropertyAccess(Variable(\"r\"), \"since\"), value: Constant(Integer(1)), column_idx: 0, "
       "table_id: 2, is_node: false }, BoundSetItem { property: \"name\", table_name: "
       "\"Person\", target: PropertyAccess(Variable(\"b\"), \"name\"), value: "
       "Constant(String(\"B\")), column_idx: 0, table_id: 0, is_node: true }])"},
      // Without a table there is nothing to check the property against.
      {"MATCH (n) SET n.anything = 1",
       "Set([BoundSetItem { property: \"anything\", table_name: \"\", target: "
       "PropertyAccess(Variable(\"n\"), \"anything\"), value: Constant(Integer(1)), column_idx: "
       "0, table_id: 0, is_node: true }])"},
      {"MATCH (n:Person) SET m.age = 1", "error: Variable 'm' not in scope for SET"},
      // A property the variable's table lacks: Person has no population,
      // though City has.
      {"MATCH (n:Person) SET n.population = 1",
       "error: Property 'population' not found on table 'Person'"},
      // The message names the variable's own table, though Person has age.
      {"MATCH (c:City) SET c.age = 3", "error: Property 'age' not found on table 'City'"},
      {"MATCH (n:Person), (c:City) SET c.population = 1, n.Age = 2",
       "error: Property 'Age' not found on table 'Person'"},
      {"MATCH (a:Person)-[r:LIVES_IN]->(c:City) SET r.since = 1",
       "error: Property 'since' not found on table 'LIVES_IN'"},
      {"MATCH (n:Person) FOREACH (x IN [1] | SET n.nope = x)",
       "error: Property 'nope' not found on table 'Person'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clause_form(c.text, BoundClauseKind::Set), c.expected) << c.text;
  }
}

// Left sides the grammar does not write as SET targets.
TEST(SetBinding, TargetShapes) {
  const Scope scope = {BoundVariable{"n", "Person", 0, true}};
  // This call f(x) serves as the base of a property access, so the target has the right outer
  // shape and only what the property hangs on is refused.
  const Expression call = expr::FunctionCall{"f", {variable("x")}};
  struct Case {
    Expression target;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {variable("n"), "SET requires property access expression (e.g., n.age)"},
      {expr::PropertyAccess{parser::make_box(call), "a"}, "SET property must be on a variable"},
      {expr::PropertyAccess{parser::make_box(variable("n")), "age"}, "ok"},
  };
  for (const Case& c : cases) {
    auto bound = bind_set(
        fixture_context(),
        {parser::SetItem{c.target, parser::Expression::constant(parser::Literal::integer(1))}},
        scope);
    // The error is read only when binding failed. The word ok stands for success, so the one
    // accepted shape can share the table with the refusals.
    EXPECT_EQ(bound.ok() ? "ok" : bound.error().to_string(), c.expected);
  }
  auto empty = bind_set(fixture_context(), {}, scope);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// The same shapes in ON CREATE / ON MATCH, worded for MERGE.
TEST(SetBinding, MergeAssignmentShapes) {
  const Expression call = expr::FunctionCall{"f", {variable("x")}};
  struct Case {
    Expression target;
    const char* expected;
  };
  // Both targets are refused for their shape alone: p is the variable of the MERGE parsed below,
  // so the first is refused although its name is one the pattern defines.
  const std::vector<Case> cases = {
      {variable("p"), "SET assigns to a property such as n.name, got a variable"},
      {expr::PropertyAccess{parser::make_box(call), "a"},
       "SET assigns to a property of a variable, got a property of a function call"},
  };
  for (const Case& c : cases) {
    auto parsed = parser::parse_statement("MERGE (p:Person {id: 1})");
    ASSERT_TRUE(parsed.ok());
    // Without a reference, auto makes a copy, so the assignment is added to a statement that
    // belongs to this round of the loop and can then be moved into bind_built.
    auto merge = parsed->as<parser::StatementKind::Merge>();
    merge.on_match.push_back(
        parser::SetItem{c.target, parser::Expression::constant(parser::Literal::integer(1))});
    const BinderContext ctx = fixture_context();
    EXPECT_EQ(bind_built(ctx, std::move(merge)), std::string("error: ") + c.expected);
  }
}

}  // namespace
}  // namespace ruvo::binder::testing
