/*
 * Gives the function tests a compact way to write argument values and expected results, and
 * compares the two. Tables hold plain values or Err(...) texts, both of which become an Expect,
 * and matches() checks a FunctionResult against it. It returns an AssertionResult, so a failing
 * EXPECT_TRUE prints the expected and the actual result.
 */
#pragma once

// Short value makers and a result matcher for the function tables.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <variant>
#include <vector>

#include "base/value.h"
#include "function/function_result.h"

namespace ruvo::testing_values {

inline Value N() { return Value::null(); }
inline Value B(bool v) { return Value::make_bool(v); }
inline Value I(int64_t v) { return Value::make_int64(v); }
inline Value I32(int32_t v) { return Value::make_int32(v); }
inline Value I16(int16_t v) { return Value::make_int16(v); }
inline Value I8(int8_t v) { return Value::make_int8(v); }
inline Value U(uint64_t v) { return Value::make_uint64(v); }
inline Value U8(uint8_t v) { return Value::make_uint8(v); }
inline Value U16(uint16_t v) { return Value::make_uint16(v); }
inline Value U32(uint32_t v) { return Value::make_uint32(v); }
inline Value D(double v) { return Value::make_double(v); }
inline Value F(float v) { return Value::make_float(v); }
inline Value S(std::string v) { return Value::make_string(std::move(v)); }
inline Value L(std::vector<Value> v) { return Value::make_list(std::move(v)); }

// Cannot be compared with ==, because NaN differs from itself; matches() tests for it explicitly.
inline const double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
inline constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
inline constexpr uint64_t kUMax = std::numeric_limits<uint64_t>::max();

// An expected result: a value (same kind; NaN matches NaN; doubles within
// `tolerance` when it is set) or the exact error text.
struct Expect {
  // Left implicit on purpose of use: a table row can name a bare Value where an Expect is wanted.
  // A tolerance of 0 asks for equal doubles.
  Expect(Value v, double tol = 0) : value(std::move(v)), tolerance(tol) {}  // NOLINT
  static Expect error(std::string text) {
    // The Null is only a filler for the value field; matches() looks at is_error first and does
    // not read the value of an expected error.
    Expect e(Value::null());
    e.message = std::move(text);
    e.is_error = true;
    return e;
  }
  Value value;
  double tolerance = 0;
  std::string message;
  bool is_error = false;
};

inline Expect Err(std::string text) { return Expect::error(std::move(text)); }

inline ::testing::AssertionResult matches(const FunctionResult& got, const Expect& want) {
  if (want.is_error) {
    if (got.ok()) {
      return ::testing::AssertionFailure()
             << "expected error \"" << want.message << "\", got " << got.value();
    }
    if (got.error() != want.message) {
      return ::testing::AssertionFailure()
             << "expected error \"" << want.message << "\", got error \"" << got.error() << "\"";
    }
    return ::testing::AssertionSuccess();
  }
  if (!got.ok()) {
    return ::testing::AssertionFailure()
           << "expected " << want.value << ", got error \"" << got.error() << "\"";
  }
  const Value& v = got.value();
  // Two Doubles are decided in this branch alone. If they differ by too much, control falls to the
  // failure at the end without trying eq or the debug text.
  if (v.kind() == want.value.kind() && v.kind() == ValueKind::Double) {
    const double a = v.as_double(), b = want.value.as_double();
    if ((std::isnan(a) && std::isnan(b)) || a == b ||
        (want.tolerance > 0 && std::fabs(a - b) <= want.tolerance)) {
      // 0.0 == -0.0 is true, so the sign needs a test of its own: a result of -0.0 where 0.0 is
      // expected fails, whatever the tolerance.
      if (a == 0 && b == 0 && std::signbit(a) != std::signbit(b)) {
        return ::testing::AssertionFailure() << "sign of zero differs: " << v;
      }
      return ::testing::AssertionSuccess();
    }
  } else if (v.eq(want.value) || (v.kind() == want.value.kind() &&
                                  v.to_debug_string() == want.value.to_debug_string())) {
    // The debug form tells NaN elements of nested values apart from numbers.
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << want.value << ", got " << v;
}

}  // namespace ruvo::testing_values
