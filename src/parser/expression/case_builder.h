#pragma once

// CASE expressions, with or without a subject.

#include "parser/build_result.h"
#include "parser/expression.h"
#include "parser/parse_tree.h"

namespace ruvo::parser {

// A `case_expr` pair to Case(CaseExpr): the optional subject, the WHEN/THEN
// alternatives in written order and the optional ELSE value. Makes no
// message of its own; the first failing inner expression's is returned.
BuildResult<Expression> build_case_expression(const Pair& case_expr);

}  // namespace ruvo::parser
