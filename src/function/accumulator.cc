/*
 * Folds values into one aggregate result, either one at a time or a whole Arrow column at once.
 * The aggregate kind is reduced to a state on construction, and that state decides which fields
 * update writes and finalize reads. Sums and averages go through NumericTotal, which adds in
 * 128-bit integers until a floating value moves it to binary64. update_column has shortcuts for
 * some states and column types and passes other rows to update, so both paths feed the same
 * fields.
 */
#include "function/accumulator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/arrow_vector.h"
#include "function/checked_int.h"
#include "function/column_kernels.h"
#include "function/function_result.h"
#include "function/value_order.h"

namespace ruvo {
namespace {

AccumulatorState state_of(AggregateKind kind) {
  switch (kind) {
    case AggregateKind::Count:
    case AggregateKind::CountStar:
      return AccumulatorState::Count;
    case AggregateKind::Sum:
      return AccumulatorState::Sum;
    case AggregateKind::Avg:
      return AccumulatorState::Avg;
    case AggregateKind::Min:
      return AccumulatorState::Min;
    case AggregateKind::Max:
      return AccumulatorState::Max;
    case AggregateKind::Collect:
      return AccumulatorState::Collect;
    case AggregateKind::Stddev:
      return AccumulatorState::Stddev;
    case AggregateKind::Variance:
      return AccumulatorState::Variance;
    case AggregateKind::StringAgg:
      return AccumulatorState::StringAgg;
    case AggregateKind::PercentileDisc:
    case AggregateKind::PercentileCont:
      return AccumulatorState::Percentile;
    case AggregateKind::CountIf:
      return AccumulatorState::CountIf;
  }
  return AccumulatorState::Count;
}

// Every numeric kind as binary64 (the 128-bit integers included); none for
// the other kinds.
std::optional<double> any_numeric(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int16:
    case ValueKind::Int8:
      return static_cast<double>(v.as_int64());
    case ValueKind::Int128:
      return static_cast<double>(v.as_int128());
    case ValueKind::UInt128:
      return static_cast<double>(v.as_uint128());
    default:
      return numeric_value(v);
  }
}

// Population variance from the running sums, in this order of operations.
double population_variance(double s1, double s2, double n) { return (s2 - s1 * s1 / n) / n; }

}  // namespace

// UInt128 values collect in wide and the other integers in integer, until a floating value
// arrives. A kind that is not numeric fails and leaves the total as it was.
Result<void, std::string> NumericTotal::add(const Value& v) {
  if (v.kind() == ValueKind::Int128 || v.kind() == ValueKind::UInt128) {
    if (wide_kind == ValueKind::Null) wide_kind = v.kind();
    if (cls == Floating) {
      floating += *numeric_value(v);
    } else if (v.kind() == ValueKind::UInt128) {
      // The addition stands before the || so that it still runs once the flag is set. The flag is
      // never cleared here, and value() turns it into the error.
      overflowed = __builtin_add_overflow(wide, v.as_uint128(), &wide) || overflowed;
    } else {
      overflowed = __builtin_add_overflow(integer, v.as_int128(), &integer) || overflowed;
    }
    cls = cls == Floating ? Floating : Integer;
    return {};
  }
  if (auto i = integer_value(v)) {
    // One UInt64 is enough to make an integer total without 128-bit values come out as UInt64:
    // UInt64 5 and Int64 -2 give UInt64 3.
    if (v.kind() == ValueKind::UInt64) unsigned_seen = true;
    add_integer(*i);
    return {};
  }
  switch (v.kind()) {
    case ValueKind::Double:
      add_floating(v.as_double());
      return {};
    case ValueKind::Float:
      add_floating(v.as_float());
      return {};
    default:
      return fail("SUM and AVG require numeric values, got " + std::string(value_type_name(v)));
  }
}

// The 128-bit sum may leave the 64-bit range on the way, since only value() checks the final
// total: the Int64 maximum plus 1 minus 1 still succeeds.
void NumericTotal::add_integer(__int128 v) {
  if (cls == Floating) {
    floating += static_cast<double>(v);
  } else {
    integer += v;
    cls = Integer;
  }
}

void NumericTotal::add_floating(double v) {
  // This must run before cls changes, because as_double reads cls to choose its source. After
  // integers 1 and 2, adding 0.5 first sets floating to 3.0 and then gives 3.5.
  if (cls == Integer) floating = as_double();
  floating += v;
  cls = Floating;
}

// The result type follows a precedence: floating, then the 128-bit kind, then UInt64, then Int64.
// A total that received no value is null, not zero.
Result<Value, std::string> NumericTotal::value() const {
  switch (cls) {
    case Empty:
      return Value::null();
    case Floating:
      return Value::make_double(floating);
    case Integer:
      break;
  }
  if (wide_kind == ValueKind::UInt128) {
    // Every value of a UInt128 column is one; a narrower one beside them
    // adds its own sign.
    uint128_t total = wide;
    const auto magnitude = static_cast<uint128_t>(integer < 0 ? -integer : integer);
    // A negative integer part is checked here and subtracted in the return below, while a positive
    // one is added by the builtin itself. With wide 10, integer -3 gives 7 and integer 3 gives 13;
    // with wide 2, integer -3 is an overflow.
    const bool bad = overflowed || (integer < 0 ? total < magnitude
                                                : __builtin_add_overflow(total, magnitude, &total));
    if (bad) return fail(checked::kUInt128AddOverflow);
    return Value::make_uint128(integer < 0 ? total - magnitude : total);
  }
  if (wide_kind == ValueKind::Int128) {
    if (overflowed) return fail(checked::kInt128AddOverflow);
    return Value::make_int128(integer);
  }
  if (unsigned_seen) {
    if (integer < 0 || integer > std::numeric_limits<uint64_t>::max()) {
      return fail(checked::kUInt64AddOverflow);
    }
    return Value::make_uint64(static_cast<uint64_t>(integer));
  }
  if (integer < std::numeric_limits<int64_t>::min() ||
      integer > std::numeric_limits<int64_t>::max()) {
    return fail(checked::kInt64AddOverflow);
  }
  return Value::make_int64(static_cast<int64_t>(integer));
}

double NumericTotal::as_double() const {
  // An integer total may be split over both fields, so both halves are added.
  return cls == Floating ? floating : static_cast<double>(integer) + static_cast<double>(wide);
}

Accumulator::Accumulator(const AggregateFunction& fn)
    : state_(state_of(fn.kind)), p_(fn.p), separator_(fn.separator) {}

// Nulls are filtered out before this call, so a null current_ means that no value has been seen.
void Accumulator::update_min_max(const Value& v) {
  if (current_.is_null()) {
    current_ = v;
    return;
  }
  auto o = compare_values(v, current_);
  const Ordering wanted = state_ == AccumulatorState::Min ? Ordering::Less : Ordering::Greater;
  // Ties and pairs that cannot be compared keep the current value, so the first of several equal
  // values stays.
  if (o.ok() && *o == wanted) current_ = v;
}

Result<void, std::string> Accumulator::update(const Value& v) {
  if (v.is_null()) return {};
  switch (state_) {
    case AccumulatorState::Count:
      ++count_;
      break;
    case AccumulatorState::CountIf:
      if (v.kind() == ValueKind::Bool && v.as_bool()) ++count_;
      break;
    case AccumulatorState::Sum:
      return total_.add(v);
    case AccumulatorState::Avg:
      // A failed add returns here, before the count moves, so count_ matches the values in the
      // total.
      RUVO_TRY(total_.add(v));
      ++count_;
      break;
    case AccumulatorState::Min:
    case AccumulatorState::Max:
      update_min_max(v);
      break;
    case AccumulatorState::Collect:
      values_.push_back(v);
      break;
    case AccumulatorState::Stddev:
    case AccumulatorState::Variance:
      // Values that are not numeric are skipped without an error, unlike in Sum and Avg.
      if (auto x = any_numeric(v)) {
        sum_ += *x;
        sum_squares_ += *x * *x;
        ++count_;
      }
      break;
    case AccumulatorState::Percentile:
      if (auto x = any_numeric(v)) floats_.push_back(*x);
      break;
    case AccumulatorState::StringAgg:
      strings_.push_back(v.kind() == ValueKind::String ? v.as_string() : v.to_display_string());
      break;
  }
  return {};
}

Result<void, std::string> Accumulator::update_column(const arrow::Array& column) {
  const auto valid = static_cast<uint64_t>(column.length() - column.null_count());
  // Set only for columns of these types.
  const auto* ints = column.type_id() == arrow::Type::INT64
                         ? static_cast<const arrow::Int64Array*>(&column)
                         : nullptr;
  const auto* doubles = column.type_id() == arrow::Type::DOUBLE
                            ? static_cast<const arrow::DoubleArray*>(&column)
                            : nullptr;
  // A return inside this switch means the whole column is done; a break sends it to the row loop,
  // so a case must not change any field before it breaks.
  switch (state_) {
    case AccumulatorState::Count:
      count_ += valid;
      return {};
    case AccumulatorState::Sum:
    case AccumulatorState::Avg:
      // Without this exit an all-null Int64 column would add 0 and turn a null sum into 0.
      if (valid == 0) return {};
      if (ints != nullptr) {
        total_.add_integer(column_kernels::sum_int64(*ints));
      } else if (doubles != nullptr) {
        if (total_.cls == NumericTotal::Integer)
          total_.floating = static_cast<double>(total_.integer);
        total_.floating = column_kernels::sum_double(*doubles, total_.floating);
        total_.cls = NumericTotal::Floating;
      } else {
        break;
      }
      // Only the two kernel paths get here; in the row loop update does the counting.
      if (state_ == AccumulatorState::Avg) count_ += valid;
      return {};
    case AccumulatorState::Min:
    case AccumulatorState::Max: {
      const bool min = state_ == AccumulatorState::Min;
      if (ints != nullptr) {
        if (auto e = column_kernels::extremes_int64(*ints)) {
          // The column's extreme competes with current_ like a single value, so results combine
          // across columns.
          update_min_max(Value::make_int64(min ? e->min : e->max));
        }
        return {};
      }
      if (doubles != nullptr) {
        if (auto e = column_kernels::extremes_double(*doubles)) {
          update_min_max(Value::make_double(min ? e->min : e->max));
        }
        return {};
      }
      break;
    }
    default:
      break;
  }
  for (int64_t row = 0; row < column.length(); ++row) {
    // The first failing row ends the loop, with the rows before it already applied.
    if (auto v = arrow_vector::array_value(column, row)) RUVO_TRY(update(*v));
  }
  return {};
}

// Without any input the counts give 0 and Collect an empty list, while the other states give null.
Result<Value, std::string> Accumulator::finalize() const {
  switch (state_) {
    case AccumulatorState::Count:
    case AccumulatorState::CountIf:
      return Value::make_int64(static_cast<int64_t>(count_));
    case AccumulatorState::Sum:
      return total_.value();
    case AccumulatorState::Min:
    case AccumulatorState::Max:
      return current_;
    case AccumulatorState::Avg:
      if (count_ == 0) return Value::null();
      return Value::make_double(total_.as_double() / static_cast<double>(count_));
    case AccumulatorState::Collect:
      return Value::make_list(values_);
    case AccumulatorState::Stddev:
    case AccumulatorState::Variance: {
      if (count_ == 0) return Value::null();
      // For 2, 4 and 6 the sums are 12 and 56, so the variance is (56 - 144 / 3) / 3, about 2.67.
      const double var = population_variance(sum_, sum_squares_, static_cast<double>(count_));
      return Value::make_double(state_ == AccumulatorState::Stddev ? std::sqrt(var) : var);
    }
    case AccumulatorState::Percentile: {
      if (floats_.empty()) return Value::null();
      std::vector<double> sorted = floats_;
      // NaN is ordered after every number, because a plain < is not a valid sort order once NaN
      // occurs.
      std::stable_sort(sorted.begin(), sorted.end(), [](double a, double b) {
        return a < b || (!std::isnan(a) && std::isnan(b));
      });
      const auto n = static_cast<uint64_t>(sorted.size());
      // The rank is n * p rounded up, counted from 1 and kept within the data. With n = 4, p = 0.5
      // gives rank 2 and index 1, p = 0 is raised to rank 1 and index 0, and p = 1 gives index 3.
      const uint64_t c = checked::saturating_u64(std::ceil(static_cast<double>(n) * p_));
      const uint64_t index = std::min(n - 1, std::max<uint64_t>(c, 1) - 1);
      return Value::make_double(sorted[index]);
    }
    case AccumulatorState::StringAgg: {
      if (strings_.empty()) return Value::null();
      std::string joined = strings_.front();
      // Starting at the second string puts separators only between elements, so a single string
      // comes back unchanged.
      for (size_t i = 1; i < strings_.size(); ++i) {
        joined += separator_;
        joined += strings_[i];
      }
      return Value::make_string(std::move(joined));
    }
  }
  return Value::null();
}

// Adds two values under the same type and overflow rules as Sum, but without the null check of
// Accumulator::update.
Result<Value, std::string> accumulate_sum(const Value& a, const Value& b) {
  NumericTotal total;
  RUVO_TRY(total.add(a));
  RUVO_TRY(total.add(b));
  return total.value();
}

}  // namespace ruvo
