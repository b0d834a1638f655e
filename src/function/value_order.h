#pragma once

// The equality and ordering that the comparison functions, greatest/least and
// MIN/MAX share, and the numeric conversion of the arithmetic functions.
//
// Ordering of two values (anything else fails with "Cannot compare types
// {kind} and {kind}", naming the two kinds):
//   Bool with Bool (false first); any two integer kinds (Int64 .. UInt8) by
//   exact value; Int64 against Double or Float by exact value; Double or
//   Float against Double or Float as binary64 numbers; NaN after every
//   number and equal to NaN; String with String by
//   bytes; Date with Date and each timestamp kind with itself by count;
//   Interval with Interval by months, then days, then microseconds; List
//   with List element by element (a null element after every value), a
//   prefix first; Struct with Struct field by field, each by its name and
//   then its value, fewer fields first; Map with Map entry by entry, each by
//   its key and then its value; InternalID with InternalID by table, then
//   offset.
//
// Equality ("="): equal by Value::eq; or two NaNs of one float kind; or two
// integer kinds of one exact value; or an integer and a float kind (see
// value_to_f64) of one exact value; or two float kinds whose binary64 forms
// have the same bits or are both NaN.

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

// Int64, Int32, UInt64, UInt32, UInt16, UInt8, Double and Float as binary64;
// none for every other kind.
std::optional<double> numeric_value(const Value& v);
// numeric_value or the error "Expected numeric value".
Result<double, std::string> value_to_f64(const Value& v);

// Int64 .. UInt8 (not Int128/UInt128) as an exact 128-bit integer; none for
// every other kind.
std::optional<__int128> integer_value(const Value& v);

}  // namespace ruvo
