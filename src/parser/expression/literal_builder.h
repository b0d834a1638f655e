#pragma once

// Literal pairs to constants, and the decoding of quoted strings. The same
// rules hold wherever a literal is written in a statement.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "parser/build_result.h"
#include "parser/expression.h"
#include "parser/parse_tree.h"

namespace ruvo::parser {

// The string a quoted literal stands for: the enclosing quotes go, and
// \\ \n \r \t \" \' are resolved; a backslash before any other character (or
// at the end) stays as written. Never fails.
std::string decode_string_literal(std::string_view text);

// A `string`, `integer`, `float`, `boolean_literal` or `null_literal` pair to
// Constant(literal). Numbers are read from the text trimmed of Unicode white
// space; their messages are "Int: {reason} (for string '{text}')" and
// "Float: {reason} (for string '{text}')". Any other rule gives
// "Unknown literal: {rule}".
BuildResult<Expression> build_literal(const Pair& pair);

// The value of an `integer` or `float` pair (`rule`) whose text is `text`,
// read and failing as build_literal reads it.
BuildResult<Literal> read_number_literal(Rule rule, std::string_view text);

// A signed 64-bit decimal: at most one leading "+" or "-", then one or more
// ASCII digits and nothing else. The error is the reason text: "cannot parse
// integer from empty string", "invalid digit found in string", "number too
// large to fit in target type" or "number too small to fit in target type".
Result<int64_t, std::string_view> read_int64(std::string_view text);

// An unsigned 64-bit decimal: at most one leading "+", then one or more ASCII
// digits and nothing else (so a minus sign is an invalid digit). The error is
// the reason text, as for read_int64.
Result<uint64_t, std::string_view> read_uint64(std::string_view text);

// A 64-bit float, correctly rounded: optional sign, digits with an optional
// fraction and exponent, or INF, INFINITY, NAN in any letter case. Values
// beyond the range become infinities. The error is the reason text: "cannot
// parse float from empty string" or "invalid float literal".
Result<double, std::string_view> read_f64(std::string_view text);

}  // namespace ruvo::parser
