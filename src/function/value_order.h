#pragma once

// The equality and ordering that the comparison functions, greatest/least and
// MIN/MAX share, and the numeric conversion of the arithmetic functions.
//
// Ordering of two values (anything else fails with "Cannot compare types
// {kind} and {kind}", naming the two kinds):
//   Bool with Bool (false first); any two numbers, whatever their kinds
//   (every integer width, signed or not, 128 bits included, Float and
//   Double), by exact value, NaN after every number and equal to NaN;
//   String with String by bytes; Date with Date and each timestamp kind
//   with itself by count; Interval with Interval by months, then days, then
//   microseconds; List with List element by element (a null element after
//   every value), a prefix first; Struct with Struct field by field, each by
//   its name and then its value, fewer fields first; Map with Map entry by
//   entry, each by its key and then its value; InternalID with InternalID by
//   table, then offset. This is the one total order of ORDER BY, MIN and
//   MAX; the comparison operators find a NaN neither less, equal nor
//   greater than anything (is_nan_number).
//
// Equality (values_equal): equal by Value::eq, or two numbers equal by the
// order above (0 is -0.0; a NaN equals a NaN). values_match is "=": the
// same, but a NaN matches nothing.

#include <optional>
#include <string>

#include "base/result.h"
#include "base/value.h"

namespace ruvo {

enum class Ordering : int8_t { Less = -1, Equal = 0, Greater = 1 };

inline constexpr std::string_view kCannotCompareTypes = "Cannot compare types";

Result<Ordering, std::string> compare_values(const Value& a, const Value& b);
bool values_equal(const Value& a, const Value& b);
// Whether two values are one to IN, a simple CASE and a join key: "=" of the
// two (Int64 1 matches Double 1.0), a NaN matching nothing.
bool values_match(const Value& a, const Value& b);

// An integer of any width and signedness as a sign and a magnitude, exact
// over -2^127 .. 2^128 - 1; none for the other kinds (points in time too).
struct ExactInteger {
  bool negative = false;
  unsigned __int128 magnitude = 0;
};
std::optional<ExactInteger> exact_integer(const Value& v);

// Whether a value is a number: an integer of any width (not a point in
// time), a Float or a Double.
bool is_number(const Value& v);

// Whether a value is a Float or Double NaN.
bool is_nan_number(const Value& v);

// Whether values of a kind are ordered part by part (Interval, InternalID,
// List, Struct, Map): compare_values orders two of them, and every other
// order (sort keys, list_sort) takes that order for them.
bool is_ordered_by_parts(ValueKind kind);

// Every integer kind, Double and Float as binary64 (the nearest one for the
// widest integers); none for every other kind.
std::optional<double> numeric_value(const Value& v);
// numeric_value or the error "Expected numeric value".
Result<double, std::string> value_to_f64(const Value& v);

// Int64 .. UInt8 (not Int128/UInt128) as an exact 128-bit integer; none for
// every other kind.
std::optional<__int128> integer_value(const Value& v);

}  // namespace ruvo
