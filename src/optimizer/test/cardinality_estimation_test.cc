/*
 * Checks the row counts that the optimizer's estimation pass assigns to logical operators, and the
 * two helpers behind them, the double to integer conversion and the index name check. Each case
 * builds an operator, runs the pass on it in place and reads the count back from the operator.
 * Inputs with a known size come from a scan that keeps the count it was given, so an expected
 * value depends on the rule under test alone. The last test adds statistics, a catalog and a
 * full-text counter, which narrow a scan's estimate when they can be used.
 */
#include "optimizer/cardinality_estimation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "optimizer/test/optimizer_fixture.h"

namespace ruvo::optimizer {
namespace {

using namespace testing;
using planner::LogicalOperator;
using planner::OperatorBox;

// As a double this rounds up to 2^64, one more than the type can hold, which is why products and
// sums near it test wrapping and saturation.
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// A node-scan stand-in whose estimate is fixed: an ArtIndexRangeScan keeps
// its own.
LogicalOperator rows(uint64_t n) { return planner::LogicalArtIndexRangeScan{.cardinality = n}; }

// A counter that answers a fixed count and records the indexes it was
// asked about.
class FixedCounter : public FtsMatchCounter {
 public:
  // A nullopt answer plays a counter that cannot tell, which differs from a count of 0.
  explicit FixedCounter(std::optional<uint64_t> answer) : answer_(answer) {}
  std::optional<uint64_t> count(std::string_view index, std::string_view,
                                std::string_view) const override {
    // The name is copied into a string, since the view may not outlive the call. The list is
    // mutable because count() is const.
    asked.emplace_back(index);
    return answer_;
  }
  mutable std::vector<std::string> asked;

 private:
  std::optional<uint64_t> answer_;
};

// Takes the operator by value: the pass writes into its argument, so a caller's operator stays as
// it was. With the default services there are no statistics, no counter and no catalog.
uint64_t estimate(LogicalOperator op, const RuleServices& services = {}) {
  cardinality_estimation(op, services);
  return op.cardinality();
}

TEST(CardinalityEstimation, PerKind) {
  struct Case {
    std::string name;
    LogicalOperator op;
    uint64_t expected;
  };
  // Arguments are probe rows, then build rows. The expected values fit product over sum in
  // wrapping 64-bit arithmetic: 10 * 10 / 20 = 5, and for kMax and 2 the product wraps to kMax - 1
  // and the sum to 1. Two empty sides would divide zero by zero; the expected estimate there is 1.
  const auto join = [](uint64_t p, uint64_t b) {
    return planner::LogicalHashJoin{.build_side = OperatorBox(rows(b)),
                                    .probe_side = OperatorBox(rows(p))};
  };
  // A filter keeps one percent but at least one row: 50 gives 0.5, raised to 1, and 1000 gives 10.
  // For kMax the expected value takes the same route through double, so both sides round alike. An
  // anti join keeps a tenth of its left side, 90 to 9, and a recursive extend counts 100 rows per
  // step of its upper bound, 3 to 300. Union and recursive extend saturate where the hash join
  // wraps. Empty result and extend start with a cardinality of 5 to show that a preset count is
  // overwritten.
  const std::vector<Case> cases = {
      {"node scan without statistics", scan("n"), 1000},
      {"relationship scan without statistics", planner::LogicalScanRel{.table_id = 1}, 5000},
      {"a table named empty", planner::LogicalScanNode{.table_name = "empty"}, 0},
      {"flat filter", filter("n.x > 1"), 1},
      {"filter over 50", planner::LogicalFilter{.children = {rows(50)}}, 1},
      {"filter over 1000", planner::LogicalFilter{.children = {rows(1000)}}, 10},
      {"filter over the largest count", planner::LogicalFilter{.children = {rows(kMax)}},
       saturate_to_u64(static_cast<double>(kMax) * 0.01)},
      {"flat projection", projection({item("n")}), 1},
      {"projection passes its input", planner::LogicalProjection{.children = {rows(77)}}, 77},
      {"flat limit", planner::LogicalLimit{.limit = 4, .offset = 9}, 4},
      {"limit over fewer rows", planner::LogicalLimit{.limit = 40, .children = {rows(7)}}, 7},
      {"top-k", planner::LogicalTopK{.limit = 3, .children = {rows(70)}}, 3},
      {"aggregate without keys", planner::LogicalAggregate{.children = {rows(70)}}, 1},
      {"aggregate with keys",
       planner::LogicalAggregate{.group_by = {ex("n")}, .children = {rows(70)}}, 70},
      {"hash join of 10 and 10", join(10, 10), 5},
      {"hash join of nothing", join(0, 0), 1},
      {"hash join products wrap", join(kMax, 2), kMax - 1},
      {"cross product", planner::LogicalCrossProduct{.left = OperatorBox(rows(3)),
                                                      .right = OperatorBox(rows(4))},
       12},
      {"union saturates", planner::LogicalUnion{.left = OperatorBox(rows(kMax)),
                                                .right = OperatorBox(rows(2))},
       kMax},
      {"semi join", planner::LogicalSemiJoin{.left = OperatorBox(rows(9)),
                                             .right = OperatorBox(rows(4))},
       4},
      {"anti join", planner::LogicalAntiJoin{.left = OperatorBox(rows(90)),
                                             .right = OperatorBox(rows(4))},
       9},
      {"optional match", planner::LogicalOptionalMatch{.left = OperatorBox(rows(6)),
                                                       .right = OperatorBox(rows(60))},
       6},
      {"recursive extend", planner::LogicalRecursiveExtend{.upper_bound = 3}, 300},
      {"recursive extend saturates", planner::LogicalRecursiveExtend{.upper_bound = kMax}, kMax},
      {"vector scan", planner::LogicalVectorSimilarityScan{.top_k = 8}, 8},
      {"unwind", planner::LogicalUnwind{}, 10},
      {"copy", planner::LogicalCopyFrom{}, 10000},
      {"table function", planner::LogicalTableFunctionCall{}, 1000},
      {"insert rows", planner::LogicalInsert{.values = {{}, {}}}, 2},
      {"empty result", planner::LogicalEmptyResult{.cardinality = 5}, 0},
      {"extend", planner::LogicalExtend{.cardinality = 5}, 1},
      {"relationship count", planner::LogicalCountRelTable{}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(estimate(c.op), c.expected) << c.name;
}

TEST(CardinalityEstimation, SaturatingConversion) {
  // NaN and values outside the target range need explicit handling, because casting them to an
  // integer is undefined behaviour in C++.
  EXPECT_EQ(saturate_to_u64(std::nan("")), 0U);
  EXPECT_EQ(saturate_to_u64(-3.5), 0U);
  // Fractions are cut off, not rounded: 2.9 becomes 2.
  EXPECT_EQ(saturate_to_u64(2.9), 2U);
  EXPECT_EQ(saturate_to_u64(1e30), kMax);
  EXPECT_EQ(saturate_to_u64(std::numeric_limits<double>::infinity()), kMax);
  // This is 2^64 - 2048, the largest double below 2^64. It must convert exactly; a bound set too
  // low would turn it into kMax.
  EXPECT_EQ(saturate_to_u64(18446744073709549568.0), 18446744073709549568ULL);
}

TEST(CardinalityEstimation, StatisticsAndTheFullTextCap) {
  auto stats = std::make_shared<TableStatistics>();
  stats->set_row_count(1, 1000);
  auto facts = std::make_shared<CatalogFacts>();
  // The catalog deliberately lists the two path-like names too. Their rejection below must then
  // come from the name check, not from a failed lookup.
  facts->fts_indexes = {"docs", "../docs", "/abs"};
  const auto fts_scan = [](std::string index) {
    LogicalOperator s = scan("n");
    s.as<planner::LogicalScanNode>().fts_query =
        planner::LogicalFtsScan{.index_name = std::move(index), .table_name = "Person"};
    return s;
  };
  // Captures by reference and hands out the same statistics object each time, so a later
  // set_row_count shows in the next estimate.
  const auto with = [&](std::shared_ptr<FixedCounter> counter) {
    return RuleServices{.statistics = stats, .fts_counter = counter, .catalog = facts};
  };
  EXPECT_EQ(estimate(scan("n"), with(nullptr)), 1000U);
  // The 1000 above is also the default without statistics and proves little alone; 42 shows that
  // the count of table 1 is really read.
  stats->set_row_count(1, 42);
  EXPECT_EQ(estimate(scan("n"), with(nullptr)), 42U);
  stats->set_row_count(1, 1000);

  auto seven = std::make_shared<FixedCounter>(7);
  // The match count is a cap on the table's rows: min(1000, 7) is 7, while 2000 matches or no
  // answer leave 1000.
  EXPECT_EQ(estimate(fts_scan("docs"), with(seven)), 7U);
  EXPECT_EQ(estimate(fts_scan("docs"), with(std::make_shared<FixedCounter>(2000))), 1000U);
  EXPECT_EQ(estimate(fts_scan("docs"), with(std::make_shared<FixedCounter>(std::nullopt))), 1000U);

  // Names the catalog does not hold, or that would leave the index folder,
  // never reach the counter.
  auto asked = std::make_shared<FixedCounter>(7);
  for (const std::string& name : std::vector<std::string>{"unknown", "../docs", "/abs"}) {
    EXPECT_EQ(estimate(fts_scan(name), with(asked)), 1000U) << name;
  }
  // Without a catalog nothing confirms that the index exists, so even the good name "docs" does
  // not reach the counter.
  EXPECT_EQ(estimate(fts_scan("docs"), RuleServices{.statistics = stats, .fts_counter = asked}),
            1000U);
  EXPECT_TRUE(asked->asked.empty());
  for (const char* bad : {"", "a/b", "a\\b", "..", "C:x"}) EXPECT_FALSE(is_safe_index_name(bad));
  // The explicit length keeps the embedded NUL; built from the literal alone, the string would end
  // after "a" and pass for a plain name.
  EXPECT_FALSE(is_safe_index_name(std::string("a\0b", 3)));
  EXPECT_TRUE(is_safe_index_name("docs.v2"));

  // Nested operators are estimated bottom up.
  LogicalOperator tree = planner::LogicalFilter{.children = {scan("n")}};
  // The scan gets 1000 first and the filter takes one percent of that, hence 10.
  cardinality_estimation(tree, with(nullptr));
  EXPECT_EQ(tree.as<planner::LogicalFilter>().children.front().cardinality(), 1000U);
  EXPECT_EQ(tree.cardinality(), 10U);
}

}  // namespace
}  // namespace ruvo::optimizer
