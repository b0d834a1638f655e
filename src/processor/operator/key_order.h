#pragma once

// The order of sort keys, which ORDER BY and TOP K sort by and the row
// predicates' comparisons follow.
//
// Key order, per key: nulls after every value; numbers of every kind (each
// integer width, signed or not, Float and Double) by value, NaN after every
// number (and equal to NaN, -0.0 equal to 0.0); other values of different
// kinds equal; Bool false first; Date and Timestamp numerically; strings
// bytewise, a prefix first; Interval, List, Map, Struct and InternalID as
// compare_values orders them (two whose parts do not compare equal); every
// other kind equal within its kind. A descending key is the exact reverse
// (nulls first). Keys compare in order, the first unequal decides.

#include <cmath>
#include <compare>

#include "base/value.h"

namespace ruvo::processor {

// The ascending order of two values of one ordered type.
template <typename T>
std::weak_ordering order_of(T a, T b) {
  return a < b ? std::weak_ordering::less
               : (b < a ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// The ascending order of two Double keys: NaN after every number and equal
// to NaN, -0.0 equal to 0.0.
inline std::weak_ordering compare_doubles(double a, double b) {
  const bool na = std::isnan(a);
  const bool nb = std::isnan(b);
  if (na || nb) {
    if (na && nb) return std::weak_ordering::equivalent;
    return na ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  return a < b ? std::weak_ordering::less
               : (b < a ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// The ascending key order of two values.
std::weak_ordering compare_key_values(const Value& a, const Value& b);

}  // namespace ruvo::processor
