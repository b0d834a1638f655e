#include "function/value_order.h"

#include <bit>
#include <cmath>
#include <cstdint>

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

bool is_timestamp_kind(ValueKind k) {
  return k == ValueKind::Timestamp || k == ValueKind::TimestampTz || k == ValueKind::TimestampNs ||
         k == ValueKind::TimestampMs || k == ValueKind::TimestampSec;
}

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
    return order_floats(float_of(a), float_of(b));
  }
  if (ka == ValueKind::String && kb == ValueKind::String) {
    const int c = a.as_string().compare(b.as_string());
    return c < 0 ? Ordering::Less : (c > 0 ? Ordering::Greater : Ordering::Equal);
  }
  if (ka == kb && (ka == ValueKind::Date || is_timestamp_kind(ka))) {
    return order_of(a.as_int64(), b.as_int64());
  }
  return fail(kCannotCompareTypes);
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
