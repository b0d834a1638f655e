#pragma once

// Accumulator: the running state of one aggregate over one group. Made from
// an AggregateFunction, fed the group's values one at a time (update) or a
// column at a time (update_column), and turned into the group's result by
// finalize, which leaves the state unchanged and may run more than once.
//
// A Null input never changes a state. Finalize of a fresh accumulator gives
// Int64 0 for COUNT, COUNT(*) and COUNT_IF, an empty List for COLLECT and Null
// for every other kind.
//
// SUM and AVG keep an exact integer total while every input is an integer
// kind, so the order of the inputs never matters for them: SUM fails with
// "Int64 addition overflow" (or "UInt64 addition overflow" once a UInt64 was
// added) when the total does not fit its result kind. A Double or Float input
// turns the total into a Double from then on. Inputs of other kinds are
// refused.

#include <arrow/api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "function/aggregate_function.h"

namespace ruvo {

enum class AccumulatorState : uint8_t {
  Count = 0,
  Sum = 1,
  Min = 2,
  Max = 3,
  Avg = 4,
  Collect = 5,
  Stddev = 6,
  Variance = 7,
  Percentile = 8,
  CountIf = 9,
  StringAgg = 10,
};

// The numeric total of SUM and AVG.
struct NumericTotal {
  enum Class : uint8_t { Empty, Integer, Floating } cls = Empty;
  bool unsigned_seen = false;  // a UInt64 was added: the integer result is UInt64
  // Int128 or UInt128 when a value of that kind was added: the integer
  // result is of it. UInt128 values add up in `wide`, the others in
  // `integer`; `overflowed` marks a sum beyond either.
  ValueKind wide_kind = ValueKind::Null;
  bool overflowed = false;
  unsigned __int128 wide = 0;
  __int128 integer = 0;
  double floating = 0;

  Result<void, std::string> add(const Value& v);
  void add_integer(__int128 v);
  void add_floating(double v);
  // The total as a Value: Null when empty, else Int64/UInt64 or Double.
  Result<Value, std::string> value() const;
  // The total as a binary64 number (for AVG).
  double as_double() const;
};

class Accumulator {
 public:
  explicit Accumulator(const AggregateFunction& fn);

  AccumulatorState state() const { return state_; }

  // Adds one value. Errors: SUM and AVG of a non-numeric value.
  Result<void, std::string> update(const Value& v);
  // Adds every row of the column in row order, nulls skipped.
  Result<void, std::string> update_column(const arrow::Array& column);

  Result<Value, std::string> finalize() const;

 private:
  void update_min_max(const Value& v);

  AccumulatorState state_;
  uint64_t count_ = 0;
  NumericTotal total_;                // Sum, Avg
  Value current_;                     // Min, Max
  std::vector<Value> values_;         // Collect
  double sum_ = 0;                    // Stddev, Variance
  double sum_squares_ = 0;            // Stddev, Variance
  double p_ = 0;                      // Percentile
  std::vector<double> floats_;        // Percentile
  std::vector<std::string> strings_;  // StringAgg
  std::string separator_;             // StringAgg
};

}  // namespace ruvo

namespace ruvo {

// The SUM step on two values: their exact integer sum as Int64 (UInt64 when
// either is a UInt64), or the Double sum when either is a Double or Float;
// the overflow and non-numeric errors of SUM.
Result<Value, std::string> accumulate_sum(const Value& a, const Value& b);

}  // namespace ruvo
