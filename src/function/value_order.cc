#include "function/value_order.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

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

bool is_float_kind(ValueKind k) { return k == ValueKind::Double || k == ValueKind::Float; }

// An integer against a binary64 number, exactly (9007199254740993 is above
// 9007199254740992.0, which its own binary64 form is not), NaN after every
// number.
Ordering order_integer_float(__int128 i, double d) {
  // Integers up to 2^53 have exact binary64 forms.
  constexpr __int128 kExact = __int128{1} << 53;
  if (-kExact <= i && i <= kExact) return order_floats(static_cast<double>(i), d);
  if (std::isnan(d)) return Ordering::Less;
  // Integers lie in [-2^63, 2^64); a float outside is beyond every one.
  if (d >= 18446744073709551616.0) return Ordering::Less;
  if (d < -9223372036854775808.0) return Ordering::Greater;
  const double whole = std::trunc(d);
  const auto w = static_cast<__int128>(whole);
  if (i != w) return order_of(i, w);
  return order_of(whole, d);
}

bool is_timestamp_kind(ValueKind k) {
  return k == ValueKind::Timestamp || k == ValueKind::TimestampTz || k == ValueKind::TimestampNs ||
         k == ValueKind::TimestampMs || k == ValueKind::TimestampSec;
}

Ordering flip(Ordering o) { return static_cast<Ordering>(-static_cast<int8_t>(o)); }

double float_of(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Double:
      return v.as_double();
    case ValueKind::Float:
      return v.as_float();
    default:
      return static_cast<double>(v.as_int64());
  }
}

// A part of a list or struct: a null after every value and equal to null.
Result<Ordering, std::string> compare_parts(const Value& a, const Value& b) {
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
  switch (a.kind()) {
    case ValueKind::Interval: {
      const Interval x = a.as_interval();
      const Interval y = b.as_interval();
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
        RUVO_ASSIGN_OR_RETURN(const Ordering o, compare_parts(x[i], y[i]));
        if (o != Ordering::Equal) return o;
      }
      return order_of(x.size(), y.size());
    }
    case ValueKind::Struct: {
      const std::vector<StructField>& x = a.as_struct();
      const std::vector<StructField>& y = b.as_struct();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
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

std::optional<__int128> integer_value(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
    case ValueKind::Int32:
    case ValueKind::Int16:
    case ValueKind::Int8:
      return __int128{v.as_int64()};
    case ValueKind::UInt64:
    case ValueKind::UInt32:
    case ValueKind::UInt16:
    case ValueKind::UInt8:
      return __int128{v.as_uint64()};
    default:
      return std::nullopt;
  }
}

std::optional<double> numeric_value(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
    case ValueKind::Int32:
      return static_cast<double>(v.as_int64());
    case ValueKind::UInt64:
    case ValueKind::UInt32:
    case ValueKind::UInt16:
    case ValueKind::UInt8:
      return static_cast<double>(v.as_uint64());
    case ValueKind::Double:
      return v.as_double();
    case ValueKind::Float:
      return static_cast<double>(v.as_float());
    default:
      return std::nullopt;
  }
}

Result<double, std::string> value_to_f64(const Value& v) {
  if (auto d = numeric_value(v)) return *d;
  return fail("Expected numeric value");
}

Result<Ordering, std::string> compare_values(const Value& a, const Value& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (ka == ValueKind::Bool && kb == ValueKind::Bool) return order_of(a.as_bool(), b.as_bool());
  const auto ia = integer_value(a);
  const auto ib = integer_value(b);
  if (ia && ib) return order_of(*ia, *ib);
  const bool fa = is_float_kind(ka);
  const bool fb = is_float_kind(kb);
  if ((fa || ka == ValueKind::Int64) && (fb || kb == ValueKind::Int64) && (fa || fb)) {
    if (!fa) return order_integer_float(a.as_int64(), float_of(b));
    if (!fb) return flip(order_integer_float(b.as_int64(), float_of(a)));
    return order_floats(float_of(a), float_of(b));
  }
  if (ka == ValueKind::String && kb == ValueKind::String) {
    const int c = a.as_string().compare(b.as_string());
    return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal);
  }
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
  if (a.eq(b)) return true;
  if (a.kind() == b.kind() && is_float_kind(a.kind()) && std::isnan(float_of(a)) &&
      std::isnan(float_of(b))) {
    return true;
  }
  const auto ia = integer_value(a);
  const auto ib = integer_value(b);
  if (ia && ib) return *ia == *ib;
  const auto da = numeric_value(a);
  const auto db = numeric_value(b);
  if (da && db && (ia || ib)) {
    // An integer and a float: equal as numbers, exactly (0 is -0.0).
    return (ia ? order_integer_float(*ia, *db) : order_integer_float(*ib, *da)) == Ordering::Equal;
  }
  if (da && db) {
    return std::bit_cast<uint64_t>(*da) == std::bit_cast<uint64_t>(*db) ||
           (std::isnan(*da) && std::isnan(*db));
  }
  return false;
}

bool values_match(const Value& a, const Value& b) {
  const auto is_nan = [](const Value& v) {
    const std::optional<double> number = numeric_value(v);
    return number && std::isnan(*number);
  };
  return !is_nan(a) && !is_nan(b) && values_equal(a, b);
}

}  // namespace ruvo
