#pragma once

// Values written as literals of the query language, for parameters put into
// statement text, and names and texts written as the grammar reads them. Each literal reads back,
// through the engine's lexer and string decoder, as the value it was written from:
//   Null "NULL"; Bool "TRUE"/"FALSE"; integers in decimal ("-" before a
//   negative one), an unsigned one beyond Int64 as "cast_uint64('{digits}')"; Double and Float
//   (widened) by float_literal; String by write_string_literal; List "[a, b]"; Struct and Map
//   "{k: v, ...}" with keys by write_identifier (a Map's keys must all be Strings).
// Blob, the temporal kinds, Interval, InternalID, Json, DTime and Union have
// no literal. Neither has a NaN or infinite number, nor a value nested
// deeper than kMaxParameterNesting. Errors are EngineErrors whose text the
// caller sees as it is.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/value.h"
#include "main/engine_error.h"
#include "parser/parameter_values.h"

namespace ruvo::main {

// How deep lists, maps and structs may nest inside a parameter value; the
// conversion of Python objects keeps to the same bound.
using parser::kMaxParameterNesting;

// The shortest decimal that reads back as `v`, never in exponent form, with
// ".0" added to a whole number ("3.0", "-0.0", "100000000000000000000.0",
// "0.00000015"). `v` is finite.
std::string float_literal(double v);

// The bytes of a plain identifier (and of a parameter's name): an ASCII
// letter or "_" first, then ASCII letters, digits and "_".
bool is_identifier_start(char c);
bool is_identifier_char(char c);

// A name as the grammar reads it: as it is when it is a plain identifier
// (an ASCII letter or "_", then ASCII letters, digits and "_"), else
// between backticks, each backtick inside doubled.
std::string write_identifier(std::string_view name);

// A single-quoted string literal that reads back as `text`: ' and \ are
// escaped by a backslash, every other byte is written as it is.
std::string write_string_literal(std::string_view text);

// Appends the literal of `value`; `parameter` (the name as the statement
// writes it) is named by the errors that concern the parameter itself.
EngineResult<void> append_literal(std::string& out, const Value& value, std::string_view parameter);

// The errors append_literal would give for `value`, without writing.
EngineResult<void> check_literal(const Value& value, std::string_view parameter);

EngineResult<std::string> value_to_literal(const Value& value, std::string_view parameter);

}  // namespace ruvo::main
