#pragma once

// expression_inline: a projection whose only item is a bare variable v,
// followed by a projection with a bare v among its items, merges into one
// projection: the second one's items and children, the first one's
// cardinality. A merged projection is not looked at again in the same run.
//
// Comparing expressions: the optimizer's rules use the structural equality
// of parse-tree expressions, `parser::Expression::operator==` (kinds, then
// their parts in order; literals of one kind only, floats by numeric
// equality so NaN differs from itself and 0.0 equals -0.0, an Integer 1
// differs from a Float 1.0; subquery clauses field by field). The
// planner's projection lookup uses the same equality.

#include "planner/logical_operator.h"

namespace ruvo::optimizer {

planner::Plan expression_inline(planner::Plan plan);

}  // namespace ruvo::optimizer
