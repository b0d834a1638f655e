#include "fts/text_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::fts {
namespace {

Value S(std::string s) { return Value::make_string(std::move(s)); }

using Fn = TextFunctionResult (*)(std::span<const Value>);

// The String result of a call, or "ERR:" and the message.
std::string call(Fn fn, std::vector<Value> args) {
  TextFunctionResult r = fn(args);
  if (!r.ok()) return "ERR:" + r.error();
  if (r->kind() == ValueKind::List) {
    std::string out = "[";
    for (const Value& v : r->as_list()) out += v.as_string() + ";";
    return out + "]";
  }
  return r->as_string();
}

struct Case {
  Fn fn;
  std::vector<Value> args;
  std::string expected;
};

std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "word" + std::to_string(i % 10) + " ";
  return s;
}

TEST(TextFunctionsTest, StemAndTokenize) {
  const std::string upper40(40, 'Q');
  const Case cases[] = {
      {stem, {S("running")}, "run"},
      {stem, {S("Running fast")}, "run"},
      {stem, {S("")}, ""},
      {stem, {S("  !! ")}, "!!"},
      // Trimming is Unicode White_Space, and the rest is lower-cased whole.
      {stem, {S("\u3000\u00a0 !?\u2028\n")}, "!?"},
      {stem, {S(upper40)}, std::string(40, 'q')},
      {stem, {S("cats"), Value::make_int64(3)}, "cat"},
      {stem, {}, "ERR:stem: expected 1 string argument"},
      {stem, {Value()}, "ERR:stem: expected 1 string argument"},
      {stem, {Value::make_int64(1)}, "ERR:stem: expected 1 string argument"},
      {tokenize, {S("The cats are running")}, "[the;cat;are;run;]"},
      {tokenize, {S("run, run!")}, "[run;run;]"},
      {tokenize, {S("?! ...")}, "[]"},
      {tokenize, {}, "ERR:tokenize: expected 1 string argument"},
      {tokenize, {Value()}, "ERR:tokenize: expected 1 string argument"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.fn, c.args), c.expected)
        << (c.args.empty() ? "()" : c.args[0].to_debug_string());
  }
}

TEST(TextFunctionsTest, Highlight) {
  const std::string long_text = words(40) + "fox";  // 40 * 6 bytes, then the match
  const std::string two_fragments = "fox " + words(30) + "fox";
  const std::string cjk = "\u4e2d\u6587\u5b57";
  const Case cases[] = {
      {fts_highlight, {S("The quick brown fox"), S("foxes")}, "The quick brown <b>fox</b>"},
      // Without a match or without a query term the content is unchanged and
      // unescaped.
      {fts_highlight, {S("a < b & c"), S("")}, "a < b & c"},
      {fts_highlight, {S("a < b & c"), S("?!")}, "a < b & c"},
      {fts_highlight, {S("a < b & c"), S("zebra")}, "a < b & c"},
      // With a match everything is escaped.
      {fts_highlight, {S("a < b"), S("b")}, "a &lt; <b>b</b>"},
      // The fragment ends with its last token.
      {fts_highlight,
       {S("\"Tom's\" & <x>"), S("tom")},
       "&quot;<b>Tom</b>&#x27;s&quot; &amp; &lt;x"},
      // The fragment holding a late match starts at a token and spans at most
      // 150 bytes.
      {fts_highlight, {S(long_text), S("fox")}, long_text.substr(150, 90) + "<b>fox</b>"},
      // Of two fragments with one match each, the earlier wins.
      {fts_highlight, {S(two_fragments), S("fox")}, "<b>fox</b>" + two_fragments.substr(3, 144)},
      // A fragment with more matches wins over an earlier one.
      {fts_highlight,
       {S("fox " + words(30) + "fox fox"), S("fox")},
       "word4 word5 word6 word7 word8 word9 <b>fox</b> <b>fox</b>"},
      // whitespace keeps the query's case; content tokens are lower-cased.
      {fts_highlight, {S("Fox fox"), S("Fox"), S("whitespace")}, "Fox fox"},
      {fts_highlight, {S("Fox fox"), S("fox"), S("whitespace")}, "<b>Fox</b> <b>fox</b>"},
      // Overlapping cjk grams merge into one range; touching ranges do not.
      {fts_highlight, {S(cjk), S("\u4e2d\u6587"), S("cjk")}, "<b>\u4e2d\u6587</b>\u5b57"},
      {fts_highlight, {S("ab ab"), S("ab"), S("default")}, "<b>ab</b> <b>ab</b>"},
      {fts_highlight, {S("ab"), S("a b"), S("cjk")}, "<b>a</b><b>b</b>"},
      {fts_highlight, {S("ab,ab"), S("ab"), S("raw")}, "ab,ab"},
      {fts_highlight, {S("fox"), S("fox"), Value()}, "<b>fox</b>"},
      {fts_highlight, {S("fox"), S("fox"), Value::make_int64(1)}, "<b>fox</b>"},
      {fts_highlight,
       {S("fox"), S("fox"), S("EN_STEM")},
       "ERR:Unknown FTS tokenizer 'EN_STEM' \u2014 supported: en_stem, cjk, default, raw, "
       "whitespace"},
      {fts_highlight, {}, "ERR:fts_highlight: expected 1st string argument (content)"},
      {fts_highlight,
       {Value(), Value()},
       "ERR:fts_highlight: expected 1st string argument (content)"},
      {fts_highlight, {S("x")}, "ERR:fts_highlight: expected 2nd string argument (query)"},
      {fts_highlight, {S("x"), Value()}, "ERR:fts_highlight: expected 2nd string argument (query)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call(c.fn, c.args), c.expected)
        << c.args.size() << " args, content "
        << (c.args.empty() ? "" : c.args[0].to_debug_string());
  }
}

}  // namespace
}  // namespace ruvo::fts
