// Statements from text to `Statement`: every statement kind with its
// structural form, the clause, pattern, projection, MERGE and SET builders
// inside queries, and the builders' messages.

#include "parser/statement/statement_builder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "parser/parser.h"
#include "parser/statement/ddl_builder.h"

namespace ruvo::parser {
namespace {

// The structural form of the built statement, or "error: " and the message.
std::string built(const std::string& text) {
  // Parse errors and builder messages come back through the same error string, so a table row can
  // expect either one. The prefix keeps a message from being taken for a structural form.
  auto r = parse_statement(text);
  if (!r.ok()) return "error: " + r.error();
  return structural_form(*r);
}

// Pairs a statement with the complete output of built, compared character by character. Any change
// in how a field is printed, named or ordered in the structural form therefore has to be carried
// into the rows that show it.
struct Case {
  const char* text;
  const char* form;
};

void expect_forms(const std::vector<Case>& cases) {
  // Not fatal, so one run reports all the rows that differ, each with its source text. Because
  // built returns a std::string, the comparison with the C string is by content and not by
  // address.
  for (const Case& c : cases) EXPECT_EQ(built(c.text), c.form) << c.text;
}

// The form of the first edge of `MATCH <path> RETURN 1`, direction only.
std::string direction_of(const std::string& path) {
  // The fixed frame makes the path the only variable part. On failure the error text is returned
  // in place of a direction, so the caller's comparison fails and shows the reason.
  auto r = parse_statement("MATCH " + path + " RETURN 1");
  if (!r.ok()) return "error: " + r.error();
  // This reference and the one to the patterns point into r, which lives until the function
  // returns. The direction name is copied into a string of its own before that.
  const Query& q = r->as<StatementKind::Query>();
  // MATCH is the first clause of the frame, and a pattern holds a node with the edge that leaves
  // it, so the first edge of the path sits in pattern 0. A path of a single node would leave that
  // edge empty, so callers must pass at least one edge.
  const auto& patterns = q.clauses[0].as<ClauseKind::Match>().patterns;
  return std::string(direction_name(patterns[0].edge->direction));
}

// A path is stored flat: one pattern for each node, holding the edge that leaves it, and the last
// node of a path has no edge. So (a)-[r]- >(b), (c) gives three patterns: a with edge r, then b
// and c without one, and the empty edge of b marks where the first path ends. A lone MERGE or
// CREATE becomes a statement of its own, while a MERGE next to a MATCH or a RETURN becomes a
// clause inside a Query.
TEST(StatementBuilder, Queries) {
  // LIMIT, SKIP and the edge bounds are unsigned 64-bit numbers. An edge without a star has
  // neither bound, *2..5 has both, and a lone star means from 1 with no upper bound. LIMIT
  // 18446744073709551615 is 2^64 - 1 and still fits, the bound 99999999999999999999 does not, and
  // a minus sign is refused even on -0. A parameter is stored by name and leaves the number unset:
  // LIMIT $n gives limit None and limit_param n.
  expect_forms({
      {"MATCH (a) WHERE a.x > 1 RETURN a",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], fts_query: None }), "
       "Where(WhereClause { expression: BinaryOp(GreaterThan, PropertyAccess(Variable(\"a\"), "
       "\"x\"), Constant(Integer(1))) }), Return(ReturnClause { expressions: [ReturnItem { "
       "expression: Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, "
       "skip: None, limit_param: None, skip_param: None })] })"},
      {"MATCH (a:Person)-[r:KNOWS]->(b) RETURN DISTINCT a.name AS n, b ORDER BY a.name DESC, b "
       "LIMIT 10 SKIP 5",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"a\"), labels: [\"Person\"], properties: [] }), edge: Some(EdgePattern { "
       "variable: Some(\"r\"), labels: [\"KNOWS\"], direction: LeftToRight, properties: [], "
       "lower_bound: None, upper_bound: None }) }, Pattern { node: Some(NodePattern { variable: "
       "Some(\"b\"), labels: [], properties: [] }), edge: None }], fts_query: None }), "
       "Return(ReturnClause { expressions: [ReturnItem { expression: "
       "PropertyAccess(Variable(\"a\"), \"name\"), alias: Some(\"n\") }, ReturnItem { expression: "
       "Variable(\"b\"), alias: None }], distinct: true, order_by: Some([OrderByItem { expression: "
       "PropertyAccess(Variable(\"a\"), \"name\"), ascending: false }, OrderByItem { expression: "
       "Variable(\"b\"), ascending: true }]), limit: Some(10), skip: Some(5), limit_param: None, "
       "skip_param: None })] })"},
      {"OPTIONAL MATCH (a)-[r]->(b) WHERE b.x > 1 RETURN *",
       "Query(Query { clauses: [OptionalMatch(OptionalMatchClause { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"a\"), labels: [], properties: [] }), edge: "
       "Some(EdgePattern { variable: Some(\"r\"), labels: [], direction: LeftToRight, properties: "
       "[], lower_bound: None, upper_bound: None }) }, Pattern { node: Some(NodePattern { "
       "variable: Some(\"b\"), labels: [], properties: [] }), edge: None }] }), Where(WhereClause "
       "{ expression: BinaryOp(GreaterThan, PropertyAccess(Variable(\"b\"), \"x\"), "
       "Constant(Integer(1))) }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Star, alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] })"},
      {"WITH 1 AS a WHERE a > 0 RETURN a LIMIT $n SKIP $m",
       "Query(Query { clauses: [With(ReturnClause { expressions: [ReturnItem { expression: "
       "Constant(Integer(1)), alias: Some(\"a\") }], distinct: false, order_by: None, limit: None, "
       "skip: None, limit_param: None, skip_param: None }), Where(WhereClause { expression: "
       "BinaryOp(GreaterThan, Variable(\"a\"), Constant(Integer(0))) }), Return(ReturnClause { "
       "expressions: [ReturnItem { expression: Variable(\"a\"), alias: None }], distinct: false, "
       "order_by: None, limit: None, skip: None, limit_param: Some(\"n\"), skip_param: Some(\"m\") "
       "})] })"},
      {"UNWIND [1, 2] AS x RETURN x",
       "Query(Query { clauses: [Unwind(UnwindClause { expression: List([Constant(Integer(1)), "
       "Constant(Integer(2))]), variable: \"x\" }), Return(ReturnClause { expressions: [ReturnItem "
       "{ expression: Variable(\"x\"), alias: None }], distinct: false, order_by: None, limit: "
       "None, skip: None, limit_param: None, skip_param: None })] })"},
      {"MATCH (a) DETACH DELETE a, b",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], fts_query: None }), "
       "Delete(DeleteClause { detach: true, expressions: [Variable(\"a\"), Variable(\"b\")] })] "
       "})"},
      {"MATCH (a) FOREACH (x IN [1] | SET a.v = x) RETURN a",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], fts_query: None }), "
       "Foreach(ForeachClause { variable: \"x\", expression: List([Constant(Integer(1))]), "
       "clauses: [Set(SetClause { items: [SetItem { property: PropertyAccess(Variable(\"a\"), "
       "\"v\"), value: Variable(\"x\") }] })] }), Return(ReturnClause { expressions: [ReturnItem { "
       "expression: Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, "
       "skip: None, limit_param: None, skip_param: None })] })"},
      {"MERGE (p:Person {id: 1}) ON CREATE SET p.a = 1 ON MATCH SET p.b = 2, p.c = 3",
       "Merge(MergeStatement { patterns: [Pattern { node: Some(NodePattern { variable: "
       "Some(\"p\"), labels: [\"Person\"], properties: [(\"id\", Constant(Integer(1)))] }), edge: "
       "None }], on_create: [SetItem { property: PropertyAccess(Variable(\"p\"), \"a\"), value: "
       "Constant(Integer(1)) }], on_match: [SetItem { property: PropertyAccess(Variable(\"p\"), "
       "\"b\"), value: Constant(Integer(2)) }, SetItem { property: PropertyAccess(Variable(\"p\"), "
       "\"c\"), value: Constant(Integer(3)) }] })"},
      {"MERGE (p:Person {id: 1}) RETURN p",
       "Query(Query { clauses: [Merge(MergeStatement { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"p\"), labels: [\"Person\"], properties: [(\"id\", "
       "Constant(Integer(1)))] }), edge: None }], on_create: [], on_match: [] }), "
       "Return(ReturnClause { expressions: [ReturnItem { expression: Variable(\"p\"), alias: None "
       "}], distinct: false, order_by: None, limit: None, skip: None, limit_param: None, "
       "skip_param: None })] })"},
      {"MATCH (a) MERGE (b)",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], fts_query: None }), "
       "Merge(MergeStatement { patterns: [Pattern { node: Some(NodePattern { variable: "
       "Some(\"b\"), labels: [], properties: [] }), edge: None }], on_create: [], on_match: [] })] "
       "})"},
      {"MATCH (a)<-[r]-(b)-[s]-(c)-[*2..5]->(d)-[*]-(e) RETURN a",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"a\"), labels: [], properties: [] }), edge: Some(EdgePattern { variable: "
       "Some(\"r\"), labels: [], direction: RightToLeft, properties: [], lower_bound: None, "
       "upper_bound: None }) }, Pattern { node: Some(NodePattern { variable: Some(\"b\"), labels: "
       "[], properties: [] }), edge: Some(EdgePattern { variable: Some(\"s\"), labels: [], "
       "direction: Both, properties: [], lower_bound: None, upper_bound: None }) }, Pattern { "
       "node: Some(NodePattern { variable: Some(\"c\"), labels: [], properties: [] }), edge: "
       "Some(EdgePattern { variable: None, labels: [], direction: LeftToRight, properties: [], "
       "lower_bound: Some(2), upper_bound: Some(5) }) }, Pattern { node: Some(NodePattern { "
       "variable: Some(\"d\"), labels: [], properties: [] }), edge: Some(EdgePattern { variable: "
       "None, labels: [], direction: Both, properties: [], lower_bound: Some(1), upper_bound: None "
       "}) }, Pattern { node: Some(NodePattern { variable: Some(\"e\"), labels: [], properties: [] "
       "}), edge: None }], fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { "
       "expression: Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, "
       "skip: None, limit_param: None, skip_param: None })] })"},
      {"MATCH (a)-[r]- >(b), (c) RETURN a",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"a\"), labels: [], properties: [] }), edge: Some(EdgePattern { variable: "
       "Some(\"r\"), labels: [], direction: LeftToRight, properties: [], lower_bound: None, "
       "upper_bound: None }) }, Pattern { node: Some(NodePattern { variable: Some(\"b\"), labels: "
       "[], properties: [] }), edge: None }, Pattern { node: Some(NodePattern { variable: "
       "Some(\"c\"), labels: [], properties: [] }), edge: None }], fts_query: None }), "
       "Return(ReturnClause { expressions: [ReturnItem { expression: Variable(\"a\"), alias: None "
       "}], distinct: false, order_by: None, limit: None, skip: None, limit_param: None, "
       "skip_param: None })] })"},
      {"MATCH (a)-[*5..99999999999999999999]->(b) RETURN a",
       "error: Variable-length bound must be a non-negative 64-bit integer, got "
       "`99999999999999999999`"},
      {"MATCH (a)-[*-1..3]->(b) RETURN a",
       "error: Variable-length bound must be a non-negative 64-bit integer, got `-1`"},
      {"RETURN x ORDER BY lower(DISTINCT x)",
       "error: DISTINCT is only supported in aggregate functions, got 'lower'"},
      {"RETURN 1 LIMIT -1", "error: LIMIT must be a non-negative 64-bit integer, got `-1`"},
      {"RETURN 1 LIMIT 1 SKIP -0", "error: SKIP must be a non-negative 64-bit integer, got `-0`"},
      {"RETURN 1 LIMIT 18446744073709551615",
       "Query(Query { clauses: [Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Constant(Integer(1)), alias: None }], distinct: false, order_by: None, limit: "
       "Some(18446744073709551615), skip: None, limit_param: None, skip_param: None })] })"},
      {"MATCH (d:Doc) USING FTS INDEX docs('graph db') RETURN d",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"d\"), labels: [\"Doc\"], properties: [] }), edge: None }], fts_query: "
       "Some(FtsQuery { index_name: \"docs\", query_string: \"graph db\" }) }), "
       "Return(ReturnClause { expressions: [ReturnItem { expression: Variable(\"d\"), alias: None "
       "}], distinct: false, order_by: None, limit: None, skip: None, limit_param: None, "
       "skip_param: None })] })"},
      {"MATCH (d:Doc) USING FTS INDEX docs(\"graph db\") RETURN d",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"d\"), labels: [\"Doc\"], properties: [] }), edge: None }], fts_query: "
       "Some(FtsQuery { index_name: \"docs\", query_string: \"\\\"graph db\\\"\" }) }), "
       "Return(ReturnClause { expressions: [ReturnItem { expression: Variable(\"d\"), alias: None "
       "}], distinct: false, order_by: None, limit: None, skip: None, limit_param: None, "
       "skip_param: None })] })"},
      {"CREATE (a:Person {name: 'x'})-[:KNOWS]->(b)",
       "CreateDml { patterns: [Pattern { node: Some(NodePattern { variable: Some(\"a\"), labels: "
       "[\"Person\"], properties: [(\"name\", Constant(String(\"x\")))] }), edge: Some(EdgePattern "
       "{ variable: None, labels: [\"KNOWS\"], direction: LeftToRight, properties: [], "
       "lower_bound: None, upper_bound: None }) }, Pattern { node: Some(NodePattern { variable: "
       "Some(\"b\"), labels: [], properties: [] }), edge: None }] }"},
  });
}

// Some rows differ in spelling but share a form: ANALYZE TABLE Person and ANALYZE Person are the
// same, and the star stands for no table name. UNION keeps its two sides as separate queries plus
// a flag for ALL. EXPLAIN wraps the whole statement after it and records the kind of plan asked
// for.
TEST(StatementBuilder, Statements) {
  // Options print in key order, not as written: readonly, n, s comes out as n, readonly, s. Their
  // values are kept as text whatever literal was used, so true and 42 become strings. EXPORT
  // raises its keys to upper case, so format = 'parquet' and then FORMAT = 'csv' are one key, and
  // the later value csv stays. An escape such as \t in a quoted value is decoded when building and
  // escaped again when printed.
  expect_forms({
      {"CALL db.Procs(1, 'a')",
       "StandaloneCall { function_name: \"db.Procs\", args: [Constant(Integer(1)), "
       "Constant(String(\"a\"))] }"},
      {"CALL show_tables() RETURN *",
       "StandaloneCall { function_name: \"show_tables\", args: [] }"},
      {"MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b",
       "Union { left: Query { clauses: [Match(MatchClause { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], "
       "fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] }, right: Query { clauses: [Match(MatchClause { "
       "patterns: [Pattern { node: Some(NodePattern { variable: Some(\"b\"), labels: [], "
       "properties: [] }), edge: None }], fts_query: None }), Return(ReturnClause { expressions: "
       "[ReturnItem { expression: Variable(\"b\"), alias: None }], distinct: false, order_by: "
       "None, limit: None, skip: None, limit_param: None, skip_param: None })] }, all: true }"},
      {"EXPLAIN PROFILE MATCH (a) RETURN a",
       "Explain { inner: Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], "
       "fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] }), explain_type: Profile }"},
      {"ANALYZE *", "Analyze { table_name: None }"},
      {"ANALYZE TABLE Person", "Analyze { table_name: Some(\"Person\") }"},
      {"ANALYZE Person", "Analyze { table_name: Some(\"Person\") }"},
      {"BEGIN TRANSACTION", "Transaction { command: Begin }"},
      {"CHECKPOINT", "Transaction { command: Checkpoint }"},
      {"INSTALL EXTENSION json", "Extension { extension_name: \"json\", action: Install }"},
      {"ATTACH DATABASE 'x.db' AS other (readonly = true, n = 42, s = 'a\\tb')",
       "AttachDatabase { path: \"x.db\", alias: \"other\", options: {\"n\": \"42\", \"readonly\": "
       "\"true\", \"s\": \"a\\tb\"} }"},
      {"DETACH `other`", "DetachDatabase { alias: \"other\" }"},
      {"USE db2", "UseDatabase { alias: \"db2\" }"},
      {"LOAD FROM 'f.csv' (header = true)",
       "LoadFrom { path: \"f.csv\", options: {\"header\": \"true\"} }"},
      {"EXPORT DATABASE 'dir' (format = 'parquet', FORMAT = 'csv')",
       "ExportDatabase { file_path: \"dir\", options: {\"FORMAT\": \"csv\"} }"},
      {"IMPORT DATABASE 'dir'", "ImportDatabase { file_path: \"dir\", options: {} }"},
  });
}

// PRIMARY KEY may stand before the column it names, but a second one is refused even if it repeats
// the first. RENAME TO u renames the table, while RENAME a TO b renames a column. Column types are
// kept as text, such as FLOAT[3]. Macro parameters are split by whether they have a default: a, b
// = 1, c, d = 'x\ty' gives the positional list a, c and the default list b, d, each in written
// order.
TEST(StatementBuilder, Ddl) {
  // Sequence numbers are signed 64-bit, so 9223372036854775808, one above the largest, is refused.
  // When an option is repeated the later one wins: MINVALUE 5 NO MINVALUE leaves no minimum, and
  // DELIM '|' followed by DELIM '\t' leaves the tab. NO CYCLE gives Some(false), which stays
  // distinct from the None of a statement that does not mention it. A fault inside an EXISTS
  // subquery, a side of a UNION or the query of a COPY becomes the message of the whole statement,
  // unchanged.
  expect_forms({
      {"CREATE NODE TABLE Person (id INT64, name STRING COMPRESSION 'zstd', emb FLOAT[3], PRIMARY "
       "KEY (id))",
       "CreateNodeTable { name: \"Person\", columns: [ColumnDef { name: \"id\", type_name: "
       "\"INT64\", compression: None }, ColumnDef { name: \"name\", type_name: \"STRING\", "
       "compression: Some(\"zstd\") }, ColumnDef { name: \"emb\", type_name: \"FLOAT[3]\", "
       "compression: None }], primary_key: \"id\", if_not_exists: false }"},
      {"CREATE NODE TABLE IF NOT EXISTS `P` (PRIMARY KEY (id), id INT64, m MAP(STRING, INT64))",
       "CreateNodeTable { name: \"P\", columns: [ColumnDef { name: \"id\", type_name: \"INT64\", "
       "compression: None }, ColumnDef { name: \"m\", type_name: \"MAP(STRING, INT64)\", "
       "compression: None }], primary_key: \"id\", if_not_exists: true }"},
      {"CREATE NODE TABLE P (id INT64, PRIMARY KEY (id), PRIMARY KEY (id))",
       "error: Only one PRIMARY KEY clause is allowed per table"},
      {"CREATE REL TABLE Knows (FROM Person TO City, since DATE)",
       "CreateRelTable { name: \"Knows\", from: \"Person\", to: \"City\", columns: [ColumnDef { "
       "name: \"since\", type_name: \"DATE\", compression: None }], if_not_exists: false }"},
      {"CREATE REL TABLE IF NOT EXISTS Likes (FROM A TO B)",
       "CreateRelTable { name: \"Likes\", from: \"A\", to: \"B\", columns: [], if_not_exists: true "
       "}"},
      {"DROP TABLE Person", "DropTable { name: \"Person\" }"},
      {"ALTER TABLE t ADD COLUMN c STRING",
       "AlterTable { table_name: \"t\", action: AddColumn { name: \"c\", type_name: \"STRING\" } "
       "}"},
      {"ALTER TABLE t ADD c INT64",
       "AlterTable { table_name: \"t\", action: AddColumn { name: \"c\", type_name: \"INT64\" } }"},
      {"ALTER TABLE t DROP c",
       "AlterTable { table_name: \"t\", action: DropColumn { name: \"c\" } }"},
      {"ALTER TABLE t RENAME a TO b",
       "AlterTable { table_name: \"t\", action: RenameColumn { old_name: \"a\", new_name: \"b\" } "
       "}"},
      {"ALTER TABLE t RENAME TO u",
       "AlterTable { table_name: \"t\", action: RenameTable { new_name: \"u\" } }"},
      {"CREATE HASH INDEX idx FOR (n:Person) ON (m.id)",
       "CreateIndex { index_type: \"HASH\", index_name: \"idx\", table_name: \"Person\", variable: "
       "\"n\", column_name: \"id\", if_not_exists: None }"},
      {"CREATE ART INDEX IF NOT EXISTS idx FOR (n:Person) ON (n.id)",
       "CreateIndex { index_type: \"ART\", index_name: \"idx\", table_name: \"Person\", variable: "
       "\"n\", column_name: \"id\", if_not_exists: Some(\"IF_NOT_EXISTS\") }"},
      {"DROP INDEX idx ON Person", "DropIndex { index_name: \"idx\", table_name: \"Person\" }"},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (dims = 128, metric = cosine)",
       "CreateVectorIndex { index_name: \"v\", table_name: \"Doc\", column_name: \"emb\", metric: "
       "\"cosine\", dimensions: 128 }"},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = l2)",
       "error: Missing dimensions for CREATE VECTOR INDEX (use: dims=N)"},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = dot, dims = -3)",
       "error: Invalid dimensions value: invalid digit found in string"},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = dot, dims = 99999999999999999999)",
       "error: Invalid dimensions value: number too large to fit in target type"},
      {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (dims = 0)",
       "error: Missing metric for CREATE VECTOR INDEX (use: cosine, euclidean, l2, or dot)"},
      {"CREATE FTS INDEX docs_idx ON (Doc.body)",
       "CreateFtsIndex { index_name: \"docs_idx\", table_name: \"Doc\", column_name: \"body\", "
       "tokenizer: None, if_not_exists: false }"},
      {"CREATE FTS INDEX IF NOT EXISTS docs_idx ON (Doc.body) WITH TOKENIZER ('porter\\t')",
       "CreateFtsIndex { index_name: \"docs_idx\", table_name: \"Doc\", column_name: \"body\", "
       "tokenizer: Some(\"porter\\t\"), if_not_exists: true }"},
      {"CREATE SEQUENCE s",
       "CreateSequence { name: \"s\", start_with: None, increment: None, min_value: None, "
       "max_value: None, if_not_exists: false, or_replace: false, cycle: None }"},
      {"CREATE OR REPLACE SEQUENCE IF NOT EXISTS s START WITH -5 INCREMENT BY 2 MINVALUE -10 "
       "MAXVALUE 100 CYCLE",
       "CreateSequence { name: \"s\", start_with: Some(-5), increment: Some(2), min_value: "
       "Some(-10), max_value: Some(100), if_not_exists: true, or_replace: true, cycle: Some(true) "
       "}"},
      {"CREATE SEQUENCE s MINVALUE 5 NO MINVALUE NO MAXVALUE NO CYCLE",
       "CreateSequence { name: \"s\", start_with: None, increment: None, min_value: None, "
       "max_value: None, if_not_exists: false, or_replace: false, cycle: Some(false) }"},
      {"CREATE SEQUENCE s START WITH 9223372036854775808",
       "error: Invalid integer '9223372036854775808': number too large to fit in target type"},
      {"CREATE SEQUENCE s START WITH - -9223372036854775808",
       "error: Invalid integer '-9223372036854775808': number too large to fit in target type"},
      {"CREATE SEQUENCE s START 1 INCREMENT -1",
       "CreateSequence { name: \"s\", start_with: Some(1), increment: Some(-1), min_value: None, "
       "max_value: None, if_not_exists: false, or_replace: false, cycle: None }"},
      {"DROP SEQUENCE IF EXISTS s", "DropSequence { name: \"s\", if_exists: true }"},
      {"CREATE MACRO m(a, b = 1, c, d = 'x\\ty') AS a + b",
       "CreateMacro { name: \"m\", positional_args: [\"a\", \"c\"], default_args: [(\"b\", "
       "Constant(Integer(1))), (\"d\", Constant(String(\"x\\ty\")))], expression: BinaryOp(Add, "
       "Variable(\"a\"), Variable(\"b\")) }"},
      {"CREATE MACRO m() AS 1",
       "CreateMacro { name: \"m\", positional_args: [], default_args: [], expression: "
       "Constant(Integer(1)) }"},
      {"CREATE TYPE t AS STRUCT(a INT64, b STRING)",
       "CreateType { name: \"t\", type_name: \"STRUCT(a INT64, b STRING)\" }"},
      {"COMMENT ON TABLE t IS 'it\\'s'", "CommentOn { table_name: \"t\", comment: \"it's\" }"},
      {"CREATE GRAPH g ANY", "CreateGraph { name: \"g\" }"},
      {"CREATE GRAPH g", "CreateGraph { name: \"g\" }"},
      {"DROP GRAPH g", "DropGraph { name: \"g\" }"},
      {"COPY (MATCH (a) RETURN a) TO 'out.parquet' (FORMAT PARQUET, HEADER true)",
       "CopyTo { query: Query { clauses: [Match(MatchClause { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], "
       "fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] }, file_path: \"out.parquet\", format: Parquet, "
       "header: true }"},
      {"COPY (MATCH (a) RETURN a) TO 'out.csv'",
       "CopyTo { query: Query { clauses: [Match(MatchClause { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], "
       "fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] }, file_path: \"out.csv\", format: Csv, header: "
       "false }"},
      {"COPY (MATCH (a) RETURN a) TO 'out.csv' (HEADER 1)",
       "CopyTo { query: Query { clauses: [Match(MatchClause { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], "
       "fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] }, file_path: \"out.csv\", format: Csv, header: "
       "true }"},
      {"COPY (MATCH (a) RETURN a) TO 'out.csv' (HEADER 2)",
       "CopyTo { query: Query { clauses: [Match(MatchClause { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], "
       "fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] }, file_path: \"out.csv\", format: Csv, header: "
       "false }"},
      {"COPY t FROM 'a.csv' (HEADER true, DELIM '|', ESCAPE '\\\\', QUOTE '\"', DELIM '\\t')",
       "CopyFrom { table_name: \"t\", file_path: \"a.csv\", options: {\"delim\": \"\\t\", "
       "\"escape\": \"\\\\\", \"header\": \"true\", \"quote\": \"\\\"\"} }"},
      {"COPY t FROM 'a.csv'", "CopyFrom { table_name: \"t\", file_path: \"a.csv\", options: {} }"},
      {"EXPLAIN LOGICAL EXPLAIN CREATE GRAPH g",
       "Explain { inner: Explain { inner: CreateGraph { name: \"g\" }, explain_type: PhysicalPlan "
       "}, explain_type: LogicalPlan }"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-[:K]->(m) RETURN m } RETURN n",
       "Query(Query { clauses: [Match(MatchClause { patterns: [Pattern { node: Some(NodePattern { "
       "variable: Some(\"n\"), labels: [], properties: [] }), edge: None }], fts_query: None }), "
       "Where(WhereClause { expression: ExistsSubquery(Query { clauses: [Match(MatchClause { "
       "patterns: [Pattern { node: Some(NodePattern { variable: Some(\"n\"), labels: [], "
       "properties: [] }), edge: Some(EdgePattern { variable: None, labels: [\"K\"], direction: "
       "LeftToRight, properties: [], lower_bound: None, upper_bound: None }) }, Pattern { node: "
       "Some(NodePattern { variable: Some(\"m\"), labels: [], properties: [] }), edge: None }], "
       "fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Variable(\"m\"), alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] }) }), Return(ReturnClause { expressions: "
       "[ReturnItem { expression: Variable(\"n\"), alias: None }], distinct: false, order_by: "
       "None, limit: None, skip: None, limit_param: None, skip_param: None })] })"},
      {"MATCH (n) WHERE EXISTS { MATCH (n)-[:K*0..-1]->(m) RETURN m } RETURN n",
       "error: Variable-length bound must be a non-negative 64-bit integer, got `-1`"},
      {"MATCH (n) SET n.a = lower(DISTINCT n.b)",
       "error: DISTINCT is only supported in aggregate functions, got 'lower'"},
      {"MATCH (a) RETURN a UNION MATCH (b) RETURN b LIMIT -2",
       "error: LIMIT must be a non-negative 64-bit integer, got `-2`"},
      {"COPY (MATCH (a) RETURN a LIMIT -1) TO 'x'",
       "error: LIMIT must be a non-negative 64-bit integer, got `-1`"},
      {"CREATE MACRO m(a = 99999999999999999999) AS a",
       "error: Int: number too large to fit in target type (for string '99999999999999999999')"},
  });
}

// Which message a query with several faults reports: SKIP and LIMIT before
// the items, the sort keys before both.
TEST(StatementBuilder, FirstMessageWins) {
  // Building stops at the first fault, so the order in which parts are built is visible to users
  // and is fixed here. The second row has three faults and reports upper, the sort key; without
  // that fault, as in the first row, LIMIT is named before lower in the items. The two sides of a
  // UNION go left to right, so -1 is reported and not -2. 18446744073709551616 is 2^64, one more
  // than the largest accepted LIMIT.
  expect_forms({
      {"RETURN lower(DISTINCT x) LIMIT -1",
       "error: LIMIT must be a non-negative 64-bit integer, got `-1`"},
      {"RETURN lower(DISTINCT x) ORDER BY upper(DISTINCT x) LIMIT -1",
       "error: DISTINCT is only supported in aggregate functions, got 'upper'"},
      {"WITH x ORDER BY x LIMIT 18446744073709551616 RETURN x",
       "error: LIMIT must be a non-negative 64-bit integer, got `18446744073709551616`"},
      {"MATCH (a {k: lower(DISTINCT 1)}) RETURN lower(DISTINCT 2)",
       "error: DISTINCT is only supported in aggregate functions, got 'lower'"},
      {"MERGE (a) ON MATCH SET a.x = 1, a.y = avg(DISTINCT a, b)",
       "error: DISTINCT requires exactly one non-* argument"},
      {"MATCH (a) RETURN a UNION MATCH (b) RETURN b LIMIT -2",
       "error: LIMIT must be a non-negative 64-bit integer, got `-2`"},
      {"RETURN 1 LIMIT -1 UNION RETURN 2 LIMIT -2",
       "error: LIMIT must be a non-negative 64-bit integer, got `-1`"},
  });
}

// The arrow head decides, whatever blanks or comments stand inside the arrow.
TEST(StatementBuilder, EdgeDirectionFromTheArrowForm) {
  // The forms without brackets follow the same rule as those with them. A // comment runs to the
  // end of its line, so the \n in the last two paths is needed for the rest of the arrow to count.
  // In the last one the comment holds a <- that must be ignored: the real arrow has no head, so
  // the answer is Both. A search for <- or -> in the raw text would get that one wrong, and would
  // miss the split heads such as - >.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(a)-[r]->(b)", "LeftToRight"},  {"(a)<-[r]-(b)", "RightToLeft"},
      {"(a)-[r]-(b)", "Both"},          {"(a)->(b)", "LeftToRight"},
      {"(a)<-(b)", "RightToLeft"},      {"(a)--(b)", "Both"},
      {"(a)-[r]- >(b)", "LeftToRight"}, {"(a)-[r] ->(b)", "LeftToRight"},
      {"(a)< -[r]-(b)", "RightToLeft"}, {"(a)- >(b)", "LeftToRight"},
      {"(a)< -(b)", "RightToLeft"},     {"(a)-[r]-//x->\n>(b)", "LeftToRight"},
      {"(a)-[r // <-\n]-(b)", "Both"},
  };
  for (const auto& [path, direction] : cases) EXPECT_EQ(direction_of(path), direction) << path;
}

// Blanks and comments may stand between the words of a construct, so its source text can contain a
// word that is not part of it. The choice has to come from the parsed words and not from a search
// through that text.
TEST(StatementBuilder, CommentsInsideKeywordsDecideNothing) {
  // In the first row the word all occurs only in a comment, so the union must remove duplicates:
  // all is false. In the second, euclidean is commented out and dot is the metric. The \n ends
  // each comment; without it the rest of the statement would be swallowed.
  expect_forms({
      {"MATCH (a) RETURN a UNION // all\n MATCH (b) RETURN b",
       "Union { left: Query { clauses: [Match(MatchClause { patterns: [Pattern { node: "
       "Some(NodePattern { variable: Some(\"a\"), labels: [], properties: [] }), edge: None }], "
       "fts_query: None }), Return(ReturnClause { expressions: [ReturnItem { expression: "
       "Variable(\"a\"), alias: None }], distinct: false, order_by: None, limit: None, skip: None, "
       "limit_param: None, skip_param: None })] }, right: Query { clauses: [Match(MatchClause { "
       "patterns: [Pattern { node: Some(NodePattern { variable: Some(\"b\"), labels: [], "
       "properties: [] }), edge: None }], fts_query: None }), Return(ReturnClause { expressions: "
       "[ReturnItem { expression: Variable(\"b\"), alias: None }], distinct: false, order_by: "
       "None, limit: None, skip: None, limit_param: None, skip_param: None })] }, all: false }"},
      {"CREATE VECTOR INDEX v ON (D.e) WITH (metric = // euclidean\n dot, dims = 2)",
       "CreateVectorIndex { index_name: \"v\", table_name: \"D\", column_name: \"e\", metric: "
       "\"dot\", dimensions: 2 }"},
  });
  // The commented csv must not win over the PARQUET that follows it. Only the deciding fragment is
  // searched for, since the rest of the form is covered by the full rows in the Ddl test.
  const std::string copy = built("COPY (RETURN 1) TO 'f' (FORMAT // csv\n PARQUET)");
  EXPECT_NE(copy.find("format: Parquet"), std::string::npos) << copy;
  // The counterpart to the commented all above: a real ALL still counts when a line break and two
  // spaces separate it from UNION, so a comparison with the exact text UNION ALL would not be
  // enough.
  const std::string union_all = built("RETURN 1 UNION\n  ALL RETURN 2");
  EXPECT_NE(union_all.find("all: true"), std::string::npos) << union_all;
}

// Without a FORMAT option the file name's extension chooses the format.
TEST(StatementBuilder, CopyToFormatFollowsTheExtensionUnlessNamed) {
  // The extension is matched without regard to case, so OUT.Parquet counts. It is taken from the
  // last part of the path only: x.parquet/out has none, and neither has dir/.parquet, where the
  // leading dot belongs to the name itself. Both fall back to Csv, as does a name without a dot. A
  // FORMAT option overrides the extension in either direction, while an option list holding only
  // HEADER leaves the choice to the extension.
  const std::pair<std::string, std::string> cases[] = {
      {"COPY (RETURN 1) TO 'out.parquet'", "Parquet"},
      {"COPY (RETURN 1) TO 'dir/OUT.Parquet'", "Parquet"},
      {"COPY (RETURN 1) TO 'out.csv'", "Csv"},
      {"COPY (RETURN 1) TO 'out'", "Csv"},
      {"COPY (RETURN 1) TO 'x.parquet/out'", "Csv"},
      {"COPY (RETURN 1) TO 'dir/.parquet'", "Csv"},
      {"COPY (RETURN 1) TO 'out.parquet' (FORMAT CSV)", "Csv"},
      {"COPY (RETURN 1) TO 'out.parquet' (HEADER true)", "Parquet"},
      {"COPY (RETURN 1) TO 'out.csv' (FORMAT PARQUET)", "Parquet"},
  };
  for (const auto& [text, format] : cases) {
    const std::string form = built(text);
    // The comma closes the field, so the format name has to match in full and not just as a
    // prefix. The complete form is added to the failure message because a failed search alone
    // would not show what was built.
    EXPECT_NE(form.find("format: " + format + ","), std::string::npos) << text << "\n" << form;
  }
}

// A name in backticks is its text without them, a doubled backtick inside
// standing for one, wherever a name is written.
TEST(StatementBuilder, BacktickNamesLoseTheirQuotes) {
  // The rows cover names of tables, columns, aliases, map keys, labels, properties and parameters.
  // Two backticks alone are an empty name; four are an outer pair around a doubled one, which
  // leaves a single backtick. One statement appears twice because a row checks one fragment: first
  // its label, then its property.
  const std::pair<std::string, std::string> cases[] = {
      {"CREATE NODE TABLE `My Doc`(`my col` INT64, PRIMARY KEY(`my col`))",
       "CreateNodeTable { name: \"My Doc\", columns: [ColumnDef { name: \"my col\""},
      {"CREATE NODE TABLE `a``b`(id INT64, PRIMARY KEY(id))", "name: \"a`b\""},
      {"CREATE NODE TABLE ``(id INT64, PRIMARY KEY(id))", "name: \"\""},
      {"CREATE NODE TABLE ````(id INT64, PRIMARY KEY(id))", "name: \"`\""},
      {"RETURN 1 AS `x y`", "alias: Some(\"x y\")"},
      {"RETURN {`b c`: 1, `d``e`: 2}", "(\"b c\", Constant(Integer(1))), (\"d`e\""},
      {"MATCH (n:`L m`) RETURN n.`p q`", "labels: [\"L m\"]"},
      {"MATCH (n:`L m`) RETURN n.`p q`", "\"p q\")"},
      {"RETURN $`a b`", "Parameter(\"a b\")"},
  };
  for (const auto& [text, part] : cases) {
    const std::string form = built(text);
    // Looks for a fragment, so a row may stop in the middle of the form, as the one ending after
    // the column name my col does. The quotes inside the fragments matter: they show that the name
    // ends there and has no backtick left over.
    EXPECT_NE(form.find(part), std::string::npos) << text << "\n" << form;
  }
}

TEST(StatementBuilder, TypeTextEndsWithTheType) {
  // COMPRESSION directly follows the type, and the type is kept as source text, so its end has to
  // be found exactly. If the text ran on, the type name would hold the blank after STRING or the
  // whole compression clause.
  const std::string form =
      built("CREATE NODE TABLE T (a STRING COMPRESSION 'lz4', PRIMARY KEY (a))");
  // The closing quote right after STRING is what catches a trailing blank. Searching on through
  // the compression field also shows that lz4 was stored in its own place.
  EXPECT_NE(form.find("type_name: \"STRING\", compression: Some(\"lz4\")"), std::string::npos)
      << form;
}

TEST(StatementBuilder, UtilityMessages) {
  // WORK and TRANSACTION after COMMIT or ROLLBACK change nothing, and ATTACH works without the
  // word DATABASE. A repeated key keeps its last value, so k = 1, k = 'two' leaves two. For EXPORT
  // only the key is raised to upper case: Schema_Only becomes SCHEMA_ONLY, while the value TRUE
  // keeps the spelling it was written with.
  expect_forms({
      {"CHECKPOINT", "Transaction { command: Checkpoint }"},
      {"COMMIT WORK", "Transaction { command: Commit }"},
      {"ROLLBACK TRANSACTION", "Transaction { command: Rollback }"},
      {"UNINSTALL EXTENSION fts", "Extension { extension_name: \"fts\", action: Uninstall }"},
      {"LOAD EXTENSION `x`", "Extension { extension_name: \"x\", action: Load }"},
      {"ATTACH 'a.db' AS a (k = 1, k = 'two')",
       "AttachDatabase { path: \"a.db\", alias: \"a\", options: {\"k\": \"two\"} }"},
      {"EXPORT DATABASE 'd' (Schema_Only = TRUE)",
       "ExportDatabase { file_path: \"d\", options: {\"SCHEMA_ONLY\": \"TRUE\"} }"},
  });
}

TEST(StatementBuilder, DdlDispatchRefusesOtherNodes) {
  auto parsed = parse_query("MATCH (a) RETURN a");
  ASSERT_TRUE(parsed.ok());
  // Steps from the statement node to its child, the query_statement node that both builders are
  // given below. The parse result stays in scope to the end of the test because it holds the tree
  // this node was taken from.
  const Pair query = *parsed->statement().first_child();
  auto r = build_ddl_statement(query);
  ASSERT_FALSE(r.ok());
  // The refusal names the node by its grammar rule, so renaming that rule changes this message
  // too.
  EXPECT_EQ(r.error(), "Unknown DDL: query_statement");
  // A statement-level node may be handed to the statement builder directly.
  auto direct = build_statement(query);
  // The same node that the DDL builder refuses is accepted here, so the refusal above comes from
  // that builder's dispatch and not from a faulty tree.
  ASSERT_TRUE(direct.ok());
  EXPECT_EQ(direct->kind(), StatementKind::Query);
}

TEST(StatementBuilder, ExplainNestingIsBounded) {
  std::string text;
  // Builds exactly as many prefixes as are allowed, taking the number from the constant so that
  // the test follows it when it changes. The trailing space keeps each EXPLAIN apart from the word
  // after it.
  for (size_t i = 0; i < kMaxExplainNesting; ++i) text += "EXPLAIN ";
  // The bound is inclusive: kMaxExplainNesting prefixes still build. The result is the outermost
  // EXPLAIN, with the RETURN at the innermost level.
  auto ok = parse_statement(text + "RETURN 1");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->kind(), StatementKind::Explain);
  // One prefix more than the limit, with the same inner statement, so the nesting alone causes the
  // error. This pins the boundary from both sides.
  EXPECT_EQ(built("EXPLAIN " + text + "RETURN 1"), "error: EXPLAIN nested too deeply");
  // An inner failure comes back unchanged, positions relative to the rest.
  EXPECT_EQ(built("EXPLAIN LOGICAL RETURN"), built("RETURN"));
}

TEST(StatementBuilder, CopiesAreDeepAndCompareByValue) {
  // Chosen to nest deeply: an EXPLAIN around a query that has a list inside a property map, a SET
  // item and a sort key, so copying and comparing have to pass through several levels of owned
  // nodes.
  auto a = parse_statement("EXPLAIN MATCH (n {x: [1, 2]}) SET n.y = 1 RETURN n ORDER BY n.y");
  ASSERT_TRUE(a.ok());
  Statement copy = *a;
  EXPECT_EQ(copy, *a);
  // A bare EXPLAIN is built as PhysicalPlan, so Profile is a real change. If the copy shared its
  // data with the original, both would change together and the next check would find them equal.
  copy.as<StatementKind::Explain>().explain_type = ExplainType::Profile;
  EXPECT_NE(copy, *a);
  // Differs from the first statement only in the last list element, 3 in place of 2. Kind, clauses
  // and names all agree, so the two can be told apart only if comparison goes down to the
  // constants inside the property map.
  auto b = parse_statement("EXPLAIN MATCH (n {x: [1, 3]}) SET n.y = 1 RETURN n ORDER BY n.y");
  ASSERT_TRUE(b.ok());
  EXPECT_NE(*a, *b);
}

// Every statement of the corpus parses and builds without a message.
TEST(StatementBuilder, Corpus) {
  // The directory comes from a macro that the build has to define as a string; the file is looked
  // up there and not relative to where the test is started.
  const std::string path = std::string(RUVO_PARSER_TEST_DATA) + "/statements.txt";
  std::ifstream in(path);
  // Without this stop a missing file would give a loop of zero rounds, and the only sign would be
  // a count of 0 with no path in the message.
  ASSERT_TRUE(in.good()) << path;
  std::string line;
  size_t count = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with # are not statements and are not counted. The test for
    // an empty line comes first so that the first character exists when it is read. A statement
    // has to fit on one line, since each line is parsed by itself.
    if (line.empty() || line[0] == '#') continue;
    ++count;
    auto r = parse_statement(line);
    // Not fatal, so one run lists all the lines that fail. The error text is fetched only when
    // there is one.
    EXPECT_TRUE(r.ok()) << line << "\n" << (r.ok() ? "" : r.error());
  }
  // A floor of 101 statements, so a file that was cut short or commented out cannot let the test
  // pass with little or nothing checked.
  EXPECT_GT(count, 100u);
}

}  // namespace
}  // namespace ruvo::parser
