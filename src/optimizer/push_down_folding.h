#pragma once

// Two whole-plan rules over filters:
//
// filter_push_down: a node scan absorbs the unbroken run of filters right
// after it whose expressions read only properties of the scan's variable
// (`planner::reads_only_properties_of`, calls allowed); each joins the
// scan's predicate on the right of an And, in order. The first filter that
// does not qualify, and everything after it, stays where it is. A scan
// without a variable absorbs nothing.
//
// constant_folding: constant sub-expressions of filter expressions and
// projection items are replaced by their values, with the small evaluator
// of fold_expression; nothing else in the plan is folded (scan predicates,
// sort keys, aggregate arguments and sub-plans stay as they are).

#include <string>
#include <vector>

#include "parser/expression.h"
#include "planner/expression_reads.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

using planner::referenced_variables;

// A folded copy, built bottom up. Only literal operands are evaluated:
// Not of a Bool; Negate of an Integer (not the smallest one) or a Float
// (its sign flipped); Bool with Bool (=, <>, XOR, AND, OR); Integer with
// Integer (+, -, * when the result fits; / truncated and % with the sign of
// the left operand, neither by 0 nor smallest / -1; the six comparisons);
// Float with Float (+, -, *, / unless by a zero, the six comparisons);
// String + String and String || String. Every other pair, among them
// Integer with Float and anything with Null, stays. Function calls and
// CASE are never evaluated.
parser::Expression fold_expression(const parser::Expression& e);

planner::Plan filter_push_down(planner::Plan plan);
planner::Plan constant_folding(planner::Plan plan);

}  // namespace ruvo::optimizer
