// The client-dialect translator: statements in, actions for the engine out,
// with what the translator state remembers between them.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/dialect/text.h"
#include "python/dialect/translate.h"
#include "python/dialect/translator_state.h"
#include "python/dialect/vector_query.h"

namespace ruvo::python::dialect {
namespace {

// One line per action, so that a table row states the whole outcome.
std::string describe(const TranslatedStatement& t) {
  // There is one overload for each kind of action and no catch-all, so a new alternative in
  // TranslatedStatement stops this test from compiling until it gets a printed form here.
  struct Visitor {
    std::string operator()(const Skip&) const { return "Skip"; }
    std::string operator()(const Run& r) const { return "Run " + r.statement; }
    std::string operator()(const RunTolerating& r) const {
      std::string out = "Tolerating[";
      // The separator goes before each text but the first, so two tolerated texts a and b print as
      // "Tolerating[a|b] " and then the statement.
      for (size_t i = 0; i < r.tolerated.size(); ++i)
        out += (i ? "|" : "") + std::string(r.tolerated[i]);
      return out + "] " + r.statement;
    }
    std::string operator()(const CreateIfNotExists& c) const {
      return "CreateIfNotExists(" + c.table + ") " + c.statement;
    }
    std::string operator()(const DropIfExists& d) const {
      return "DropIfExists(" + d.table + ") " + d.statement;
    }
    std::string operator()(const VectorQuery& v) const {
      // An empty column leaves two spaces between its slashes, as in "/ 5 /  / -". The closing "-"
      // stands for an absent WHERE clause, which keeps it apart from a clause that is present but
      // has no condition and prints as "WHERE ".
      return "VectorQuery " + v.table + " / " + v.index + " / " + v.vector + " / " + v.k + " / " +
             v.column + " / " + v.where_clause.value_or("-");
    }
  };
  return std::visit(Visitor{}, t);
}

// Puts success and failure into one string, so a table row can expect either. The state is passed
// by reference and a successful translation may record columns or an index in it, so the order of
// calls matters.
std::string translate(std::string_view statement, TranslatorTables& state) {
  auto result = translate_statement(statement, state);
  return result.ok() ? describe(*result) : "error: " + result.error().message;
}

struct Case {
  const char* input;
  const char* expected;  // describe() of the action, or "error: <text>"
};

// The rows share one state and run in order, so a row may depend on what an earlier one recorded;
// take care when moving them. EXPECT rather than ASSERT lets the remaining rows run after a
// mismatch, and the printed input tells which row it was.
void run_cases(const std::vector<Case>& cases, TranslatorTables& state) {
  for (const Case& c : cases) EXPECT_EQ(translate(c.input, state), c.expected) << c.input;
}

// Recognized table statements come out rebuilt: keywords in capitals, one space before the column
// list, and backquotes just around names that need them, so `My_T` loses its quotes while my-doc
// gains some. An empty piece between two commas disappears. The keywords are matched with single
// spaces, so "CREATE  NODE TABLE" with two goes through untouched. INSTALL is matched as a bare
// prefix, which is why "INSTALLED whatever" is skipped too.
TEST(DialectTranslate, TableStatementsAndPassThrough) {
  TranslatorTables state;
  run_cases(
      {
          {"create node table Doc(id INT64, emb FLOAT[3], PRIMARY KEY(id))",
           "Run CREATE NODE TABLE Doc (id INT64, emb FLOAT[3], PRIMARY KEY(id))"},
          {"CREATE NODE TABLE IF NOT EXISTS Doc(id INT64, PRIMARY KEY(id))",
           "CreateIfNotExists(Doc) CREATE NODE TABLE Doc (id INT64, PRIMARY KEY(id))"},
          {"CREATE NODE TABLE IF EXISTS Doc(id INT64)", "Run CREATE NODE TABLE Doc (id INT64)"},
          {"CREATE NODE TABLE `my doc`(id INT64)", "Run CREATE NODE TABLE `my doc` (id INT64)"},
          {"CREATE NODE TABLE my-doc(id INT64)", "Run CREATE NODE TABLE `my-doc` (id INT64)"},
          {"CREATE REL TABLE Likes(FROM A TO B, since DATE, v INT8[4])",
           "Run CREATE REL TABLE Likes (FROM A TO B, since DATE, v INT8[4])"},
          {"CREATE REL TABLE Likes(from A to B)", "Run CREATE REL TABLE Likes (FROM A TO B)"},
          {"CREATE REL TABLE IF NOT EXISTS `L x`(FROM `A b` TO B,, w INT64)",
           "CreateIfNotExists(L x) CREATE REL TABLE `L x` (FROM `A b` TO B, w INT64)"},
          {"DROP TABLE IF EXISTS `My_T`", "DropIfExists(My_T) DROP TABLE My_T"},
          {"DROP TABLE IF EXISTS `a b`", "DropIfExists(a b) DROP TABLE `a b`"},
          {"drop table T", "Run DROP TABLE T"},
          // DEFAULT is refused, wherever the keyword stands; a word that only
          // begins with it (Unicode letters and digits included) is no clause.
          {"ALTER TABLE T ADD c STRING DEFAULT 'x'",
           "error: Cannot translate ALTER TABLE T ADD c: DEFAULT is not supported; add the "
           "column without it and SET its value"},
          {"ALTER TABLE T ADD c INT64\u00A0default 5",
           "error: Cannot translate ALTER TABLE T ADD c: DEFAULT is not supported; add the "
           "column without it and SET its value"},
          {"ALTER TABLE T ADD c DEFAULTé",
           "Tolerating[already exists] ALTER TABLE T ADD c DEFAULTé"},
          {"ALTER TABLE T ADD c X DEFAULT_1",
           "Tolerating[already exists] ALTER TABLE T ADD c X DEFAULT_1"},
          {"ALTER TABLE T ADD c X DEFAULT_1 DEFAULT 2",
           "error: Cannot translate ALTER TABLE T ADD c: DEFAULT is not supported; add the "
           "column without it and SET its value"},
          {"ALTER TABLE T RENAME TO U", "Run ALTER TABLE T RENAME TO U"},
          {"INSTALL json", "Skip"},
          {"INSTALLED whatever", "Skip"},
          {"uninstall x", "Skip"},
          {"LOAD EXTENSION json", "Skip"},
          {"CREATE  NODE TABLE T(a INT64)", "Run CREATE  NODE TABLE T(a INT64)"},
          {"CREATE NODE TABLES T(a INT64)", "Run CREATE NODE TABLES T(a INT64)"},
          {"MATCH (n) RETURN n", "Run MATCH (n) RETURN n"},
          {"CALL show_tables()", "Run CALL show_tables()"},
          {"CALL db.stats() RETURN *", "Run CALL db.stats()RETURN *"},
          {"CALL db . `my stats`(1, 'a')", "Run CALL db.`my stats`(1, 'a')"},
      },
      state);
}

// The twelve texts of the table rules, each with its arguments.
TEST(DialectTranslate, TableStatementErrors) {
  // The text after the last colon is the part that could not be read, with its spaces kept: "
  // CASCADE" brings its leading blank along, hence the two spaces in that row. DEFAULT straight
  // after the column name is reported as a missing type; the refusal of DEFAULT in the test above
  // needs something between the two.
  TranslatorTables state;
  run_cases(
      {
          {"CREATE NODE TABLE IF NOT EXISTS",
           "error: Cannot translate CREATE NODE TABLE: missing table name: "},
          {"CREATE REL TABLE R",
           "error: Cannot translate CREATE REL TABLE: missing column list: R"},
          {"CREATE NODE TABLE T(a INT64",
           "error: Cannot translate CREATE NODE TABLE: unbalanced parens: T(a INT64"},
          {"CREATE NODE TABLE T(a INT64) x",
           "error: Cannot translate CREATE NODE TABLE: unexpected trailing content: x"},
          {"CREATE REL TABLE R(A TO B)", "error: REL TABLE body must start with FROM, got: A TO B"},
          {"CREATE REL TABLE R(FROM)", "error: REL TABLE missing FROM table: FROM"},
          {"CREATE REL TABLE R(FROM A, x)", "error: REL TABLE missing TO table: FROM A, x"},
          {"DROP TABLE IF EXISTS ", "error: Cannot translate DROP TABLE: missing table name: "},
          {"DROP TABLE T CASCADE",
           "error: Cannot translate DROP TABLE: unexpected trailing content:  CASCADE"},
          {"ALTER TABLE ", "error: Cannot translate ALTER TABLE: missing table name: "},
          {"ALTER TABLE T ADD ",
           "error: Cannot translate ALTER TABLE T ADD: missing column name: "},
          {"ALTER TABLE T ADD c DEFAULT 1",
           "error: Cannot translate ALTER TABLE T ADD c: missing type"},
      },
      state);
}

TEST(DialectTranslate, NodeTableRecordsColumns) {
  TranslatorTables state;
  // The engine gets the column list as written, while the recorded list is cleaned: backquotes go
  // from the name, PRIMARY KEY is no column, and "FLOAT [ 3 ]" counts as length 3 in spite of its
  // spaces. The twenty-digit length exceeds the largest uint64_t, 18446744073709551615, so
  // std::from_chars reports a range error and the column is kept without a length.
  ASSERT_EQ(
      translate("CREATE NODE TABLE Doc(id INT64, emb FLOAT [ 3 ], total INT64, fromage STRING, "
                "big UINT8[99999999999999999999], arabic FLOAT[\u0663], `Odd Name` double[2], "
                "PRIMARY KEY(id))",
                state),
      "Run CREATE NODE TABLE Doc (id INT64, emb FLOAT [ 3 ], total INT64, fromage STRING, "
      "big UINT8[99999999999999999999], arabic FLOAT[\u0663], `Odd Name` double[2], "
      "PRIMARY KEY(id))");
  // total and fromage read as TO and FROM clauses; an overlong or non-ASCII
  // length is no length.
  const std::vector<ColumnInfo> expected = {
      {"id", {}}, {"emb", 3}, {"big", {}}, {"arabic", {}}, {"Odd Name", 2}};
  // Must be an ASSERT, since the next line dereferences the pointer. The table was declared as Doc
  // and is looked up as DOC to show that letter case does not count.
  ASSERT_NE(state.table_columns("DOC"), nullptr);
  EXPECT_EQ(*state.table_columns("DOC"), expected);

  // A second declaration replaces the list, under any letter case.
  ASSERT_EQ(translate("CREATE NODE TABLE IF NOT EXISTS dOC(x INT64)", state),
            "CreateIfNotExists(dOC) CREATE NODE TABLE dOC (x INT64)");
  EXPECT_EQ(*state.table_columns("doc"), (std::vector<ColumnInfo>{{"x", {}}}));

  // Relationship tables and plain drops leave the state alone.
  ASSERT_EQ(translate("CREATE REL TABLE Doc(FROM A TO B)", state),
            "Run CREATE REL TABLE Doc (FROM A TO B)");
  ASSERT_EQ(translate("DROP TABLE Doc", state), "Run DROP TABLE Doc");
  // Translating a drop does not touch the record, so a recorded table is one that was declared at
  // some point, not one that is known to exist still.
  EXPECT_NE(state.table_columns("doc"), nullptr);
}

TEST(DialectTranslate, VectorIndexStatements) {
  // The rows below take their dimensions from this state. Doc records emb with length 3, so idx2
  // gets dims=3 without any OPTIONS, even when the column is written EMB. Other was not declared
  // and yields dims=0.
  TranslatorTables state;
  // Compares the kind of action alone, as the full text of such a statement is covered by the
  // tests above.
  ASSERT_EQ(translate("CREATE NODE TABLE Doc(id INT64, emb FLOAT[3], PRIMARY KEY(id))", state)
                .substr(0, 3),
            "Run");
  // The FOR ... ON form and the CALL form end in the same engine statement. In a CALL the metric
  // may follow ":=", "=" or ":", under any letter case; a further positional argument such as 7 is
  // passed over, and the bare word metric without a value leaves the default, cosine. An empty
  // string counts as a missing argument, so '' in third place is reported at index 2.
  run_cases(
      {
          {"CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.emb) OPTIONS {indexConfig: "
           "{`vector.dimensions`: 3}}",
           "Tolerating[already exists] CREATE VECTOR INDEX idx ON (Doc.emb) WITH (metric=cosine, "
           "dims=3)"},
          {"create vector index if not exists idx2 for (d : doc) on (d . EMB)",
           "Tolerating[already exists] CREATE VECTOR INDEX idx2 ON (doc.EMB) WITH (metric=cosine, "
           "dims=3)"},
          {"CREATE VECTOR INDEX `my idx` FOR (n:Other) ON (n.v)",
           "Tolerating[already exists] CREATE VECTOR INDEX `my idx` ON "
           "(Other.v) WITH "
           "(metric=cosine, dims=0)"},
          {"CREATE VECTOR INDEX idx ON Doc(emb)", "Run CREATE VECTOR INDEX idx ON Doc(emb)"},
          {"CREATE VECTOR INDEX IF NOT EXISTS idx ON Doc(emb)",
           "error: CREATE VECTOR INDEX idx without the client dialect's FOR (v:T) ON (v.col) "
           "OPTIONS {...} form "
           "cannot be made idempotent: IF NOT EXISTS is not supported here"},
          {"CREATE VECTOR INDEX IF NOT EXISTS ",
           "error: Cannot translate CREATE VECTOR INDEX: missing index name: "},
          {"CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.)",
           "error: Cannot parse the client dialect's CREATE VECTOR INDEX idx: expected FOR (v:T) "
           "ON (v.col)"},
          {"CREATE VECTOR INDEX idx FOR (:Doc) ON (d.emb)",
           "error: Cannot parse the client dialect's CREATE VECTOR INDEX idx: expected FOR (v:T) "
           "ON (v.col)"},
          {"CREATE VECTOR INDEX idx FOR (d:Doc ON (d.emb)",
           "error: Cannot parse the client dialect's CREATE VECTOR INDEX idx: expected FOR (v:T) "
           "ON (v.col)"},
          {"CALL create_vector_index('Doc', 'idx3', 'emb', metric := 'l2')",
           "Tolerating[already exists] CREATE VECTOR INDEX idx3 ON (Doc.emb) WITH (metric=l2, "
           "dims=3)"},
          {"CALL CREATE_VECTOR_INDEX(\"Doc\", `i`, 'emb', 7, METRIC='dot')",
           "Tolerating[already exists] CREATE VECTOR INDEX i ON (Doc.emb) WITH (metric=dot, "
           "dims=3)"},
          {"CALL create_vector_index('Doc', 'i', 'emb', metric)",
           "Tolerating[already exists] CREATE VECTOR INDEX i ON (Doc.emb) WITH (metric=cosine, "
           "dims=3)"},
          // A metric is written as one word, never as statement text.
          {"CALL create_vector_index('Doc', 'i', 'emb', metric: 'l2, dims=9')",
           "Tolerating[already exists] CREATE VECTOR INDEX i ON (Doc.emb) WITH (metric=`l2, "
           "dims=9`, dims=3)"},
          {"CALL create_vector_index('Doc', 'idx', '')",
           "error: CALL create_vector_index: expected positional string argument at index 2"},
          {"CALL create_vector_index()",
           "error: CALL create_vector_index: expected positional string argument at index 0"},
          {"CALL drop_vector_index('Doc', 'idx')", "Run DROP INDEX idx ON Doc"},
          {"CALL drop_vector_index('Doc')",
           "error: CALL drop_vector_index: expected positional string argument at index 1"},
          {"CALL create_vector_index('Doc', 'i', 'a`b')",
           "Tolerating[already exists] CREATE VECTOR INDEX i ON "
           "(Doc.`a``b`) WITH (metric=cosine, dims=0)"},
      },
      state);
  // The rows above also translated a drop of idx on Doc, and the record is still there:
  // drop_vector_index leaves it alone. Table and index names are found under any letter case.
  ASSERT_NE(state.vector_index("doc", "IDX"), nullptr);
  EXPECT_EQ(*state.vector_index("doc", "IDX"), "emb");
  // The column comes back in the spelling of the index statement, EMB, not in that of the table
  // declaration, emb.
  EXPECT_EQ(*state.vector_index("DOC", "idx2"), "EMB");
  EXPECT_EQ(*state.vector_index("other", "my idx"), "v");
}

TEST(DialectTranslate, VectorQueries) {
  // No index is recorded until the rows have run, so they all show an empty column. The index is
  // created after them on purpose; moving it up would change the expected text of the rows that
  // query idx on Doc.
  TranslatorTables state;
  ASSERT_EQ(
      translate("CREATE NODE TABLE Doc(id INT64, title STRING, emb FLOAT[3], PRIMARY KEY(id))",
                state)
          .substr(0, 3),
      "Run");
  // Of the text behind the call only the WHERE clause survives; YIELD and RETURN parts are
  // dropped. The clause is rebuilt as "WHERE " plus its trimmed condition, so "WHERE(" gains a
  // space, a tab becomes a space and a lone "where" yields "WHERE ". The character after the
  // keyword is tested but not the one before it: WHEREAS is passed over, nowhere is taken. An
  // argument left empty between two commas counts as missing.
  run_cases(
      {
          // Without an index record the column is left to the catalog.
          {"CALL query_vector_index('Doc', 'idx', $v, 5) WHERE node.year > 2000",
           "VectorQuery Doc / idx / $v / 5 /  / WHERE node.year > 2000"},
          {"CALL query_vector_index('Doc', 'idx', [0.1, 0.2, 0.3], 5)",
           "VectorQuery Doc / idx / [0.1, 0.2, 0.3] / 5 /  / -"},
          {"CALL query_vector_index('Doc', 'idx', {a: [1, 2]}, 5)",
           "VectorQuery Doc / idx / {a: [1, 2]} / 5 /  / -"},
          {"CALL query_vector_index('Unknown', 'x', $v, 3)",
           "VectorQuery Unknown / x / $v / 3 /  / -"},
          // WHERE counts only outside quotes and parentheses, and not as a longer word.
          {"CALL query_vector_index('Doc', 'idx', $v, 5) YIELD x WHERE('a' = 'b')",
           "VectorQuery Doc / idx / $v / 5 /  / WHERE ('a' = 'b')"},
          {"CALL query_vector_index('Doc', 'idx', $v, 5) RETURN 'where x', (where y) WHEREAS z",
           "VectorQuery Doc / idx / $v / 5 /  / -"},
          {"CALL query_vector_index('Doc', 'idx', $v, 5) RETURN x WHERE\tz",
           "VectorQuery Doc / idx / $v / 5 /  / WHERE z"},
          // Also inside a word.
          {"CALL query_vector_index('Doc', 'idx', $v, 5) RETURN nowhere z",
           "VectorQuery Doc / idx / $v / 5 /  / WHERE z"},
          {"CALL query_vector_index('Doc', 'idx', $v, 5) where",
           "VectorQuery Doc / idx / $v / 5 /  / WHERE "},
          {"CALL query_vector_index('Doc', 'idx', $v)",
           "error: CALL query_vector_index: expected argument at index 3"},
          {"CALL query_vector_index('Doc', , $v, 1)",
           "error: CALL query_vector_index: expected argument at index 1"},
          {"CALL query_vector_index", "error: CALL is missing '(': "},
          {"CALL query_vector_index('Doc', 'idx'",
           "error: CALL has unbalanced parens: ('Doc', 'idx'"},
      },
      state);
  // The index is put on title, a STRING, although emb is the array column. The query below can
  // then get "title" from the index record and not from a guess based on column types.
  ASSERT_EQ(translate("CREATE VECTOR INDEX idx FOR (d:Doc) ON (d.title)", state).substr(0, 10),
            "Tolerating");
  // The lookup ignores letter case, yet the action carries the names as this call spells them, doc
  // and IDX.
  EXPECT_EQ(translate("call Query_Vector_Index('doc', 'IDX', $v, 5)", state),
            "VectorQuery doc / IDX / $v / 5 / title / -");
}

// Upper-casing that changes byte lengths (ß to SS, ı to I, ﬀ to FF) before
// a keyword either still parses or gives the parse error; it never faults.
TEST(DialectTranslate, LengthChangingUpperCase) {
  // The state stays without columns for Doc and D, hence dims=0. The table in "(d:Dﬀ)" is read as
  // D because an unquoted name that starts with an ASCII letter ends at the first character beyond
  // ASCII. An unquoted ı cannot start such a name, so take_identifier returns the whole rest, "ı(a
  // INT64)", and no column list is left; in backquotes the same name works.
  TranslatorTables state;
  run_cases(
      {
          {"create vector ındex i FOR (d:Doc) ON (d.emb)",
           "Tolerating[already exists] CREATE VECTOR INDEX i ON (Doc.emb) "
           "WITH "
           "(metric=cosine, dims=0)"},
          {"CREATE VECTOR INDEX i ßßß FOR (d:Doc) ON (d.emb)",
           "Tolerating[already exists] CREATE VECTOR INDEX i ON (Doc.emb) "
           "WITH "
           "(metric=cosine, dims=0)"},
          {"CREATE VECTOR INDEX i ﬀor (d:Dﬀ) ON (d.emb)",
           "Tolerating[already exists] CREATE VECTOR INDEX i ON (D.emb) "
           "WITH "
           "(metric=cosine, dims=0)"},
          {"CREATE NODE TABLE ıf not exists `ı`(a INT64)",
           "CreateIfNotExists(ı) CREATE NODE TABLE `ı` (a INT64)"},
          {"CREATE NODE TABLE ıf not exists ı(a INT64)",
           "error: Cannot translate CREATE NODE TABLE: missing column list: ı(a INT64)"},
          {"CALL query_vector_index('ß', 'ﬀ', $v, 1) ßß WHERE ß",
           "VectorQuery ß / ﬀ / $v / 1 /  / WHERE ß"},
      },
      state);
  // The results are thrown away: these inputs have to return, with whatever outcome. The last two
  // are not valid UTF-8, stray bytes \xff\xfe and a lead byte with nothing after it, so the
  // decoder is exercised at the end of the text as well.
  for (const char* text :
       {"CREATE VECTOR INDEX i ﬀ (d:D) ON (d.e)", "CREATE VECTOR INDEX i Fﬃ ﬀ ON",
        "CREATE VECTOR INDEX i FOR (d:D) ßON ﬃ(d.e)", "CALL ß\xff\xfe(", "\xc3"}) {
    (void)translate(text, state);
  }
}

// An upper-cased copy, whole or of its first characters, carries its
// positions back to the original even where a character changes length.
TEST(DialectText, UpperTextPrefixes) {
  const struct {
    std::string text;
    // Counts characters of the original text, not bytes of the copy. Three characters of "ßcall"
    // are ß, c and a, which give the four bytes "SSCA".
    size_t max_chars;
    std::string upper;
    // For "ſin" cut after two characters the copy "SI" has 2 bytes, but ſ takes 2 bytes in the
    // original, so the position behind the i is 3.
    size_t end_offset;  // original_offset(upper.size())
  } cases[] = {
      {"call x", SIZE_MAX, "CALL X", 6},
      {"call x", 4, "CALL", 4},
      {"ßcall", 3, "SSCA", 4},
      {"ſin", 2, "SI", 3},
      {"ab", 5, "AB", 2},
      {"", 3, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const UpperText upper(c.text, c.max_chars);
    EXPECT_EQ(upper.text(), c.upper);
    EXPECT_EQ(upper.original_offset(c.upper.size()), c.end_offset);
    // Positions past the end of the copy all map to the end of the covered original text; the 7 is
    // just some distance beyond it.
    EXPECT_EQ(upper.original_offset(c.upper.size() + 7), c.end_offset);
  }
  // A keyword behind characters that upper-case to more bytes is still found.
  EXPECT_EQ(after_keyword("ﬀ x", "FF"), std::optional<std::string_view>("x"));
  // The keyword has to end at white space or at the end of the text. Here the copy reads "FFX ",
  // and the X after FF makes it a longer word.
  EXPECT_EQ(after_keyword("ﬀx y", "FF"), std::nullopt);
}

TEST(DialectText, SplitArgumentsNestsAndQuotes) {
  struct SplitCase {
    const char* text;
    // The pieces are views into the text with their blanks kept: "a, b" is cut at offset 1 and the
    // next piece starts at 2, on the space. There is one piece more than there are cutting commas,
    // so an empty text gives one empty piece, not none.
    std::vector<std::string_view> pieces;
  };
  const SplitCase cases[] = {
      {"", {""}},
      {"a, b", {"a", " b"}},
      {"f(a, b), [1, [2, 3]], {k: 1, j: 2}", {"f(a, b)", " [1, [2, 3]]", " {k: 1, j: 2}"}},
      {"'a,b', \"c,'d\", `e,f`", {"'a,b'", " \"c,'d\"", " `e,f`"}},
      // Below depth 0 no comma cuts.
      {"), a, b", {"), a, b"}},
      // Brackets inside quotes nest nothing; long runs of plain text and
      // bytes beyond ASCII between the marks change nothing.
      {"'[', [-1.5, 2.0e3, 7], \"(\", `{`, x",
       {"'['", " [-1.5, 2.0e3, 7]", " \"(\"", " `{`", " x"}},
      {"\u00e9\u00a0(a,b),\u4e2d", {"\u00e9\u00a0(a,b)", "\u4e2d"}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_arguments(c.text), c.pieces) << c.text;
}

TEST(DialectText, IdentifiersAndLiterals) {
  // The second string is the name, a bar and the unread rest. In "```` (" the first backquote
  // opens, the next two stand for one literal backquote and the fourth closes, leaving " (". A
  // quoted name that is not closed runs to the end of the text, and so does one that starts with a
  // digit.
  const std::pair<std::string_view, std::string_view> taken[] = {
      {"  abc-d1_x rest", "abc-d1_x| rest"},
      {"`a b`c", "a b|c"},
      {"`open", "open|"},
      {"`a``b` c", "a`b| c"},
      {"```` (", "`| ("},
      {"`a` `b`", "a| `b`"},
      {"1abc def", "1abc def|"},
      {"", "|"},
  };
  for (const auto& [text, expected] : taken) {
    const Identifier id = take_identifier(text);
    EXPECT_EQ(std::string(id.name) + "|" + std::string(id.rest), expected) << text;
  }
  EXPECT_EQ(strip_quotes("  'x'  "), "x");
  EXPECT_EQ(strip_quotes("'x\""), "'x\"");
  // A lone quote character would match itself as first and last, so strip_quotes asks for at least
  // two characters before it removes anything.
  EXPECT_EQ(strip_quotes("'"), "'");
  // The parenthesis at 5 is quoted and ignored. The one at 9 raises the depth to 2, the one at 11
  // brings it back to 1, and the one at 12 is met at depth 1, which makes it the match.
  EXPECT_EQ(find_matching_paren("(a, ')', (b)) c", 0), 12u);
  EXPECT_EQ(find_matching_paren("(a", 0), std::nullopt);
  // Square brackets do not count here, only parentheses and quotes, and the start is the offset of
  // the opening parenthesis, 1, not the start of the text.
  EXPECT_EQ(find_matching_paren("x(['(', \"]\"], `)`, (y)) z", 1), 22u);
  // Longer texts, read a word at a time between the marks.
  EXPECT_EQ(find_matching_paren("f([1.25, -2.5, 3.75, 4.0], 'a)b', 12345678) tail", 1), 42u);
  // The ")" at 35 lies behind eight plain letters inside quotes. It is ignored only if the
  // skipping of whole words stopped for the quote at 26, as the quote state is lost when a mark is
  // jumped over.
  EXPECT_EQ(find_matching_paren("f(12345678, (9012345678), 'abcdefgh)ij', x) y", 1), 42u);
  EXPECT_EQ(find_matching_paren("f(1234567890123456, 'abc", 1), std::nullopt);
}

TEST(DialectRunnerTexts, VectorQueryAndColumnListing) {
  // The fields stand in the order table, index, vector, k, column, WHERE clause. Vector and k are
  // pieces of statement text, which is how the parameter $v reaches the query unchanged. The index
  // name does not show up in the result.
  VectorQuery query{"Doc", "idx", "$v", "5", "emb", "WHERE node.year > 2000"};
  const std::vector<std::string> columns = {"id", "my title"};
  // The value called distance is a similarity, larger for closer vectors, so the order has to be
  // DESC for LIMIT to keep the nearest ones.
  EXPECT_EQ(*vector_query_text(query, columns),
            "MATCH (node:Doc) WHERE node.year > 2000 RETURN {id: node.id, `my title`: node.`my "
            "title`} AS node, "
            "array_cosine_similarity(node.emb, $v) AS distance ORDER BY distance DESC LIMIT 5");
  query = {"My Doc", "idx", "[0.1, 0.2]", "3", "e-1", std::nullopt};
  // Just the columns passed in are returned, so the shortened span leaves out `my title`. The name
  // e-1 is quoted here, although take_identifier reads a hyphen in a bare name.
  EXPECT_EQ(
      *vector_query_text(query, std::span<const std::string>(columns).first(1)),
      "MATCH (node:`My Doc`) RETURN {id: node.id} AS node, array_cosine_similarity(node.`e-1`, "
      "[0.1, 0.2]) AS distance ORDER BY distance DESC LIMIT 3");
  // A backquote inside a name is doubled, both as the map key and as the property; take_identifier
  // undoes the same doubling when reading.
  const std::vector<std::string> odd = {"a`b"};
  EXPECT_EQ(*vector_query_text(query, odd),
            "MATCH (node:`My Doc`) RETURN {`a``b`: node.`a``b`} AS node, "
            "array_cosine_similarity(node.`e-1`, [0.1, 0.2]) AS distance ORDER BY distance DESC "
            "LIMIT 3");

  // The name goes into a single-quoted literal, so the quote and the backslash in it each get a
  // backslash in front.
  EXPECT_EQ(table_info_call("it's\\"), "CALL table_info('it\\'s\\\\')");
  for (std::string_view internal : {"_id", "_src", "_dst", "_label", "_rel_id"}) {
    EXPECT_TRUE(is_internal_column(internal)) << internal;
  }
  // Internal names are compared exactly, so a user column called _ID stays visible.
  EXPECT_FALSE(is_internal_column("_ID"));
  EXPECT_FALSE(is_internal_column("id"));
}

TEST(DialectRunnerTexts, ToleratedErrors) {
  // The tolerated text may stand anywhere in the engine's message and in any letter case; here it
  // sits before a full stop and in capitals.
  EXPECT_TRUE(tolerates(kAlreadyExists, "Binder exception: Index idx ALREADY EXISTS."));
  EXPECT_FALSE(tolerates(kAlreadyExists, "Table T not found"));
  EXPECT_TRUE(tolerates(kNotFound, "Index idx NOT FOUND"));
}

TEST(TranslatorStateLock, FailureInsideLockPoisons) {
  TranslatorState state;
  {
    // This lock is released by the normal end of the block, which must not poison the state.
    auto lock = state.lock();
    ASSERT_TRUE(lock.ok());
    (*lock)->set_table_columns("Doc", {{"emb", 3}});
  }
  EXPECT_FALSE(state.poisoned());
  try {
    auto lock = state.lock();
    // The exception leaves the scope while the lock is held, so the lock is destroyed during
    // unwinding. That is what marks the state as poisoned, as the tables may have been left half
    // changed.
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(state.poisoned());
  // Poisoning lasts: catching the exception does not clear it, and later calls of lock() return an
  // error value instead of access to the tables.
  auto again = state.lock();
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "translator lock poisoned");
}

TEST(TranslatorStateLock, RemoveTableKeepsIndexes) {
  TranslatorTables tables;
  tables.set_table_columns("Straße", {{"v", 2}});
  tables.set_vector_index("Straße", "Idx", "v");
  // The capital ẞ lower-cases to ß and so meets the stored name. Upper-casing would miss it, since
  // ß becomes SS while ẞ stays as it is.
  EXPECT_NE(tables.table_columns("STRAẞE"), nullptr);  // full lower-casing of both sides
  tables.remove_table("straße");
  EXPECT_EQ(tables.table_columns("Straße"), nullptr);
  // Columns and indexes are separate records, and remove_table clears the columns alone.
  EXPECT_NE(tables.vector_index("straße", "idx"), nullptr);
}

}  // namespace
}  // namespace ruvo::python::dialect
