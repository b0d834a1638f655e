#pragma once

// The column kernels: arithmetic, comparison and boolean operators over two
// whole columns, and NOT, negation and the null tests over one. They are
// written over the typed Arrow arrays themselves and take two columns only
// when both have the same Arrow type and length; anything else is refused,
// so that the caller can compute the operator row by row instead.
//
//   - Arithmetic ("add", "sub", "mul", "div", "mod") over integers of any
//     width and over floats: an integer result out of range, and an integer
//     division or remainder by zero, refuse the column; float division by
//     zero gives an infinity or NaN. Division truncates toward zero and the
//     remainder takes the dividend's sign. The result has the operands'
//     type.
//   - Comparisons ("eq", "neq", "lt", "lt_eq", "gt", "gt_eq") over numbers,
//     booleans (false first), texts and blobs (by bytes). Floats are ordered
//     totally: -0.0 before 0.0, NaN equal to NaN and after every number.
//   - "and", "or": Kleene logic over two boolean columns; "xor": null where
//     either side is null.
//   - "not", "negate" (checked for integers), "is_null", "is_not_null".
// A row that is null in either operand is null in the result and takes no
// part in the computation (an overflow there refuses nothing).

#include <string_view>

#include "processor/expression/typed_array.h"

namespace ruvo::processor {

ArrayResult apply_binary_kernel(std::string_view name, const TypedArray& left,
                                const TypedArray& right);
ArrayResult apply_unary_kernel(std::string_view name, const TypedArray& operand);

}  // namespace ruvo::processor
