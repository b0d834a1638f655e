// Stand-alone CREATE and MERGE and a lone FOREACH through the statement
// executor: their answers and texts, SERIAL columns, vector indexes, and
// what a rollback leaves.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/statement_foreach.h"
#include "main/test/engine_fixture.h"

namespace ruvo::main {
namespace {

using testing::EngineFixture;
using testing::outcome;

void expect_outcomes(Connection& c, const std::vector<testing::TextCase>& cases) {
  testing::expect_outcomes(c, cases);
}

// The values of a table's column over the rows holding a key (column 0),
// row by row ("null" for none): rows undone by a rollback hold none.
std::vector<std::string> column_values(Database& db, const std::string& table, size_t column) {
  // This reads the table in storage directly and not through a query, so it shows what a statement
  // really left behind. The table must exist, since the lookup is dereferenced unchecked.
  auto t = db.storage().storage_manager().node_table_by_name(table);
  std::vector<std::string> out;
  // Rows are visited by position, so the returned values follow the order in which rows were
  // stored, not the order of their keys. The expected lists in the tests below depend on this.
  for (uint64_t r = 0; r < (*t)->num_rows(); ++r) {
    const storage::StoredValue key = (*t)->get_value(r, 0);
    // A missing value can show up as a null pointer or as a value that is Null, and both count as
    // no key. The same pair is tested for the wanted column, but there the row is kept and
    // reported as "null", so columns of one table line up row by row.
    if (key == nullptr || key->is_null()) continue;
    const storage::StoredValue v = (*t)->get_value(r, column);
    out.push_back(v == nullptr || v->is_null() ? "null" : v->to_display_string());
  }
  return out;
}

uint64_t edge_count(Database& db, const std::string& table) {
  auto t = db.storage().storage_manager().rel_table_by_name(table);
  uint64_t live = 0;
  (*t)->for_each_live_edge([&](auto&&...) { ++live; });
  return live;
}

// Property values may be expressions: 2 + 3 is stored as 5 and upper('c') as C. The count in the
// answer covers nodes and relationships alike, so two nodes and one KNOWS edge make 3 elements.
TEST(StatementCreate, AnswersAndTexts) {
  EngineFixture f;
  Connection c(f.db);
  // City exists so that the last case can ask for a KNOWS edge to a node table which that
  // relationship does not connect.
  ASSERT_TRUE(c.query("CREATE NODE TABLE City(id INT64, PRIMARY KEY(id))").ok());
  expect_outcomes(
      c, {
             {"CREATE (a:Person {id: 1, name: 'Ada'}), (b:Person {id: 2}), (a)-[:KNOWS]->(b)",
              "ok: Created 3 element(s)"},
             {"CREATE (:Person {id: 3, age: 2 + 3, name: upper('c')})", "ok: Created 1 element(s)"},
             {"CREATE (:Person {id: 1})", "storage: ..."},
             {"CREATE (:Person {name: 'no key'})", "storage: ..."},
             {"CREATE (a:Person {id: 4}), (b:City {id: 1}), (a)-[:KNOWS]->(b)",
              "Relationship 'KNOWS' connects node tables ..."},
         });
  // The three failed cases add nothing here: the repeated key 1 leaves the first row as it was,
  // and the node without a key leaves no row with one.
  EXPECT_EQ(column_values(*f.db, "Person", 0), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(column_values(*f.db, "Person", 1), (std::vector<std::string>{"Ada", "null", "C"}));
  EXPECT_EQ(column_values(*f.db, "Person", 2), (std::vector<std::string>{"null", "null", "5"}));
  EXPECT_EQ(edge_count(*f.db, "KNOWS"), 1u);
  // The failed statements were rolled back: neither Person 4 nor City 1.
  EXPECT_FALSE(f.has_person(4));
  EXPECT_TRUE(column_values(*f.db, "City", 0).empty());
  // The statements never reached plan execution.
  EXPECT_EQ(f.log->runs, 0);
}

TEST(StatementCreate, SerialColumnsTakeTheirSequence) {
  EngineFixture f;
  Connection c(f.db);
  ASSERT_TRUE(c.query("CREATE NODE TABLE S(id SERIAL, name STRING, PRIMARY KEY(id))").ok());
  expect_outcomes(c, {
                         {"CREATE (:S {name: 'a'})", "ok: Created 1 element(s)"},
                         {"CREATE (:S {id: 10, name: 'b'})", "ok: Created 1 element(s)"},
                         {"CREATE (:S {name: 'c'}), (:S {name: 'd'})", "ok: Created 2 element(s)"},
                     });
  // An id given by hand does not move the sequence. Row a takes 0, row b keeps its own 10, and c
  // and d go on with 1 and 2, also when both are made by a single statement.
  EXPECT_EQ(column_values(*f.db, "S", 0), (std::vector<std::string>{"0", "10", "1", "2"}));
}

TEST(StatementCreate, VectorIndexesFollowCreationAndRollback) {
  EngineFixture f;
  Connection c(f.db);
  ASSERT_TRUE(c.query("CREATE NODE TABLE V(id INT64, emb DOUBLE[], PRIMARY KEY(id))").ok());
  ASSERT_TRUE(c.query("CREATE VECTOR INDEX vi ON (V.emb) WITH (metric = l2, dims = 2)").ok());
  // The index is looked up by name again on each call, so the size is the current one after a
  // commit, a failure or a rollback.
  auto indexed = [&] {
    auto index = f.db->storage().storage_manager().vector_index_by_name("vi");
    return (*index)->hnsw.size();
  };
  // The explicit transaction keeps the first node uncommitted, which allows the index to be
  // checked both before and after the rollback.
  ASSERT_TRUE(c.query("BEGIN TRANSACTION").ok());
  EXPECT_EQ(outcome(c, "CREATE (:V {id: 1, emb: [1.0, 2.0]})"), "ok: Created 1 element(s)");
  // A list that is no vector of the column's element type never reaches it.
  EXPECT_EQ(outcome(c, "CREATE (:V {id: 2, emb: ['not a vector']})"),
            "storage: type mismatch: expected Double[] for column 'emb' of table 'V', got List "
            "holding String");
  EXPECT_EQ(indexed(), 1u);  // at once, inside the transaction
  ASSERT_TRUE(c.query("ROLLBACK").ok());
  // Undoing the node has to take its vector out of the index as well; otherwise a search could
  // return a row that no longer exists.
  EXPECT_EQ(indexed(), 0u);
  EXPECT_EQ(outcome(c, "CREATE (:V {id: 3, emb: [0.5, 0.5]})"), "ok: Created 1 element(s)");
  EXPECT_EQ(indexed(), 1u);
  // A statement that fails after its node was indexed leaves no hit.
  EXPECT_TRUE(
      outcome(c, "CREATE (:V {id: 4, emb: [1.0, 1.0]}), (:V {id: 3})").starts_with("storage: "));
  EXPECT_EQ(indexed(), 1u);
}

TEST(StatementMerge, MatchOrCreateWithAssignments) {
  EngineFixture f;
  Connection c(f.db);
  ASSERT_TRUE(c.query("CREATE NODE TABLE City(id INT64, PRIMARY KEY(id))").ok());
  // Each MERGE is run a second time to see it match what the first run created. For a path, the 3
  // elements are both nodes and the edge between them, and the answer names the table of the first
  // node only. The pair lower('X') and 'x' shows that the key is evaluated before it is looked up.
  expect_outcomes(c, {
                         {"MERGE (p:Person {id: 1}) ON CREATE SET p.age = 7 ON MATCH SET p.age = 5",
                          "ok: Created new node in 'Person' (1 element(s) created)"},
                         {"MERGE (p:Person {id: 1}) ON CREATE SET p.age = 7 ON MATCH SET p.age = 5",
                          "ok: Matched existing node in 'Person'"},
                         {"MERGE (p:Person {id: lower('X')})",
                          "ok: Created new node in 'Person' (1 element(s) created)"},
                         {"MERGE (p:Person {id: 'x'})", "ok: Matched existing node in 'Person'"},
                         {"MERGE (a:Person {id: 10})-[:KNOWS]->(b:Person {id: 11})",
                          "ok: Created new node in 'Person' (3 element(s) created)"},
                         {"MERGE (a:Person {id: 10})-[:KNOWS]->(b:Person {id: 11})",
                          "ok: Matched existing node in 'Person'"},
                         {"MERGE (a:Person {id: 20})-[:KNOWS]->(n:City {id: 1})",
                          "Relationship 'KNOWS' connects node tables ..."},
                     });
  // Person 1 was created with age 7 and then matched, which set 5, so each run applied just its
  // own SET branch. The nulls belong to x, 10 and 11, whose statements assign no age.
  EXPECT_EQ(column_values(*f.db, "Person", 2),
            (std::vector<std::string>{"5", "null", "null", "null"}));
  // A single edge remains because the second path MERGE matched the whole path and did not add a
  // parallel edge.
  EXPECT_EQ(edge_count(*f.db, "KNOWS"), 1u);
  EXPECT_FALSE(f.has_person(20));
  EXPECT_TRUE(column_values(*f.db, "City", 0).empty());
}

TEST(StatementMerge, RollbackRestoresMatchedValues) {
  EngineFixture f;
  Connection c(f.db);
  // This runs before BEGIN and is therefore committed on its own. Its age of 7 is the value the
  // rollback has to bring back.
  ASSERT_TRUE(c.query("MERGE (p:Person {id: 1}) ON CREATE SET p.age = 7").ok());
  ASSERT_TRUE(c.query("BEGIN TRANSACTION").ok());
  EXPECT_EQ(outcome(c, "MERGE (p:Person {id: 1}) ON MATCH SET p.age = 9"),
            "ok: Matched existing node in 'Person'");
  EXPECT_EQ(outcome(c, "MERGE (p:Person {id: 2})"),
            "ok: Created new node in 'Person' (1 element(s) created)");
  // Read inside the transaction, the table already shows the update of row 1 and the new node.
  // After the rollback the old age is back, and the second row no longer holds a key, so
  // column_values skips it.
  EXPECT_EQ(column_values(*f.db, "Person", 2), (std::vector<std::string>{"9", "null"}));
  ASSERT_TRUE(c.query("ROLLBACK").ok());
  EXPECT_EQ(column_values(*f.db, "Person", 2), (std::vector<std::string>{"7"}));
  EXPECT_FALSE(f.has_person(2));
}

TEST(StatementForeach, RunsTheBodyPerValue) {
  EngineFixture f;
  Connection c(f.db);
  // In the [4, 1] case Person 4 is created before key 1 fails as a repeat, so it has to be undone
  // as well. The check of column 0 below would otherwise list 4 after 3.
  expect_outcomes(c,
                  {
                      {"FOREACH (x IN [1, 2, 3] | CREATE (:Person {id: x, age: x * 10}))",
                       "ok: FOREACH: processed 3 items with 1 statements"},
                      {"FOREACH (x IN [] | CREATE (:Person {id: x}))", "ok: FOREACH: empty list"},
                      // The second value repeats a key: the whole statement is undone.
                      {"FOREACH (x IN [4, 1] | CREATE (:Person {id: x}))", "storage: ..."},
                      // A non-constant element is Null, which the key refuses.
                      {"FOREACH (x IN [1 + 1] | CREATE (:Person {id: x}))", "storage: ..."},
                  });
  EXPECT_EQ(column_values(*f.db, "Person", 0), (std::vector<std::string>{"1", "2", "3"}));
  // Index 2 is the row made for x = 3, whose age was computed as 3 * 10.
  EXPECT_EQ(column_values(*f.db, "Person", 2)[2], "30");
  // Inside an open transaction FOREACH must not commit by itself: Person 7 is visible at once and
  // gone after the rollback.
  ASSERT_TRUE(c.query("BEGIN TRANSACTION").ok());
  EXPECT_EQ(outcome(c, "FOREACH (x IN [7] | CREATE (:Person {id: x}))"),
            "ok: FOREACH: processed 1 items with 1 statements");
  EXPECT_TRUE(f.has_person(7));
  ASSERT_TRUE(c.query("ROLLBACK").ok());
  EXPECT_FALSE(f.has_person(7));
}

binder::BoundStatement bound(EngineFixture& f, std::string_view text) {
  // The text is bound on its own, with no FOREACH around it, yet the loop variable x in it must
  // not be an error. It stays a variable in the bound statement until a value is put in its place
  // for a run.
  binder::BinderContext ctx{f.db->catalog(), f.db->functions()};
  auto statement = binder::bind_statement(ctx, *parser::parse_statement(text));
  EXPECT_TRUE(statement.ok()) << text;
  return std::move(*statement);
}

TEST(StatementForeach, ValuesThenStatementsInOrderUntilAFailure) {
  EngineFixture f;
  Connection c(f.db);
  // The statement is put together by hand, which lets the test change the list and the body
  // between runs and call the executor directly, without the query path around it.
  binder::BoundForeach foreach{"x", parser::expr::List{}, {}};
  for (int64_t v : {4, 5, 6}) {
    foreach
      .expression.as<parser::expr::List>().items.push_back(
          parser::Expression::constant(parser::Literal::integer(v)));
  }
  foreach
    .body.push_back(bound(f, "CREATE (:Person {id: x, age: 1})"));
  foreach
    .body.push_back(bound(f, "CREATE (:Person {id: x * 10, age: 2})"));
  auto done = execute_foreach_statement(c, foreach, nullptr);
  ASSERT_TRUE(done.ok()) << done.error().message();
  EXPECT_EQ(*done, "FOREACH: processed 3 items with 2 statements");
  // The values form the outer loop and the body statements the inner one: for 4 both statements
  // run and store 4 and 40 before 5 is taken up.
  EXPECT_EQ(column_values(*f.db, "Person", 0),
            (std::vector<std::string>{"4", "40", "5", "50", "6", "60"}));
  // Over [9, 109] the second value's second statement repeats the key 109
  // the first value made: the three statements before it have run.
  foreach
    .body[0] = bound(f, "CREATE (:Person {id: x + 100})");
  foreach
    .body[1] = bound(f, "CREATE (:Person {id: x})");
  // This refers to the list held inside foreach.expression, so it must not be used after the
  // expression is replaced by a variable further down.
  auto& items = foreach.expression.as<parser::expr::List>().items;
  items = {parser::Expression::constant(parser::Literal::integer(9)),
           parser::Expression::constant(parser::Literal::integer(109))};
  done = execute_foreach_statement(c, foreach, nullptr);
  EXPECT_TRUE(!done.ok() && done.error().message().starts_with("storage: "));
  // For 9 the body stores 109 and 9; for 109 it stores 209 and then fails on the existing key 109.
  // The three finished rows are still there, because execute_foreach_statement does not undo them
  // itself. The rollback seen in the test above happens when the statement comes in through a
  // query, so a direct caller has to see to it.
  EXPECT_EQ(column_values(*f.db, "Person", 0),
            (std::vector<std::string>{"4", "40", "5", "50", "6", "60", "109", "9", "209"}));
  foreach
    .expression = parser::expr::Variable{"xs"};
  EXPECT_EQ(execute_foreach_statement(c, foreach, nullptr).error().message(),
            "FOREACH requires a list expression");
}

TEST(StatementForeach, BodyStatementsTakeTheLoopValue) {
  // One property is the bare loop variable and the other has it inside a function call, to show
  // that replacement treats the two differently. Operators do take the value, as x * 10 in the
  // tests above shows.
  binder::CreateItem item;
  item.node = binder::CreateNodeSpec{"P", {}, std::nullopt, 1};
  item.node->properties.emplace_back("id", parser::expr::Variable{"x"});
  item.node->properties.emplace_back(
      "name", parser::expr::FunctionCall{"upper", {parser::expr::Variable{"x"}}});
  const binder::BoundStatement body(binder::bound::CreateDml{{item}});
  // The body is const and the result is a separate statement, so the same body can serve the next
  // value with its variable still in place.
  const binder::BoundStatement run = foreach_body_statement(body, "x", Value::make_string("s"));
  const auto& props = run.as<binder::BoundStatementKind::CreateDml>().items[0].node->properties;
  EXPECT_EQ(props[0].second, parser::Expression::constant(parser::Literal::string("s")));
  // A call's arguments keep the variable.
  EXPECT_EQ(props[1].second,
            body.as<binder::BoundStatementKind::CreateDml>().items[0].node->properties[1].second);
}

}  // namespace
}  // namespace ruvo::main
