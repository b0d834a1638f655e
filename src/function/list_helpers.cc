/*
 * Orders, sorts, tests, counts and slices sequences of values. Everything about ordering rests on
 * sort_order: compare_for_sort turns its empty answer into an error, while the two sorts treat
 * that answer as a tie. Ranges are built in two steps, range_count giving the length that
 * build_range_list then checks against the limit and fills.
 */
#include "function/list_helpers.h"

#include <algorithm>
#include <cmath>

namespace ruvo {
namespace {

template <typename T>
Ordering order_of(T a, T b) {
  return a < b ? Ordering::Less : (b < a ? Ordering::Greater : Ordering::Equal);
}

// NaN is settled before order_of, because every comparison with NaN is false and order_of would
// call it equal to any number.
Ordering order_doubles(double a, double b) {
  const bool na = std::isnan(a), nb = std::isnan(b);
  if (na || nb) return na == nb ? Ordering::Equal : (na ? Ordering::Greater : Ordering::Less);
  return order_of(a, b);
}

bool is_signed_kind(ValueKind k) {
  return k == ValueKind::Int64 || k == ValueKind::Int32 || k == ValueKind::Int16 ||
         k == ValueKind::Int8;
}
bool is_unsigned_kind(ValueKind k) {
  return k == ValueKind::UInt64 || k == ValueKind::UInt32 || k == ValueKind::UInt16 ||
         k == ValueKind::UInt8;
}

}  // namespace

// Nulls are settled first, so a Null compares with a value of any kind. After that only the Int64
// and Double mix crosses kinds; Int32 against Int64, for instance, gives none.
std::optional<Ordering> sort_order(const Value& a, const Value& b) {
  if (a.is_null()) return b.is_null() ? Ordering::Equal : Ordering::Less;
  if (b.is_null()) return Ordering::Greater;
  const ValueKind ka = a.kind(), kb = b.kind();
  // The integer is rounded to binary64, so beyond 2^53 neighbours can tie: 9007199254740993 equals
  // 9007199254740992.0 here.
  if (ka == ValueKind::Int64 && kb == ValueKind::Double) {
    return order_doubles(static_cast<double>(a.as_int64()), b.as_double());
  }
  if (ka == ValueKind::Double && kb == ValueKind::Int64) {
    return order_doubles(a.as_double(), static_cast<double>(b.as_int64()));
  }
  if (ka != kb) return std::nullopt;
  if (is_signed_kind(ka)) return order_of(*integer_value(a), *integer_value(b));
  if (is_unsigned_kind(ka)) return order_of(*integer_value(a), *integer_value(b));
  if (is_ordered_by_parts(ka)) {
    // As ORDER BY, MIN and MAX order them.
    const Result<Ordering, std::string> o = compare_values(a, b);
    if (!o.ok()) return std::nullopt;
    return *o;
  }
  switch (ka) {
    case ValueKind::Bool:
      return order_of(a.as_bool(), b.as_bool());
    case ValueKind::Double:
      return order_doubles(a.as_double(), b.as_double());
    case ValueKind::Float:
      return order_doubles(a.as_float(), b.as_float());
    case ValueKind::String:
      // compare gives a number of unspecified size, so only its sign against 0 is used.
      return order_of(a.as_string().compare(b.as_string()), 0);
    case ValueKind::Date:
      return order_of(a.as_date(), b.as_date());
    case ValueKind::Timestamp:
      return order_of(a.as_timestamp(), b.as_timestamp());
    default:
      return std::nullopt;
  }
}

Result<Ordering, std::string> compare_for_sort(const Value& a, const Value& b) {
  if (auto o = sort_order(a, b)) return *o;
  return Unexpected<std::string>{std::string(kCannotCompareForSort)};
}

void sort_values_ascending(std::vector<Value>& values) {
  std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) {
    return sort_order(a, b) == Ordering::Less;
  });
}

// Tests for Greater instead of reversing an ascending sort, so equal values keep their input
// order. Nulls come last and NaN comes before the numbers.
void sort_values_descending(std::vector<Value>& values) {
  std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) {
    return sort_order(a, b) == Ordering::Greater;
  });
}

bool is_truthy(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Bool:
      return v.as_bool();
    case ValueKind::Int64:
      return v.as_int64() != 0;
    case ValueKind::Double:
      return !(v.as_double() == 0.0);
    default:
      return false;
  }
}

bool any_truthy(std::span<const Value> values) {
  return std::any_of(values.begin(), values.end(), is_truthy);
}
bool all_truthy(std::span<const Value> values) {
  return std::all_of(values.begin(), values.end(), is_truthy);
}
bool none_truthy(std::span<const Value> values) { return !any_truthy(values); }
uint64_t count_truthy(std::span<const Value> values) {
  return static_cast<uint64_t>(std::count_if(values.begin(), values.end(), is_truthy));
}

// Counts whole strides in the distance and adds one for start itself: 1 to 10 by 3 has distance 9,
// so 9 / 3 + 1 = 4 values (1, 4, 7, 10), and 1 to 9 by 3 gives 8 / 3 + 1 = 3. Equal ends give 1
// whatever the step's sign.
uint64_t range_count(int64_t start, int64_t stop, int64_t step) {
  // 128 bits hold the distance between any two Int64 values, and also the negation of the smallest
  // step below.
  const __int128 span = static_cast<__int128>(stop) - start;
  if (span != 0 && (span > 0) != (step > 0)) return 0;
  const __int128 magnitude = span < 0 ? -span : span;
  const __int128 stride = step < 0 ? -static_cast<__int128>(step) : step;
  const __int128 count = magnitude / stride + 1;
  return count > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(count);
}

Result<std::vector<Value>, std::string> build_range_list(int64_t start, int64_t step,
                                                         uint64_t count) {
  // Checked before the reserve, so an oversized count, a saturated one included, allocates
  // nothing.
  if (count > kMaxListLength) {
    return Unexpected<std::string>{"range would hold more than " + std::to_string(kMaxListLength) +
                                   " values"};
  }
  std::vector<Value> out;
  out.reserve(count);
  // Unsigned steps: the values wrap instead of overflowing, and callers
  // that derive count from a stop value never reach a wrapped one.
  uint64_t v = static_cast<uint64_t>(start);
  for (uint64_t i = 0; i < count; ++i, v += static_cast<uint64_t>(step)) {
    out.push_back(Value::make_int64(static_cast<int64_t>(v)));
  }
  return out;
}

bool DistinctKeySet::insert(const Value& v) {
  // The buffer is a member so that its capacity is reused from call to call; the set keeps its own
  // copy of a new form.
  scratch_.clear();
  v.fmt_debug(scratch_);
  return keys_.insert(scratch_).second;
}

std::vector<Value> slice_inclusive(std::span<const Value> values, size_t first, size_t last) {
  return {values.begin() + static_cast<std::ptrdiff_t>(first),
          values.begin() + static_cast<std::ptrdiff_t>(last) + 1};
}

void reverse_values(std::vector<Value>& values) {
  // j is one past the right-hand partner, so an empty vector never computes 0 - 1. With five
  // values it swaps 0 with 4 and 1 with 3, then stops at the middle.
  for (size_t i = 0, j = values.size(); i + 1 < j; ++i, --j) std::swap(values[i], values[j - 1]);
}

}  // namespace ruvo
