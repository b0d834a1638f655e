// The regular-expression members of the string family, LIKE, the pattern
// dialect and the bounded pattern cache.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "function/regex_cache.h"
#include "function_calls.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// Two bytes in UTF-8 but one character, so cases using it tell stepping by character from stepping
// by byte.
const std::string kE = "\xC3\xA9";  // é

// regex_matches searches anywhere in the text. regexp_full_match takes the match the search
// prefers and asks whether it spans the text: on "ab" the pattern a|ab prefers "a" and fails,
// while ab|a succeeds. Anchoring the pattern instead would make both true. A Null text is read as
// "NULL", which is why "NU" matches it.
TEST(RegexFunctionTest, MatchingAndReplacing) {
  // In a replacement the longest possible name follows the dollar sign. "$1x" asks for a group
  // called 1x, which does not exist and yields nothing, while "${1}x" yields "bx". With "$9" empty
  // and "$0" the whole match, the result is "a|bx||b". A lone "$" or an unclosed "${" stays as
  // text.
  run_calls({
      {"regex_matches", {S("abc"), S("b")}, B(true)},
      {"regex_matches", {S("abc"), S("")}, B(true)},
      {"regex_matches", {S("abc"), S("^b")}, B(false)},
      {"regex_matches", {S("ABC"), S("(?i)b")}, B(true)},
      {"regex_matches", {S("a\nb"), S("a.b")}, B(false)},
      {"regex_matches", {S("a\nb"), S("^b")}, B(false)},
      {"regex_matches", {N(), S("NU")}, B(true)},
      {"regex_matches", {S("a"), I(1)}, Err("Expected string, got Int64")},
      {"regex_matches", {S("a")}, Err("regex_matches requires 2 arguments")},
      // Linear-time matching: the classic exponential pattern returns.
      {"regex_matches", {S(std::string(40, 'a') + "!"), S("^(a+)+$")}, B(false)},
      {"regexp_full_match", {S("abc"), S("b")}, B(false)},
      {"regexp_full_match", {S("abc"), S("abc")}, B(true)},
      {"regexp_full_match", {S("ab"), S("a|ab")}, B(false)},
      {"regexp_full_match", {S("ab"), S("ab|a")}, B(true)},
      {"regexp_full_match", {S(""), S("a*")}, B(true)},
      {"regex_replace", {S("a1b22"), S("[0-9]+"), S("#")}, S("a#b#")},
      {"regex_replace", {S("john smith"), S("(\\w+) (\\w+)"), S("$2 $1")}, S("smith john")},
      {"regex_replace", {S("ab"), S("b"), S("$$")}, S("a$")},
      {"regex_replace", {S("ab"), S("b"), S("$")}, S("a$")},
      {"regex_replace", {S("ab"), S("b"), S("${")}, S("a${")},
      {"regex_replace", {S("ab"), S("(?P<x>b)"), S("[${x}]")}, S("a[b]")},
      {"regex_replace", {S("ab"), S("(?<x>b)"), S("[$x]")}, S("a[b]")},
      {"regex_replace", {S("ab"), S("(b)"), S("$1x|${1}x|$9|$0")}, S("a|bx||b")},
      {"regex_replace", {S("abc"), S(""), S("-")}, S("-a-b-c-")},
      {"regex_replace", {S(kE + kE), S(""), S("-")}, S("-" + kE + "-" + kE + "-")},
      {"regex_replace", {S("abc"), S("x"), S("y")}, S("abc")},
      {"regex_replace", {S("abc"), S("b")}, Err("regex_replace requires 3 arguments")},
  });
}

// Group 0, the whole match, is the default. regexp_extract gives empty text when nothing matches,
// when the group number does not exist or when the group took no part. regexp_extract_all skips a
// match whose group took no part: "a1b2c" gives "1" and "2" for group 1 but three whole matches.
TEST(RegexFunctionTest, ExtractAndSplit) {
  // An empty pattern matches before each character and at the end, so "abc" gives four results. An
  // empty match right after a longer one is not reported, hence one result for a* on "aaa". A
  // delimiter at either end of a split leaves an empty piece. The literal "\xFF" is kept apart
  // from "a" because a hex escape would take the letter as another digit.
  run_calls({
      {"regexp_extract", {S("abc123"), S("([a-z]+)([0-9]+)"), I(2)}, S("123")},
      {"regexp_extract", {S("abc123"), S("([a-z]+)([0-9]+)"), I(5)}, S("")},
      {"regexp_extract", {S("abc123"), S("([a-z]+)([0-9]+)"), I(-1)}, S("")},
      {"regexp_extract", {S("x12y"), S("([0-9]+)"), I(1)}, S("12")},
      {"regexp_extract", {S("x12y"), S("[0-9]+")}, S("12")},
      {"regexp_extract", {S("xy"), S("[0-9]+")}, S("")},
      {"regexp_extract", {S("a"), S("(b)?a"), I(1)}, S("")},
      {"regexp_extract", {S("a"), S("a"), D(1)}, Err("RegexpExtract group must be integer")},
      // The group is checked before the pattern is compiled.
      {"regexp_extract", {S("a"), S("("), D(1)}, Err("RegexpExtract group must be integer")},
      {"regexp_extract_all", {S("a1b2c"), S("[a-z]([0-9])?"), I(1)}, Strings({"1", "2"})},
      {"regexp_extract_all", {S("a1b2c"), S("[a-z]([0-9])?")}, Strings({"a1", "b2", "c"})},
      {"regexp_extract_all", {S("aaa"), S("a*")}, Strings({"aaa"})},
      {"regexp_extract_all", {S("abc"), S("")}, Strings({"", "", "", ""})},
      {"regexp_extract_all", {S(kE + "x"), S("")}, Strings({"", "", ""})},
      {"regexp_extract_all", {S("ab"), S("x"), I(0)}, Strings({})},
      // Ill-formed text: an empty match steps over the bad byte as a whole.
      {"regexp_extract_all", {S("\xFF"), S("")}, Strings({"", ""})},
      {"regex_replace",
       {S("\xFF"
          "a"),
        S(""), S("-")},
       S("-\xFF-a-")},
      {"regexp_extract_all",
       {S("a"), S("a"), S("1")},
       Err("RegexpExtractAll group must be integer")},
      {"regexp_split_to_array", {S("a1b22c"), S("[0-9]+")}, Strings({"a", "b", "c"})},
      {"regexp_split_to_array", {S("1a"), S("[0-9]")}, Strings({"", "a"})},
      {"regexp_split_to_array", {S("abc"), S("x")}, Strings({"abc"})},
      {"regexp_split_to_array", {S("a1"), S("[0-9]")}, Strings({"a", ""})},
  });
}

TEST(RegexFunctionTest, LikeIsAnchoredLiteralAndCaseSensitive) {
  // The percent sign stands for any run of characters and the underscore for exactly one
  // character, newlines included in both. Other characters, regex operators among them, stand for
  // themselves, so "a.c" does not match "abc".
  run_calls({
      {"like", {S("Hello"), S("H%o")}, B(true)},
      {"like", {S("hello"), S("H%")}, B(false)},
      {"like", {S("ABC"), S("a%")}, B(false)},
      {"like", {S("abc"), S("a%")}, B(true)},
      {"like", {S("abc"), S("a.c")}, B(false)},
      {"like", {S("a.c"), S("a.c")}, B(true)},
      {"like", {S("ab\n"), S("ab%")}, B(true)},
      {"like", {S("a\nb"), S("a%b")}, B(true)},
      {"like", {S("a\nb"), S("a_b")}, B(true)},
      {"like", {S("a\nb"), S("ab")}, B(false)},
      {"like", {S(kE), S("_")}, B(true)},
      {"like", {S("a(b)[c]{d}|$^*+?\\"), S("a(_)[c]{d}|$^*+?\\")}, B(true)},
      {"like", {S("a"), S("")}, B(false)},
      {"like", {S(""), S("")}, B(true)},
      {"like", {S("a%b"), S("a%b")}, B(true)},
      {"like", {S("a"), S("(")}, B(false)},
  });
  // Shows the translation piece by piece: % becomes .*, _ becomes a dot, and the literal dot and
  // dollar are escaped. The (?s) flag lets the dots cross newlines, and the outer ^ and $ force
  // the whole text to match.
  EXPECT_EQ(like_pattern_to_regex("a%b_c.$"), "(?s)^a.*b.c\\.\\$$");
}

// The dialect: Unicode classes, named groups, refusals.
TEST(RegexFunctionTest, PatternDialect) {
  // RE2 by itself limits \w, \d and \s to ASCII, so these classes have to be widened before
  // compilation. That rewriting must respect context: \d between \Q and \E is plain text, a ]
  // straight after [ is a member, and a ( inside brackets opens no group.
  run_calls({
      {"regexp_full_match", {S(kE), S("\\w")}, B(true)},
      {"regexp_full_match", {S(kE + "a_1"), S("[\\w]+")}, B(true)},
      {"regexp_full_match", {S("\xD9\xA3"), S("\\d")}, B(true)},  // Arabic-Indic three
      {"regexp_full_match", {S("\xC2\xA0"), S("\\s")}, B(true)},  // no-break space
      {"regexp_full_match", {S("\xC2\xA0"), S("[x\\s]")}, B(true)},
      {"regexp_full_match", {S("\xC2\xA0"), S("\\S")}, B(false)},
      {"regexp_full_match", {S("-"), S("\\W")}, B(true)},
      {"regexp_full_match", {S(kE), S("\\W")}, B(false)},
      {"regexp_full_match", {S("x"), S("[\\D]")}, B(true)},
      {"regexp_full_match", {S("\\d"), S("\\Q\\d\\E")}, B(true)},
      {"regexp_full_match", {S("]"), S("[]]")}, B(true)},
      {"regexp_full_match", {S("a"), S("[[:alpha:]]")}, B(true)},
      {"regexp_full_match", {S("("), S("[(]")}, B(true)},
  });
  // Backreferences and look-around have no place in a linear-time matcher. Inside brackets \W and
  // \S are refused, although \D is accepted above.
  for (const char* refused : {"(", "(a)\\1", "(?=a)", "(?<=a)b", "[\\W]", "[^\\S]", "a{2,1}"}) {
    auto r = call_function("regex_matches", {S("a"), S(refused)});
    ASSERT_FALSE(r.ok()) << refused;
    // Searching backwards from position 0 can succeed only at the start, so this tests the prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(r.error().rfind("Regex error: ", 0), 0u) << refused << ": " << r.error();
  }
  // The nesting limit is inclusive: 250 open groups compile and 251 do not.
  const std::string deep = std::string(251, '(') + "a" + std::string(251, ')');
  const std::string allowed = std::string(250, '(') + "a" + std::string(250, ')');
  EXPECT_TRUE(matches(call_function("regex_matches", {S("a"), S(allowed)}), B(true)));
  EXPECT_TRUE(matches(call_function("regex_matches", {S("a"), S(deep)}),
                      Err("Regex error: nesting deeper than 250 levels")));
  // Nested repeats multiply, here to 100 * 100 * 100 = 1,000,000 copies of one letter, so a short
  // pattern can still be too large to compile.
  auto huge = call_function("regex_matches", {S("a"), S("((a{100}){100}){100}")});
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().rfind("Regex error: ", 0), 0u);
}

TEST(RegexCacheTest, CompilesOnceEvictsLeastRecentlyUsedAndStoresNoFailure) {
  RegexCache cache(2);
  ASSERT_TRUE(cache.get("a").ok());
  ASSERT_TRUE(cache.get("A").ok());  // letter case makes another entry
  EXPECT_EQ(cache.compiles(), 2u);
  // A hit compiles nothing but makes "a" the most recently used entry. Without this call the next
  // insertion would drop "a" instead of "A".
  const RegexPtr a = *cache.get("a");
  EXPECT_EQ(cache.compiles(), 2u);
  EXPECT_EQ(a, *cache.get("a"));     // one shared program
  ASSERT_TRUE(cache.get("b").ok());  // drops "A", the least recently used
  EXPECT_EQ(cache.size(), 2u);
  ASSERT_TRUE(cache.get("a").ok());
  EXPECT_EQ(cache.compiles(), 3u);
  // "A" was evicted, so it is compiled anew as the fourth program, and "b" makes room for it.
  ASSERT_TRUE(cache.get("A").ok());
  EXPECT_EQ(cache.compiles(), 4u);
  for (int i = 0; i < 2; ++i) {
    auto bad = cache.get("(");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().rfind("Regex error: ", 0), 0u);
  }
  EXPECT_EQ(cache.compiles(), 6u);  // a failure is compiled again each time
  EXPECT_EQ(cache.size(), 2u);
  // A program dropped from the cache lives on with its holders.
  EXPECT_TRUE(RE2::FullMatch("a", *a));
}

TEST(RegexCacheTest, ProcessCacheIsBounded) {
  RegexCache& cache = process_regex_cache();
  // Other tests in the same process may have filled this cache already. Ten patterns more than it
  // can hold make the final size certain whatever was there before.
  for (size_t i = 0; i < kRegexCacheCapacity + 10; ++i) {
    ASSERT_TRUE(cache.get("x" + std::to_string(i)).ok());
  }
  EXPECT_EQ(cache.size(), kRegexCacheCapacity);
}

}  // namespace
}  // namespace ruvo

namespace ruvo {
namespace {

// Several threads share one cache and its programs.
TEST(RegexCacheTest, SharedAcrossThreads) {
  RegexCache cache(8);
  std::vector<std::thread> threads;
  // Atomic because four threads may add to it at once.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // Twelve patterns compete for eight slots, and the offset t makes the threads ask for
        // different ones, so entries are evicted while others may be matching with them. The
        // pointer held in re keeps its program alive.
        const std::string digit = std::to_string((i + t) % 12);
        auto re = cache.get("^a" + digit + "$");
        // The ok() test comes first because the later operands dereference the result.
        if (!re.ok() || !RE2::FullMatch("a" + digit, **re) || RE2::FullMatch("b", **re)) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(cache.size(), 8u);
}

}  // namespace
}  // namespace ruvo
