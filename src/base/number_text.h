#pragma once

// Decimal numbers written as text, read whole (no trimming: the text must be
// the number and nothing else). The error is the reason text alone:
//   integers: "cannot parse integer from empty string", "invalid digit found
//             in string", "number too large to fit in target type", "number
//             too small to fit in target type". At most one leading "+" or
//             (for signed types) "-", then ASCII digits, read left to right,
//             so the first fault met is the one reported;
//   floats:   "cannot parse float from empty string", "invalid float
//             literal". An optional sign, then digits with an optional
//             fraction and exponent, or inf, infinity, nan in any letter
//             case; correctly rounded to the type, values beyond the range
//             becoming an infinity or zero.

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace ruvo {

// T is a signed or unsigned integer of 8, 16, 32 or 64 bits.
template <typename T>
Result<T, std::string_view> read_decimal_integer(std::string_view text);

Result<double, std::string_view> read_decimal_f64(std::string_view text);
Result<float, std::string_view> read_decimal_f32(std::string_view text);

}  // namespace ruvo
