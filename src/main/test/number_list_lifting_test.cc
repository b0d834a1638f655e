#include "main/number_list_lifting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "parser/parse_statement.h"
#include "parser/structural_form.h"

namespace ruvo::main {
namespace {

// `n` items from `first` on, each written by `item`.
template <typename F>
std::string items(int n, F item) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i > 0 ? ", " : "") + item(i);
  return out;
}

const std::string kInts = "[" + items(16, [](int i) { return std::to_string(i); }) + "]";
const std::string kSigned =
    "[" +
    items(16, [](int i) { return std::string(i % 2 ? "-" : "- ") + std::to_string(i) + ".5"; }) +
    "]";
const std::string kMixed =
    "[" + items(16, [](int i) { return i % 3 ? std::to_string(i) : std::to_string(i) + ".25"; }) +
    "]";
const std::string kExponents =
    "[" + items(16, [](int i) { return "1." + std::to_string(i) + (i % 2 ? "e-3" : "E2"); }) + "]";
const std::string kEdges =
    "[1.5e400, -2.5e-400, -0.0, 007, 9223372036854775807, 1., -1.e5, 0, 0, 0, 0, 0, 0, 0, 0, 0]";
const std::string kShort = "[" + items(15, [](int i) { return std::to_string(i); }) + "]";
const std::string kTooLarge =
    "[" + items(15, [](int i) { return std::to_string(i); }) + ", 9223372036854775808]";
const std::string kWithComment =
    "[" + items(15, [](int i) { return std::to_string(i); }) + ", // the last\n 15]";
const std::string kWithName = "[" + items(15, [](int i) { return std::to_string(i); }) + ", x]";
// Nestings as deep as the reach allows.
const std::string kParens(110, '(');
const std::string kCloses(110, ')');
const std::string kBrackets(110, '[');
const std::string kBracketCloses(110, ']');
std::string repeated(std::string_view part, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += part;
  return out;
}

struct LiftCase {
  std::string text;
  size_t lifted;  // lists lifted out of the text
  bool built;     // the statement is built from the lifted text
};

// Texts with and without lists to lift. Wherever the statement is built
// from the lifted text, it is the statement the text gives.
const std::vector<LiftCase>& lift_cases() {
  static const std::vector<LiftCase> cases = {
      {"RETURN size(" + kInts + ")", 1, true},
      {"CALL vector_similarity_scan('D', 'emb', " + kSigned + ", 10)", 1, true},
      {"RETURN size(" + kMixed + "), " + kExponents + "[0]", 2, true},
      {"RETURN size(" + kMixed + "), size(" + kExponents + ")", 2, true},
      {"RETURN [" + kInts + ", [], " + kMixed + "]", 2, true},
      {"RETURN size(" + kEdges + ")", 1, false},  // an infinity has no literal
      {"RETURN size(" + kInts + ") LIMIT 1", 1, true},
      {"UNWIND [" + kInts + "] AS l RETURN size(l)", 1, true},
      {"RETURN (" + kInts + ")[-1]", 1, true},
      {"UNWIND (" + kInts + ") AS i RETURN i", 1, true},
      {"RETURN " + kParens + kInts + kCloses, 1, true},
      {"RETURN " + kBrackets + kInts + kBracketCloses, 1, true},
      {"RETURN " + repeated("-(", 55) + kInts + repeated(")", 55), 1, true},
      {"RETURN " + repeated("NOT(", 27) + kInts + repeated(")", 27), 1, true},
      // No list to lift: too short, a number its literal refuses, a comment
      // or a name among the items, a subscript, a relationship pattern,
      // quotes, a comment, a list after a word (IN may name a variable, and
      // "in [...]" subscript it), and a list beyond the reach.
      {"RETURN size(" + kShort + ")", 0, false},
      {"RETURN size(" + kTooLarge + ")", 0, false},
      {"RETURN size(" + kWithComment + ")", 0, false},
      {"WITH 1 AS x RETURN size(" + kWithName + ")", 0, false},
      {"WITH [1] AS x RETURN x" + kInts, 0, false},
      {"MATCH (a)-" + kInts + "->(b) RETURN a", 0, false},
      {"RETURN '(" + kInts + "', \"(" + kInts + "\", `(" + kInts + "`", 0, false},
      {"RETURN 1 // (" + kInts + "\n", 0, false},
      {"WITH 1 AS x RETURN x IN " + kInts, 0, false},
      {"UNWIND " + kInts + " AS i RETURN i", 0, false},
      {"RETURN " + std::string(kLiftedListReach, '(') + kInts + std::string(kLiftedListReach, ')'),
       0, false},
      // Lifted, but the lifted text is not built: a reference of the text's
      // own, a statement of another kind.
      {"RETURN size(" + kInts + "), $ruvo_number_list_0", 1, false},
      {"CREATE MACRO m(x) AS size(" + kInts + ")", 1, false},
      {"WITH 2 AS k RETURN size(" + kInts + ") + k, $p", 1, false},
  };
  return cases;
}

class NumberListLifting : public ::testing::TestWithParam<size_t> {};

TEST_P(NumberListLifting, BuildsTheStatementOfTheText) {
  const LiftCase& c = lift_cases()[GetParam()];
  const std::optional<LiftedText> lifted = lift_number_lists(c.text);
  ASSERT_EQ(lifted ? lifted->lists.size() : 0, c.lifted) << c.text;
  const std::optional<parser::Statement> built = parse_with_lifted_lists(c.text);
  ASSERT_EQ(built.has_value(), c.built) << c.text;
  if (!built) return;
  auto plain = parser::parse_statement(c.text);
  ASSERT_TRUE(plain.ok()) << c.text << ": " << plain.error();
  EXPECT_EQ(*built, *plain) << c.text;
  // Signs of zero and kinds of numbers, which equality alone may pass over.
  EXPECT_EQ(parser::structural_form(*built), parser::structural_form(*plain)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Main, NumberListLifting, ::testing::Range<size_t>(0, lift_cases().size()));

// The values keep the kinds the literal gives each number: a list of
// integers holds Int64s, a float among them stays the only Double.
TEST(NumberListLiftingValues, KindsAsTheLiteralGivesThem) {
  const auto lifted = lift_number_lists("RETURN size(" + kMixed + ")");
  ASSERT_TRUE(lifted);
  ASSERT_EQ(lifted->text, "RETURN size($ruvo_number_list_0)");
  const Value value = lifted->list_value(0);
  const std::vector<Value>& list = value.as_list();
  ASSERT_EQ(list.size(), 16u);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].kind(), i % 3 ? ValueKind::Int64 : ValueKind::Double) << i;
  }
  const auto edges = lift_number_lists("RETURN size(" + kEdges + ")");
  ASSERT_TRUE(edges);
  const Value edge_value = edges->list_value(0);
  const std::vector<Value>& e = edge_value.as_list();
  EXPECT_TRUE(std::isinf(e[0].as_double()));
  EXPECT_TRUE(std::signbit(e[1].as_double()));
  EXPECT_TRUE(std::signbit(e[2].as_double()));
  EXPECT_EQ(e[3].as_int64(), 7);
  EXPECT_EQ(e[5].as_double(), 1.0);
  EXPECT_EQ(e[6].as_double(), -100000.0);
}

// Texts in turn through one LiftedStatements: each gives the statement the
// text itself gives, whether its call was kept from the text before (the
// same text, or one differing only in its numbers) or built anew.
TEST(LiftedStatementsInTurn, EachTextGivesItsOwnStatement) {
  const std::string call = "CALL vector_similarity_scan('D', 'emb', ";
  const std::vector<std::string> texts = {
      call + kInts + ", 10)",
      call + kInts + ", 10)",
      call + kSigned + ", 10)",
      call + kMixed + ", 10)",
      call + kExponents + ", 3)",
      "CALL f(" + kInts + ", size(" + kSigned + "), -" + kMixed + ", [" + kInts + "][0])",
      "CALL f(" + kSigned + ", size(" + kInts + "), -" + kMixed + ", [" + kExponents + "][0])",
      "CALL f(" + kInts + ", CASE WHEN true THEN " + kInts.substr(0, 2) + "] END, (" + kMixed +
          "))",
      "CALL f(" + kSigned + ", CASE WHEN true THEN " + kInts.substr(0, 2) + "] END, (" + kInts +
          "))",
      "RETURN size(" + kInts + ")",
      call + kInts + ", 10)",
      call + kEdges + ", 10)",
      call + kSigned + ", 10)",
  };
  LiftedStatements statements;
  for (const std::string& text : texts) {
    const std::optional<parser::Statement> built = statements.parse(text);
    ASSERT_EQ(built.has_value(), parse_with_lifted_lists(text).has_value()) << text;
    if (!built) continue;
    auto plain = parser::parse_statement(text);
    ASSERT_TRUE(plain.ok()) << text << ": " << plain.error();
    EXPECT_EQ(*built, *plain) << text;
    EXPECT_EQ(parser::structural_form(*built), parser::structural_form(*plain)) << text;
  }
}

}  // namespace
}  // namespace ruvo::main
