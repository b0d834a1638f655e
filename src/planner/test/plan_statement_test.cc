/*
 * Checks what planning makes of a statement by comparing the printed plan with an expected string.
 * The early tests start from statement text: plan_form yields the full form of each operator or a
 * line beginning with "error: ", and expect_outlines compares a shorter form that shows how
 * operators nest. Later tests go below the text: one binds it itself to compare planning a copy
 * with planning a moved statement, one calls expression_to_value directly, and the last builds
 * bound statements by hand and passes them to plan_statement. Table ids in the text cases come
 * from the shared fixture, and since whole strings are compared, a change to an operator's printed
 * fields shows up here too.
 */
#include "planner/plan_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "planner_fixture.h"

namespace ruvo::planner {
namespace {

using testing::expect_outlines;
using testing::plan_form;
using testing::plan_outline;
using testing::PlanCase;

// The statement kinds with one operator, in full printed form.
TEST(PlanStatementTest, SchemaAndUtilityStatementsGiveTheirOperator) {
  // A single node in CREATE gives one CreateDml, while several parts give separate CreateNode and
  // CreateRel operators, in which the relationship finds its ends by the names p and c. In the
  // MERGE case ON CREATE sets two columns and gives two LogicalSet entries of one item each, not
  // one entry with two items. The descending sequence names no maximum and gets -1.
  const std::vector<PlanCase> cases = {
      {"CREATE NODE TABLE T(id INT64, name STRING, PRIMARY KEY(id))",
       R"([CreateNodeTable(LogicalCreateNodeTable { name: "T", columns: [CatalogColumn { name: "id", logical_type: Int64, is_primary_key: true, compression: Uncompressed, default_value: None }, CatalogColumn { name: "name", logical_type: String, is_primary_key: false, compression: Uncompressed, default_value: None }], primary_key: "id", if_not_exists: false, cardinality: 1 })])"},
      {"CREATE REL TABLE IF NOT EXISTS LIKES(FROM Person TO City, w DOUBLE)",
       R"([CreateRelTable(LogicalCreateRelTable { name: "LIKES", from: "Person", to: "City", columns: [CatalogColumn { name: "w", logical_type: Double, is_primary_key: false, compression: Uncompressed, default_value: None }], if_not_exists: true, cardinality: 1 })])"},
      {"DROP TABLE LIVES_IN",
       R"([DropTable(LogicalDropTable { name: "LIVES_IN", cardinality: 1 })])"},
      {"ALTER TABLE Person RENAME TO People",
       R"([AlterTable(LogicalAlterTable { table_name: "Person", action: RenameTable { new_name: "People" }, cardinality: 1 })])"},
      {"CREATE VECTOR INDEX v ON (Person.age) WITH (metric = cosine, dims = 3)",
       R"([CreateVectorIndex(LogicalCreateVectorIndex { index_name: "v", table_name: "Person", column_name: "age", metric: "cosine", dimensions: 3, cardinality: 1 })])"},
      {"CREATE HASH INDEX pidx FOR (n:Person) ON (n.id)",
       R"([CreateIndex(LogicalCreateIndex { index_type: Hash, index_name: "pidx", table_name: "Person", column_name: "id", cardinality: 1 })])"},
      {"CREATE SEQUENCE s START WITH -3 INCREMENT BY -1 MINVALUE -3",
       R"([CreateSequence(LogicalCreateSequence { name: "s", if_not_exists: false, or_replace: false, start_with: -3, increment: -1, min_value: -3, max_value: -1, cycle: false, cardinality: 1 })])"},
      {"DROP SEQUENCE IF EXISTS nope",
       R"([DropSequence(LogicalDropSequence { name: "nope", if_exists: true, cardinality: 1 })])"},
      {"EXPORT DATABASE 'b' (SCHEMA_ONLY = TRUE)",
       R"([ExportDatabase(LogicalExportDatabase { file_path: "b", file_type: "csv", schema_only: false, options: {"SCHEMA_ONLY": "TRUE"}, cardinality: 1 })])"},
      {"CREATE FTS INDEX fidx ON (Person.name)",
       R"([CreateFtsIndex(LogicalCreateFtsIndex { index_name: "fidx", table_name: "Person", column_name: "name", tokenizer: None, if_not_exists: false, cardinality: 1 })])"},
      {"CALL anything(1, x)",
       R"([StandaloneCall(LogicalStandaloneCall { function_name: "anything", args: [Constant(Integer(1)), Variable("x")], cardinality: 1 })])"},
      // Several parts: every node, then the relationships.
      {"CREATE (p:Person {id: 1})-[l:LIVES_IN]->(c:City {id: 7}), (q:Person {id: 3})", R"([CreateNode(LogicalCreateNode { table_name: "Person", table_id: 0, out_var_name: "p", properties: [("id", Constant(Integer(1)))], cardinality: 1 }), CreateNode(LogicalCreateNode { table_name: "City", table_id: 1, out_var_name: "c", properties: [("id", Constant(Integer(7)))], cardinality: 1 }), CreateNode(LogicalCreateNode { table_name: "Person", table_id: 0, out_var_name: "q", properties: [("id", Constant(Integer(3)))], cardinality: 1 }), CreateRel(LogicalCreateRel { table_name: "LIVES_IN", table_id: 3, src_node_name: "p", dst_node_name: "c", out_var_name: "l", properties: [], cardinality: 0 })])"},
      {"CREATE (p:Person {id: 1})",
       R"([CreateDml(LogicalCreateDml { table_name: "Person", table_id: 0, properties: [("id", Constant(Integer(1)))], cardinality: 1 })])"},
      {"MERGE (a:Person {id: 1}) ON CREATE SET a.age = 1, a.name = 'x' ON MATCH SET "
       "a.age = 2",
       R"([Merge(LogicalMerge { table_name: "Person", table_id: 0, properties: [("id", Constant(Integer(1)))], on_match: [LogicalSet { table_name: "Person", table_id: 0, is_node: true, items: [SetItem { column_name: "age", column_idx: 2, value: Constant(Integer(2)) }], emit_count: false, cardinality: 0 }], on_create: [LogicalSet { table_name: "Person", table_id: 0, is_node: true, items: [SetItem { column_name: "age", column_idx: 2, value: Constant(Integer(1)) }], emit_count: false, cardinality: 0 }, LogicalSet { table_name: "Person", table_id: 0, is_node: true, items: [SetItem { column_name: "name", column_idx: 1, value: Constant(String("x")) }], emit_count: false, cardinality: 0 }], cardinality: 0 })])"},
  };
  // The statement is appended to the message because all cases fail on this same line. EXPECT_EQ
  // lets the remaining cases run after a mismatch.
  for (const PlanCase& c : cases) EXPECT_EQ(plan_form(c.statement), c.expected) << c.statement;
}

// Statements that the statement executor carries out give no operators.
TEST(PlanStatementTest, KindsWithoutOperatorPlanGiveAnEmptyPlan) {
  // Each statement is tried twice, plain and under EXPLAIN, so a kind that gains an operator has
  // to leave this list on both counts.
  for (const char* statement : {
           "COPY (MATCH (n:Person) RETURN n.name) TO 'out.csv'",
           "CREATE MACRO add(a, b = 1) AS a + b",
           "ANALYZE Person",
           "BEGIN TRANSACTION",
           "INSTALL EXTENSION json",
           "LOAD FROM 'data.csv' (a = 1)",
           "CHECKPOINT",
           "ATTACH 'other.db' AS other",
           "DETACH other",
           "CREATE TYPE cash AS DOUBLE",
           "COMMENT ON TABLE Person IS 'people'",
           "CREATE GRAPH g",
           "DROP GRAPH g",
       }) {
    // "[]" is the form of a plan that succeeded and holds no operators. A failure to parse, bind
    // or plan would print an error text instead and not match.
    EXPECT_EQ(plan_form(statement), "[]") << statement;
    // EXPLAIN needs an operator to wrap, so the empty plan that is a success on its own becomes an
    // error here. The std::string is needed because two character pointers cannot be joined with
    // +.
    EXPECT_EQ(plan_form(std::string("EXPLAIN ") + statement), "error: Cannot EXPLAIN an empty plan")
        << statement;
  }
}

// In the outlines, angle brackets enclose an operator that is the whole of its side, and a run
// without brackets is a side of several operators.
TEST(PlanStatementTest, ExplainAndUnionWrapTheirParts) {
  // The semicolon separates operators within a side as well as the two sides of a union. In the
  // last case the Scan and the Projection of a.name both belong to the left side, and only the
  // bracketed Projection of 'x' is the right one.
  expect_outlines({
      // One operator stands as it is; several are wrapped.
      {"EXPLAIN DROP TABLE LIVES_IN",
       R"(Explain(<DropTable(LogicalDropTable { name: "LIVES_IN", cardinality: 1 })>))"},
      {"EXPLAIN MATCH (n:Person) RETURN n.name AS nm",
       "Explain(Scan(Person as n) ; Projection[n.name AS nm])"},
      {"EXPLAIN EXPLAIN RETURN 1", "Explain(<Explain(<Projection[1]>)>)"},
      {"RETURN 1 UNION RETURN 2", "Union(<Projection[1]> ; <Projection[2]>)"},
      {"MATCH (a:Person) RETURN a.name UNION ALL RETURN 'x'",
       "UnionAll(Scan(Person as a) ; Projection[a.name] ; <Projection['x']>)"},
  });
  // The full form is used here because the outline does not show explain_type, which is what the
  // word LOGICAL decides.
  EXPECT_EQ(
      plan_form("EXPLAIN LOGICAL RETURN 1"),
      R"([Explain(LogicalExplain { inner: Projection(LogicalProjection { expressions: [BoundExpression { expression: Constant(Integer(1)), resolved_type: Int64, is_constant: true, alias: None }], children: [], cardinality: 0 }), explain_type: LogicalPlan, cardinality: 1 })])");
}

// The call is recognised by name in whatever ASCII case it is written and becomes its own operator
// in place of a StandaloneCall. Its cardinality is the requested top_k, so a call asking for 5
// rows prints cardinality 5.
TEST(PlanStatementTest, VectorSimilarityScanCall) {
  // Given for fewer than four arguments. A surplus one is accepted and dropped, as the case with
  // 'ignored' shows.
  const std::string arity =
      "error: vector_similarity_scan requires 4 arguments: table_name, column_name, "
      "query_vector, top_k";
  // Stands alone when the argument has no constant value, such as x, $q or [1.0, x, 2.0], and also
  // for [1, true, null]. For a string, or a list holding a string or a list, the cases below
  // append the type that was found.
  const std::string third =
      "error: Third argument to vector_similarity_scan must be a list of numbers";
  // Covers zero, a negative count and 2.0, which is refused for being a floating literal although
  // its value is whole.
  const std::string fourth =
      "error: Fourth argument to vector_similarity_scan must be a positive integer";
  // Query vector elements end up as doubles whatever their literal was, so 2 prints as 2.0. The
  // literal -0.0 keeps its sign, but the integer -0 gives 0.0, since an integer has no negative
  // zero. 9007199254740993 is 2^53 + 1, which a double cannot hold, and rounds to
  // 9007199254740992.0; -4611686018427387904 is -2^62 and is held exactly, only printed shorter.
  const std::vector<PlanCase> cases = {
      {"CALL Vector_Similarity_Scan('Doc', 'emb', [0.1, 2, 3.5], 5)",
       R"([VectorSimilarityScan(LogicalVectorSimilarityScan { table_name: "Doc", column_name: "emb", query_vector: [0.1, 2.0, 3.5], top_k: 5, alias: None, cardinality: 5 })])"},
      {"CALL VECTOR_SIMILARITY_SCAN('Doc', 'emb', [], 1, 'ignored')",
       R"([VectorSimilarityScan(LogicalVectorSimilarityScan { table_name: "Doc", column_name: "emb", query_vector: [], top_k: 1, alias: None, cardinality: 1 })])"},
      // Negative numbers are written as negations of their literals.
      {"CALL vector_similarity_scan('Doc', 'emb', [-0.5, 0.25, -2], 1)",
       R"([VectorSimilarityScan(LogicalVectorSimilarityScan { table_name: "Doc", column_name: "emb", query_vector: [-0.5, 0.25, -2.0], top_k: 1, alias: None, cardinality: 1 })])"},
      // The sign, the exponent and the kind of each number are kept.
      {"CALL vector_similarity_scan('Doc', 'emb', [-0.0, 0, -0, 1.0e308, -2.5E-300, 7, -9], 2)",
       R"([VectorSimilarityScan(LogicalVectorSimilarityScan { table_name: "Doc", column_name: "emb", query_vector: [-0.0, 0.0, 0.0, 1e308, -2.5e-300, 7.0, -9.0], top_k: 2, alias: None, cardinality: 2 })])"},
      {"CALL vector_similarity_scan('Doc', 'emb', [9007199254740993, -4611686018427387904], 2)",
       R"([VectorSimilarityScan(LogicalVectorSimilarityScan { table_name: "Doc", column_name: "emb", query_vector: [9007199254740992.0, -4.611686018427388e18], top_k: 2, alias: None, cardinality: 2 })])"},
      {"CALL vector_similarity_scan('Doc', 'emb', [1.0])", arity},
      {"CALL vector_similarity_scan('Doc', 'emb', [[1.0], 2.0], 3)",
       third + ", got a list holding a value of type List"},
      {"CALL vector_similarity_scan('Doc', 'emb', [- -1.0], 3)",
       R"([VectorSimilarityScan(LogicalVectorSimilarityScan { table_name: "Doc", column_name: "emb", query_vector: [1.0], top_k: 3, alias: None, cardinality: 3 })])"},
      {"CALL vector_similarity_scan('Doc', 'emb', [-'a'], 3)", third},
      {"CALL vector_similarity_scan('Doc', 'emb', [1, true, null], 3)", third},
      {"CALL vector_similarity_scan(1, 'emb', [1.0], 3)",
       "error: First argument to vector_similarity_scan must be a table name string"},
      {"CALL vector_similarity_scan('Doc', x, [1.0], 3)",
       "error: Second argument to vector_similarity_scan must be a column name string"},
      {"CALL vector_similarity_scan('Doc', 'emb', x, 3)", third},
      {"CALL vector_similarity_scan('Doc', 'emb', $q, 3)", third},
      // A list with an element that is not constant has no value at all.
      {"CALL vector_similarity_scan('Doc', 'emb', [1.0, x, 2.0], 3)", third},
      {"CALL vector_similarity_scan('Doc', 'emb', 'abc', 3)",
       third + ", got a value of type String"},
      {"CALL vector_similarity_scan('Doc', 'emb', [1, 'a'], 3)",
       third + ", got a list holding a value of type String"},
      {"CALL vector_similarity_scan('Doc', 'emb', [1.0], 0)", fourth},
      {"CALL vector_similarity_scan('Doc', 'emb', [1.0], 2.0)", fourth},
      {"CALL vector_similarity_scan('Doc', 'emb', [1.0], -1)", fourth},
      // Only the ASCII letters fold.
      {"CALL vector_similarity_scam('Doc', 'emb', [1.0], 1)",
       R"([StandaloneCall(LogicalStandaloneCall { function_name: "vector_similarity_scam", args: [Constant(String("Doc")), Constant(String("emb")), List([Constant(Float(1.0))]), Constant(Integer(1))], cardinality: 1 })])"},
  };
  for (const PlanCase& c : cases) EXPECT_EQ(plan_form(c.statement), c.expected) << c.statement;
}

// A statement its caller keeps plans as the same statement given up, and
// stays as it was.
TEST(PlanStatementTest, AKeptStatementPlansAsOneGivenUp) {
  // Turns success and failure alike into one string, so the two ways of planning must also agree
  // on the error. The text with a top_k of 0 relies on this.
  const auto form = [](const PlanResult<Plan>& plan) {
    return plan.ok() ? plan_debug_string(*plan) : "error: " + plan.error().to_string();
  };
  // The texts cover a vector scan alone, one followed by RETURN, ORDER BY and LIMIT, one that
  // fails to plan, another call, and an ordinary query.
  for (const char* text : {
           "CALL vector_similarity_scan('Doc', 'emb', [1.0, -2, 0.5], 3)",
           "CALL vector_similarity_scan('Doc', 'emb', [1.0, 2.0], 2) RETURN _id, distance "
           "ORDER BY distance LIMIT 1",
           "CALL VECTOR_SIMILARITY_SCAN('Doc', 'emb', [1.0], 0)",
           "CALL show_tables() RETURN name",
           "MATCH (p:Person) RETURN p.name",
       }) {
    // Binding is done here and not through plan_form, which takes text and would leave no
    // statement to keep.
    auto bound = binder::testing::bind_text(binder::testing::fixture_context(), text);
    // An ASSERT, because the lines below dereference the result. It leaves the whole test, so the
    // texts after a failing one are not tried.
    ASSERT_TRUE(bound.ok()) << text << ": " << bound.error().to_string();
    // The copy has to be taken before the move on the next line. Being const, it cannot be moved
    // from when it is planned later.
    const binder::BoundStatement kept = *bound;
    // This gives up the contents of bound, which must not be read again in this round.
    const std::string given_up = form(plan_statement(std::move(*bound), testing::fixture_tables()));
    EXPECT_EQ(form(plan_statement(kept, testing::fixture_tables())), given_up) << text;
    // A fresh binding of the same text serves as the reference for the comparison below, because
    // bound has been moved from and no longer shows what the statement looked like.
    auto again = binder::testing::bind_text(binder::testing::fixture_context(), text);
    ASSERT_TRUE(again.ok());
    // Being const does not by itself stop a write through a pointer that a statement holds, so the
    // kept statement is compared in full after planning.
    EXPECT_TRUE(kept == *again) << text;
  }
}

// Constants, lists of constants and negated numbers have a value; anything else yields an empty
// result. One element without a value takes it from the whole list, so [1, x] gives none and not a
// shorter list.
TEST(PlanStatementTest, ExpressionToValue) {
  using parser::Expression;
  using parser::Literal;
  // Shared by the cases that use a variable alone, inside a list and under a negation.
  const Expression x = parser::expr::Variable{"x"};
  struct Case {
    Expression e;
    std::string value;  // debug form, or "none"
  };
  // Negation is worked out only on numbers and keeps their kind: 1 becomes Int64(-1) and 0.25
  // becomes Double(-0.25). It also works inside a list. Not over a boolean constant yields none,
  // although the result could be computed.
  const std::vector<Case> cases = {
      {Expression::constant(Literal::null()), "Null"},
      {Expression::constant(Literal::boolean(true)), "Bool(true)"},
      {Expression::constant(Literal::integer(-4)), "Int64(-4)"},
      {Expression::constant(Literal::floating(0.5)), "Double(0.5)"},
      {Expression::constant(Literal::string("s")), R"(String("s"))"},
      {parser::expr::List{{Expression::constant(Literal::integer(1)),
                           parser::expr::List{{Expression::constant(Literal::null())}}}},
       "List([Int64(1), List([Null])])"},
      {parser::expr::List{{Expression::constant(Literal::integer(1)), x}}, "none"},
      {x, "none"},
      {parser::expr::Parameter{"p"}, "none"},
      // A negative number is written as the negation of its literal.
      {Expression::unary(parser::UnaryOperator::Negate, Expression::constant(Literal::integer(1))),
       "Int64(-1)"},
      {Expression::unary(parser::UnaryOperator::Negate,
                         Expression::constant(Literal::floating(0.25))),
       "Double(-0.25)"},
      {parser::expr::List{{Expression::unary(parser::UnaryOperator::Negate,
                                             Expression::constant(Literal::integer(2))),
                           Expression::constant(Literal::floating(0.5))}},
       "List([Int64(-2), Double(0.5)])"},
      {Expression::unary(parser::UnaryOperator::Negate, Expression::constant(Literal::string("s"))),
       "none"},
      {Expression::unary(parser::UnaryOperator::Negate, x), "none"},
      {Expression::unary(parser::UnaryOperator::Not, Expression::constant(Literal::boolean(true))),
       "none"},
  };
  for (const Case& c : cases) {
    // The result may be empty, so it is tested before its debug form is asked for, and "none"
    // stands for the empty case.
    const auto value = expression_to_value(c.e);
    EXPECT_EQ(value ? value->to_debug_string() : "none", c.value) << parser::structural_form(c.e);
  }
}

// Statements whose binding needs files, or shapes the grammar cannot
// write, built as bound statements.
TEST(PlanStatementTest, BuiltBoundStatements) {
  namespace bound = binder::bound;
  // Takes the statement by value, so temporaries of the different statement kinds convert on the
  // call and named ones such as merge are copied. Ids in the plans come from the statement and not
  // from a lookup by name: the COPY case below says 3 for Person and gets 3, while the text cases
  // above print 0 for that table.
  auto form = [](binder::BoundStatement s) {
    auto plan = plan_statement(std::move(s), testing::fixture_tables());
    return plan.ok() ? plan_debug_string(*plan) : "error: " + plan.error().to_string();
  };
  // The table's columns that COPY FROM carries are not kept.
  EXPECT_EQ(
      form(bound::CopyFrom{.table_name = "Person",
                           .file_path = "p.csv",
                           .options = {{"header", "true"}},
                           .columns = {make_catalog_column("id", LogicalType::Int64)},
                           .table_id = 3}),
      R"([CopyFrom(LogicalCopyFrom { table_name: "Person", table_id: 3, file_path: "p.csv", options: {"header": "true"}, cardinality: 0 })])");
  EXPECT_EQ(
      form(parser::stmt::DropIndex{"pidx", "Person"}),
      R"([DropIndex(LogicalDropIndex { index_name: "pidx", table_name: "Person", cardinality: 1 })])");
  // Both USE statements succeed with no operators, like the kinds listed in
  // KindsWithoutOperatorPlanGiveAnEmptyPlan.
  EXPECT_EQ(form(parser::stmt::UseDatabase{"other"}), "[]");
  EXPECT_EQ(form(parser::stmt::UseGraph{{"g"}}), "[]");
  // Without an index script the index text is empty.
  EXPECT_EQ(
      form(bound::ImportDatabase{.file_path = "d", .query = "q;", .index_query = {}}),
      R"([ImportDatabase(LogicalImportDatabase { file_path: "d", query: "q;", index_query: "", cardinality: 1 })])");
  EXPECT_EQ(
      form(bound::ImportDatabase{.file_path = "d", .query = "q;", .index_query = "i;"}),
      R"([ImportDatabase(LogicalImportDatabase { file_path: "d", query: "q;", index_query: "i;", cardinality: 1 })])");
  // The first node entry that names a table; entries before it without one
  // are passed over.
  binder::CreateItem unnamed;
  // The node entry exists but names no table, which is different from an item that has no node at
  // all.
  unnamed.node.emplace().variable = "n";
  binder::CreateItem named;
  named.node.emplace().table_name = "City";
  // Set through the existing node, since a second emplace would replace it and lose the table
  // name. The id differs from the 1 that City has in the text cases, so the expected 2 can only
  // come from this entry.
  named.node->table_id = 2;
  EXPECT_EQ(
      form(bound::CreateDml{.items = {unnamed, named}}),
      R"([CreateDml(LogicalCreateDml { table_name: "City", table_id: 2, properties: [], cardinality: 1 })])");
  // A query vector with an element that is not a constant.
  using parser::Expression;
  using parser::Literal;
  // The parameter in the second element leaves the list without a value, so the error is the bare
  // one with no type appended.
  parser::stmt::StandaloneCall call{
      "vector_similarity_scan",
      {Expression::constant(Literal::string("Doc")), Expression::constant(Literal::string("emb")),
       parser::expr::List{
           {Expression::constant(Literal::floating(1.0)), parser::expr::Parameter{"p"}}},
       Expression::constant(Literal::integer(2))},
      std::nullopt};
  EXPECT_EQ(form(call),
            "error: Third argument to vector_similarity_scan must be a list of numbers");
  // A MERGE whose relationship comes after its first node, without a
  // variable, gives a MergeRel with an empty edge variable.
  binder::BoundMerge merge;
  // The statement's own table is Person and its first item is a node, yet the relationship in the
  // second item decides the operator. A MERGE of a node alone gives Merge, as in the first test.
  merge.table_name = "Person";
  merge.items.resize(2);
  merge.items[0].node.emplace().table_name = "Person";
  // The reference points into items, so it is taken after the resize; growing items later could
  // leave it dangling.
  binder::CreateRelSpec& rel = merge.items[1].rel.emplace();
  rel.table_name = "KNOWS";
  // The end names reach the plan straight from the relationship entry. The node item has no
  // variable set, so nothing there has to match a or b.
  rel.src_node_name = "a";
  rel.dst_node_name = "b";
  rel.table_id = 5;
  EXPECT_EQ(
      form(merge),
      R"([MergeRel(LogicalMergeRel { rel_table_name: "KNOWS", rel_table_id: 5, edge_var: "", src_node_var: "a", dst_node_var: "b", properties: [], on_match: [], on_create: [], cardinality: 0 })])");
}

}  // namespace
}  // namespace ruvo::planner
