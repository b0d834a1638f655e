// Accept/reject tables and pair shapes over every rule family of the query
// grammar.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "parser/parser.h"

namespace ruvo::parser {
namespace {

// The message line of a failed parse, and its "line:col".
struct Outcome {
  // Starts false, so an Outcome counts as a failure until run() has seen a successful parse. When
  // it is true, the two strings below stay empty.
  bool ok = false;
  std::string where;    // "1:9" for a failure
  std::string message;  // the "= ..." line without "= "
};

// Parses the text and flattens the result into plain strings, so that the table tests can compare
// a position without knowing the error type. The position and the message are cut out of the
// rendered error text, which ties this function to that text's layout: a "--> " marker on the
// first line and a closing "= " line. If that rendering changes, the three searches below must
// change with it.
Outcome run(std::string_view text) {
  auto r = parse_query(text);
  Outcome o;
  // The success path leaves early because the error object is read only when the parse has failed.
  if (r.ok()) {
    o.ok = true;
    return o;
  }
  const std::string& m = r.error().message();
  // Takes the first "--> " in the text, so the marker has to come before anything else that could
  // hold the same four characters.
  const size_t arrow = m.find("--> ");
  // The marker is four characters long, hence the two fours: one moves the start past it, the
  // other takes it off the length. For a text that begins " --> 1:9" and a newline, arrow is 1 and
  // the newline is at 8, so three characters are taken from offset 5, giving "1:9". The newline
  // search starts at the beginning of the text, so it finds the end of the first line, and the
  // marker must be on that line.
  o.where = m.substr(arrow + 4, m.find('\n') - arrow - 4);
  // Searches from the end, because an "= " may also occur earlier, for instance where a query such
  // as "a = b" is quoted. The result goes only into failure output and is not compared with
  // anything, so the wording of messages can change without breaking a row.
  o.message = m.substr(m.rfind("= ") + 2);
  return o;
}

// Scans the flat token list from the front and returns the pair opened by the first start token of
// the rule. When a rule matches several times, the earliest one wins: for "RETURN a  + b" the
// postfix_expr found is the one for "a", not the one for "b". The returned pair is built from a
// plain pointer to the tree, so the ParsedStatement has to outlive it.
std::optional<ParsePair> find_first(const ParsedStatement& p, Rule rule) {
  const auto& toks = p.tree->tokens();
  for (uint32_t i = 0; i < toks.size(); ++i) {
    // The list also holds tokens that are not starts. Without the is_start test, such a token with
    // the same rule could be taken for the head of a pair, and the index handed to Pair would not
    // point at an opening.
    if (toks[i].is_start && toks[i].rule == rule) return Pair(p.tree.get(), i);
  }
  // An empty result means that the text parsed but the rule produced no pair. The keyword test
  // relies on this to tell a keyword from a name that merely begins with the same letters.
  return std::nullopt;
}

// Joins the rule names of the direct children with single spaces, in source order, and does not
// descend further. A pair without children gives an empty string, which is what the shape table
// writes for leaves such as operators and keywords.
std::string child_names(const Pair& p) {
  std::string out;
  for (Pair c : p.children()) {
    // The separator is added only once something has been written, so the result has no leading or
    // trailing blank and can be compared exactly with the table's string.
    if (!out.empty()) out += ' ';
    out += c.name();
  }
  return out;
}

// ---------------------------------------------------------------------------
// Accepted and rejected statements. `where` is the failure's line:col.

struct AcceptCase {
  // The query, held as a plain pointer to a string literal. Literals live for the whole run, so
  // the pointer stays valid when the row is copied into the test parameters.
  const char* text;
  bool ok;
  // Empty means that the position is not checked. The default lets accepted rows, and rejected
  // rows whose position does not matter, leave the field out.
  const char* where = "";
};

// One fixture serves all the accept tables. It holds no state, so rows cannot influence each other
// and a new table needs only an array and one more instantiation with its own prefix.
class AcceptTest : public testing::TestWithParam<AcceptCase> {};

// Compares acceptance first and then, for rejected rows that name one, the position. Both checks
// are EXPECTs, so a row that should fail at "1:9" but parses reports twice: once for the verdict
// and once because its position is empty.
TEST_P(AcceptTest, Parses) {
  const AcceptCase& c = GetParam();
  const Outcome o = run(c.text);
  // The position is printed along with the verdict because many rows pack several items into one
  // query, as in "a = b, a <= b, a >= b". Such a row passes only if every item parses, and the
  // position shows which one stopped it.
  EXPECT_EQ(o.ok, c.ok) << c.text << "\n" << o.where << " " << o.message;
  if (!c.ok && *c.where) {
    EXPECT_EQ(o.where, c.where) << c.text << ": " << o.message;
  }
}

// Columns count from 1: "RETURN 1" fills columns 1 to 8, so the semicolon in "RETURN 1;" fails at
// 1:9. A "//" starts a comment wherever blanks may stand, so "RETURN 4//2" is accepted as "RETURN
// 4" and not as a division. A comment before the first keyword is refused, and so is a form feed,
// which does not count as a blank. In "RETURN 1 //x" followed by a second line, the newline ends
// the comment, so the second RETURN is seen and fails at 2:1.
const AcceptCase kTopAndKeywords[] = {
    {"RETURN 1", true},
    {"RETURN 1 // note", true},
    {"MATCH (n) RETURN n // note", true},
    {"// lead\nRETURN 1", false, "1:1"},
    {"RETURN 1;", false, "1:9"},
    {"FOO", false, "1:1"},
    {"BEGIN X", false, "1:7"},
    {"match (a) return a", false, "1:1"},
    {"BEGINWORK", true},
    {"EXPORTDATABASE'x'", true},
    {"begin", false, "1:1"},
    {"MATCH(a)RETURN a", true},
    {"RETURN 4//2", true},
    {"RETURN 1 /* c */", false, "1:11"},  // "/" is taken as division
    {"RETURN 1 -- 2", true},              // 1 - (-2): "--" is no comment
    {"RETURN 1 // a\r RETURN 2", true},   // a CR does not end a comment
    {"RETURN 1 //x\nRETURN 2", false, "2:1"},
    {"RETURN\f1", false},
    {"", false, "1:1"},
};
// The prefix and the row's index make up the test name, so the first row runs as
// Top/AcceptTest.Parses/0. Inserting a row in the middle renumbers the rows after it, and a filter
// that uses an index then selects another query. Prefixes must differ between the instantiations
// of one fixture.
INSTANTIATE_TEST_SUITE_P(Top, AcceptTest, testing::ValuesIn(kTopAndKeywords));

// The position is the furthest point that any alternative reached. UNION joins exactly two
// queries, so the second UNION in the three-part row fails where it begins, at column 25. A
// leading CREATE takes a list of patterns, but CREATE after MATCH takes one, so the comma at
// column 21 fails. "USE DATABASE" is refused because the optional keyword uses up the word and
// leaves no name, whereas in "USE GRAPH g" GRAPH itself is the name and "g" is left over. Option
// lists may be absent but not empty.
const AcceptCase kStatements[] = {
    {"EXPORT DATABASE 'backup'", true},
    {"EXPORT DATABASE 'x' (format = 'csv', header = true)", true},
    {"EXPORT DATABASE 'x' ()", false, "1:22"},
    {"IMPORT DATABASE 'x' (a = 1)", true},
    {"CALL f() RETURN x", true},
    {"CALL db.labels()", true},
    {"CALL f", false},
    {"CALL f() YIELD x", false, "1:10"},
    {"MATCH (a) RETURN a UNION MATCH (b) RETURN b", true},
    {"MATCH (a) RETURN a UNIONALL MATCH (b) RETURN b", true},
    {"RETURN 1 UNION RETURN 2 UNION RETURN 3", false, "1:25"},
    {"CREATE (a), (b) RETURN a", true},
    {"CREATE (a) SET a.x = 1", false, "1:23"},  // union_statement reads furthest
    {"MATCH (x) CREATE (a), (b)", false, "1:21"},
    {"ANALYZE TABLE t", true},
    {"ANALYZE t", true},
    {"ANALYZE *", true},
    {"ANALYZE", false},
    {"BEGIN", true},
    {"BEGIN TRANSACTION", true},
    {"COMMIT WORK", true},
    {"ROLLBACK TRANSACTION", true},
    {"CHECKPOINT", true},
    {"BEGIN READ ONLY", false, "1:7"},
    {"CHECKPOINT TRANSACTION", false, "1:12"},
    {"INSTALL EXTENSION json", true},
    {"LOAD EXTENSION json", true},
    {"UNINSTALL EXTENSION json", true},
    {"LOAD FROM 'data.csv' (a = 1)", true},
    {"LOAD FROM 'f' ()", false, "1:16"},
    {"ATTACH 'other.db' AS o", true},
    {"ATTACH DATABASE 'other.db' AS o (a = 1, b = 'x')", true},
    {"ATTACH 'other.db'", false},
    {"DETACH o", true},
    {"DETACH DATABASE o", true},
    {"USE o", true},
    {"USE DATABASE o", true},
    {"USE DATABASE", false},
    {"USE GRAPH g", false},
    {"CREATE GRAPH g", true},
    {"CREATE GRAPH g ANY", true},
    {"CREATEGRAPH g", true},
    {"DROP GRAPH g", true},
    {"DROP GRAPH g ANY", false},
    {"create graph g", false},
    {"CREATE GRAPH", false},
    {"CREATE GRAPH `my graph`", true},
};
INSTANTIATE_TEST_SUITE_P(Statements, AcceptTest, testing::ValuesIn(kStatements));

// The grammar checks form, not meaning: two primary keys, a repeated HEADER or a repeated START
// WITH all parse, so later stages must deal with duplicates. Option words are upper case only, and
// COPY needs at least one option once the bracket is open. Keywords may serve as names: "DROP
// SEQUENCE IF" drops a sequence named IF, and in "RENAME TO TO x" the first TO is the column.
// Optional parts are set per statement, so DROP SEQUENCE takes IF EXISTS while DROP TABLE refuses
// it.
const AcceptCase kDdl[] = {
    {"CREATE NODE TABLE Person (name STRING, age INT64, PRIMARY KEY (name))", true},
    {"CREATE NODE TABLE IF NOT EXISTS P (id SERIAL, PRIMARY KEY (id))", true},
    {"CREATE NODE TABLE Person ()", false},
    {"CREATE NODE TABLE P (PRIMARY KEY (a), PRIMARY KEY (b))", true},
    {"CREATE REL TABLE Knows (FROM Person TO Person)", true},
    {"CREATE REL TABLE Knows (FROM Person TO Person, since DATE, w DOUBLE)", true},
    {"CREATE REL TABLE K (FROM A TO B, PRIMARY KEY (x))", false},
    {"DROP TABLE Person", true},
    {"DROP TABLE IF EXISTS Person", false},
    {"ALTER TABLE Person ADD COLUMN age INT64", true},
    {"ALTER TABLE Person ADD age INT64", true},
    {"ALTER TABLE Person DROP age", true},
    {"ALTER TABLE Person DROP COLUMN age", false},
    {"ALTER TABLE Person RENAME name TO full_name", true},
    {"ALTER TABLE Person RENAME TO People", true},
    {"ALTER TABLE Person RENAME TO TO x", true},
    {"COPY Person FROM 'people.csv'", true},
    {"COPY Person FROM 'people.csv' (HEADER true, DELIM ';', QUOTE '~', ESCAPE '^')", true},
    {"COPY P FROM 'f' (HEADER True)", true},
    {"COPY P FROM 'f' (HEADER 1)", true},
    {"COPY P FROM 'f' (HEADER=true)", false},
    {"COPY P FROM 'f' (header true)", false},
    {"COPY P FROM 'f' (DELIMITER '|')", false},
    {"COPY P FROM 'f' ()", false},
    {"COPY P FROM 'f' (HEADER true,)", false},
    {"COPY P FROM 'f' (HEADER true, HEADER false)", true},
    {"COPY P FROM 'f' (FORMAT CSV)", false},
    {"COPY (MATCH (p:Person) RETURN p.name) TO 'names.parquet' (FORMAT PARQUET)", true},
    {"COPY (MATCH (p) RETURN p) TO 'f' (FORMAT CSV, HEADER false)", true},
    {"COPY (MATCH (p) RETURN p) TO 'f' (FORMAT parquet)", false},
    {"COPY (MATCH (p) RETURN p) TO 'f' (DELIM ',')", false},
    {"CREATE SEQUENCE s", true},
    {"CREATE OR REPLACE SEQUENCE IF NOT EXISTS s START WITH 1 INCREMENT BY 2 MINVALUE 1 "
     "MAXVALUE 10 CYCLE",
     true},
    {"CREATE SEQUENCE s START 5 INCREMENT -1 NO MINVALUE NO MAXVALUE NO CYCLE", true},
    {"CREATE SEQUENCE s START WITH 1 START WITH 2", true},
    {"CREATE SEQUENCE s START WITH --5", true},
    {"CREATE SEQUENCE s START WITH +5", false},
    {"CREATE SEQUENCE START WITH 1", false},
    {"DROP SEQUENCE s", true},
    {"DROP SEQUENCE IF EXISTS s", true},
    {"DROP SEQUENCE IF", true},
    {"CREATE HASH INDEX IF NOT EXISTS idx FOR (n:Person) ON (n.name)", true},
    {"CREATE ART INDEX idx FOR (n:Person) ON (n.name)", true},
    {"CREATE INDEX idx FOR (n:Person) ON (n.name)", false},
    {"DROP INDEX idx ON Person", true},
    {"DROP INDEX idx", false},
    {"CREATE TYPE Money AS DOUBLE", true},
    {"COMMENT ON TABLE Person IS 'people'", true},
    {"CREATE MACRO add(a, b = 1) AS a + b", true},
    {"CREATE MACRO one() AS 1", true},
    {"CREATE FTS INDEX idx ON (Doc.body)", true},
    {"CREATE FTS INDEX IF NOT EXISTS idx ON (Doc.body) WITH TOKENIZER('en_stem')", true},
    {"CREATE FTS INDEX IF ON (Doc.body)", true},
    {"CREATE FTS INDEX idx ON (Doc.title, Doc.body)", false},
    {"CREATE FTS INDEX idx ON (body)", false},
    {"CREATE FTS INDEX idx ON (Doc.body) WITH TOKENIZER 'en_stem'", false},
    {"CREATE FTS INDEX idx ON (Doc.body) with tokenizer('x')", false},
    {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = cosine, dims = 3)", true},
    {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (dims = -3)", true},
    {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (metric = dotproduct)", false},
    {"CREATE VECTOR INDEX v ON (Doc.emb) WITH (METRIC = l2)", false},
    {"CREATE VECTOR INDEX v ON (Doc.emb) WITH ()", false},
};
// No row of this table gives a position, so the second check in Parses does not run for it. These
// rows pin down only whether a statement is accepted, and a rejected one may fail at any point.
INSTANTIATE_TEST_SUITE_P(Ddl, AcceptTest, testing::ValuesIn(kDdl));

// Type names are not looked up, so an unknown word is accepted as a named type; this is also why
// the lower-case "int64" passes. For the same reason "a PRIMARY" is a column whose type is
// PRIMARY, and "a PRIMARY KEY (x)" fails because KEY is left over after that type. An array suffix
// holds digits or nothing, so "[x]" is refused, and STRUCT needs at least one field.
const AcceptCase kTypes[] = {
    {"CREATE NODE TABLE T (a BOOLEAN, b BOOL, c INT128, d UUID, e int64, PRIMARY KEY (a))", true},
    // A longer word that begins with a primitive name is a named type as a
    // whole, never the primitive name with the rest left over.
    {"CREATE NODE TABLE T (a TIMESTAMP_NS, b TIMESTAMP_MS, c TIMESTAMP_SEC, d TIMESTAMP_TZ)", true},
    {"CREATE NODE TABLE T (a DATETIME, b INT64X, c STRINGS, d FLOAT8)", true},
    {"CREATE NODE TABLE T (a MAP(STRING, INT64))", true},
    // Every type takes array suffixes: lists of maps, structs and named types.
    {"CREATE NODE TABLE T (a MAP(STRING, INT64)[])", true},
    {"CREATE NODE TABLE T (a STRUCT(x INT64, y STRING[])[2][], b TIMESTAMP_MS[][])", true},
    {"CREATE NODE TABLE T (a MAP(STRING, INT64)[x])", false},
    {"CREATE NODE TABLE T (a STRUCT(x INT64, y STRING))", true},
    {"CREATE NODE TABLE T (a STRUCT())", false},
    {"CREATE NODE TABLE T (a UNION(x INT64, y STRING))", true},
    {"CREATE NODE TABLE T (a INT64[3][], b FLOAT[])", true},
    {"CREATE NODE TABLE T (a STRING COMPRESSION 'zstd')", true},
    {"CREATE NODE TABLE T (a PRIMARY)", true},
    {"CREATE NODE TABLE T (a PRIMARY KEY (x))", false},
};
INSTANTIATE_TEST_SUITE_P(Types, AcceptTest, testing::ValuesIn(kTypes));

// SKIP exists only as a tail of LIMIT, so it is refused on its own, and ORDER BY must come before
// both. RETURN closes a query: in "MATCH (a) RETURN a MATCH (b)" the second MATCH starts at column
// 20 and fails there. MERGE takes at most one ON CREATE followed by at most one ON MATCH, in that
// order, and a FOREACH body is a single clause. "DISTINCTn" is a variable, while a bare DISTINCT
// is the flag with nothing after it and fails. LIMIT accepts -1, so the sign must be checked after
// parsing.
const AcceptCase kClauses[] = {
    {"MATCH (a) SET a.x = 1", true},
    {"MATCH (a), (b) WHERE a.id = b.id RETURN a", true},
    {"MATCH (a) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x > 1 RETURN a", true},
    {"UNWIND [1, 2] AS x RETURN x", true},
    {"WITH a LIMIT 3 SKIP 1 RETURN a", true},
    {"WITH a SKIP 1 RETURN a", false},
    {"WITH a WHERE a > 1 RETURN a", true},
    {"MATCH (a) RETURN a MATCH (b)", false, "1:20"},
    {"RETURN 1 RETURN 2", false, "1:10"},
    {"MATCH (a) CALL f()", false},
    {"MATCH (n) RETURN n LIMIT 10 SKIP 5", true},
    {"MATCH (n) RETURN n SKIP 5", false},
    {"MATCH (n) RETURN n LIMIT 10 ORDER BY n", false},
    {"MATCH (n) RETURN n ORDER BY n.a DESC, n.b ASC LIMIT $lim SKIP $off", true},
    {"RETURN n LIMIT -1", true},
    {"RETURN DISTINCTn", true},
    {"RETURN DISTINCT(n)", true},
    {"RETURN DISTINCT", false},
    {"RETURN DISTINCT n", true},
    {"RETURN *", true},
    {"RETURN n ASx", true},
    {"MATCH (a) MERGE (b) ON CREATE SET b.x = 1 ON MATCH SET b.y = 2", true},
    {"MERGE (b) ON MATCH SET b.y = 2 ON CREATE SET b.x = 1", false},
    {"MERGE (b) ON CREATE SET b.x = 1 ON CREATE SET b.y = 1", false},
    {"MATCH (a) DETACH DELETE a", true},
    {"MATCH (a) DELETE a, b", true},
    {"UNWIND [1] AS x FOREACH (y IN [1] | CREATE (n {v: y}))", true},
    {"FOREACH (y IN [1] | SET n.v = y)", true},
    {"FOREACH (y IN [1] | SET n.v = y CREATE (m))", false},
    {"MATCH (d:Doc) USING FTS INDEX idx('graph database') RETURN d", true},
    {"MATCH (d:Doc) USING FTS INDEX idx($q) RETURN d", false},
    {"MATCH (a) SET a.tags[0] = 1, a.b = a.c", true},
};
INSTANTIATE_TEST_SUITE_P(Clauses, AcceptTest, testing::ValuesIn(kClauses));

// The short edges are "->", "<-" and "--", so the longer arrows fail once a short one is complete.
// In "MATCH (a)-->(b)" the dashes are columns 10 and 11, "--" is already an edge, and the ">" at
// column 12 does not fit. In "(a)<--(b)" the edge "<-" ends at column 11 and the second dash fails
// at 12. Blanks may stand between the parts of an arrow. A variable length is either a bare "*" or
// has both bounds, and a property map must not be empty.
const AcceptCase kPatterns[] = {
    {"MATCH (a)-[r]->(b) RETURN a", true},
    {"MATCH (a)<-[r]-(b) RETURN a", true},
    {"MATCH (a)-[r]-(b) RETURN a", true},
    {"MATCH (a)->(b) RETURN a", true},
    {"MATCH (a)<-(b) RETURN a", true},
    {"MATCH (a)--(b) RETURN a", true},
    {"MATCH (a)- [r] - >(b) RETURN a", true},
    {"MATCH (a)-->(b) RETURN a", false, "1:12"},
    {"MATCH (a)<--(b) RETURN a", false, "1:12"},
    {"MATCH (a)<-->(b) RETURN a", false, "1:12"},
    {"MATCH (a)-[*1..3]->(b) RETURN a", true},
    {"MATCH (a)-[*]->(b) RETURN a", true},
    {"MATCH (a)-[*2]->(b) RETURN a", false},
    {"MATCH (a)-[*..3]->(b) RETURN a", false},
    {"MATCH (a:Person {name: 'x', age: 3}) RETURN a", true},
    {"MATCH (a {}) RETURN a", false},
    {"MATCH (a)-[r]->(b)-[s]->(c), (d) RETURN a", true},
    {"MATCH (a)-[r]-> RETURN a", false},
};
INSTANTIATE_TEST_SUITE_P(Patterns, AcceptTest, testing::ValuesIn(kPatterns));

// Comparisons do not chain: in "a < b < c" the second "<" at column 14 fails. OR, XOR, AND and NOT
// ignore case as logical operators, but IN, BETWEEN and the NOT inside IS NOT NULL must be upper
// case. An exponent needs a decimal point, so "1e5" fails at the "e" in column 9 while "1.e5"
// passes. Boolean literals and NULL are taken before variables without a boundary test, so
// "true_count" and "NULLIF(a, b)" fail, yet "n.true_count" passes because a name must follow the
// dot.
const AcceptCase kExpressions[] = {
    {"RETURN a OR b XOR c AND NOT d", true},
    {"RETURN a or b, a Or b, a oR b, a and b, a xor b, not a", true},
    {"RETURN x ORDER BY x", true},
    {"RETURN a ORb", false},
    {"RETURN a OR(b)", true},
    {"RETURN a AND", false},
    {"RETURN NOT NOT a", false},
    {"RETURN a // c\n OR b", true},
    {"RETURN a = b, a <= b, a >= b, a <> b, a < b, a > b", true},
    {"RETURN a < > b", false, "1:12"},
    {"RETURN a == b", false, "1:11"},
    {"RETURN a != b", false},
    {"RETURN a < b < c", false, "1:14"},
    {"RETURN x IS NULL, x IS NOT NULL, x ISNULL, x IS NOTNULL", true},
    {"RETURN x is null", false},
    {"RETURN x IS not NULL", false},
    {"RETURN x IS NOTHING", false},
    {"RETURN x NOT IN [1, 2], x not IN [1], x IN names", true},
    {"RETURN x NOT in [1]", false},
    {"RETURN x INn", false},
    {"RETURN x IN(y)", true},
    {"RETURN x STARTS WITH 'a', x ENDS WITH 'b', x CONTAINS 'c', x LIKE 'd'", true},
    {"RETURN x NOT STARTS WITH 'a', x NOT ENDS WITH 'b', x NOT CONTAINS 'c'", true},
    {"RETURN x STARTS  // c\n WITH prefix", true},
    {"RETURN x STARTSWITH 'a'", false},
    {"RETURN x STARTS WITHa", false},
    {"RETURN x starts with 'a'", false},
    {"RETURN x BETWEEN 1 and 5", true},
    {"RETURN x between 1 and 5", false},
    {"RETURN x BETWEEN 1 AND 5 AND y", true},
    {"RETURN x BETWEEN a + 1 AND b * 2", true},
    {"RETURN x NOT LIKE 'a'", false},
    {"RETURN x IN [1] = true", false},
    {"RETURN NOT x IN [1]", true},
    {"RETURN a - b - c, a-b, -a * b, a * -b, a - -b, - a, +a, a % b", true},
    {"RETURN a // b", true},
    {"RETURN a ** b", false},
    {"RETURN a ^ b", false},
    {"RETURN a.b.c, a[0].b, l[i][j], a . b, a [ 0 ]", true},
    {"RETURN a.`weird name!`", true},
    {"RETURN a.5", false},
    {"RETURN 1.5, (a + b).c, f(x).y, [1, 2][0], {k: 1}.k, $p.name", true},
    {"RETURN count(*), count(DISTINCT x), f(), f (x), count(DISTINCT)", true},
    {"RETURN count(DISTINCT *)", false},
    {"RETURN f(a,)", false},
    {"RETURN x -> x * 2", true},
    {"RETURN ALL(x IN xs WHERE x > 0), NONE(x IN xs WHERE x), SINGLE(x IN xs WHERE x)", true},
    {"RETURN ANY(x IN xs WHERE x > 0)", true},
    {"RETURN ANY(x IN xs)", true},
    {"RETURN any(x IN xs WHERE x > 0)", false},
    {"RETURN ANY(x IN[1, 2] WHERE x > 1)", true},
    {"RETURN CASE WHEN a THEN 1 ELSE 2 END", true},
    {"RETURN CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", true},
    {"RETURN CASE WHENEVER WHEN 1 THEN 2 END", true},
    {"RETURN case when a then 1 end", false},
    {"RETURN CASE WHEN a THEN 1 ENDX", false},
    {"RETURN CASEY", true},
    {"RETURN EXISTS { MATCH (b) RETURN b }", true},
    {"RETURN EXISTS\n{ MATCH (b) RETURN b }", true},
    {"RETURN EXISTS {}", false},
    {"RETURN EXISTS(x)", true},
    {"RETURN $name, $ name, $`a b`", true},
    {"RETURN $1", false},
    {"RETURN true_count", false},
    {"RETURN n.true_count", true},
    {"RETURN NULLIF(a, b)", false},
    {"RETURN nullif(a, b)", true},
    {"RETURN a[1..2]", false},
    {"RETURN 'abc', \"abc\", \"it's\", 'say \"hi\"', 'it\\'s', '\\q', '', 'a\nb'", true},
    {"RETURN 'abc", false},
    {"RETURN 'abc\\'", false},
    {"RETURN 42, 007, 1.5, 1., 1.e5, 0.5E-3", true},
    {"RETURN .5", false},
    {"RETURN 1e5", false, "1:9"},
    {"RETURN 1.5e+3", false},
    {"RETURN TRUE, true, True, fAlSe, NULL, null, Null", true},
    {"RETURN truex", false},
    {"RETURN [], [ 1 , 2 ], {a: 1, b: 2}, {`k`: 1}", true},
    {"RETURN [1, 2,]", false},
    {"RETURN {}", false},
    {"RETURN {'a': 1}", false},
    {"RETURN _x, x1, X_1", true},
    {"RETURN 1x", false},
    {"RETURN caf\xc3\xa9", false},
    {"RETURN ``", false},  // a backtick name is no variable
    {"RETURN a.``", true},
    // A doubled backtick inside a quoted name stands for one; a lone one
    // ends the name, and what follows must fit the statement.
    {"RETURN a.`x``y`", true},
    {"RETURN a.``````", true},
    {"RETURN a.`x` `y`", false},
    {"RETURN a.`x``y", false},
    {"CREATE NODE TABLE `c` `d`(id INT64, PRIMARY KEY(id))", false},
    {"CREATE NODE TABLE `c``d`(id INT64, PRIMARY KEY(id))", true},
};
INSTANTIATE_TEST_SUITE_P(Expressions, AcceptTest, testing::ValuesIn(kExpressions));

// ---------------------------------------------------------------------------
// Pair shapes: the first pair of `rule`, its text and its inner pairs.

struct ShapeCase {
  const char* text;
  // The rule to look for. Only its first pair is compared, so a row that is meant for a later
  // occurrence has to be written so that no earlier pair has the same rule.
  Rule rule;
  // The exact source text of the pair, with any skipped blanks or comments its span covers. In
  // "RETURN a  + b" the postfix_expr looks past the blanks for a suffix, finds none and keeps
  // them, giving "a  ", whereas "a.b" ends cleanly. Blanks at the very end of the input are not
  // part of the tested spans: "BEGIN " gives "BEGIN", but "BEGIN // c" keeps its comment.
  const char* pair_text;
  // The direct children as child_names() writes them. Not everything in the text has a pair: the
  // sign in "-a" gives none, so unary_expr lists only postfix_expr and code that walks the tree
  // must read the sign from the text. The same holds for DESC-free sort items, where no sort_dir
  // appears.
  const char* children;
};

// Kept apart from the accept fixture because its parameter is a different row type, and each
// parameterised fixture is bound to one.
class ShapeTest : public testing::TestWithParam<ShapeCase> {};

// Checks the span and the direct children of one pair per row. The first two checks are ASSERTs
// because the lines after them use the values they guard; the last two are EXPECTs, so a wrong
// span and wrong children are reported together.
TEST_P(ShapeTest, Pairs) {
  const ShapeCase& c = GetParam();
  auto r = parse_query(c.text);
  // The streamed message is evaluated only when the check fails, so error() is not called on a
  // successful result.
  ASSERT_TRUE(r.ok()) << c.text << "\n" << r.error().message();
  // The pair points into the tree held by r, so r has to stay in scope until the last comparison.
  auto p = find_first(*r, c.rule);
  ASSERT_TRUE(p.has_value()) << c.text << ": no " << rule_name(c.rule);
  EXPECT_EQ(p->text(), c.pair_text) << c.text;
  EXPECT_EQ(child_names(*p), c.children) << c.text;
}

// These rows settle how ambiguous texts are read, which acceptance alone cannot show.
// "count(DISTINCT)" has an expression as its child, so DISTINCT is a variable there, while
// "count(DISTINCT n.age)" has the flag. "ANY(x IN xs)" without WHERE is an ordinary function call,
// not a list_predicate, and "EXISTS(x)" falls back in the same way. In "--5" the first minus is
// the operator and the integer is "-5". In "1 -- 2" the first integer is "1". In "CASE WHENEVER
// WHEN 1" the subject is the variable WHENEVER.
const ShapeCase kShapes[] = {
    // Top, statements and their spans (a trailing absent optional keeps the skip).
    {"RETURN 1", Rule::ruvo_query, "RETURN 1", "statement EOI"},
    {"RETURN 1", Rule::query_statement, "RETURN 1", "return_clause"},
    {"RETURN 1 // note", Rule::return_clause, "RETURN 1 // note", "return_item"},
    {"RETURN 1 // note", Rule::EOI, "", ""},
    {"RETURN a.b ", Rule::postfix_expr, "a.b", "primary property_access"},
    {"RETURN a ", Rule::primary, "a", "variable"},
    {"RETURN a  + b", Rule::postfix_expr, "a  ", "primary"},
    {"BEGIN ", Rule::transaction_statement, "BEGIN", ""},
    {"BEGIN // c", Rule::transaction_statement, "BEGIN // c", ""},
    {"EXPORT DATABASE 'backup'", Rule::export_database, "EXPORT DATABASE 'backup'", "string"},
    {"IMPORT DATABASE 'x' (a = 1)", Rule::import_database, "IMPORT DATABASE 'x' (a = 1)",
     "string export_options"},
    {"IMPORT DATABASE 'x' (a = 1)", Rule::export_option, "a = 1", "identifier literal"},
    {"CALL f() RETURN x", Rule::call_statement, "CALL f() RETURN x", "call_clause return_clause"},
    {"CALL a . b(1, 2)", Rule::call_clause, "CALL a . b(1, 2)", "function_name call_args"},
    {"CALL a . b(1, 2)", Rule::function_name, "a . b", "identifier identifier"},
    {"MATCH (a) RETURN a UNIONALL MATCH (b) RETURN b", Rule::union_statement,
     "MATCH (a) RETURN a UNIONALL MATCH (b) RETURN b",
     "query_statement union_keyword query_statement"},
    {"RETURN 1 UNION RETURN 2", Rule::union_keyword, "UNION ", ""},
    {"CREATE (a), (b) RETURN a", Rule::create_dml_statement, "CREATE (a), (b) RETURN a",
     "pattern pattern return_clause"},
    {"ANALYZE TABLE t", Rule::analyze_statement, "ANALYZE TABLE t", "identifier"},
    {"ANALYZE TABLE", Rule::identifier, "TABLE", ""},
    {"ANALYZE *", Rule::analyze_statement, "ANALYZE *", ""},
    {"LOAD EXTENSION json", Rule::extension_statement, "LOAD EXTENSION json", "identifier"},
    {"LOAD FROM 'data.csv' (a = 1)", Rule::multi_db_statement, "LOAD FROM 'data.csv' (a = 1)",
     "load_from"},
    {"LOAD FROM 'data.csv' (a = 1)", Rule::load_from, "LOAD FROM 'data.csv' (a = 1)",
     "string load_options"},
    {"ATTACH DATABASE 'o.db' AS o (a = 1, b = 'x')", Rule::attach_database,
     "ATTACH DATABASE 'o.db' AS o (a = 1, b = 'x')", "string identifier attach_options"},
    {"ATTACH DATABASE 'o.db' AS o (a = 1, b = 'x')", Rule::attach_options, "(a = 1, b = 'x')",
     "attach_option attach_option"},
    {"USE DATABASEX", Rule::use_database, "USE DATABASEX", "identifier"},
    {"USE DATABASEX", Rule::identifier, "X", ""},
    {"USE GRAPH", Rule::identifier, "GRAPH", ""},
    {"CREATE GRAPH g ANY", Rule::create_graph, "CREATE GRAPH g ANY", "identifier"},
    {"CREATE GRAPH gANY", Rule::identifier, "gANY", ""},
    {"CREATE GRAPH ANY", Rule::identifier, "ANY", ""},
    {"CREATE GRAPH g // c", Rule::create_graph, "CREATE GRAPH g // c", "identifier"},
    {"USE // c\nGRAPH", Rule::statement, "USE // c\nGRAPH", "multi_db_statement"},
    {"DROP GRAPH g", Rule::graph_statement, "DROP GRAPH g", "drop_graph"},
    // DDL.
    {"CREATE NODE TABLE P (name STRING, PRIMARY KEY (name))", Rule::create_node_table,
     "CREATE NODE TABLE P (name STRING, PRIMARY KEY (name))", "identifier table_elements"},
    {"CREATE NODE TABLE P (name STRING, PRIMARY KEY (name))", Rule::table_elements,
     "name STRING, PRIMARY KEY (name)", "table_element table_element"},
    {"CREATE NODE TABLE P (name STRING, PRIMARY KEY (name))", Rule::column_def, "name STRING",
     "identifier type_name"},
    {"CREATE NODE TABLE P (PRIMARY KEY (name))", Rule::table_element, "PRIMARY KEY (name)",
     "primary_key"},
    {"CREATE REL TABLE K (FROM A TO B)", Rule::create_rel_table, "CREATE REL TABLE K (FROM A TO B)",
     "identifier identifier identifier"},
    {"CREATE REL TABLE K (FROM A TO B, w DOUBLE, x INT64)", Rule::create_rel_table,
     "CREATE REL TABLE K (FROM A TO B, w DOUBLE, x INT64)",
     "identifier identifier identifier column_definitions"},
    {"CREATE NODE TABLE T (a INT64[3][])", Rule::type_name, "INT64[3][]",
     "primitive_type array_suffix array_suffix"},
    {"CREATE NODE TABLE T (a MAP(STRING, INT64))", Rule::map_type, "MAP(STRING, INT64)",
     "type_name type_name"},
    {"CREATE NODE TABLE T (a PRIMARY)", Rule::type_name, "PRIMARY", "identifier"},
    {"CREATE NODE TABLE T (a int64)", Rule::type_name, "int64", "identifier"},
    {"CREATE NODE TABLE T (a BOOLEAN)", Rule::primitive_type, "BOOLEAN", ""},
    {"CREATE NODE TABLE T (a TIMESTAMP_MS)", Rule::type_name, "TIMESTAMP_MS", "identifier"},
    {"ALTER TABLE Person RENAME TO TO x", Rule::alter_action, "RENAME TO TO x", "rename_column"},
    {"ALTER TABLE P ADD COLUMN a INT64", Rule::add_column, "ADD COLUMN a INT64",
     "identifier type_name"},
    {"COPY P FROM 'f' (HEADER true, DELIM ';')", Rule::copy_options, "(HEADER true, DELIM ';')",
     "copy_option copy_option"},
    {"COPY P FROM 'f' (HEADER true)", Rule::header_option, "HEADER true", "boolean_literal"},
    {"COPY (MATCH (p) RETURN p) TO 'f' (FORMAT PARQUET)", Rule::copy_to,
     "COPY (MATCH (p) RETURN p) TO 'f' (FORMAT PARQUET)", "query_statement string copy_to_options"},
    {"COPY (MATCH (p) RETURN p) TO 'f' (FORMAT PARQUET)", Rule::format_option, "FORMAT PARQUET",
     ""},
    {"CREATE SEQUENCE s START WITH --5", Rule::sequence_start_with, "START WITH --5",
     "minus integer"},
    {"CREATE SEQUENCE s START WITH --5", Rule::integer, "-5", ""},
    {"CREATE OR REPLACE SEQUENCE s NO CYCLE MINVALUE 3", Rule::create_sequence,
     "CREATE OR REPLACE SEQUENCE s NO CYCLE MINVALUE 3",
     "or_replace identifier sequence_cycle sequence_minvalue"},
    {"DROP SEQUENCE IF", Rule::drop_sequence, "DROP SEQUENCE IF", "identifier"},
    {"CREATE HASH INDEX IF NOT EXISTS idx FOR (n:Person) ON (n.name)", Rule::create_index,
     "CREATE HASH INDEX IF NOT EXISTS idx FOR (n:Person) ON (n.name)",
     "index_type if_not_exists identifier identifier identifier identifier identifier"},
    {"CREATE MACRO add(a, b = 1) AS a + b", Rule::create_macro,
     "CREATE MACRO add(a, b = 1) AS a + b", "identifier macro_params expression"},
    {"CREATE MACRO add(a, b = 1) AS a + b", Rule::macro_params, "a, b = 1",
     "macro_param macro_param"},
    {"CREATE FTS INDEX IF NOT EXISTS idx ON (Doc.body) WITH TOKENIZER('en_stem')",
     Rule::create_fts_index,
     "CREATE FTS INDEX IF NOT EXISTS idx ON (Doc.body) WITH TOKENIZER('en_stem')",
     "if_not_exists identifier identifier identifier fts_tokenizer_clause"},
    {"CREATE FTS INDEX IF ON (Doc.body)", Rule::create_fts_index,
     "CREATE FTS INDEX IF ON (Doc.body)", "identifier identifier identifier"},
    {"CREATE VECTOR INDEX v ON (D.e) WITH (metric = cosine, dims = 3)", Rule::vector_index_options,
     "metric = cosine, dims = 3", "vector_index_option vector_index_option"},
    {"CREATE VECTOR INDEX v ON (D.e) WITH (dims = 3)", Rule::dimensions_option, "dims = 3",
     "integer"},
    {"CREATE TYPE M AS DOUBLE", Rule::create_type, "CREATE TYPE M AS DOUBLE",
     "identifier type_name"},
    {"COMMENT ON TABLE P IS 'x'", Rule::comment_on_table, "COMMENT ON TABLE P IS 'x'",
     "identifier string"},
    // Clauses.
    {"MATCH (a) SET a.x = 1", Rule::query_statement, "MATCH (a) SET a.x = 1",
     "query_clause query_clause"},
    {"MATCH (a), (b) WHERE a.id = b.id RETURN a", Rule::query_clause,
     "MATCH (a), (b) WHERE a.id = b.id ", "match_clause where_clause"},
    {"MATCH (a), (b) WHERE a.id = b.id RETURN a", Rule::match_clause, "MATCH (a), (b) ",
     "pattern pattern"},
    {"MATCH (a) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x > 1 RETURN a", Rule::query_clause,
     "MATCH (a) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x > 1 ", "match_clause optional_match_clause"},
    {"MATCH (a) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x > 1 RETURN a", Rule::optional_match_clause,
     "OPTIONAL MATCH (a)-[:R]->(b) WHERE b.x > 1 ", "pattern where_clause"},
    {"UNWIND [1, 2] AS x RETURN x", Rule::unwind_clause, "UNWIND [1, 2] AS x",
     "expression variable"},
    {"WITH a WHERE a > 1 RETURN a", Rule::query_clause, "WITH a WHERE a > 1 ",
     "with_clause where_clause"},
    {"WITH a LIMIT 3 SKIP 1 RETURN a", Rule::with_clause, "WITH a LIMIT 3 SKIP 1",
     "return_item limit"},
    {"WITH a LIMIT 3 SKIP 1 RETURN a", Rule::limit, "LIMIT 3 SKIP 1", "integer offset"},
    {"WITH a LIMIT 3 RETURN a", Rule::limit, "LIMIT 3 ", "integer"},
    {"RETURN n ORDER BY n.a DESC, b LIMIT $l", Rule::return_clause,
     "RETURN n ORDER BY n.a DESC, b LIMIT $l", "return_item order_by limit"},
    {"RETURN n ORDER BY n.a DESC, b LIMIT $l", Rule::order_by, "ORDER BY n.a DESC, b ",
     "sort_item sort_item"},
    {"RETURN n ORDER BY n.a DESC, b LIMIT $l", Rule::sort_item, "n.a DESC", "expression sort_dir"},
    {"RETURN n ORDER BY n.a DESC, b LIMIT $l", Rule::limit, "LIMIT $l", "parameter"},
    {"RETURN DISTINCT(n)", Rule::return_clause, "RETURN DISTINCT(n)", "distinct_flag return_item"},
    {"RETURN DISTINCTn", Rule::return_clause, "RETURN DISTINCTn", "return_item"},
    {"RETURN *", Rule::return_clause, "RETURN *", ""},
    {"RETURN n ASx", Rule::return_item, "n ASx", "expression identifier"},
    {"MERGE (b) ON CREATE SET b.x = 1 ON MATCH SET b.y = 2", Rule::merge_clause,
     "MERGE (b) ON CREATE SET b.x = 1 ON MATCH SET b.y = 2", "pattern on_create_set on_match_set"},
    {"MERGE (b) ON CREATE SET b.x = 1, b.z = 3", Rule::on_create_set,
     "ON CREATE SET b.x = 1, b.z = 3", "set_item set_item"},
    {"MATCH (a) SET a.tags[0] = 1", Rule::set_item, "a.tags[0] = 1", "postfix_expr expression"},
    {"MATCH (a) DETACH DELETE a, b", Rule::delete_clause, "DETACH DELETE a, b",
     "detach_kw expression expression"},
    {"FOREACH (y IN [1] | CREATE (n))", Rule::foreach_clause, "FOREACH (y IN [1] | CREATE (n))",
     "variable expression foreach_body"},
    {"FOREACH (y IN [1] | CREATE (n))", Rule::foreach_body, "CREATE (n)", "create_clause_inline"},
    {"MATCH (d:Doc) USING FTS INDEX idx('graph db') RETURN d", Rule::match_clause,
     "MATCH (d:Doc) USING FTS INDEX idx('graph db')", "pattern using_fts_clause"},
    {"MATCH (d:Doc) USING FTS INDEX idx('graph db') RETURN d", Rule::using_fts_clause,
     "USING FTS INDEX idx('graph db')", "identifier string"},
    // Patterns.
    {"MATCH (a)-[r:KNOWS*1..2 {since: 2020}]->(b) RETURN a", Rule::edge_pattern,
     "-[r:KNOWS*1..2 {since: 2020}]->", "variable label var_length property_map"},
    {"MATCH (a)-[r]->(b), (c) RETURN a", Rule::match_clause, "MATCH (a)-[r]->(b), (c) ",
     "pattern pattern"},
    {"MATCH (a)-[r]->(b), (c) RETURN a", Rule::pattern, "(a)-[r]->(b)",
     "node_pattern edge_pattern node_pattern"},
    {"MATCH (a)-[*]->(b) RETURN a", Rule::var_length, "*", ""},
    {"MATCH (a:Person {name: 'x'}) RETURN a", Rule::node_pattern, "(a:Person {name: 'x'})",
     "variable label property_map"},
    {"MATCH (a)- >(b) RETURN a", Rule::edge_pattern, "- >", ""},
    {"MATCH (a)--(b) RETURN a", Rule::edge_pattern, "--", ""},
    // Expressions.
    {"RETURN a OR b OR c", Rule::or_expr, "a OR b OR c", "xor_expr or_kw xor_expr or_kw xor_expr"},
    {"RETURN a oR b", Rule::or_kw, "oR", ""},
    {"RETURN a // c\n OR b", Rule::or_expr, "a // c\n OR b", "xor_expr or_kw xor_expr"},
    {"RETURN x ORDER BY x", Rule::or_expr, "x ", "xor_expr"},
    {"RETURN NOT a AND b", Rule::and_expr, "NOT a AND b", "not_expr and_kw not_expr"},
    {"RETURN NOT a AND b", Rule::not_expr, "NOT a ", "not_kw comparison_expr"},
    {"RETURN NOT(a)", Rule::not_kw, "NOT", ""},
    {"RETURN a = b", Rule::comparison_expr, "a = b", "additive_expr comparison_op additive_expr"},
    {"RETURN a <> b", Rule::comparison_op, "<>", ""},
    {"RETURN x IS NOT NULL", Rule::is_check_op, "IS NOT NULL", ""},
    {"RETURN x ISNOTNULL", Rule::is_check_op, "ISNOTNULL", ""},
    {"RETURN x NOT IN [1, 2]", Rule::not_in_op, "NOT IN [1, 2]", "not_kw additive_expr"},
    {"RETURN x IN names", Rule::in_op, "IN names", "in_kw additive_expr"},
    {"RETURN x IN(y)", Rule::in_kw, "IN", ""},
    {"RETURN x STARTS  WITH p", Rule::starts_with_op, "STARTS  WITH p",
     "starts_with_kw additive_expr"},
    {"RETURN x NOT STARTS WITH p", Rule::not_starts_with_op, "NOT STARTS WITH p",
     "not_kw starts_with_kw additive_expr"},
    {"RETURN x NOT ENDS WITH p", Rule::not_ends_with_op, "NOT ENDS WITH p",
     "not_kw ends_with_kw additive_expr"},
    {"RETURN x ENDS WITH p", Rule::ends_with_op, "ENDS WITH p", "ends_with_kw additive_expr"},
    {"RETURN x NOT CONTAINS p", Rule::not_contains_op, "NOT CONTAINS p",
     "not_kw contains_kw additive_expr"},
    {"RETURN x CONTAINS p", Rule::contains_op, "CONTAINS p", "contains_kw additive_expr"},
    {"RETURN x LIKE p", Rule::like_op, "LIKE p", "like_kw additive_expr"},
    {"RETURN x BETWEEN 1 AND 5 AND y", Rule::between_op, "BETWEEN 1 AND 5 ",
     "between_kw additive_expr and_kw additive_expr"},
    {"RETURN x BETWEEN 1 AND 5 AND y", Rule::and_expr, "x BETWEEN 1 AND 5 AND y",
     "not_expr and_kw not_expr"},
    {"RETURN NOT x IN [1]", Rule::not_expr, "NOT x IN [1]", "not_kw comparison_expr"},
    {"RETURN a - b - c", Rule::additive_expr, "a - b - c",
     "multiplicative_expr add_op multiplicative_expr add_op multiplicative_expr"},
    {"RETURN a-b", Rule::add_op, "-", ""},
    {"RETURN -a * b", Rule::multiplicative_expr, "-a * b", "unary_expr mul_op unary_expr"},
    {"RETURN -a * b", Rule::unary_expr, "-a ", "postfix_expr"},
    {"RETURN a % b", Rule::mul_op, "%", ""},
    {"RETURN a // b", Rule::additive_expr, "a // b", "multiplicative_expr"},
    {"RETURN a.b.c", Rule::postfix_expr, "a.b.c", "primary property_access property_access"},
    {"RETURN a[0].b", Rule::postfix_expr, "a[0].b", "primary expression property_access"},
    {"RETURN a.`x y`", Rule::property_access, ".`x y`", "identifier"},
    {"RETURN count(*)", Rule::primary, "count(*)", "variable function_args"},
    {"RETURN count(*)", Rule::function_args, "(*)", "star"},
    {"RETURN count(DISTINCT n.age)", Rule::function_args, "(DISTINCT n.age)",
     "distinct_flag expression"},
    {"RETURN count(DISTINCT)", Rule::function_args, "(DISTINCT)", "expression"},
    {"RETURN f()", Rule::function_args, "()", ""},
    {"RETURN x -> x * 2", Rule::lambda_expr, "x -> x * 2", "variable expression"},
    {"RETURN ALL(x IN xs WHERE x > 0)", Rule::list_predicate, "ALL(x IN xs WHERE x > 0)",
     "variable expression expression"},
    {"RETURN ANY(x IN xs)", Rule::primary, "ANY(x IN xs)", "variable function_args"},
    {"RETURN CASE WHEN a THEN 1 ELSE 2 END", Rule::case_expr, "CASE WHEN a THEN 1 ELSE 2 END",
     "case_expr_start case_when case_else case_expr_end"},
    {"RETURN CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END", Rule::case_expr,
     "CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END",
     "case_expr_start case_subject case_when case_when case_expr_end"},
    {"RETURN CASE x WHEN 1 THEN 'a' END", Rule::case_when, "WHEN 1 THEN 'a' ",
     "case_when_start expression case_then expression"},
    {"RETURN CASE WHEN 1 THEN 2 ELSE 3 END", Rule::case_else, "ELSE 3 ",
     "case_else_start expression"},
    {"RETURN CASE WHENEVER WHEN 1 THEN 2 END", Rule::case_subject, "WHENEVER ", "expression"},
    {"RETURN CASEY", Rule::primary, "CASEY", "variable"},
    {"RETURN EXISTS { MATCH (b) RETURN b }", Rule::exists_subquery, "EXISTS { MATCH (b) RETURN b }",
     "query_statement"},
    {"RETURN EXISTS(x)", Rule::primary, "EXISTS(x)", "variable function_args"},
    {"RETURN $ name", Rule::parameter, "$ name", "identifier"},
    {"RETURN $`a b`", Rule::identifier, "`a b`", ""},
    {"RETURN 'it\\'s'", Rule::string, "'it\\'s'", ""},
    {"RETURN \"a\"", Rule::literal, "\"a\"", "string"},
    {"RETURN 1.", Rule::literal, "1.", "float"},
    {"RETURN 0.5E-3", Rule::float_, "0.5E-3", ""},
    {"RETURN 007", Rule::integer, "007", ""},
    {"RETURN -5", Rule::unary_expr, "-5", "postfix_expr"},
    {"RETURN - -5", Rule::integer, "-5", ""},
    {"RETURN --5", Rule::integer, "-5", ""},
    {"RETURN 1 -- 2", Rule::additive_expr, "1 -- 2",
     "multiplicative_expr add_op multiplicative_expr"},
    {"RETURN 1 -- 2", Rule::integer, "1", ""},
    {"RETURN n LIMIT -1", Rule::limit, "LIMIT -1", "integer"},
    {"RETURN fAlSe", Rule::boolean_literal, "fAlSe", ""},
    {"RETURN NULL", Rule::literal, "NULL", "null_literal"},
    {"RETURN null", Rule::primary, "null", "variable"},
    {"RETURN []", Rule::list_literal, "[]", ""},
    {"RETURN [ 1 , 2 ]", Rule::list_literal, "[ 1 , 2 ]", "expression expression"},
    {"RETURN {a: 1, `b`: 2}", Rule::map_literal, "{a: 1, `b`: 2}",
     "property_key_value property_key_value"},
    {"RETURN {a: 1}", Rule::property_key_value, "a: 1", "identifier expression"},
    {"RETURN a.``", Rule::identifier, "``", ""},
};

// As with the accept tables, the index in the test name is the row's place in the array; the
// failure text prints the query, which identifies the row more reliably.
INSTANTIATE_TEST_SUITE_P(Shapes, ShapeTest, testing::ValuesIn(kShapes));

// The whole tree of one small statement, spans included.
TEST(PairTree, WholeTree) {
  auto r = parse_query("MATCH (a)-[r]->(b) RETURN a");
  // Everything below dereferences r, so a failed parse must stop the test here.
  ASSERT_TRUE(r.ok());
  // The subtree for the returned "a". Every precedence level from or_expr down to primary leaves a
  // pair even when its operator is absent, so a single variable sits under a chain of one-child
  // pairs. A consumer must walk through these levels or skip them knowingly.
  const char* expr_a =
      "expression[26,27](or_expr[26,27](xor_expr[26,27](and_expr[26,27](not_expr[26,27]("
      "comparison_expr[26,27](additive_expr[26,27](multiplicative_expr[26,27](unary_expr[26,27]"
      "(postfix_expr[26,27](primary[26,27](variable[26,27]))))))))))";
  // Spans are zero-based, with the end excluded. The query has 27 characters: "(a)" is [6,9], the
  // edge [9,15], "(b)" [15,18] and the final "a" [26,27]. The pattern ends at 18, but match_clause
  // and query_clause end at 19, because they take in the blank before RETURN while looking for an
  // optional part. EOI is the empty span [27,27]. The first literal is wrapped in std::string
  // because two character pointers cannot be joined with a plus sign.
  EXPECT_EQ(r->query().to_debug_string(),
            std::string("ruvo_query[0,27](statement[0,27](query_statement[0,27]("
                        "query_clause[0,19](match_clause[0,19](pattern[6,18](node_pattern[6,9]("
                        "variable[7,8]) edge_pattern[9,15](variable[11,12]) node_pattern[15,18]("
                        "variable[16,17])))) return_clause[19,27](return_item[26,27](") +
                expr_a + "))))) EOI[27,27])");
  // Sibling navigation.
  Pair stmt = r->statement();
  // The statement and EOI are siblings under the root, which is what makes next() lead from one to
  // the other.
  EXPECT_EQ(stmt.rule(), Rule::statement);
  auto eoi = stmt.next();
  ASSERT_TRUE(eoi.has_value());
  EXPECT_EQ(eoi->rule(), Rule::EOI);
  // EOI is the last child of the root, and next() reports that with an empty result, so a loop
  // over siblings can end on it.
  EXPECT_FALSE(eoi->next().has_value());
  // Counts direct children only: the statement wraps one query_statement, and the pairs nested
  // inside that do not add to the number.
  EXPECT_EQ(stmt.child_count(), 1u);
}

// Keyword shapes: plain keywords are exact upper case with no boundary test;
// or_kw, and_kw, not_kw, xor_kw and distinct_flag test the boundary.
TEST(Keywords, PlainAndBoundary) {
  // Plain keywords run into the next word.
  auto r = parse_query("BEGINWORK");
  ASSERT_TRUE(r.ok());
  // The whole word belongs to the transaction statement: BEGIN matches first and WORK is then
  // taken as its optional second keyword, although no blank separates them. Checking the text
  // shows that nothing was left over.
  EXPECT_EQ(r->statement().first_child()->text(), "BEGINWORK");
  EXPECT_TRUE(parse_query("MATCH (a) RETURN a UNIONALL RETURN 1").ok());
  EXPECT_TRUE(parse_query("CREATEGRAPH g").ok());
  // Plain keywords are matched by exact case, so one lower-case letter is enough to refuse the
  // statement.
  EXPECT_FALSE(parse_query("Begin").ok());

  struct Case {
    const char* text;
    Rule rule;
    // Whether a pair of the rule must exist. False covers two outcomes: the text does not parse at
    // all, as with "a ORb", or it parses with the word read as part of a name, as with
    // "DISTINCTa".
    bool present;
  };
  // Letters, digits and underscores continue a word, so "ORb", "OR1" and "OR_b" hold no operator,
  // while a bracket or a minus ends it, as in "or(b)" and "DISTINCT-1". The row with ORDER BY
  // shows why the test matters: without it, OR would match the start of ORDER and the sort clause
  // would be torn apart. The IN rows show that in_kw follows the same rule.
  const Case cases[] = {
      {"RETURN a OR b", Rule::or_kw, true},
      {"RETURN a ORb", Rule::or_kw, false},
      {"RETURN a OR_b", Rule::or_kw, false},
      {"RETURN a OR1", Rule::or_kw, false},
      {"RETURN a or(b)", Rule::or_kw, true},
      {"RETURN a AND b", Rule::and_kw, true},
      {"RETURN a ANDb", Rule::and_kw, false},
      {"RETURN a aNd b", Rule::and_kw, true},
      {"RETURN NOT a", Rule::not_kw, true},
      {"RETURN NOTa", Rule::not_kw, false},
      {"RETURN not(a)", Rule::not_kw, true},
      {"RETURN a XOR b", Rule::xor_kw, true},
      {"RETURN a xor b", Rule::xor_kw, true},
      {"RETURN a XORb", Rule::xor_kw, false},
      {"RETURN DISTINCT a", Rule::distinct_flag, true},
      {"RETURN DISTINCTa", Rule::distinct_flag, false},
      {"RETURN DISTINCT_a", Rule::distinct_flag, false},
      {"RETURN DISTINCT-1", Rule::distinct_flag, true},
      {"RETURN x ORDER BY x", Rule::or_kw, false},
      {"RETURN x IN[1]", Rule::in_kw, true},
      {"RETURN x IN_y", Rule::in_kw, false},
  };
  // All rows run inside one test, so each check prints the query to identify its row, and EXPECT
  // lets the loop go on after a mismatch.
  for (const Case& c : cases) {
    auto p = parse_query(c.text);
    if (!p.ok()) {
      // A failed parse is a correct result for a row that expects no keyword and an error for one
      // that does.
      EXPECT_FALSE(c.present) << c.text << "\n" << p.error().message();
      // There is no tree to search after a failure, so the row ends here before p is dereferenced.
      continue;
    }
    // Compares in both directions: a missing keyword fails a true row, and an unexpected one fails
    // a false row.
    EXPECT_EQ(find_first(*p, c.rule).has_value(), c.present) << c.text;
  }
}

}  // namespace
}  // namespace ruvo::parser
