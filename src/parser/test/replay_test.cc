// Differential test: reusing the outcome of repeated attempts (replay) must
// give exactly the pairs and errors of the plain parse, on a corpus of
// statements and on every truncation and one-byte deletion of each. (Near the
// depth and call bounds it does not: a reused attempt skips their accounting,
// which is why the parse entry runs without it.)

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "parser/parser.h"

namespace ruvo::parser {
namespace {

// Each statement is also cut and has a byte deleted at every position, so one more byte of corpus
// costs two more comparisons. The texts are plain ASCII, so no cut splits a character.
const char* const kCorpus[] = {
    "MATCH (p:Person) WHERE p.age > 30 AND p.name STARTS WITH 'A' RETURN p.name ORDER BY p.age "
    "DESC LIMIT 10 SKIP 2",
    "MATCH (a)-[k:KNOWS*1..3 {w: 1}]->(b)<-[:X]-(c)--(d) RETURN DISTINCT b.id, count(*)",
    "MATCH (a) RETURN a UNION ALL MATCH (b) RETURN b",
    "MATCH (a) RETURN a UNION MATCH (b) RETURN b UNION RETURN 1",
    "CREATE (a:P {x: [1, 2, {y: 'z'}]}), (b)-[:R]->(c) RETURN a",
    "CREATE (a) SET a.x = 1",
    "UNWIND [1, 2, 3] AS x WITH x WHERE x > 1 RETURN x * 2 AS y",
    "MATCH (n) WHERE EXISTS { MATCH (n)-->(m) RETURN m } OR ANY(x IN n.l WHERE x) RETURN n",
    "MERGE (p:P {id: 5}) ON CREATE SET p.c = 1 ON MATCH SET p.s = p.s + 1",
    "MATCH (p) OPTIONAL MATCH (p)-[:O]->(c) WHERE c.x IS NOT NULL RETURN CASE p.a WHEN 1 THEN "
    "'one' ELSE 'other' END",
    "COPY (MATCH (p:Person) RETURN p.name) TO 'x.parquet' (FORMAT PARQUET, HEADER true)",
    "COPY Person FROM 'p.csv' (HEADER true, DELIM ';')",
    "CREATE NODE TABLE T (id INT64, m MAP(STRING, INT64), s STRUCT(a INT64), PRIMARY KEY (id))",
    "FOREACH (x IN [1, 2] | CREATE (n {v: x}))",
    "CALL db.proc(1, 'a') RETURN x",
    "RETURN [x IN range(1, 10) | x], f(DISTINCT a), -b.c[0], $p, x -> x + 1",
    "RETURN a NOT IN [1] AND b NOT CONTAINS 'x' XOR c BETWEEN 1 AND 2 OR NOT d =~ e",
    "EXPORT DATABASE 'x' (format = 'csv')",
    "CREATE GRAPH g ANY",
    "MATCH (d:Doc) USING FTS INDEX idx('q') RETURN d",
    "RETURN ANY(x IN ANY(y IN ANY(z IN [1]))) // c",
};

// Holds copies only, so it does not depend on the parse result it came from. Success fills the
// tokens and leaves the error fields at their defaults, failure does the reverse, so two outcomes
// compare field by field.
struct ReplayOutcome {
  bool ok = false;
  std::vector<std::string> tokens;
  size_t pos = 0;
  std::vector<Rule> expected, unexpected;
  bool call_limit = false;
};

ReplayOutcome run(std::string_view text, bool replay) {
  // Takes the limits for a text of this length and changes replay alone, so nothing else can make
  // the two runs differ.
  ParseLimits limits = statement_limits(text.size());
  limits.replay = replay;
  auto r = parse_rule(Rule::ruvo_query, text, limits);
  ReplayOutcome o;
  o.ok = r.ok();
  if (r.ok()) {
    for (const Token& t : (*r)->tokens()) {
      // Flattened to text so that a mismatch prints readably: 0:9:3s is a start token at position
      // 0, with its partner at index 9, of rule number 3.
      o.tokens.push_back(std::to_string(t.pos) + ":" + std::to_string(t.match) + ":" +
                         std::to_string(static_cast<int>(t.rule)) + (t.is_start ? "s" : "e"));
    }
  } else {
    o.pos = r.error().pos;
    o.expected = r.error().expected;
    o.unexpected = r.error().unexpected;
    o.call_limit = r.error().call_limit;
  }
  return o;
}

void expect_same(std::string_view text) {
  const ReplayOutcome a = run(text, false);
  const ReplayOutcome b = run(text, true);
  // A fatal assertion leaves only this helper, so the caller still goes on to its next text.
  ASSERT_EQ(a.ok, b.ok) << text;
  EXPECT_EQ(a.tokens, b.tokens) << text;
  EXPECT_EQ(a.pos, b.pos) << text;
  EXPECT_EQ(a.expected, b.expected) << text;
  EXPECT_EQ(a.unexpected, b.unexpected) << text;
  EXPECT_EQ(a.call_limit, b.call_limit) << text;
}

TEST(Replay, SameAsPlainParse) {
  size_t checked = 0;
  for (const char* c : kCorpus) {
    const std::string text = c;
    expect_same(text);
    // The whole text was compared above, so prefixes run from the empty string to one byte short.
    // The 18 bytes of CREATE GRAPH g ANY give 18 cuts and 18 deletions, adding 36 to the count.
    for (size_t n = 0; n < text.size(); ++n) {
      expect_same(text.substr(0, n));
      std::string deleted = text;
      deleted.erase(n, 1);
      expect_same(deleted);
      checked += 2;
    }
  }
  EXPECT_GT(checked, 2000u);
}

}  // namespace
}  // namespace ruvo::parser

namespace ruvo::parser {
namespace {

// Random statements built from grammar pieces and stray bytes (invalid UTF-8
// included): every parse ends in a well-formed tree or a rendered error.
TEST(Robustness, RandomTextsParseOrFailCleanly) {
  // Pieces are joined without separators, so neighbours can merge into new words. The byte ff
  // never occurs in UTF-8, and no piece starts with a continuation byte that could complete the
  // lone c3.
  const char* const pieces[] = {
      "MATCH ", "(",       ")",      "a",       "[",      "]",    "{",     "}",        ":",
      ",",      ".",       "-",      ">",       "<",      "=",    "*",     "RETURN ",  "WHERE ",
      " OR ",   " AND ",   "NOT ",   "'s'",     "\"",     "'",    "`",     "1",        "2.5",
      "$p",     "CASE ",   "WHEN ",  "THEN ",   "END",    "ANY(", "x IN ", "EXISTS {", "//c\n",
      "\n",     "\t",      " ",      "CREATE ", "UNION ", "\xff", "\xc3",  "\xc3\xa9", "\r",
      "\\",     "IS NULL", "LIMIT ", "SKIP "};
  uint64_t seed = 12345;
  auto next = [&] {
    // Unsigned overflow wraps, and the fixed start value gives the same texts on each run. The
    // shift below keeps the top 31 bits, because the low bits of such a generator repeat in short
    // cycles.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(seed >> 33);
  };
  size_t parsed = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = static_cast<int>(next() % 24);
    for (int k = 0; k < n; ++k) text += pieces[next() % std::size(pieces)];
    auto r = parse_query(text);
    if (r.ok()) {
      ++parsed;
      const auto toks = r->tree->tokens();
      ASSERT_FALSE(toks.empty());
      for (uint32_t t = 0; t < toks.size(); ++t) {
        // Must come before match is used as an index. The next two assertions make partners point
        // at each other and differ in is_start, which also rules out a token paired with itself.
        ASSERT_LT(toks[t].match, toks.size());
        ASSERT_EQ(toks[toks[t].match].match, t);
        ASSERT_EQ(toks[toks[t].match].is_start, !toks[t].is_start);
      }
      EXPECT_EQ(r->query().end(), r->query().tree()->text().size());
    } else {
      const std::string& m = r.error().message();
      ASSERT_NE(m.find("--> "), std::string::npos) << text;
      // Six lines, and a seventh when a common mistake is recognised.
      const auto lines = std::count(m.begin(), m.end(), '\n');
      // This counts newlines, and the last line has none, so 5 stands for six lines.
      ASSERT_TRUE(lines == 5 || (lines == 6 && m.find(" = hint: ") != std::string::npos)) << text;
    }
  }
  EXPECT_GT(parsed, 0u);
}

}  // namespace
}  // namespace ruvo::parser
