#pragma once

// Helpers over sequences of values shared by the list functions, so that
// sorting, distinctness and truthiness are the same wherever they occur.
//
// Sort order (compare_for_sort): Null before everything (two Nulls equal);
// then only these pairs compare, every other pair fails with "Cannot compare
// types for sort":
//   Bool/Bool (false first); one signed integer kind with itself; one
//   unsigned integer kind with itself; Double/Double and Float/Float (NaN
//   after every number and equal to NaN); Int64 with Double either way (the
//   integer as binary64); String/String by bytes; Date/Date; Timestamp/
//   Timestamp; Interval, List, Map, Struct and InternalID each with itself as
//   compare_values orders them.
// The sorts are stable and count a failed comparison as equal.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "function/value_order.h"

namespace ruvo {

inline constexpr std::string_view kCannotCompareForSort = "Cannot compare types for sort";

// The order of a before b, or none when the pair does not compare.
std::optional<Ordering> sort_order(const Value& a, const Value& b);
Result<Ordering, std::string> compare_for_sort(const Value& a, const Value& b);

void sort_values_ascending(std::vector<Value>& values);
void sort_values_descending(std::vector<Value>& values);

// A Bool is its value, an Int64 is true when not 0, a Double when not 0.0
// (NaN is true); every other kind, Null included, is false.
bool is_truthy(const Value& v);
bool any_truthy(std::span<const Value> values);
bool all_truthy(std::span<const Value> values);  // true for no values
bool none_truthy(std::span<const Value> values);
uint64_t count_truthy(std::span<const Value> values);

// The code of range() among the list functions: its callers may build its
// values without a list of Values when every argument is an Int64.
inline constexpr uint8_t kRangeCode = 10;

// The most values a built list may hold; a longer one is refused.
inline constexpr uint64_t kMaxListLength = uint64_t{1} << 25;

// start + i * step for i = 0 .. count - 1, or "range would hold more than
// {kMaxListLength} values".
Result<std::vector<Value>, std::string> build_range_list(int64_t start, int64_t step,
                                                         uint64_t count);
// The number of values from start to stop by step (stop included when the
// step lands on it; 0 when stop lies against the step's direction), exact
// for every Int64 triple (2^64 saturates to 2^64 - 1). step must not be 0.
uint64_t range_count(int64_t start, int64_t stop, int64_t step);

// The set of distinct values by printed form (Value::fmt_debug): Int64 1
// and Int32 1 differ, as do 0.0 and -0.0; all NaN doubles are one key.
class DistinctKeySet {
 public:
  // True when v's form was not yet present.
  bool insert(const Value& v);
  size_t size() const { return keys_.size(); }

 private:
  std::unordered_set<std::string> keys_;
  std::string scratch_;
};

// The elements at positions first .. last (0-based, both included); the
// caller has checked first <= last < values.size().
std::vector<Value> slice_inclusive(std::span<const Value> values, size_t first, size_t last);

inline std::vector<Value> copy_values(std::span<const Value> values) {
  return {values.begin(), values.end()};
}
inline void append_value(std::vector<Value>& values, Value v) { values.push_back(std::move(v)); }
inline void prepend_value(std::vector<Value>& values, Value v) {
  values.insert(values.begin(), std::move(v));
}
void reverse_values(std::vector<Value>& values);

}  // namespace ruvo
