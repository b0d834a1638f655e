/*
 * Orders and equates values of different kinds. compare_values tries Bool pairs, then numbers of
 * any kinds, then strings, points in time and the kinds made of parts, whose elements come back to
 * it through compare_parts. Integers of every width meet as ExactInteger, a sign and a magnitude,
 * so signedness and width do not affect the result. The equality functions use only the number
 * order beside Value::eq and so cannot fail.
 */
#include "function/value_order.h"

#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "base/value_numbers.h"
#include "function/function_result.h"

namespace ruvo {
namespace {

template <typename T>
Ordering order_of(const T& a, const T& b) {
  return a < b ? Ordering::Less : (b < a ? Ordering::Greater : Ordering::Equal);
}

// Binary64 numbers with NaN last and equal to itself.
Ordering order_floats(double a, double b) {
  const bool na = std::isnan(a);
  const bool nb = std::isnan(b);
  if (na || nb) return na == nb ? Ordering::Equal : (na ? Ordering::Greater : Ordering::Less);
  return order_of(a, b);
}

// Expects zero to be non-negative, as differing signs settle the order at once. Among negatives
// the larger magnitude is the smaller number: for -5 and -3 the magnitudes give Greater, which is
// negated to Less.
Ordering order_exact(const ExactInteger& a, const ExactInteger& b) {
  if (a.negative != b.negative) return a.negative ? Ordering::Less : Ordering::Greater;
  const Ordering by_magnitude = order_of(a.magnitude, b.magnitude);
  return a.negative ? static_cast<Ordering>(-static_cast<int8_t>(by_magnitude)) : by_magnitude;
}

double to_double(const ExactInteger& i) {
  const auto m = static_cast<double>(i.magnitude);
  return i.negative ? -m : m;
}

// An integer against a binary64 number, exactly (9007199254740993 is above
// 9007199254740992.0, which its own binary64 form is not), NaN after every
// number.
Ordering order_integer_float(const ExactInteger& i, double d) {
  // Integers up to 2^53 have exact binary64 forms.
  constexpr uint128_t kExact = uint128_t{1} << 53;
  if (i.magnitude <= kExact) return order_floats(to_double(i), d);
  if (std::isnan(d)) return Ordering::Less;
  // Integers lie in [-2^127, 2^128); a float outside is beyond every one.
  constexpr double kTwo128 = 340282366920938463463374607431768211456.0;
  // These two tests also take out the infinities and keep the cast to uint128_t below within its
  // range.
  if (d >= kTwo128) return Ordering::Less;
  if (d <= -kTwo128) return Ordering::Greater;
  // The float is turned into an integer, not the integer into a float, since that would round.
  // 9007199254740993 against 9007199254740994.0 compares the two magnitudes exactly and gives
  // Less.
  const double whole = std::trunc(d);
  const ExactInteger w{whole < 0, static_cast<uint128_t>(std::fabs(whole))};
  const Ordering by_whole = order_exact(i, w);
  if (by_whole != Ordering::Equal) return by_whole;
  return order_of(whole, d);
}

bool is_timestamp_kind(ValueKind k) {
  return k == ValueKind::Timestamp || k == ValueKind::TimestampTz || k == ValueKind::TimestampNs ||
         k == ValueKind::TimestampMs || k == ValueKind::TimestampSec;
}

// Relies on Less and Greater being -1 and 1.
Ordering flip(Ordering o) { return static_cast<Ordering>(-static_cast<int8_t>(o)); }

double float_of(const Value& v) {
  return v.kind() == ValueKind::Float ? static_cast<double>(v.as_float()) : v.as_double();
}

// Two numbers of any kinds, or none when either is not a number.
std::optional<Ordering> order_numbers(const Value& a, const Value& b) {
  const auto ia = exact_integer(a);
  const auto ib = exact_integer(b);
  const bool fa = is_float_number(a.kind());
  const bool fb = is_float_number(b.kind());
  // An integer kind gives an ExactInteger and a float kind sets its flag; a value with neither is
  // no number, and the caller goes on to other rules.
  if (!(ia || fa) || !(ib || fb)) return std::nullopt;
  if (ia && ib) return order_exact(*ia, *ib);
  if (ia) return order_integer_float(*ia, float_of(b));
  // The mixed comparison takes the integer first, so the answer is turned round: for 1.5 against
  // 1, the order of 1 and 1.5 is Less, and the result Greater.
  if (ib) return flip(order_integer_float(*ib, float_of(a)));
  return order_floats(float_of(a), float_of(b));
}

// A part of a list or struct: a null after every value and equal to null.
Result<Ordering, std::string> compare_parts(const Value& a, const Value& b) {
  // false sorts before true, so the null side comes out Greater and two nulls Equal.
  if (a.is_null() || b.is_null()) return order_of(a.is_null(), b.is_null());
  return compare_values(a, b);
}

// Two values of one kind that orders by its parts: Interval by months, then
// days, then microseconds (the parts are independent, as "=" takes them);
// List element by element, a prefix first; Struct field by field, each by
// its name and then its value, fewer fields first; Map entry by entry, each
// by its key and then its value, fewer entries first; InternalID by table,
// then offset. None for any other kind.
std::optional<Result<Ordering, std::string>> compare_by_parts(const Value& a, const Value& b) {
  // Only the kind of `a` is examined, so the caller must have checked that `b` has the same one
  // before its accessors are used.
  switch (a.kind()) {
    case ValueKind::Interval: {
      const Interval x = a.as_interval();
      const Interval y = b.as_interval();
      // The tuples compare from left to right: one month against 30 days is (1, 0, 0) against (0,
      // 30, 0), which is Greater.
      return order_of(std::tie(x.months, x.days, x.micros), std::tie(y.months, y.days, y.micros));
    }
    case ValueKind::InternalID: {
      const InternalID x = a.as_internal_id();
      const InternalID y = b.as_internal_id();
      return order_of(std::tie(x.table_id, x.offset), std::tie(y.table_id, y.offset));
    }
    case ValueKind::List: {
      const std::vector<Value>& x = a.as_list();
      const std::vector<Value>& y = b.as_list();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // A pair that cannot be compared fails the whole comparison, but only when it is reached:
        // [1, 'a'] against [2, 3] is Less from the first elements alone.
        RUVO_ASSIGN_OR_RETURN(const Ordering o, compare_parts(x[i], y[i]));
        if (o != Ordering::Equal) return o;
      }
      return order_of(x.size(), y.size());
    }
    case ValueKind::Struct: {
      const std::vector<StructField>& x = a.as_struct();
      const std::vector<StructField>& y = b.as_struct();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        // A differing name decides before the values are looked at: {a: 9} comes before {b: 1}.
        if (x[i].name != y[i].name) return order_of(x[i].name, y[i].name);
        RUVO_ASSIGN_OR_RETURN(const Ordering o, compare_parts(x[i].value, y[i].value));
        if (o != Ordering::Equal) return o;
      }
      return order_of(x.size(), y.size());
    }
    case ValueKind::Map: {
      const std::vector<MapEntry>& x = a.as_map();
      const std::vector<MapEntry>& y = b.as_map();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        RUVO_ASSIGN_OR_RETURN(Ordering o, compare_parts(x[i].key, y[i].key));
        if (o == Ordering::Equal) {
          // Assigns to the `o` declared above, so the test below sees the order of the values when
          // the keys are equal.
          RUVO_ASSIGN_OR_RETURN(o, compare_parts(x[i].value, y[i].value));
        }
        if (o != Ordering::Equal) return o;
      }
      return order_of(x.size(), y.size());
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<ExactInteger> exact_integer(const Value& v) {
  const ValueKindTraits& t = value_kind_traits(v.kind());
  // Points in time are refused before the payload is looked at; otherwise one stored as an integer
  // would compare as a plain number.
  if (t.temporal) return std::nullopt;
  const auto of_signed = [](int128_t i) {
    // Negating in unsigned arithmetic avoids overflow for the lowest value: -2^127 gives the
    // magnitude 2^127, which has no signed 128-bit form.
    return ExactInteger{
        i < 0, i < 0 ? uint128_t{0} - static_cast<uint128_t>(i) : static_cast<uint128_t>(i)};
  };
  switch (t.payload) {
    case ValuePayload::Int:
      return of_signed(v.as_int64());
    case ValuePayload::UInt:
      return ExactInteger{false, v.as_uint64()};
    case ValuePayload::Int128:
      return of_signed(v.as_int128());
    case ValuePayload::UInt128:
      return ExactInteger{false, v.as_uint128()};
    default:
      return std::nullopt;
  }
}

std::optional<__int128> integer_value(const Value& v) {
  if (!is_integer_number(v.kind())) return std::nullopt;
  const ValuePayload p = value_kind_traits(v.kind()).payload;
  // A signed 128-bit integer holds both ranges, so the largest UInt64 stays positive.
  return p == ValuePayload::Int ? __int128{v.as_int64()} : __int128{v.as_uint64()};
}

std::optional<double> numeric_value(const Value& v) {
  if (is_float_number(v.kind())) return float_of(v);
  // Magnitudes above 2^53 may round here: 9007199254740993 becomes 9007199254740992.0. Comparisons
  // use the exact form instead.
  if (const auto i = exact_integer(v)) return to_double(*i);
  return std::nullopt;
}

bool is_number(const Value& v) { return is_float_number(v.kind()) || exact_integer(v); }

// These kinds must stay the same as the cases of compare_by_parts.
bool is_ordered_by_parts(ValueKind kind) {
  return kind == ValueKind::Interval || kind == ValueKind::InternalID || kind == ValueKind::List ||
         kind == ValueKind::Struct || kind == ValueKind::Map;
}

bool is_nan_number(const Value& v) { return is_float_number(v.kind()) && std::isnan(float_of(v)); }

Result<double, std::string> value_to_f64(const Value& v) {
  if (auto d = numeric_value(v)) return *d;
  return fail("Expected numeric value");
}

Result<Ordering, std::string> compare_values(const Value& a, const Value& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::Bool && kb == ValueKind::Bool) return order_of(a.as_bool(), b.as_bool());
  if (const auto o = order_numbers(a, b)) return *o;
  if (ka == ValueKind::String && kb == ValueKind::String) {
    const int c = a.as_string().compare(b.as_string());
    return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal);
  }
  // Both sides need the same kind: the raw counts of two timestamp kinds can be in different
  // units, so a mixed pair falls through to the error.
  if (ka == kb && (ka == ValueKind::Date || is_timestamp_kind(ka))) {
    return order_of(a.as_int64(), b.as_int64());
  }
  if (ka == kb) {
    if (auto o = compare_by_parts(a, b)) return std::move(*o);
  }
  return fail(std::string(kCannotCompareTypes) + " " + std::string(value_kind_name(ka)) + " and " +
              std::string(value_kind_name(kb)));
}

bool values_equal(const Value& a, const Value& b) {
  // Value::eq covers the kinds that are not numbers; the number order adds equality across numeric
  // kinds. A pair without an order is unequal, not an error.
  if (a.eq(b)) return true;
  const auto o = order_numbers(a, b);
  return o && *o == Ordering::Equal;
}

bool values_match(const Value& a, const Value& b) {
  return !is_nan_number(a) && !is_nan_number(b) && values_equal(a, b);
}

}  // namespace ruvo
