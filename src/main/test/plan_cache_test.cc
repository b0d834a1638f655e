#include "main/plan_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ruvo::main {
namespace {

struct KeyCase {
  const char* a;
  const char* b;
  bool same;
};

TEST(PlanCacheKey, FollowsQuotesAndWhiteSpace) {
  const KeyCase cases[] = {
      {"MATCH (n)   RETURN\tn", "MATCH (n) RETURN n", true},
      {"RETURN 'a  b'", "RETURN 'a b'", false},
      {"RETURN `a  b`", "RETURN `a b`", false},
      {"RETURN \"a  b\"", "RETURN \"a b\"", false},
      {"MATCH (n)\r\nRETURN n", "MATCH (n)\nRETURN n", false},
      {"MATCH (n)\rRETURN n", "MATCH (n)\nRETURN n", true},
      {"return 1", "RETURN 1", false},
      // An escaped quote does not end the string: the runs after it are
      // inside the literal and kept.
      {"RETURN 'a\\'b  c'", "RETURN 'a\\'b c'", false},
      {"RETURN \"a\\\"b  c\"", "RETURN \"a\\\"b c\"", false},
      {"RETURN 1\u00A0\u3000+ 1", "RETURN 1 + 1", true},
      // A quote inside a comment opens nothing: the string after the
      // comment keeps its runs.
      {"RETURN 'x' // it's\n + 'a  b'", "RETURN 'x' // it's\n + 'a b'", false},
      {"RETURN 'x' // it's\n + `a  b`", "RETURN 'x' // it's\n + `a b`", false},
      {"RETURN 1 // a  b\n", "RETURN 1 // a b\n", false},
      // Comment markers inside strings and names are text.
      {"RETURN '//' + 'a  b'", "RETURN '//' + 'a b'", false},
      {"RETURN `//` + 'a  b'", "RETURN `//` + 'a b'", false},
      {"RETURN 'a\\' // '\n + 'a  b'", "RETURN 'a\\' // '\n + 'a b'", false},
      {"RETURN 1  // x\n  + 1", "RETURN 1 // x\n + 1", true},
      // A run of plain characters ends at a quote, a comment or white
      // space of any kind, right where it stands.
      {"RETURN ab'c  d'", "RETURN ab'c d'", false},
      {"RETURN ab`c  d`", "RETURN ab`c d`", false},
      {"RETURN [1,2]//a  b\n", "RETURN [1,2]//a b\n", false},
      {"RETURN [1,2]\u00A0+x", "RETURN [1,2] +x", true},
      {"RETURN [1,2]\t\t+x", "RETURN [1,2] +x", true},
      {"RETURN x/y", "RETURN x/ y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlanCache::key(c.a) == PlanCache::key(c.b), c.same) << c.a << " | " << c.b;
  }
  EXPECT_EQ(PlanCache::key("A\r\nB"), "A\n\nB");
  EXPECT_EQ(PlanCache::key("RETURN  [-1.5,2.0e3]\tAS  x\u00A0"), "RETURN [-1.5,2.0e3] AS x ");
}

// Keys of longer texts, the white space the key rewrites standing at each
// place of the words they are looked at by.
TEST(PlanCache, KeysOfLongerTexts) {
  struct Case {
    std::string text;
    std::string key;
  };
  const std::vector<Case> cases = {
      {"RETURN [1.5, -2.25, 3.0e-1, 4, 5]", "RETURN [1.5, -2.25, 3.0e-1, 4, 5]"},
      {"RETURN [1.5,  -2.25, 3.0e-1]", "RETURN [1.5, -2.25, 3.0e-1]"},
      {"abcdefg  hijklmn", "abcdefg hijklmn"},
      {"abcdefgh  ijklmn", "abcdefgh ijklmn"},
      {"abcdefghijklmno  p", "abcdefghijklmno p"},
      {"RETURN 1 AS\tx", "RETURN 1 AS x"},
      {" RETURN 1 AS x", "RETURN 1 AS x"},
      {"RETURN 1\n  AS x \n\nLIMIT 1", "RETURN 1\n AS x \n\nLIMIT 1"},
      {"RETURN 'a  b', '\u00e4 c' AS x", "RETURN 'a  b', '\u00e4 c' AS x"},
      {"RETURN [1, 2, 3, 4, 5, 6] // a  comment", "RETURN [1, 2, 3, 4, 5, 6] // a  comment"},
      {"RETURN [1, 2, 3, 4, 5, 6]\u00A0AS x", "RETURN [1, 2, 3, 4, 5, 6] AS x"},
  };
  for (const auto& c : cases) EXPECT_EQ(PlanCache::key(c.text), c.key) << c.text;
}

CachedPlan entry(uint64_t version) {
  return {std::make_shared<const binder::BoundStatement>(binder::BoundQuery{}),
          std::make_shared<const planner::Plan>(), version, nullptr};
}

TEST(PlanCache, HitsOnlyAtItsVersion) {
  PlanCache cache;
  EXPECT_FALSE(cache.lookup("q", 1));
  cache.insert("q", entry(1));
  EXPECT_TRUE(cache.lookup("q", 1));
  EXPECT_FALSE(cache.lookup("q", 2));
  cache.insert("q", entry(2));
  EXPECT_TRUE(cache.lookup("q", 2));
  EXPECT_EQ(cache.size(), 1u);
}

TEST(PlanCache, EvictsLeastRecentlyUsed) {
  PlanCache cache(3);
  cache.insert("a", entry(1));
  cache.insert("b", entry(1));
  cache.insert("c", entry(1));
  // A lookup, even at another version, makes "a" the most recent.
  EXPECT_FALSE(cache.lookup("a", 9));
  cache.insert("d", entry(1));
  EXPECT_FALSE(cache.lookup("b", 1));
  EXPECT_TRUE(cache.lookup("a", 1));
  // Re-inserting a held key moves it without evicting.
  cache.insert("c", entry(1));
  EXPECT_EQ(cache.size(), 3u);
  EXPECT_EQ(cache.recency().back(), "c");
  EXPECT_EQ(cache.recency().front(), "d");
}

}  // namespace
}  // namespace ruvo::main
