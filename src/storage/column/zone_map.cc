/*
 * Keeps the smallest and greatest of the values it has seen and uses them to tell when a
 * comparison with a constant can hold for none of them. update folds in one value and update_all a
 * whole span, both by the order that compare defines; can_skip then tests the constant against the
 * two bounds. A value that cannot be ordered or is too long to keep clears usable_, which nothing
 * here sets again, and from then on can_skip answers false.
 */
#include "storage/column/zone_map.h"

#include <string_view>
#include <type_traits>

namespace ruvo::storage {
namespace {

// Equality is tested last instead of assumed, because a NaN is neither less than, greater than nor
// equal to anything.
template <typename T>
ZoneOrder order_of(const T& a, const T& b) {
  if (a < b) return ZoneOrder::Less;
  if (b < a) return ZoneOrder::Greater;
  if (a == b) return ZoneOrder::Equal;
  return ZoneOrder::Unordered;  // a NaN
}

}  // namespace

// Values of different kinds are Unordered even when both are numbers, so callers need no kind
// check of their own.
ZoneOrder ZoneMap::compare(const Value& a, const Value& b) {
  // DTime is stored as a signed count but has no zone-map order.
  if (a.kind() != b.kind() || a.kind() == ValueKind::DTime) return ZoneOrder::Unordered;
  switch (value_payload(a.kind())) {
    case ValuePayload::Bool:
      return order_of(a.as_bool(), b.as_bool());
    case ValuePayload::Int:
      return order_of(a.as_int64(), b.as_int64());
    case ValuePayload::UInt:
      return order_of(a.as_uint64(), b.as_uint64());
    case ValuePayload::Int128:
      return order_of(a.as_int128(), b.as_int128());
    case ValuePayload::UInt128:
      return order_of(a.as_uint128(), b.as_uint128());
    case ValuePayload::Double:
      return order_of(a.as_double(), b.as_double());
    case ValuePayload::Float:
      return order_of(a.as_float(), b.as_float());
    case ValuePayload::String: {
      const int c = a.as_string().compare(b.as_string());  // unsigned bytes
      return c < 0 ? ZoneOrder::Less : c > 0 ? ZoneOrder::Greater : ZoneOrder::Equal;
    }
    case ValuePayload::InternalID: {
      const InternalID x = a.as_internal_id();
      const InternalID y = b.as_internal_id();
      // The offset decides only within one table: (1, 9) comes before (2, 0).
      if (x.table_id != y.table_id) return order_of(x.table_id, y.table_id);
      return order_of(x.offset, y.offset);
    }
    default:  // Null, Blob, Interval, Json, Union, List, Map, Struct
      return ZoneOrder::Unordered;
  }
}

namespace {

// Such a text is left out of the bounds, which then no longer cover every value, so both callers
// clear usable_.
bool long_text(const Value& v) {
  return v.kind() == ValueKind::String && v.as_string().size() > ZoneMap::kLongestBound;
}

}  // namespace

// Nulls leave the bounds alone and are only noted in no_nulls_.
void ZoneMap::update(const Value& value) {
  if (value.is_null()) {
    no_nulls_ = false;
    return;
  }
  if (long_text(value)) {
    usable_ = false;
    return;
  }
  // min_ and max_ are set together, so testing one is enough.
  if (!min_) {
    min_ = value;
    max_ = value;
    // Comparing the value with itself finds a NaN or a kind without an order at the first value.
    if (compare(value, value) == ZoneOrder::Unordered) usable_ = false;
    return;
  }
  const ZoneOrder to_min = compare(value, *min_);
  if (to_min == ZoneOrder::Unordered) {
    usable_ = false;
    return;
  }
  if (to_min == ZoneOrder::Less) {
    min_ = value;
    return;  // below min, so not above max
  }
  const ZoneOrder to_max = compare(value, *max_);
  if (to_max == ZoneOrder::Unordered) {
    usable_ = false;
  } else if (to_max == ZoneOrder::Greater) {
    max_ = value;
  }
}

namespace {

// Folds values[i..] into the bounds while they are Null or of the kind of
// the bounds, as the generic fold would, for kinds whose order is that of
// one number or of one byte string (get reads it); returns where it
// stopped. The bounds are not NaN.
template <typename Get>
size_t fold_numbers(std::span<const Value> values, size_t i, const Value*& low, const Value*& high,
                    bool& no_nulls, bool& usable, Get get) {
  const ValueKind kind = low->kind();
  // For texts these are views into the values or the held bounds; they stay good because
  // update_all assigns min_ and max_ only after the loops.
  auto lo = get(*low);
  auto hi = get(*high);
  for (; i < values.size(); ++i) {
    const Value& v = values[i];
    if (v.kind() != kind) {
      // Another kind ends the typed loop at this value, and the generic loop takes it from here.
      if (!v.is_null()) break;
      no_nulls = false;
      continue;
    }
    const auto x = get(v);
    // x is declared const, so the type it is compared with must be const too.
    if constexpr (std::is_same_v<decltype(x), const std::string_view>) {
      if (x.size() > ZoneMap::kLongestBound) {
        usable = false;
        continue;
      }
    }
    if (x < lo) {
      lo = x;
      low = &v;
    } else if (x > hi) {
      hi = x;
      high = &v;
    } else if (x != x) {
      usable = false;  // a NaN
    }
  }
  return i;
}

}  // namespace

void ZoneMap::update_all(std::span<const Value> values) {
  // The bounds as they go, by pointer: into the values, or the held ones.
  const Value* low = min_ ? &*min_ : nullptr;
  const Value* high = max_ ? &*max_ : nullptr;
  // Kept to see at the end whether a bound moved, so that a Value is copied at most once per bound
  // and not at each new extreme.
  const Value* const held_low = low;
  const Value* const held_high = high;
  // Runs of one numeric kind take a typed loop; the rest go one by one.
  auto fast = [&](size_t i) {
    // DTime has an Int payload and would otherwise enter the typed loop; the comparison keeps out
    // bounds that are NaN.
    if (low == nullptr || low->kind() == ValueKind::DTime ||
        compare(*low, *high) == ZoneOrder::Unordered) {
      return i;
    }
    switch (value_payload(low->kind())) {
      case ValuePayload::Int:
        return fold_numbers(values, i, low, high, no_nulls_, usable_,
                            [](const Value& v) { return v.as_int64(); });
      case ValuePayload::UInt:
        return fold_numbers(values, i, low, high, no_nulls_, usable_,
                            [](const Value& v) { return v.as_uint64(); });
      case ValuePayload::Double:
        return fold_numbers(values, i, low, high, no_nulls_, usable_,
                            [](const Value& v) { return v.as_double(); });
      case ValuePayload::String:
        return fold_numbers(values, i, low, high, no_nulls_, usable_,
                            [](const Value& v) { return std::string_view(v.as_string()); });
      default:
        return i;
    }
  };
  size_t i = fast(0);
  for (; i < values.size(); ++i) {
    const Value& value = values[i];
    if (value.is_null()) {
      no_nulls_ = false;
      continue;
    }
    if (long_text(value)) {
      usable_ = false;
      continue;
    }
    if (low == nullptr) {
      low = &value;
      high = &value;
      if (compare(value, value) == ZoneOrder::Unordered) {
        usable_ = false;
      } else {
        // fast returns the first index it did not handle; the 1 taken off is added back by the
        // loop's ++i.
        i = fast(i + 1) - 1;
      }
      continue;
    }
    const ZoneOrder to_min = compare(value, *low);
    if (to_min == ZoneOrder::Unordered) {
      usable_ = false;
      continue;
    }
    if (to_min == ZoneOrder::Less) {
      low = &value;
      continue;
    }
    const ZoneOrder to_max = compare(value, *high);
    if (to_max == ZoneOrder::Unordered) {
      usable_ = false;
    } else if (to_max == ZoneOrder::Greater) {
      high = &value;
    }
  }
  // An unmoved pointer still refers to the held bound, or is null if there was no value to keep,
  // and is not written back.
  if (low != held_low) min_ = *low;
  if (high != held_high) max_ = *high;
}

bool ZoneMap::can_skip(std::string_view op, const Value& constant) const {
  // Without bounds, as after nothing but Nulls, there is nothing to compare with and the answer is
  // false.
  if (!usable_ || !min_ || constant.kind() != min_->kind()) return false;
  const ZoneOrder c_min = compare(constant, *min_);
  const ZoneOrder c_max = compare(constant, *max_);
  if (c_min == ZoneOrder::Unordered || c_max == ZoneOrder::Unordered) return false;
  // With bounds 3 and 9, a constant of 12 is Greater than max, so no value can equal it.
  if (op == "=" || op == "==") return c_min == ZoneOrder::Less || c_max == ZoneOrder::Greater;
  // Only when all the values are the constant itself, as with both bounds 7 and a constant of 7,
  // does no value differ from it.
  if (op == "!=" || op == "<>") return c_min == ZoneOrder::Equal && c_max == ZoneOrder::Equal;
  // With bounds 3 and 9, "< 3" can be skipped but "<= 3" cannot, since the 3 itself matches.
  if (op == "<") return c_min != ZoneOrder::Greater;  // min >= constant
  if (op == "<=") return c_min == ZoneOrder::Less;
  if (op == ">") return c_max != ZoneOrder::Less;  // constant >= max
  if (op == ">=") return c_max == ZoneOrder::Greater;
  // An operator not known here rules nothing out.
  return false;
}

}  // namespace ruvo::storage
