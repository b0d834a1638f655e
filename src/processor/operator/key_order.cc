/*
 * Ranks two values through a chain of tests, each narrowing what the next may assume: nulls are
 * settled first, then pairs of numbers, then pairs of different kinds, so the final switch sees
 * two non-null values of one kind.
 */
#include "processor/operator/key_order.h"

#include <vector>

#include "function/value_order.h"

namespace ruvo::processor {

std::weak_ordering compare_key_values(const Value& a, const Value& b) {
  if (a.is_null() || b.is_null()) {
    if (a.is_null() && b.is_null()) return std::weak_ordering::equivalent;
    return a.is_null() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  // Must come before the kind test below: an Int32 2 and a Double 2.5 differ in kind and would
  // otherwise count as equal. The result is dereferenced unchecked, so compare_values has to
  // succeed on every pair is_number accepts.
  if (is_number(a) && is_number(b)) {
    // Numbers of every width and kind by value, NaN last.
    return static_cast<int8_t>(*compare_values(a, b)) <=> 0;
  }
  if (a.kind() != b.kind()) return std::weak_ordering::equivalent;
  if (is_ordered_by_parts(a.kind())) {
    // The order the comparisons, MIN and MAX give these kinds; parts that do
    // not compare leave the two equal.
    const Result<Ordering, std::string> o = compare_values(a, b);
    if (!o.ok()) return std::weak_ordering::equivalent;
    return static_cast<int8_t>(*o) <=> 0;
  }
  // Both kinds match here, so the accessor chosen by a's kind fits b as well.
  switch (a.kind()) {
    case ValueKind::Bool:
      return order_of(a.as_bool(), b.as_bool());
    case ValueKind::Int64:
    case ValueKind::Timestamp:
      return order_of(a.as_int64(), b.as_int64());
    case ValueKind::Int32:
    case ValueKind::Date:
      return order_of(a.as_int32(), b.as_int32());
    case ValueKind::Int16:
      return order_of(a.as_int16(), b.as_int16());
    case ValueKind::Int8:
      return order_of(a.as_int8(), b.as_int8());
    case ValueKind::UInt64:
      return order_of(a.as_uint64(), b.as_uint64());
    case ValueKind::UInt32:
      return order_of(a.as_uint32(), b.as_uint32());
    case ValueKind::Double:
      return compare_doubles(a.as_double(), b.as_double());
    case ValueKind::Float:
      return compare_doubles(a.as_float(), b.as_float());
    case ValueKind::String:
      return a.as_string().compare(b.as_string()) <=> 0;
    default:
      return std::weak_ordering::equivalent;
  }
}

}  // namespace ruvo::processor
