#include "fts/text_functions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::fts {
namespace {

Value string_value(std::string s) { return Value::make_string(std::move(s)); }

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

struct TextCase {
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
  const TextCase cases[] = {
      {stem, {string_value("running")}, "run"},
      {stem, {string_value("Running fast")}, "run"},
      {stem, {string_value("")}, ""},
      {stem, {string_value("  !! ")}, "!!"},
      // Trimming is Unicode White_Space, and the rest is lower-cased whole.
      {stem, {string_value("\u3000\u00a0 !?\u2028\n")}, "!?"},
      {stem, {string_value(upper40)}, std::string(40, 'q')},
      {stem, {string_value("cats"), Value::make_int64(3)}, "cat"},
      {stem, {}, "ERR:stem: expected 1 string argument"},
      {stem, {Value()}, "ERR:stem: expected 1 string argument"},
      {stem, {Value::make_int64(1)}, "ERR:stem: expected 1 string argument"},
      {tokenize, {string_value("The cats are running")}, "[the;cat;are;run;]"},
      {tokenize, {string_value("run, run!")}, "[run;run;]"},
      {tokenize, {string_value("?! ...")}, "[]"},
      {tokenize, {}, "ERR:tokenize: expected 1 string argument"},
      {tokenize, {Value()}, "ERR:tokenize: expected 1 string argument"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(call(c.fn, c.args), c.expected)
        << (c.args.empty() ? "()" : c.args[0].to_debug_string());
  }
}

TEST(TextFunctionsTest, Highlight) {
  const std::string long_text = words(40) + "fox";  // 40 * 6 bytes, then the match
  const std::string two_fragments = "fox " + words(30) + "fox";
  const std::string cjk = "\u4e2d\u6587\u5b57";
  const TextCase cases[] = {
      {fts_highlight,
       {string_value("The quick brown fox"), string_value("foxes")},
       "The quick brown <b>fox</b>"},
      // Without a match or without a query term the content is unchanged and
      // unescaped.
      {fts_highlight, {string_value("a < b & c"), string_value("")}, "a < b & c"},
      {fts_highlight, {string_value("a < b & c"), string_value("?!")}, "a < b & c"},
      {fts_highlight, {string_value("a < b & c"), string_value("zebra")}, "a < b & c"},
      // With a match everything is escaped.
      {fts_highlight, {string_value("a < b"), string_value("b")}, "a &lt; <b>b</b>"},
      // The fragment ends with its last token.
      {fts_highlight,
       {string_value("\"Tom's\" & <x>"), string_value("tom")},
       "&quot;<b>Tom</b>&#x27;s&quot; &amp; &lt;x"},
      // The fragment holding a late match starts at a token and spans at most
      // 150 bytes.
      {fts_highlight,
       {string_value(long_text), string_value("fox")},
       long_text.substr(150, 90) + "<b>fox</b>"},
      // Of two fragments with one match each, the earlier wins.
      {fts_highlight,
       {string_value(two_fragments), string_value("fox")},
       "<b>fox</b>" + two_fragments.substr(3, 144)},
      // A fragment with more matches wins over an earlier one.
      {fts_highlight,
       {string_value("fox " + words(30) + "fox fox"), string_value("fox")},
       "word4 word5 word6 word7 word8 word9 <b>fox</b> <b>fox</b>"},
      // whitespace keeps the query's case; content tokens are lower-cased.
      {fts_highlight,
       {string_value("Fox fox"), string_value("Fox"), string_value("whitespace")},
       "Fox fox"},
      {fts_highlight,
       {string_value("Fox fox"), string_value("fox"), string_value("whitespace")},
       "<b>Fox</b> <b>fox</b>"},
      // Overlapping cjk grams merge into one range; touching ranges do not.
      {fts_highlight,
       {string_value(cjk), string_value("\u4e2d\u6587"), string_value("cjk")},
       "<b>\u4e2d\u6587</b>\u5b57"},
      {fts_highlight,
       {string_value("ab ab"), string_value("ab"), string_value("default")},
       "<b>ab</b> <b>ab</b>"},
      {fts_highlight,
       {string_value("ab"), string_value("a b"), string_value("cjk")},
       "<b>a</b><b>b</b>"},
      {fts_highlight, {string_value("ab,ab"), string_value("ab"), string_value("raw")}, "ab,ab"},
      {fts_highlight, {string_value("fox"), string_value("fox"), Value()}, "<b>fox</b>"},
      {fts_highlight,
       {string_value("fox"), string_value("fox"), Value::make_int64(1)},
       "<b>fox</b>"},
      {fts_highlight,
       {string_value("fox"), string_value("fox"), string_value("EN_STEM")},
       "ERR:Unknown FTS tokenizer 'EN_STEM' \u2014 supported: en_stem, cjk, default, raw, "
       "whitespace"},
      {fts_highlight, {}, "ERR:fts_highlight: expected 1st string argument (content)"},
      {fts_highlight,
       {Value(), Value()},
       "ERR:fts_highlight: expected 1st string argument (content)"},
      {fts_highlight,
       {string_value("x")},
       "ERR:fts_highlight: expected 2nd string argument (query)"},
      {fts_highlight,
       {string_value("x"), Value()},
       "ERR:fts_highlight: expected 2nd string argument (query)"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(call(c.fn, c.args), c.expected)
        << c.args.size() << " args, content "
        << (c.args.empty() ? "" : c.args[0].to_debug_string());
  }
}

}  // namespace
}  // namespace ruvo::fts
