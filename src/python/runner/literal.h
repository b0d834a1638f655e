#pragma once

// Values written as literals of the query language, for parameters put into
// statement text. Each literal reads back, through the engine's lexer and
// string decoder, as the value it was written from:
//   Null "NULL"; Bool "TRUE"/"FALSE"; integers in decimal ("-" before a
//   negative one), an unsigned one beyond Int64 as "cast_uint64('{digits}')"; Double and Float
//   (widened) by float_literal; String between single quotes with ' and \ escaped by a backslash
//   and every other character as it is; List "[a, b]"; Struct and Map "{k: v, ...}" with keys by
//   quote_identifier (a Map's keys must all be Strings).
// Blob, the temporal kinds, Interval, InternalID, Json, DTime and Union have
// no literal. Neither has a NaN or infinite number, a key holding a
// backtick (no identifier can spell it), nor a value nested deeper than
// kMaxParameterNesting.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/value.h"
#include "python/runner/run_error.h"

namespace ruvo::python::runner {

// How deep lists, maps and structs may nest inside a parameter value; the
// conversion of Python objects keeps to the same bound.
inline constexpr size_t kMaxParameterNesting = 256;

// The shortest decimal that reads back as `v`, never in exponent form, with
// ".0" added to a whole number ("3.0", "-0.0", "100000000000000000000.0",
// "0.00000015"). `v` is finite.
std::string float_literal(double v);

// A map key or field name: as it is when it is a plain identifier (an ASCII
// letter or "_", then ASCII letters, digits and "_"), else between
// backticks, each backtick inside doubled.
Result<std::string, RunError> quote_identifier(std::string_view name);

// Appends the literal of `value`; `parameter` (the name as the statement
// writes it) is named by the errors that concern the parameter itself.
Result<void, RunError> append_literal(std::string& out, const Value& value,
                                      std::string_view parameter);

// The errors append_literal would give for `value`, without writing.
Result<void, RunError> check_literal(const Value& value, std::string_view parameter);

Result<std::string, RunError> value_to_literal(const Value& value, std::string_view parameter);

}  // namespace ruvo::python::runner
