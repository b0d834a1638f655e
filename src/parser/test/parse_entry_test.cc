// The parse entry: trimming, EXPLAIN prefixes, the rendered error texts and
// the bounds on deep or exponential input.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/test/large_stack.h"
#include "parser/parser.h"

namespace ruvo::parser {
namespace {

std::string error_of(std::string_view text) {
  auto r = parse_query(text);
  if (r.ok()) return "<parsed>";
  return r.error().message();
}

std::string last_line(const std::string& s) { return s.substr(s.rfind('\n') + 1); }

TEST(RenderedError, DocumentExamples) {
  EXPECT_EQ(error_of("FOO"),
            " --> 1:1\n"
            "  |\n"
            "1 | FOO\n"
            "  | ^---\n"
            "  |\n"
            "  = expected statement");
  EXPECT_EQ(error_of("BEGIN X"),
            " --> 1:7\n"
            "  |\n"
            "1 | BEGIN X\n"
            "  |       ^---\n"
            "  |\n"
            "  = expected EOI");
  EXPECT_EQ(error_of("RETURN 1;"),
            " --> 1:9\n"
            "  |\n"
            "1 | RETURN 1;\n"
            "  |         ^---\n"
            "  |\n"
            "  = expected EOI, union_keyword, order_by, limit, or_kw, and_kw, not_kw, xor_kw, "
            "comparison_op, is_check_op, in_kw, starts_with_kw, ends_with_kw, contains_kw, "
            "like_kw, between_kw, add_op, mul_op, or property_access");
  // A leading comment: nothing is skipped before the statement.
  EXPECT_EQ(error_of("// c\nRETURN 1"),
            " --> 1:1\n"
            "  |\n"
            "1 | // c\n"
            "  | ^---\n"
            "  |\n"
            "  = expected statement");
  // Empty and all-blank texts fail at 1:1 with an empty quoted line.
  const std::string empty =
      " --> 1:1\n"
      "  |\n"
      "1 | \n"
      "  | ^---\n"
      "  |\n"
      "  = expected statement";
  EXPECT_EQ(error_of(""), empty);
  EXPECT_EQ(error_of(" \t\n\u3000 "), empty);
  EXPECT_EQ(parse_query("FOO").error().to_string(), "Parse error: " + error_of("FOO"));
}

TEST(RenderedError, LinesColumnsAndTabs) {
  // Line 12: S is two blanks.
  EXPECT_EQ(error_of("RETURN 1" + std::string(11, '\n') + "FOO"),
            "  --> 12:1\n"
            "   |\n"
            "12 | FOO\n"
            "   | ^---\n"
            "   |\n"
            "   = expected EOI, union_keyword, order_by, limit, or_kw, and_kw, not_kw, xor_kw, "
            "comparison_op, is_check_op, in_kw, starts_with_kw, ends_with_kw, contains_kw, "
            "like_kw, between_kw, add_op, mul_op, or property_access");
  // The underline copies tabs; columns count characters, not bytes.
  EXPECT_EQ(error_of("RETURN\t1;"),
            " --> 1:9\n"
            "  |\n"
            "1 | RETURN\t1;\n"
            "  |       \t ^---\n"
            "  |\n"
            "  = expected EOI, union_keyword, order_by, limit, or_kw, and_kw, not_kw, xor_kw, "
            "comparison_op, is_check_op, in_kw, starts_with_kw, ends_with_kw, contains_kw, "
            "like_kw, between_kw, add_op, mul_op, or property_access");
  const std::string e = error_of("RETURN '\xc3\xa9' x");
  EXPECT_EQ(e.substr(0, e.find('\n')), " --> 1:12");
  EXPECT_NE(e.find("\n  |            ^---\n"), std::string::npos) << e;
  // CR LF ends a line and is removed from the quoted line.
  const std::string crlf = error_of("MATCH (n)\r\nRETURN n;\r\nx");
  EXPECT_EQ(crlf.substr(0, crlf.find('\n')), " --> 2:9");
  EXPECT_NE(crlf.find("\n2 | RETURN n;\n"), std::string::npos) << crlf;
  // A single failing rule at the furthest position stands for its parts.
  EXPECT_EQ(last_line(error_of("MATCH (a)-->(b) RETURN a")), "  = expected node_pattern");
  EXPECT_EQ(last_line(error_of("EXPORT DATABASE 'x' ()")), "  = expected identifier");
  EXPECT_EQ(last_line(error_of("CREATE NODE TABLE T (a STRUCT())")), "  = expected identifier");
}

TEST(RenderedError, RendererDirectly) {
  ParseFailure f;
  EXPECT_EQ(failure_message(f), "unknown parsing error");
  f.expected = {Rule::EOI};
  EXPECT_EQ(failure_message(f), "expected EOI");
  f.expected = {Rule::EOI, Rule::statement};
  EXPECT_EQ(failure_message(f), "expected EOI or statement");
  f.expected = {Rule::EOI, Rule::statement, Rule::match_clause};
  EXPECT_EQ(failure_message(f), "expected EOI, statement, or match_clause");
  f.unexpected = {Rule::case_when_start};
  EXPECT_EQ(failure_message(f),
            "unexpected case_when_start; expected EOI, statement, or match_clause");
  f.expected.clear();
  f.unexpected = {Rule::case_when_start, Rule::float_};
  EXPECT_EQ(failure_message(f), "unexpected case_when_start or float");
  f.call_limit = true;
  EXPECT_EQ(failure_message(f), "call limit reached");

  // A position on a line break shows the breaks of the quoted line.
  ParseFailure at;
  at.expected = {Rule::EOI};
  at.pos = 1;
  EXPECT_EQ(render_failure("a\r\nb", at),
            " --> 1:2\n"
            "  |\n"
            "1 | a\u240d\u240a\n"
            "  |  ^---\n"
            "  |\n"
            "  = expected EOI");
  at.pos = 2;  // on the LF of a CR LF pair: the CR is a column of its own
  EXPECT_EQ(render_failure("a\r\nb", at).substr(0, 9), " --> 1:3\n");
  at.pos = 1;  // a lone CR is one column and does not end the line
  EXPECT_EQ(render_failure("a\rb\nc", at).substr(0, 9), " --> 1:2\n");
  at.pos = 3;
  EXPECT_EQ(render_failure("a\rb\nc", at),
            " --> 1:4\n"
            "  |\n"
            "1 | a\u240db\u240a\n"
            "  |    ^---\n"
            "  |\n"
            "  = expected EOI");
  at.pos = 4;
  EXPECT_EQ(render_failure("a\rb\nc", at).substr(0, 19), " --> 2:1\n  |\n2 | c\n");
  at.pos = 5;  // the end of the text
  EXPECT_EQ(render_failure("a\rb\nc", at).substr(0, 19), " --> 2:2\n  |\n2 | c\n");
}

TEST(ParseEntry, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_white_space("\u00a0\u2028 RETURN 1\u3000\t\u0085"), "RETURN 1");
  EXPECT_EQ(trim_white_space("\xe2\x80\x8b"), "\xe2\x80\x8b");  // zero-width space is not blank
  EXPECT_EQ(trim_white_space(" \v\f"), "");
  // A stray continuation byte is no NEL (U+0085, encoded C2 85).
  EXPECT_EQ(trim_white_space("\x85RETURN 1\x85"), "\x85RETURN 1\x85");
  EXPECT_EQ(trim_white_space("\xc2\x85RETURN 1"), "RETURN 1");
  auto r = parse_query("\u3000 RETURN 1 \u2029");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->statement().text(), "RETURN 1");
}

TEST(ParseEntry, ExplainPrefixes) {
  struct Case {
    const char* text;
    std::vector<ExplainType> modes;
    const char* statement;
  };
  using E = ExplainType;
  const Case cases[] = {
      {"MATCH (n) RETURN n", {}, "MATCH (n) RETURN n"},
      {"EXPLAIN MATCH (n) RETURN n", {E::PhysicalPlan}, "MATCH (n) RETURN n"},
      {"EXPLAIN LOGICAL MATCH (n) RETURN n", {E::LogicalPlan}, "MATCH (n) RETURN n"},
      {"EXPLAIN PROFILE MATCH (n) RETURN n", {E::Profile}, "MATCH (n) RETURN n"},
      {"EXPLAINMATCH (n) RETURN n", {E::PhysicalPlan}, "MATCH (n) RETURN n"},
      {"EXPLAIN LOGICALMATCH (n) RETURN n", {E::LogicalPlan}, "MATCH (n) RETURN n"},
      {"EXPLAIN EXPLAIN RETURN 1", {E::PhysicalPlan, E::PhysicalPlan}, "RETURN 1"},
      {"EXPLAIN PROFILE EXPLAIN LOGICAL RETURN 1", {E::Profile, E::LogicalPlan}, "RETURN 1"},
      {"EXPLAIN\tPROFILE\nRETURN 1", {E::Profile}, "RETURN 1"},
      {"\u00a0EXPLAIN\u3000LOGICAL\u2028RETURN 1", {E::LogicalPlan}, "RETURN 1"},
  };
  for (const Case& c : cases) {
    auto r = parse_query(c.text);
    ASSERT_TRUE(r.ok()) << c.text << "\n" << r.error().message();
    EXPECT_EQ(r->explain, c.modes) << c.text;
    EXPECT_EQ(r->statement().text(), c.statement) << c.text;
  }
  // Upper case only, and PROFILE alone is no prefix.
  EXPECT_EQ(error_of("explain RETURN 1").substr(0, 9), " --> 1:1\n");
  EXPECT_EQ(error_of("PROFILE RETURN 1").substr(0, 9), " --> 1:1\n");
  // Positions count from the text after the prefix.
  EXPECT_EQ(error_of("EXPLAINX"),
            " --> 1:1\n"
            "  |\n"
            "1 | X\n"
            "  | ^---\n"
            "  |\n"
            "  = expected statement");
  EXPECT_EQ(error_of("EXPLAIN"), error_of(""));
  EXPECT_EQ(error_of("EXPLAIN LOGICAL"), error_of(""));
  EXPECT_EQ(error_of("  EXPLAIN PROFILE  "), error_of(""));
  // Only one mode word is taken.
  EXPECT_EQ(error_of("EXPLAIN LOGICAL PROFILE RETURN 1").substr(0, 20), " --> 1:1\n  |\n1 | PRO");
  EXPECT_EQ(error_of("EXPLAIN RETURN 1;").substr(0, 9), " --> 1:9\n");
  EXPECT_EQ(error_of("EXPLAIN\n\nRETURN 1;").substr(0, 9), " --> 1:9\n");
}

// ---------------------------------------------------------------------------
// Bounds: deep or exponential input ends the parse with "call limit reached"
// instead of overflowing the stack or running for hours; ordinary large
// statements are never refused.

std::string nested(const std::string& open, const std::string& inner, const std::string& close,
                   int depth) {
  std::string s;
  s.reserve((open.size() + close.size()) * depth + inner.size());
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(ParseLimits, DeepNestingFailsCleanly) {
  for (const auto& [open, close] : std::vector<std::pair<std::string, std::string>>{
           {"(", ")"}, {"[", "]"}, {"{a: ", "}"}, {"-(", ")"}, {"EXISTS { RETURN ", "}"}}) {
    const std::string text = "RETURN " + nested(open, "1", close, 100000);
    const std::string e = error_of(text);
    EXPECT_EQ(last_line(e), "  = call limit reached") << open;
    EXPECT_EQ(e.substr(0, 5), " --> ") << open;
  }
  const std::string deep_pattern =
      "MATCH (a {k: " + nested("[{k: ", "1", "}]", 100000) + "}) RETURN a";
  EXPECT_EQ(last_line(error_of(deep_pattern)), "  = call limit reached");
}

// The depth bound keeps the recursion well inside a small thread stack (the
// interpreter may call us on any thread).
TEST(ParseLimits, DeepNestingFitsASmallThreadStack) {
  // Instrumented frames are several times larger.
  constexpr size_t kStack = testing::kSanitized ? 64u << 20 : 1u << 20;
  const std::string text = "RETURN " + nested("(", "1", ")", 100000);
  std::string message;
  ASSERT_TRUE(testing::run_on_stack(kStack, [&] { message = error_of(text); }));
  EXPECT_EQ(last_line(message), "  = call limit reached");
}

TEST(ParseLimits, ModerateNestingParses) {
  EXPECT_TRUE(parse_query("RETURN " + nested("(", "1", ")", 200)).ok());
  EXPECT_TRUE(parse_query("RETURN " + nested("[", "1", "]", 200)).ok());
  EXPECT_TRUE(parse_query("RETURN " + nested("ANY(x IN ", "[1]", " WHERE x)", 200)).ok());
  EXPECT_TRUE(parse_query("RETURN " + nested("ANY(x IN ", "[1]", ")", 8)).ok());
}

// The bounds decide the same way whatever path reaches a subquery: ANY(x IN
// EXISTS {...}) without WHERE is read first as a list predicate, then once
// more, one rule level deeper, as a call of ANY. Near the depth bound the
// second reading must hit the bound exactly as a plain parse does.
TEST(ParseLimits, OutcomeNearTheDepthBoundIsThePlainParse) {
  int accepted = 0;
  int refused = 0;
  for (int parens = 255; parens <= 266; ++parens) {
    for (int brackets = 0; brackets <= 10; ++brackets) {
      const std::string text = "RETURN ANY(x IN EXISTS { RETURN " +
                               nested("(", nested("[", "1", "]", brackets), ")", parens) + " })";
      ParseLimits plain = statement_limits(text.size());
      plain.replay = false;
      const bool plain_ok = parse_rule(Rule::ruvo_query, text, plain).ok();
      const auto r = parse_query(text);
      EXPECT_EQ(r.ok(), plain_ok) << parens << " " << brackets;
      if (!r.ok()) {
        EXPECT_EQ(last_line(r.error().message()), "  = call limit reached");
      }
      (plain_ok ? accepted : refused) += 1;
    }
  }
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

TEST(ParseLimits, ExponentialListPredicatesEnd) {
  // Each ANY(x IN ...) without WHERE is parsed twice (as a list predicate,
  // then as a call of ANY), so the work doubles per level.
  const std::string text = "RETURN " + nested("ANY(x IN ", "[1]", ")", 30);
  EXPECT_EQ(last_line(error_of(text)), "  = call limit reached");
}

TEST(ParseLimits, LongFlatStatementsParse) {
  std::string chain = "MATCH (n) WHERE n.id = 0";
  for (int i = 1; i < 100000; ++i) chain += " OR n.id = " + std::to_string(i);
  chain += " RETURN n";
  auto r = parse_query(chain);
  ASSERT_TRUE(r.ok()) << last_line(r.error().message());
  Pair stmt = r->statement();
  EXPECT_EQ(stmt.text().size(), chain.size());

  std::string list = "UNWIND [";
  for (int i = 0; i < 100000; ++i) list += (i ? ", " : "") + std::to_string(i);
  list += "] AS x CREATE (:N {v: x})";
  EXPECT_TRUE(parse_query(list).ok());
}

// The budget and the cost follow the statement, not its layout: a long
// comment or run of white space neither buys a refused statement a parse
// nor makes the repeated skips over it expensive.
std::string repeated(const std::string& piece, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += piece;
  return s;
}

TEST(ParseLimits, CommentsDoNotChangeTheOutcome) {
  const std::vector<std::string> statements = {
      "RETURN " + repeated("ANY(x IN ", 15) + "ANY",
      "RETURN " + nested("ANY(x IN ", "[1]", ")", 30),
      "RETURN " + nested("ANY(x IN ", "[1]", ")", 8),
      "RETURN " + nested("(", "1", ")", 100000),
      "MATCH (a)-[r]->(b) WHERE a.x = '//' RETURN b",
  };
  const std::vector<std::string> comments = {
      "//" + std::string(3000, 'x'),
      repeated("//\n", 3300),
      "\n// " + std::string(100000, '-'),
      std::string(100000, ' ') + "// end",
  };
  for (const std::string& statement : statements) {
    const auto plain = parse_query(statement);
    for (const std::string& comment : comments) {
      const auto commented = parse_query(statement + comment);
      ASSERT_EQ(commented.ok(), plain.ok()) << statement.substr(0, 40);
      if (plain.ok()) {
        EXPECT_EQ(commented->tree->root().first_child()->rule(),
                  plain->tree->root().first_child()->rule());
      } else {
        // The gutter before the note widens with the line number.
        const auto note = [](const std::string& m) {
          const std::string line = last_line(m);
          return line.substr(line.find_first_not_of(' '));
        };
        EXPECT_EQ(note(commented.error().message()), note(plain.error().message()));
      }
    }
  }
}

TEST(ParseLimits, BudgetCountsTheTextOutsideComments) {
  struct Case {
    std::string text;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"RETURN 1", 7},
      {"RETURN 1 // one", 7},
      {"// a\nRETURN\t\r\n 1", 7},
      {"RETURN 'a b'", 11},
      {"RETURN '//' // c", 10},
      {"RETURN \"a\\\"//\" // c", 13},
      {"MATCH (`//x`) RETURN 1", 19},
      {"RETURN 'open // c", 16},
      // Longer stretches of plain text, with quotes, comments and slashes
      // among them at every offset of the words they are counted by.
      {"RETURN [1.5, -2.25,\t3.0e-1,  4,\r\n 5]", 28},
      {"RETURN [1, 2, 3] + ['a   b  c   d', \"x  //  y\"]  // end of it", 41},
      {"RETURN [1, 2, 3, 4] // c\n  + [5,   6,   7,   8] // d", 25},
      {"RETURN 12345678 / 2 /  4", 18},
  };
  for (const auto& c : cases) EXPECT_EQ(budgeted_length(c.text), c.length) << c.text;
}

}  // namespace
}  // namespace ruvo::parser
