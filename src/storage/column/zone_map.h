#pragma once

// ZoneMap: the statistics of one column chunk, the smallest and largest
// non-null value it has seen and whether it has seen a Null, which a scan
// uses to skip a whole node group for a comparison with a constant.
//
// Invariants: `min` and `max` are both absent (no non-null value yet) or
// both present; a Null never enters them; the statistics only widen.
// A zone map that has seen a value it cannot order against its bounds (a NaN,
// a value of another kind, or any value of a kind without an order) is no
// longer usable: its bounds stay as they are, but can_skip never skips.
// A text longer than kLongestBound bytes is never made a bound (the map
// would hold a copy of it beside the column): it makes the map unusable and
// leaves the bounds as they are.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "base/value.h"

namespace ruvo::storage {

enum class ZoneOrder : uint8_t { Less, Equal, Greater, Unordered };

class ZoneMap {
 public:
  static constexpr size_t kLongestBound = 4096;

  // The zone-map order of two values. Values of different kinds are
  // Unordered; within a kind: Bool false first; signed and unsigned integers,
  // dates and time counts numerically; Double and Float numerically (a NaN
  // on either side is Unordered); String bytewise on unsigned bytes, a proper
  // prefix first; InternalID by table id, then offset. Every other kind
  // (Null, Blob, Interval, Json, DTime, Union, List, Map, Struct) is
  // Unordered.
  static ZoneOrder compare(const Value& a, const Value& b);

  // Folds one value into the statistics.
  void update(const Value& value);
  // Folds the values in order, as update on each would, copying each bound
  // once at the end instead of at every change.
  void update_all(std::span<const Value> values);

  // Whether no row of the chunk can satisfy `column {op} constant`, so the
  // group may be skipped. op is one of "=", "==", "!=", "<>", "<", "<=",
  // ">", ">="; any other text never skips. Nothing is skipped without
  // bounds, for an unusable map, or when the constant is of another kind
  // than the bounds.
  bool can_skip(std::string_view op, const Value& constant) const;

  const std::optional<Value>& min() const { return min_; }
  const std::optional<Value>& max() const { return max_; }
  // True until a Null is added.
  bool no_nulls() const { return no_nulls_; }
  // False once a value was seen that the map cannot order.
  bool usable() const { return usable_; }

 private:
  std::optional<Value> min_;
  std::optional<Value> max_;
  bool no_nulls_ = true;
  bool usable_ = true;
};

}  // namespace ruvo::storage
