#include "fts/analyzer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fts/analyzer_registry.h"

namespace ruvo::fts {
namespace {

struct Tok {
  std::string text;
  size_t start, end;
  uint32_t position;
  friend bool operator==(const Tok&, const Tok&) = default;
};

void PrintTo(const Tok& t, std::ostream* os) {
  *os << "{\"" << t.text << "\" " << t.start << ".." << t.end << " @" << t.position << "}";
}

std::vector<Tok> run(std::string_view analyzer, std::string_view text) {
  auto a = build_tokenizer_manager()->lookup(analyzer);
  EXPECT_NE(a, nullptr) << analyzer;
  std::vector<Tok> out;
  for (const Token& t : analyze(*a, text)) out.push_back({t.text, t.start, t.end, t.position});
  return out;
}

const std::string k39(39, 'x');
const std::string k40(40, 'y');
// Two CJK characters of three bytes each.
const std::string kCjk2 = "\u4e2d\u6587";
// Twenty two-byte letters: 40 bytes.
const std::string k20e = [] {
  std::string s;
  for (int i = 0; i < 20; ++i) s += "\u00e9";
  return s;
}();

struct Case {
  const char* analyzer;
  std::string text;
  std::vector<Tok> tokens;
};

TEST(AnalyzerTest, TokenTables) {
  const Case cases[] = {
      {"en_stem", "Cats running", {{"cat", 0, 4, 0}, {"run", 5, 12, 1}}},
      // A 40-byte word is dropped and leaves a gap in the positions.
      {"en_stem", "a " + k40 + " b", {{"a", 0, 1, 0}, {"b", 43, 44, 2}}},
      {"en_stem", "a " + k39 + " b", {{"a", 0, 1, 0}, {k39, 2, 41, 1}, {"b", 42, 43, 2}}},
      {"default", "a " + k40 + " B", {{"a", 0, 1, 0}, {"b", 43, 44, 2}}},
      // Underscore and hyphen separate words.
      {"en_stem", "foo_bar-baz", {{"foo", 0, 3, 0}, {"bar", 4, 7, 1}, {"baz", 8, 11, 2}}},
      {"default", "foo_bar-baz", {{"foo", 0, 3, 0}, {"bar", 4, 7, 1}, {"baz", 8, 11, 2}}},
      // Letters with diacritics stay inside their word and are lower-cased.
      {"default", "\u00c9t\u00c9 x", {{"\u00e9t\u00e9", 0, 5, 0}, {"x", 6, 7, 1}}},
      {"en_stem", "\u00c9 DE", {{"\u00e9", 0, 2, 0}, {"de", 3, 5, 1}}},
      // Numeric categories other than Nd: Roman numeral (Nl), superscript (No).
      {"default", "\u2163\u00b2 7", {{"\u2173\u00b2", 0, 5, 0}, {"7", 6, 7, 1}}},
      // A 40-byte limit counts UTF-8 bytes: 20 two-byte letters are dropped.
      {"default", k20e + " z", {{"z", 41, 42, 1}}},
      {"en_stem",
       "the foxes are running",
       {{"the", 0, 3, 0}, {"fox", 4, 9, 1}, {"are", 10, 13, 2}, {"run", 14, 21, 3}}},
      {"cjk", kCjk2, {{"\u4e2d", 0, 3, 0}, {kCjk2, 0, 6, 0}, {"\u6587", 3, 6, 0}}},
      {"cjk",
       "aBc",
       {{"a", 0, 1, 0}, {"ab", 0, 2, 0}, {"b", 1, 2, 0}, {"bc", 1, 3, 0}, {"c", 2, 3, 0}}},
      {"cjk", "x", {{"x", 0, 1, 0}}},
      {"whitespace", "Foo,  bar", {{"Foo,", 0, 4, 0}, {"bar", 6, 9, 1}}},
      // Vertical tab and non-ASCII spaces do not separate.
      {"whitespace",
       "a\vb\u00a0c\t\nd\fe\rf",
       {{"a\vb\u00a0c", 0, 6, 0}, {"d", 8, 9, 1}, {"e", 10, 11, 2}, {"f", 12, 13, 3}}},
      {"raw", "Hello World", {{"Hello World", 0, 11, 0}}},
      {"raw", "", {{"", 0, 0, 0}}},
      {"en_stem", "", {}},
      {"cjk", "", {}},
      {"default", "", {}},
      {"whitespace", "", {}},
      {"en_stem", "!! ,, --", {}},
      // Invalid UTF-8 bytes separate words.
      {"default",
       "ab\xff"
       "cd",
       {{"ab", 0, 2, 0}, {"cd", 3, 5, 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.analyzer, c.text), c.tokens) << c.analyzer << " on '" << c.text << "'";
  }
}

TEST(AnalyzerTest, StemmerGoldenList) {
  const std::pair<const char*, const char*> words[] = {
      {"cats", "cat"}, {"running", "run"},         {"foxes", "fox"},         {"the", "the"},
      {"are", "are"},  {"generously", "generous"}, {"consigned", "consign"},
  };
  for (const auto& [word, stem] : words) {
    auto tokens = run("en_stem", word);
    ASSERT_EQ(tokens.size(), 1u) << word;
    EXPECT_EQ(tokens[0].text, stem) << word;
  }
}

// One analyzer remembers the stems of the words it met; over more distinct
// words than it keeps, and with words met again before and after it forgets
// them, every token is what a fresh analyzer makes of the word alone.
TEST(AnalyzerTest, RememberedStemsMatchFreshOnes) {
  const char* endings[] = {"", "s", "ing", "ed", "ness", "ly"};
  std::vector<std::string> words;
  for (size_t i = 0; words.size() < kMaxStemMemo + kMaxStemMemo / 2; ++i) {
    std::string word;
    for (size_t n = i; word.size() < 4 || n > 0; n /= 26) word += static_cast<char>('a' + n % 26);
    for (const char* ending : endings) words.push_back(word + ending);
  }
  auto kept = en_stem_analyzer();
  auto fresh = en_stem_analyzer();
  const auto stem_of = [](Analyzer& a, const std::string& word) {
    a.start(word);
    EXPECT_TRUE(a.advance()) << word;
    return a.token().text;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    // Each word again a little later, and the first ones all along.
    for (size_t w : {i, i / 2, i % 7}) {
      const std::string& word = words[w];
      auto again = en_stem_analyzer();
      ASSERT_EQ(stem_of(*kept, word), stem_of(*again, word)) << word << " at " << i;
    }
  }
  EXPECT_EQ(stem_of(*kept, "Generously"), stem_of(*fresh, "generously"));
}

TEST(AnalyzerTest, AnalyzerRestartsOnANewText) {
  auto a = en_stem_analyzer();
  a->start("one two three");
  ASSERT_TRUE(a->advance());
  a->start("four");
  ASSERT_TRUE(a->advance());
  EXPECT_EQ(a->token().text, "four");
  EXPECT_EQ(a->token().position, 0u);
  EXPECT_FALSE(a->advance());
  EXPECT_FALSE(a->advance());
}

TEST(AnalyzerTest, ValidateTokenizerName) {
  const char* refusal_tail = "' \u2014 supported: en_stem, cjk, default, raw, whitespace";
  EXPECT_EQ(validate_tokenizer_name(std::nullopt).value(), "en_stem");
  for (const char* ok : {"en_stem", "cjk", "default", "raw", "whitespace"}) {
    EXPECT_EQ(validate_tokenizer_name(ok).value(), ok);
  }
  for (const char* bad : {"EN_STEM", " cjk", "", "simple"}) {
    auto r = validate_tokenizer_name(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), std::string("Unknown FTS tokenizer '") + bad + refusal_tail);
  }
}

TEST(AnalyzerTest, RegistryReplacesAndHandsOutFreshAnalyzers) {
  auto registry = build_tokenizer_manager();
  EXPECT_EQ(registry->lookup("EN_STEM"), nullptr);
  auto a = registry->lookup("en_stem");
  auto b = registry->lookup("en_stem");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  a->start("alpha beta");
  b->start("gamma");
  ASSERT_TRUE(a->advance() && b->advance());
  EXPECT_EQ(a->token().text, "alpha");
  EXPECT_EQ(b->token().text, "gamma");
  registry->register_analyzer("en_stem", [] { return cjk_analyzer(); });
  EXPECT_EQ(registry->lookup("en_stem")->name(), "cjk");
}

}  // namespace
}  // namespace ruvo::fts
