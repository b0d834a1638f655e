#pragma once

// Whole-column forms of the hottest text functions, over an Arrow String
// column whose other arguments are constants, with the results the row
// forms give row by row (a null row stays null):
//   contains, starts_with, ends_with, like, regex_matches (Bool);
//   upper, lower, substring (String); length (Int64); the Int64 cast.
// Anything else is refused: another function, a column of another type, a
// constant that is Null or of a kind the row form would reject, or a row
// the row form would fail (a text that is not an integer). A refusal means:
// evaluate row by row through the registry.

#include <arrow/api.h>

#include <memory>
#include <string>

#include "base/result.h"
#include "function/column_result.h"
#include "function/function_result.h"
#include "function/scalar_function.h"

namespace ruvo::string_kernels {

ColumnResult evaluate(const ScalarFunction& fn, const arrow::Array& column, Args constants);

}  // namespace ruvo::string_kernels
