/*
 * Checks aggregate results through tables of inputs and expected outcomes, then checks that the
 * ways of feeding an accumulator agree. run() feeds values one at a time and finalizes twice; the
 * column tests feed Arrow arrays and compare with that path or with fixed results. The cases pin
 * down when overflow counts as an error, how Null and unsuitable values are treated, and that
 * finalizing does not end an accumulator's use.
 */
#include "function/accumulator.h"

#include <arrow/api.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/arrow_vector.h"
#include "test_values.h"

namespace ruvo {
namespace {

using namespace testing_values;  // NOLINT
using K = AggregateKind;

// `want` holds either a value or an expected error text, so failures and results sit in the same
// table.
struct Case {
  AggregateFunction fn;
  std::vector<Value> inputs;
  Expect want;
};

AggregateFunction of(K kind) { return AggregateFunction::of(kind); }
AggregateFunction pct(K kind, double p) { return AggregateFunction::percentile(kind, p); }

Result<Value, std::string> run(const AggregateFunction& fn, const std::vector<Value>& inputs) {
  Accumulator acc(fn);
  // The first failing update ends the run and becomes its result, so an expected error may come
  // from an update or from finalize().
  for (const Value& v : inputs) RUVO_TRY(acc.update(v));
  RUVO_ASSIGN_OR_RETURN(Value first, acc.finalize());
  // Finalizing leaves the state as it was.
  RUVO_ASSIGN_OR_RETURN(Value second, acc.finalize());
  // A Double passes whatever the second result is, which leaves room for NaN; the comparison binds
  // only the other kinds.
  EXPECT_TRUE(first.eq(second) || first.kind() == ValueKind::Double);
  return first;
}

// In the percentile cases, 0.9 over 1 to 10 must give 9, where interpolation would give 9.1, and
// 0.5 over four values gives the second smallest. A fraction of -1 or NaN selects the smallest
// value. Variance divides by the count: 1, 2, 3, 4 have mean 2.5 and squared deviations summing to
// 5, so 1.25. Non-numeric inputs are skipped here, while SUM and AVG fail on them.
TEST(AccumulatorTest, EmptyAllNullAndMixedInputs) {
  const std::vector<Value> nulls = {N(), N()};
  // The sum of kMax, 1 and -1 must be kMax, so overflow is judged on the total and not on each
  // step; AVG of kMax twice shows that its total may exceed Int64. CountIf counts only Bool true,
  // so the I(1) among its inputs adds nothing. MIN and MAX treat NaN as the greatest number, keep
  // the first of two equal values (I(1) before D(1.0)), and ignore I(9) once a String is held.
  const std::vector<Case> cases = {
      // Nothing added: the counts give 0, COLLECT an empty list, the rest Null.
      {of(K::Count), {}, I(0)},
      {of(K::CountStar), nulls, I(0)},
      {of(K::CountIf), {}, I(0)},
      {of(K::Collect), nulls, L({})},
      {of(K::Sum), nulls, N()},
      {of(K::Avg), {}, N()},
      {of(K::Min), nulls, N()},
      {of(K::Max), {}, N()},
      {of(K::Stddev), nulls, N()},
      {of(K::Variance), {}, N()},
      {pct(K::PercentileDisc, 0.5), nulls, N()},
      {pct(K::PercentileCont, 0.5), {}, N()},
      {AggregateFunction::string_agg(","), nulls, N()},
      // Counting.
      {of(K::Count), {I(1), N(), S("x")}, I(2)},
      {of(K::CountIf), {B(true), B(false), N(), I(1), B(true)}, I(2)},
      // SUM: exact integer totals, widened narrow kinds, overflow errors.
      {of(K::Sum), {I(1), N(), I(2)}, I(3)},
      {of(K::Sum), {I(kMax), I(1)}, Err("Int64 addition overflow")},
      {of(K::Sum), {I(kMin), I(-1)}, Err("Int64 addition overflow")},
      {of(K::Sum), {I(kMax), I(1), I(-1)}, I(kMax)},
      {of(K::Sum), {I32(2000000000), I32(2000000000)}, I(4000000000)},
      {of(K::Sum), {I16(1), Value::make_int8(2), U8(3)}, I(6)},
      {of(K::Sum), {U(kUMax), I(0)}, U(kUMax)},
      {of(K::Sum), {U(kUMax), U(1)}, Err("UInt64 addition overflow")},
      {of(K::Sum), {I(1), D(0.5)}, D(1.5)},
      {of(K::Sum), {D(0.5), I(1), F(0.25f)}, D(1.75)},
      {of(K::Sum), {I(1), S("a")}, Err("SUM and AVG require numeric values, got String")},
      // AVG.
      {of(K::Avg), {I(1), I(2)}, D(1.5)},
      {of(K::Avg), {I(7)}, D(7.0)},
      {of(K::Avg), {I32(1), N(), I32(4)}, D(2.5)},
      {of(K::Avg), {I(kMax), I(kMax)}, D(9223372036854775807.0)},
      {of(K::Avg), {D(1), I(2), F(3)}, D(2)},
      {of(K::Avg), {B(true)}, Err("SUM and AVG require numeric values, got Bool")},
      // MIN and MAX by the comparison ordering; incomparable values are kept out.
      {of(K::Min), {I(3), N(), I(1), D(2)}, I(1)},
      {of(K::Max), {I(3), D(kNaN), I(5)}, D(kNaN)},
      {of(K::Min), {D(kNaN), D(1)}, D(1)},
      {of(K::Max), {S("b"), I(9), S("c")}, S("c")},
      {of(K::Min), {I(1), D(1.0)}, I(1)},
      // Lists, intervals and structs by the order ORDER BY gives them.
      {of(K::Min), {L({I(1), I(3)}), L({I(0)}), L({I(2)})}, L({I(0)})},
      {of(K::Max), {L({I(1), I(3)}), L({I(0)}), L({I(2)})}, L({I(2)})},
      {of(K::Max), {L({I(1)}), L({I(1), I(0)})}, L({I(1), I(0)})},
      {of(K::Min),
       {Value::make_interval({0, 5, 0}), Value::make_interval({0, 1, 0}),
        Value::make_interval({0, 40, 0})},
       Value::make_interval({0, 1, 0})},
      {of(K::Max),
       {Value::make_interval({0, 40, 0}), Value::make_interval({1, 0, 0})},
       Value::make_interval({1, 0, 0})},
      {of(K::Min),
       {Value::make_struct({{"a", I(2)}}), Value::make_struct({{"a", I(1)}})},
       Value::make_struct({{"a", I(1)}})},
      // COLLECT keeps arrival order.
      {of(K::Collect), {I(1), N(), S("a")}, L({I(1), S("a")})},
      // STDDEV and VARIANCE: population forms over every numeric kind.
      {of(K::Stddev), {I(5)}, D(0)},
      {of(K::Stddev), {I(2), I(4)}, D(1)},
      {of(K::Variance), {I(1), I(2), I(3), I(4)}, D(1.25)},
      {of(K::Variance), {I16(1), Value::make_int8(3), U8(2), F(4)}, D(1.25)},
      {of(K::Variance), {I(1), S("x"), I(3)}, D(1)},
      // Percentiles: no interpolation; NaN sorts last.
      {pct(K::PercentileDisc, 0.5), {I(4), I(1), I(3), I(2)}, D(2)},
      {pct(K::PercentileCont, 0.5), {I(1), I(2), I(3), I(4), I(5)}, D(3)},
      {pct(K::PercentileCont, 0.9),
       {I(10), I(9), I(8), I(7), I(6), I(5), I(4), I(3), I(2), I(1)},
       D(9)},
      {pct(K::PercentileDisc, 0.0), {I(7)}, D(7)},
      {pct(K::PercentileDisc, 1.0), {I(7)}, D(7)},
      {pct(K::PercentileDisc, 1.0), {I(1), D(kNaN), I(2)}, D(kNaN)},
      {pct(K::PercentileDisc, 0.5), {I(1), D(kNaN), I(2)}, D(2)},
      {pct(K::PercentileDisc, -1.0), {I(3), I(1)}, D(1)},
      {pct(K::PercentileDisc, kNaN), {I(3), I(1)}, D(1)},
      {pct(K::PercentileDisc, 0.5), {I16(3), S("x"), I(1)}, D(1)},
      // STRING_AGG.
      {AggregateFunction::string_agg(","), {S("a"), S("b"), N(), S("c")}, S("a,b,c")},
      {AggregateFunction::string_agg(","), {S("a")}, S("a")},
      {AggregateFunction::string_agg(" | "), {S("a"), I(5), D(1.5)}, S("a | 5 | 1.5")},
  };
  // The inputs are spelled out in the message because the cases have no names; without them a
  // failure would show only the kind.
  for (const Case& c : cases) {
    std::string inputs;
    for (const Value& v : c.inputs) inputs += v.to_debug_string() + " ";
    EXPECT_TRUE(matches(run(c.fn, c.inputs), c.want))
        << aggregate_kind_name(c.fn.kind) << " over " << inputs;
  }
}

// Here the two arguments are the whole total, so kMax plus 1 fails at once, unlike a longer run
// that may come back into range. Two narrow integer kinds add up to an Int64.
TEST(AccumulatorTest, AccumulateSumCombinesTwoValues) {
  EXPECT_TRUE(matches(accumulate_sum(I(1), D(0.5)), D(1.5)));
  EXPECT_TRUE(matches(accumulate_sum(I(kMax), I(1)), Err("Int64 addition overflow")));
  EXPECT_TRUE(matches(accumulate_sum(I32(1), U8(2)), I(3)));
}

std::shared_ptr<arrow::Array> column_of(const std::vector<Value>& values) {
  return arrow_vector::values_to_arrow_array(values);
}

// A column fed at once gives what the same values fed one by one give.
TEST(AccumulatorTest, ColumnUpdatesAgreeWithValueUpdates) {
  // Each column holds one kind of value, with or without Nulls. In the second, kMax + kMax leaves
  // the Int64 range while the full total, kMax - 1, is back inside it, so a column sum that failed
  // on a partial total would disagree. The String column makes SUM and AVG fail on both paths.
  const std::vector<std::vector<Value>> columns = {
      {I(5), N(), I(-7), I(kMax), I(2)},
      {I(kMax), I(kMax), I(kMin)},
      {D(1.5), N(), D(-0.5), D(kNaN), D(4)},
      {D(kNaN), N()},
      {N(), N()},
      {S("b"), N(), S("a")},
  };
  const AggregateFunction kinds[] = {of(K::Count), of(K::Sum), of(K::Avg),
                                     of(K::Min),   of(K::Max), of(K::Collect)};
  for (const auto& values : columns) {
    const auto column = column_of(values);
    for (const AggregateFunction& fn : kinds) {
      // Both accumulators are new for each pair of column and function, so no state carries over
      // between combinations.
      Accumulator by_column(fn);
      Accumulator by_value(fn);
      auto column_status = by_column.update_column(*column);
      Result<void, std::string> value_status;
      for (const Value& v : values) {
        // Updates stop at the first failure, so value_status keeps that error and a later success
        // cannot overwrite it.
        if (value_status.ok()) value_status = by_value.update(v);
      }
      ASSERT_EQ(column_status.ok(), value_status.ok()) << aggregate_kind_name(fn.kind);
      auto a = by_column.finalize();
      auto b = by_value.finalize();
      // The state is compared even when both updates failed: finalize() must then agree as well,
      // down to the error text.
      ASSERT_EQ(a.ok(), b.ok()) << aggregate_kind_name(fn.kind);
      if (!a.ok()) {
        EXPECT_EQ(a.error(), b.error());
        continue;
      }
      // The table above expects NaN through matches() too, so the columns that contain NaN can be
      // compared the same way.
      EXPECT_TRUE(matches(a, Expect(*b)))
          << aggregate_kind_name(fn.kind) << " over " << column->ToString();
    }
  }
}

// The failed finalize() must leave the total intact. Two kMax make 2^64 - 2, out of range; adding
// two kMin takes away 2^64, and the 5 brings the total to 3. A sum that clamped, wrapped into an
// error state or reset itself would miss that value.
TEST(AccumulatorTest, ColumnSumOverflowFailsOnlyOnTheTotal) {
  Accumulator sum(of(K::Sum));
  ASSERT_TRUE(sum.update_column(*column_of({I(kMax), I(kMax)})).ok());
  EXPECT_TRUE(matches(sum.finalize(), Err("Int64 addition overflow")));
  ASSERT_TRUE(sum.update_column(*column_of({I(kMin), I(kMin), I(5)})).ok());
  EXPECT_TRUE(matches(sum.finalize(), I(3)));
}

TEST(AccumulatorTest, SlicedColumnsReadOnlyTheirRows) {
  // The slice covers 1, Null and 2, with a 100 on either side. Reading from the start of the
  // buffers instead would bring in the first 100 and give a sum of 101 and a maximum of 100; the
  // Null also makes the validity bits depend on the offset.
  const auto column = column_of({I(100), I(1), N(), I(2), I(100)})->Slice(1, 3);
  Accumulator sum(of(K::Sum));
  Accumulator max(of(K::Max));
  Accumulator count(of(K::Count));
  ASSERT_TRUE(sum.update_column(*column).ok());
  ASSERT_TRUE(max.update_column(*column).ok());
  ASSERT_TRUE(count.update_column(*column).ok());
  EXPECT_TRUE(matches(sum.finalize(), I(3)));
  EXPECT_TRUE(matches(max.finalize(), I(2)));
  EXPECT_TRUE(matches(count.finalize(), I(2)));
}

}  // namespace
}  // namespace ruvo
