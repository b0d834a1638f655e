// The sequence helpers of the list functions: sort order, stable sorts,
// truthiness, range lists, distinct keys and the plain edits.

#include "function/list_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_values.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT

// Lists are compared by their printed text, so a NaN element matches itself, as it would not under
// ==.
std::string debug(const std::vector<Value>& values) { return L(values).to_debug_string(); }

TEST(ListHelpersTest, SortOrderByKindPair) {
  struct Case {
    Value a, b;
    std::optional<Ordering> want;
  };
  // Null equals Null and sorts below the other kinds. NaN equals itself and sorts above the
  // numbers, which gives doubles the consistent order a sort needs. Text goes by bytes, so "B"
  // precedes "a". Lists are decided at the first difference, [1, 3] before [2], and a prefix comes
  // first. Intervals compare their first field first, so {0, 40, 0} is below {1, 0, 0}.
  const Case cases[] = {
      {N(), N(), Ordering::Equal},
      {N(), I(1), Ordering::Less},
      {S("a"), N(), Ordering::Greater},
      {B(false), B(true), Ordering::Less},
      {I(-1), I(1), Ordering::Less},
      {I32(2), I32(2), Ordering::Equal},
      {U(kUMax), U(1), Ordering::Greater},
      {D(kNaN), D(1e308), Ordering::Greater},
      {D(kNaN), D(kNaN), Ordering::Equal},
      {F(1), F(2), Ordering::Less},
      {I(2), D(1.5), Ordering::Greater},
      {D(1.5), I(2), Ordering::Less},
      {I(1), D(kNaN), Ordering::Less},
      {D(kNaN), I(1), Ordering::Greater},
      {S("B"), S("a"), Ordering::Less},
      {S("ab"), S("abc"), Ordering::Less},
      {Value::make_date(-1), Value::make_date(0), Ordering::Less},
      {Value::make_timestamp(5), Value::make_timestamp(5), Ordering::Equal},
      {L({I(1), I(3)}), L({I(2)}), Ordering::Less},
      {L({I(1)}), L({I(1), I(0)}), Ordering::Less},
      {L({}), L({}), Ordering::Equal},
      {Value::make_interval({0, 40, 0}), Value::make_interval({1, 0, 0}), Ordering::Less},
      {Value::make_struct({{"a", I(2)}}), Value::make_struct({{"a", I(1)}}), Ordering::Greater},
      // Pairs that do not compare.
      {I32(2), I(1), std::nullopt},
      {I(1), U(1), std::nullopt},
      {F(1), D(1), std::nullopt},
      {I(1), S("1"), std::nullopt},
      {Value::make_int128(1), Value::make_int128(2), std::nullopt},
      {L({I(1)}), L({S("a")}), std::nullopt},
      {Value::make_timestamp_ms(1), Value::make_timestamp_ms(2), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sort_order(c.a, c.b), c.want) << c.a << " vs " << c.b;
    // compare_for_sort must agree with sort_order on each pair, with an error in place of the
    // empty optional.
    const auto r = compare_for_sort(c.a, c.b);
    if (c.want) {
      EXPECT_TRUE(r.ok() && *r == *c.want);
    } else {
      EXPECT_TRUE(!r.ok() && r.error() == "Cannot compare types for sort");
    }
  }
}

TEST(ListHelpersTest, StableSortsBothWays) {
  struct Case {
    std::vector<Value> input, ascending, descending;
  };
  // Descending is not ascending reversed: [1.0, 1, 0] sorts down to [1.0, 1, 0], whereas reversing
  // the ascending result would put 1 before 1.0. A pair that does not compare stays put in both
  // directions.
  const Case cases[] = {
      {{I(3), N(), I(1)}, {N(), I(1), I(3)}, {I(3), I(1), N()}},
      {{D(2), D(kNaN), D(-1)}, {D(-1), D(2), D(kNaN)}, {D(kNaN), D(2), D(-1)}},
      {{I(2), D(1.5)}, {D(1.5), I(2)}, {I(2), D(1.5)}},
      {{I32(2), I(1)}, {I32(2), I(1)}, {I32(2), I(1)}},
      {{S("a"), S("B"), S("ab")}, {S("B"), S("a"), S("ab")}, {S("ab"), S("a"), S("B")}},
      // Equal elements keep their order: 1 and 1.0 are equal as numbers.
      {{D(1), I(1), D(0)}, {D(0), D(1), I(1)}, {D(1), I(1), D(0)}},
  };
  for (const Case& c : cases) {
    // The sorts work in place, so each direction gets its own copy of the input.
    std::vector<Value> up = c.input, down = c.input;
    sort_values_ascending(up);
    sort_values_descending(down);
    EXPECT_EQ(debug(up), debug(c.ascending));
    EXPECT_EQ(debug(down), debug(c.descending));
  }
}

TEST(ListHelpersTest, TruthinessScans) {
  // Int32 1 and Float 1 are false despite being nonzero, because the kind is checked as well as
  // the value. Negative zero equals zero and is false too.
  const std::vector<Value> falsy = {I(0), B(false), S("x"), I32(1), F(1), N(), D(0.0), D(-0.0)};
  for (const Value& v : falsy) EXPECT_FALSE(is_truthy(v)) << v;
  for (const Value& v : {B(true), I(-1), D(kNaN), D(0.5)}) EXPECT_TRUE(is_truthy(v)) << v;
  const std::vector<Value> mixed = {B(true), I(0), I(2)};
  EXPECT_TRUE(any_truthy(mixed));
  EXPECT_FALSE(all_truthy(mixed));
  EXPECT_FALSE(none_truthy(mixed));
  EXPECT_EQ(count_truthy(mixed), 2u);
  EXPECT_FALSE(any_truthy({}));
  EXPECT_TRUE(all_truthy({}));
  EXPECT_TRUE(none_truthy({}));
  EXPECT_TRUE(any_truthy(std::vector<Value>{D(0.0), D(kNaN)}));
}

TEST(ListHelpersTest, RangeCountsAndLists) {
  struct Case {
    int64_t start, stop, step;
    uint64_t count;
  };
  // The count is distance / step + 1, so 0 to 10 by 3 gives 10 / 3 + 1 = 4. From kMin to kMax the
  // distance is 2^64 - 1, which needs unsigned arithmetic: by 2 it gives 2^63 values. A step of
  // kMin has magnitude 2^63, which no int64_t can hold, and gives 1 + 1 = 2.
  const Case cases[] = {
      {0, 10, 3, 4},          {5, 1, -2, 3},
      {1, 5, -1, 0},          {0, 3, 1, 4},
      {7, 7, 5, 1},           {0, 0, -1, 1},
      {kMin, kMax, kMax, 3},  {kMin, kMax, 2, uint64_t{1} << 63},
      {kMin, kMax, 1, kUMax},  // 2^64 values saturate
      {kMax, kMin, kMin, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(range_count(c.start, c.stop, c.step), c.count)
        << c.start << ".." << c.stop << " by " << c.step;
  }
  // The arguments are start, step and count, not a stop value, so callers get the count from
  // range_count first.
  EXPECT_EQ(debug(*build_range_list(0, 3, 4)), debug({I(0), I(3), I(6), I(9)}));
  EXPECT_EQ(debug(*build_range_list(5, -2, 3)), debug({I(5), I(3), I(1)}));
  EXPECT_EQ(debug(*build_range_list(kMin, kMax, 3)), debug({I(kMin), I(-1), I(kMax - 1)}));
  EXPECT_TRUE(build_range_list(1, 1, 0)->empty());
  // The saturated count is refused before a list is built, so this call returns an error at once.
  const auto huge = build_range_list(kMin, 1, range_count(kMin, kMax, 1));
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error(), "range would hold more than 33554432 values");
}

TEST(ListHelpersTest, DistinctKeysArePrintedForms) {
  DistinctKeySet keys;
  std::vector<Value> kept;
  for (const Value& v : {I(1), D(1.0), I(1), S("1"), I32(1), D(0.0), D(-0.0), D(kNaN), D(-kNaN)}) {
    // insert returns true just for a new key. Of the nine values the second Int64 1 and the
    // negated NaN are repeats, which leaves seven. Zero and negative zero print differently and
    // both stay.
    if (keys.insert(v)) kept.push_back(v);
  }
  EXPECT_EQ(debug(kept), debug({I(1), D(1.0), S("1"), I32(1), D(0.0), D(-0.0), D(kNaN)}));
  EXPECT_EQ(keys.size(), 7u);
}

TEST(ListHelpersTest, SequenceEdits) {
  const std::vector<Value> v = {I(1), I(2), I(3), I(4)};
  // Positions here count from 0 and include both ends, unlike the 1-based list_slice: 1 to 2 picks
  // the second and third values.
  EXPECT_EQ(debug(slice_inclusive(v, 1, 2)), debug({I(2), I(3)}));
  EXPECT_EQ(debug(slice_inclusive(v, 3, 3)), debug({I(4)}));
  // The edits change their argument, so they run on a copy and v can be checked at the end.
  std::vector<Value> edited = copy_values(v);
  append_value(edited, S("z"));
  prepend_value(edited, N());
  EXPECT_EQ(debug(edited), debug({N(), I(1), I(2), I(3), I(4), S("z")}));
  reverse_values(edited);
  EXPECT_EQ(debug(edited), debug({S("z"), I(4), I(3), I(2), I(1), N()}));
  std::vector<Value> one = {I(1)}, none;
  reverse_values(one);
  reverse_values(none);
  EXPECT_EQ(debug(one), debug({I(1)}));
  EXPECT_EQ(debug(v), debug({I(1), I(2), I(3), I(4)}));  // the input is untouched
}

}  // namespace
}  // namespace ruvo
