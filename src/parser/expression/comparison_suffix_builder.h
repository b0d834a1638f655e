#pragma once

// The predicates written after an operand: IS [NOT] NULL, [NOT] IN,
// [NOT] STARTS WITH, [NOT] ENDS WITH, [NOT] CONTAINS, LIKE and BETWEEN.

#include "parser/build_result.h"
#include "parser/expression.h"
#include "parser/parse_tree.h"

namespace ruvo::parser {

// The suffix pair of a two-child `comparison_expr` applied to the built
// left operand x. Negated forms are Not around the positive form, except
// NOT IN (NotIn); BETWEEN lo AND hi is And(x >= lo, x <= hi) with a copy
// of x on the left. On a message x is dropped.
BuildResult<Expression> build_comparison_suffix(const Pair& suffix, Expression left);

// The right operand of a suffix: its `additive_expr` inner pair, built.
BuildResult<Expression> build_right_operand(const Pair& suffix);

}  // namespace ruvo::parser
