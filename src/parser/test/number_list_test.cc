// List literals of plain numbers are read without the expression rules
// (State::number_list). Each statement is parsed both ways: the pairs, the
// failure record and the bounds at which the limits end the parse must be
// the same, and the built expression must be what the grammar builds.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "parser/expression/expression_builder.h"
#include "parser/parser.h"
#include "parser/structural_form.h"

namespace ruvo::parser {
namespace {

ParseLimits list_limits(bool number_lists, uint64_t calls = UINT64_MAX,
                        uint32_t depth = UINT32_MAX) {
  ParseLimits l;
  l.call_limit = calls;
  l.depth_limit = depth;
  l.number_lists = number_lists;
  return l;
}

// Every pair as "rule[start,end]" in start order, or the failure record.
std::string list_outcome(std::string_view text, ParseLimits l) {
  auto r = parse_rule(Rule::ruvo_query, text, l);
  std::string out;
  if (!r.ok()) {
    const ParseFailure& f = r.error();
    out = "fail at " + std::to_string(f.pos) + (f.call_limit ? " (limit)" : "") + " expected";
    for (Rule rule : f.expected) out += " " + std::string(rule_name(rule));
    out += " unexpected";
    for (Rule rule : f.unexpected) out += " " + std::string(rule_name(rule));
    return out;
  }
  const std::span<const Token> toks = (*r)->tokens();
  for (const Token& t : toks) {
    if (!t.is_start) continue;
    out += std::string(rule_name(t.rule)) + "[" + std::to_string(t.pos) + "," +
           std::to_string(toks[t.match].pos) + "] ";
  }
  return out;
}

// The least budget under which `limited(bound)` parses.
template <typename F>
uint64_t least_bound(F&& limited) {
  uint64_t lo = 0;
  uint64_t hi = 1;
  while (!limited(hi)) hi *= 2;
  while (lo + 1 < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    (limited(mid) ? hi : lo) = mid;
  }
  return hi;
}

uint64_t least_calls(std::string_view text, bool number_lists) {
  return least_bound([&](uint64_t n) {
    return parse_rule(Rule::ruvo_query, text, list_limits(number_lists, n)).ok();
  });
}

uint64_t least_depth(std::string_view text, bool number_lists) {
  return least_bound([&](uint64_t n) {
    return parse_rule(Rule::ruvo_query, text,
                      list_limits(number_lists, UINT64_MAX, static_cast<uint32_t>(n)))
        .ok();
  });
}

// Whether number_list itself reads the list at the start of `text`.
bool read_directly(std::string_view text) {
  State s(text, list_limits(true));
  return s.number_list();
}

struct NumberListCase {
  const char* text;
  bool direct;       // number_list reads its first list
  const char* item;  // the first item of the built list, as the grammar builds it
};

const NumberListCase kNumberListCases[] = {
    {"[1, 2, 3]", true, "Constant(Integer(1))"},
    {"[-1, 2]", true, "Constant(Integer(-1))"},
    {"[- 7]", true, "Constant(Integer(-7))"},
    {"[0.5, -0.25]", true, "Constant(Float(0.5))"},
    {"[-1.5e-3, 2.0E4]", true, "Constant(Float(-0.0015))"},
    {"[3., 4]", true, "Constant(Float(3.0))"},
    {"[ 1 ,\n2 // two\n ]", true, "Constant(Integer(1))"},
    {"[ -1.5 , - 2.5e-1 ]", true, "Constant(Float(-1.5))"},
    {"[12345678901234]", true, "Constant(Integer(12345678901234))"},
    {"[7, -2.5e3, 3., -4, 0.125]", true, "Constant(Integer(7))"},
    // Not plain numbers: the grammar reads them.
    {"[]", false, ""},
    {"[1, 'a']", false, "Constant(Integer(1))"},
    {"[1, x]", false, "Constant(Integer(1))"},
    {"[1 + 2]", false, "BinaryOp(Add, Constant(Integer(1)), Constant(Integer(2)))"},
    {"[+1]", false, "Constant(Integer(1))"},
    {"[[1, 2], [-3]]", false, "List([Constant(Integer(1)), Constant(Integer(2))])"},
    {"[1.0e+5]", false, ""},
    {"[1e5]", false, ""},
    {"[1.5e]", false, ""},
    {"[1, 2", false, ""},
    {"[1, 2,]", false, ""},
    {"[--1]", false, "Constant(Integer(1))"},
    {"[99999999999999999999]", true, ""},
};

class NumberLists : public ::testing::TestWithParam<NumberListCase> {};

TEST_P(NumberLists, ReadAsTheGrammarReadsThem) {
  const NumberListCase& c = GetParam();
  EXPECT_EQ(read_directly(c.text), c.direct);
  for (const std::string& text :
       {"RETURN " + std::string(c.text), "RETURN " + std::string(c.text) + "[0] AS v",
        "RETURN " + std::string(c.text) + " x", "UNWIND " + std::string(c.text) + " AS x RETURN x",
        "RETURN ((" + std::string(c.text) + "))", "RETURN size(" + std::string(c.text) + ")"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(list_outcome(text, list_limits(true)), list_outcome(text, list_limits(false)));
    if (!parse_rule(Rule::ruvo_query, text, list_limits(false)).ok()) continue;
    EXPECT_EQ(least_calls(text, true), least_calls(text, false));
    EXPECT_EQ(least_depth(text, true), least_depth(text, false));
  }
  if (*c.item == '\0') return;
  auto parsed = parse_query("RETURN " + std::string(c.text));
  ASSERT_TRUE(parsed.ok());
  const std::span<const Token> tokens = parsed->tree->tokens();
  uint32_t first = 0;
  while (!(tokens[first].is_start && tokens[first].rule == Rule::list_literal)) ++first;
  auto built = build_expression(Pair(parsed->tree.get(), first));
  ASSERT_TRUE(built.ok());
  const auto* list = built->get_if<expr::List>();
  ASSERT_NE(list, nullptr);
  std::string item;
  append_structural(item, list->items.front());
  EXPECT_EQ(item, c.item);
}

INSTANTIATE_TEST_SUITE_P(Parser, NumberLists, ::testing::ValuesIn(kNumberListCases));

// A nested list near the depth bound and a long list near the call bound
// end the parse exactly where the grammar ends it.
TEST(NumberListBounds, LimitsMeetTheGrammarsOwn) {
  std::string nested = "RETURN ";
  for (int i = 0; i < 40; ++i) nested += "(";
  nested += "[1, -2.5]";
  for (int i = 0; i < 40; ++i) nested += ")";
  std::string long_list = "RETURN [";
  for (int i = 0; i < 300; ++i) long_list += (i ? ", " : "") + std::to_string(i % 7 - 3) + ".5";
  long_list += "]";
  for (const std::string& text : {nested, long_list}) {
    const uint64_t calls = least_calls(text, false);
    const uint64_t depth = least_depth(text, false);
    EXPECT_EQ(least_calls(text, true), calls);
    EXPECT_EQ(least_depth(text, true), depth);
    for (uint64_t n : {calls - 1, calls}) {
      EXPECT_EQ(list_outcome(text, list_limits(true, n)),
                list_outcome(text, list_limits(false, n)));
    }
    for (uint64_t n : {depth - 1, depth}) {
      const auto d = static_cast<uint32_t>(n);
      EXPECT_EQ(list_outcome(text, list_limits(true, UINT64_MAX, d)),
                list_outcome(text, list_limits(false, UINT64_MAX, d)));
    }
  }
}

}  // namespace
}  // namespace ruvo::parser
