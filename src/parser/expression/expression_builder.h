#pragma once

// The expression builder: one pair of the expression grammar, from
// `expression` down to `variable`, to an `Expression`, or the message that
// ends the build.
//
// Operators fold left to right (a - b - c is (a - b) - c), indexes become
// list_extract calls with a one-based index, and levels of the precedence
// chain with a single operand are passed through without a node of their own
// (and without a call of their own, so parentheses cost no stack).

#include <string>

#include "parser/build_result.h"
#include "parser/expression.h"
#include "parser/parse_tree.h"

namespace ruvo::parser {

// Messages of its own: "Cannot parse: {rule}" (a pair without children of a
// rule with no step of its own), "property_access should be handled within
// postfix_expr", "DISTINCT requires exactly one non-* argument", "DISTINCT
// requires exactly one argument", "Int: {reason}", "Float: {reason}".
// Messages of the builders it calls pass through unchanged.
BuildResult<Expression> build_expression(const Pair& pair);

// The name of a `parameter` pair, without the "$".
std::string parameter_name(const Pair& pair);

}  // namespace ruvo::parser
