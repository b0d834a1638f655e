/*
 * Checks plain, weighted and hybrid rank fusion against worked scores, mostly as tables of named
 * cases run in a loop under SCOPED_TRACE. The helpers build lists from bare ids and reduce fused
 * results to id and score pairs, which are compared in order and as exact doubles. Cut results are
 * checked as well as full ones, because fuse sorts the two by different algorithms.
 */
#include "search/rrf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "search/hybrid.h"

namespace ruvo {
namespace {

using Lists = std::vector<std::vector<RankedItem>>;

struct IdScore {
  uint64_t id;
  double score;
  friend bool operator==(const IdScore&, const IdScore&) = default;
  friend std::ostream& operator<<(std::ostream& os, const IdScore& e) {
    return os << "{" << e.id << ", " << e.score << "}";
  }
};

template <typename Item>
std::vector<IdScore> ids_and_scores(const std::vector<Fused<Item>>& fused) {
  std::vector<IdScore> out;
  for (const auto& f : fused) out.push_back({f.item.id, f.score});
  return out;
}

// Only positions matter to fusion, so every entry gets the score 0.
std::vector<RankedItem> ids(std::initializer_list<uint64_t> list) {
  std::vector<RankedItem> out;
  for (uint64_t id : list) out.push_back({id, 0.0});
  return out;
}

struct FuseCase {
  const char* name;
  Lists lists;
  double k;
  std::vector<IdScore> expected;
};

// In the worked example id 3 is second in one list and first in the other, so it gets 1/62 + 1/61,
// about 0.0325, and passes id 7 with its single 1/61. In the tie case ids 9 and 4 collect the same
// two terms, and 9 stays ahead because it was met first.
TEST(RrfTest, FusesByRankOnly) {
  const FuseCase cases[] = {
      {"worked example",
       {{{7, 0.9}, {3, 0.5}}, {{3, 0.1}}},
       60,
       {{3, 0.03252247488101534}, {7, 0.01639344262295082}}},
      {"repeated id within a list adds", {{{5, 0.0}, {5, 0.0}}}, 60, {{5, 0.03252247488101534}}},
      {"input scores never count", {{{1, 0.0}, {2, 99.0}}}, 60, {{1, 1.0 / 61}, {2, 1.0 / 62}}},
      {"k 0 gives 1, 1/2, 1/3", {ids({4, 5, 6})}, 0, {{4, 1.0}, {5, 0.5}, {6, 1.0 / 3}}},
      {"first of one list and third of another",
       {ids({1, 8, 9}), ids({2, 3, 1})},
       60,
       {{1, 0.032266458495966696}, {2, 1.0 / 61}, {8, 1.0 / 62}, {3, 1.0 / 62}, {9, 1.0 / 63}}},
      {"no lists", {}, 60, {}},
      {"only empty lists", {{}, {}}, 60, {}},
      {"equal scores keep first-seen order",
       {ids({9, 4}), ids({4, 9}), ids({2})},
       60,
       {{9, 1.0 / 61 + 1.0 / 62}, {4, 1.0 / 62 + 1.0 / 61}, {2, 1.0 / 61}}},
  };
  for (const FuseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_and_scores(rrf_fuse_lists<RankedItem>(c.lists, c.k)), c.expected);
  }
}

TEST(RrfTest, KeepsTheFirstSeenItemOfEachId) {
  const Lists lists = {{{3, 0.25}}, {{3, 0.75}, {4, 0.5}}};
  const auto fused = rrf_fuse_lists<RankedItem>(lists, 60);
  ASSERT_EQ(fused.size(), 2u);
  // The item must show 0.25 from the first list, although both occurrences add to the fused score.
  EXPECT_EQ(fused[0].item, (RankedItem{3, 0.25}));
  EXPECT_EQ(fused[1].item, (RankedItem{4, 0.5}));
}

TEST(RrfTest, CutToALimitOrdersAsTheFullSort) {
  // Many ties (ids repeat across short lists) and a few distinct scores.
  std::mt19937_64 rng(7);
  Lists lists(12);
  for (auto& list : lists) {
    for (int p = 0; p < 6; ++p) list.push_back({rng() % 20, 0.0});
  }
  // Without a limit the result comes from the stable sort and serves as the reference. Limits
  // below all.size() take the partial sort, while all.size() and all.size() + 10 fall back to the
  // full one.
  const auto all = rrf_fuse_lists<RankedItem>(lists, 1);
  for (size_t limit :
       {size_t{0}, size_t{1}, size_t{5}, all.size() - 1, all.size(), all.size() + 10}) {
    SCOPED_TRACE(limit);
    const auto cut = rrf_fuse_lists<RankedItem>(lists, 1, limit);
    const std::vector<Fused<RankedItem>> prefix(
        all.begin(), all.begin() + static_cast<ptrdiff_t>(std::min(limit, all.size())));
    EXPECT_EQ(cut, prefix);
  }
}

TEST(RrfTest, WeightsScaleEachListsContributions) {
  struct Case {
    const char* name;
    std::vector<WeightedList<RankedItem>> lists;
    std::vector<IdScore> expected;
  };
  // With weights 1 and -1 at the same position, id 1 ends at 1/61 - 1/61 = 0 and falls behind id 2
  // at 1/62.
  const Case cases[] = {
      {"heavier list first",
       {{ids({1}), 1.0}, {ids({2}), 2.0}},
       {{2, 0.03278688524590164}, {1, 1.0 / 61}}},
      {"weight 0 still enters its ids",
       {{ids({1}), 0.0}, {ids({2}), 1.0}},
       {{2, 1.0 / 61}, {1, 0.0}}},
      {"negative weight lowers", {{ids({1, 2}), 1.0}, {ids({1}), -1.0}}, {{2, 1.0 / 62}, {1, 0.0}}},
      {"no lists", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ids_and_scores(weighted_rrf_fuse_lists<RankedItem>(c.lists, 60)), c.expected);
  }
}

TEST(RrfTest, NanScoresComeLastInADefinedOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Id 7 is infinite and leads; 4 and 5 follow with 1/61 and 1/62. Ids 1, 2 and 3 are NaN from the
  // start, and 6 turns NaN in the last list but keeps the slot of its first occurrence, after 3.
  const std::vector<WeightedList<RankedItem>> lists = {
      {ids({1, 2, 3}), nan}, {ids({4, 5}), 1.0}, {ids({6, 7}), inf}, {ids({6}), -inf}};
  // Limit 3 goes through the partial sort and kAllFused through the stable sort; both must put
  // numbers ahead of NaN.
  for (size_t limit : {size_t{3}, kAllFused}) {
    const auto fused = weighted_rrf_fuse_lists<RankedItem>(lists, 60, limit);
    std::vector<uint64_t> order;
    for (const auto& f : fused) order.push_back(f.item.id);
    // inf - inf is NaN for id 6.
    const std::vector<uint64_t> expected = {7, 4, 5, 1, 2, 3, 6};
    EXPECT_EQ(order, std::vector<uint64_t>(expected.begin(),
                                           expected.begin() + std::min(limit, expected.size())));
  }
}

TEST(HybridTest, TagsEachIdWithTheChannelOfItsFirstOccurrence) {
  struct Case {
    const char* name;
    std::vector<RankedItem> vector_results;
    std::vector<RankedItem> fts_results;
    std::vector<std::pair<uint64_t, std::string_view>> expected;
    std::vector<double> scores;
  };
  // In "fts only ahead" id 2 has the single term 1/61, while id 1 adds 1/62 from the text list to
  // its own 1/61 and comes first.
  const Case cases[] = {
      {"in both lists", {{7, 0.9}}, {{7, 0.1}}, {{7, "vector"}}, {0.03278688524590164}},
      {"one in each",
       {{1, 0.9}},
       {{2, 0.9}},
       {{1, "vector"}, {2, "fts"}},
       {0.01639344262295082, 0.01639344262295082}},
      {"repeated in the vector list",
       {{5, 0.9}, {5, 0.8}},
       {},
       {{5, "vector"}},
       {0.03252247488101534}},
      {"fts only ahead",
       {{1, 0.0}},
       {{2, 0.0}, {1, 0.0}},
       {{1, "vector"}, {2, "fts"}},
       {1.0 / 61 + 1.0 / 62, 1.0 / 61}},
      {"both empty", {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto fused = hybrid_fuse(c.vector_results, c.fts_results);
    std::vector<std::pair<uint64_t, std::string_view>> tags;
    std::vector<double> scores;
    for (const auto& f : fused) {
      tags.emplace_back(f.item.id, f.item.channel);
      scores.push_back(f.score);
    }
    EXPECT_EQ(tags, c.expected);
    EXPECT_EQ(scores, c.scores);
  }
}

TEST(HybridTest, LimitKeepsTheBest) {
  const std::vector<RankedItem> vector_results = ids({1, 2, 3});
  const std::vector<RankedItem> fts_results = ids({3});
  const auto fused = hybrid_fuse(vector_results, fts_results, 1);
  ASSERT_EQ(fused.size(), 1u);
  // Id 3 wins with 1/63 + 1/61 over id 1 with 1/61. The 0.0 is the input score carried in the
  // item, not the fused score.
  EXPECT_EQ(fused[0].item, (ChannelItem{"vector", 3, 0.0}));
  EXPECT_TRUE(hybrid_fuse(vector_results, fts_results, 0).empty());
}

}  // namespace
}  // namespace ruvo
