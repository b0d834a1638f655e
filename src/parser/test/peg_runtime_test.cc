// The matching runtime on small hand-built rules: the attempt record (rule
// 19 of the grammar conventions), lookahead modes, atomic rules, spans and
// the limits.

#include "parser/peg_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/test/large_stack.h"

namespace ruvo::parser {
namespace {

// Arbitrary rule numbers to stand for the rules of a small test grammar.
constexpr Rule kA = Rule::statement;
constexpr Rule kB = Rule::match_clause;
constexpr Rule kC = Rule::pattern;
constexpr Rule kD = Rule::variable;

std::vector<Rule> sorted(std::vector<Rule> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

struct Pairs {
  std::vector<std::string> spans;  // "rule[start,end]" in start order
};

Pairs pairs_of(State& s) {
  const size_t n = s.token_count();
  auto toks = s.take_tokens();
  Pairs p;
  for (size_t i = 0; i < n; ++i) {
    if (!toks[i].is_start) continue;
    p.spans.push_back(std::string(rule_name(toks[i].rule)) + "[" + std::to_string(toks[i].pos) +
                      "," + std::to_string(toks[toks[i].match].pos) + "]");
  }
  return p;
}

TEST(AttemptRecord, OneInnerEntryStandsForTheRule) {
  State s("y", ParseLimits{});
  auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
  EXPECT_FALSE(s.rule(kA, [&] { return b(); }));
  EXPECT_EQ(s.attempt_pos(), 0u);
  EXPECT_EQ(s.expected(), std::vector<Rule>{kB});
}

TEST(AttemptRecord, OutermostRuleReplacesSeveralInnerEntries) {
  State s("y", ParseLimits{});
  auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
  auto c = [&] { return s.rule(kC, [&] { return s.ch('z'); }); };
  EXPECT_FALSE(s.rule(kA, [&] { return b() || c(); }));
  EXPECT_EQ(s.expected(), std::vector<Rule>{kA});
}

TEST(AttemptRecord, FurthestPositionWins) {
  State s("ay", ParseLimits{});
  auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
  auto c = [&] { return s.rule(kC, [&] { return s.ch('q'); }); };
  // A = "a" B / C: B fails at 1, then C fails at 0, behind the record.
  EXPECT_FALSE(s.rule(kA, [&] { return s.seq([&] { return s.ch('a') && b(); }) || c(); }));
  EXPECT_EQ(s.attempt_pos(), 1u);
  EXPECT_EQ(s.expected(), std::vector<Rule>{kB});
}

TEST(AttemptRecord, EntriesAtTheSamePositionAccumulate) {
  State s("y", ParseLimits{});
  auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
  auto c = [&] { return s.rule(kC, [&] { return s.ch('z'); }); };
  // Sequence of two optional rules and a literal: no enclosing rule.
  EXPECT_FALSE(s.seq([&] { return s.opt(b) && s.opt(c) && s.ch('w'); }));
  EXPECT_EQ(sorted(s.expected()), (std::vector<Rule>{kB, kC}));
}

TEST(AttemptRecord, NegativeLookahead) {
  {  // A rule that matches inside !x is recorded as unexpected.
    State s("x", ParseLimits{});
    auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
    EXPECT_FALSE(s.rule(kA, [&] { return s.lookahead(false, b) && s.any(); }));
    EXPECT_EQ(s.unexpected(), std::vector<Rule>{kB});
    EXPECT_TRUE(s.expected().empty());
  }
  {  // A rule that fails inside !x records nothing.
    State s("y", ParseLimits{});
    auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
    EXPECT_TRUE(s.lookahead(false, b));
    EXPECT_TRUE(s.expected().empty());
    EXPECT_TRUE(s.unexpected().empty());
  }
  {  // !!x counts as positive: a failure inside is expected.
    State s("y", ParseLimits{});
    auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
    EXPECT_FALSE(s.lookahead(false, [&] { return s.lookahead(false, b); }));
    EXPECT_EQ(s.expected(), std::vector<Rule>{kB});
  }
  {  // &x: failures are expected; a positive lookahead inside ! stays negative.
    State s("x", ParseLimits{});
    auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
    EXPECT_FALSE(s.lookahead(false, [&] { return s.lookahead(true, b); }));
    EXPECT_EQ(s.unexpected(), std::vector<Rule>{kB});
  }
}

TEST(AttemptRecord, NothingInsideAtomicRules) {
  State s("y", ParseLimits{});
  auto b = [&] { return s.rule(kB, [&] { return s.ch('x'); }); };
  auto c = [&] { return s.rule(kC, [&] { return s.ch('z'); }); };
  auto d = [&] {
    return s.rule(kD, [&] { return s.atomic(Atomicity::kAtomic, [&] { return b() || c(); }); });
  };
  EXPECT_FALSE(s.rule(kA, d));
  // D itself is recorded (its caller is not atomic); B and C are not, and D
  // is the one entry that stands for A.
  EXPECT_EQ(s.expected(), std::vector<Rule>{kD});
}

TEST(Pairs, AtomicRulesAreLeavesAndLookaheadMakesNone) {
  State s("ab", ParseLimits{});
  auto b = [&] { return s.rule(kB, [&] { return s.ch('a'); }); };
  auto c = [&] { return s.rule(kC, [&] { return s.ch('b'); }); };
  auto d = [&] {
    return s.rule(kD, [&] {
      return s.atomic(Atomicity::kAtomic, [&] { return s.seq([&] { return b() && c(); }); });
    });
  };
  EXPECT_TRUE(s.rule(kA, [&] { return s.lookahead(true, b) && d(); }));
  EXPECT_EQ(pairs_of(s).spans, (std::vector<std::string>{"statement[0,2]", "variable[0,2]"}));
}

TEST(Pairs, CompoundRulesKeepInnerPairsWithoutSkip) {
  State s("a b", ParseLimits{});
  auto b = [&] { return s.rule(kB, [&] { return s.ch('a'); }); };
  auto c = [&] { return s.rule(kC, [&] { return s.ch('b'); }); };
  EXPECT_FALSE(s.rule(kD, [&] {
    return s.atomic(Atomicity::kCompound,
                    [&] { return s.seq([&] { return b() && s.skip() && c(); }); });
  }));
  State t("ab", ParseLimits{});
  auto tb = [&] { return t.rule(kB, [&] { return t.ch('a'); }); };
  auto tc = [&] { return t.rule(kC, [&] { return t.ch('b'); }); };
  EXPECT_TRUE(t.rule(kD, [&] {
    return t.atomic(Atomicity::kCompound,
                    [&] { return t.seq([&] { return tb() && t.skip() && tc(); }); });
  }));
  EXPECT_EQ(pairs_of(t).spans,
            (std::vector<std::string>{"variable[0,2]", "match_clause[0,1]", "pattern[1,2]"}));
}

TEST(Pairs, SpansAndSkip) {
  {  // The skip before an absent optional stays inside the span.
    State s("a // c\n  z", ParseLimits{});
    EXPECT_TRUE(s.rule(kA, [&] {
      return s.seq([&] { return s.ch('a') && s.skip() && s.opt([&] { return s.ch('b'); }); });
    }));
    EXPECT_EQ(pairs_of(s).spans, std::vector<std::string>{"statement[0,9]"});
  }
  {  // A failed further repetition gives its skip back.
    State s("a a  c", ParseLimits{});
    auto b = [&] { return s.rule(kB, [&] { return s.ch('a'); }); };
    EXPECT_TRUE(s.rule(kA, [&] { return s.star(b); }));
    EXPECT_EQ(pairs_of(s).spans, (std::vector<std::string>{"statement[0,3]", "match_clause[0,1]",
                                                           "match_clause[2,3]"}));
  }
  {  // No skip inside atomic rules.
    State s("a b", ParseLimits{});
    EXPECT_FALSE(s.rule(kA, [&] {
      return s.atomic(Atomicity::kAtomic,
                      [&] { return s.seq([&] { return s.ch('a') && s.skip() && s.ch('b'); }); });
    }));
  }
  {  // A failed rule leaves no pairs, also none of its inner rules.
    State s("ab", ParseLimits{});
    auto b = [&] { return s.rule(kB, [&] { return s.ch('a'); }); };
    EXPECT_FALSE(s.rule(kA, [&] { return s.seq([&] { return b() && s.ch('x'); }); }));
    EXPECT_EQ(s.token_count(), 0u);
    EXPECT_EQ(s.pos(), 0u);
  }
}

TEST(Terminals, LiteralsRangesAndAny) {
  State s("OrX\xc3\xa9!", ParseLimits{});
  EXPECT_TRUE(s.ilit("or", 2));
  EXPECT_FALSE(s.range('a', 'z'));
  EXPECT_TRUE(s.range('A', 'Z'));
  EXPECT_TRUE(s.any());  // one whole two-byte character
  EXPECT_EQ(s.pos(), 5u);
  EXPECT_TRUE(s.any());
  EXPECT_FALSE(s.any());
  EXPECT_TRUE(s.eoi());
  State k("\xc3\xa9", ParseLimits{});
  EXPECT_FALSE(k.ilit("\xc3\x89", 2));  // non-ASCII letters are not folded
}

TEST(Limits, CallBudgetAndDepthEndTheParse) {
  // a := "(" a ")" / "x", over a deep nesting.
  std::string text = std::string(5000, '(') + "x" + std::string(5000, ')');
  std::function<bool(State&)> a = [&](State& s) {
    return s.rule(
        kA, [&] { return s.seq([&] { return s.ch('(') && a(s) && s.ch(')'); }) || s.ch('x'); });
  };
  {
    State s(text, ParseLimits{UINT64_MAX, 100});
    EXPECT_FALSE(a(s));
    EXPECT_TRUE(s.limit_reached());
  }
  {
    State s(text, ParseLimits{1000, UINT32_MAX});
    EXPECT_FALSE(a(s));
    EXPECT_TRUE(s.limit_reached());
    EXPECT_LE(s.calls(), 1001u);
  }
  // The nesting within the depth limit recurses 5000 deep; the sanitizer
  // builds' frames need more than a main thread's stack for it.
  ASSERT_TRUE(testing::run_on_stack(256u << 20, [&] {
    State s(text, ParseLimits{UINT64_MAX, 6000});
    EXPECT_TRUE(a(s));
    EXPECT_FALSE(s.limit_reached());
  }));
  {  // A limit reached inside a negative lookahead does not turn into a match.
    State s("x", ParseLimits{3, UINT32_MAX});
    auto deep = [&] {
      return s.seq([&] { return s.seq([&] { return s.seq([&] { return s.ch('y'); }); }); });
    };
    EXPECT_FALSE(s.lookahead(false, deep));
    EXPECT_TRUE(s.limit_reached());
  }
}

}  // namespace
}  // namespace ruvo::parser
