#pragma once

// Rewrites of neighbouring top-level operators. Each is one left-to-right
// pass over the plan, in place; operators taking part in no rewrite stay
// as they are, and child plans are never looked into.
//
// top_k_optimization: [OrderBy, Limit] becomes one TopK (the sort keys,
// limit and offset, cardinality = limit, no children);
// [OrderBy, Projection, Limit] becomes [Projection, TopK] when the
// projection still yields every sort key, and [TopK, Projection] otherwise
// when the projection holds no plan of its own (it maps each row to one).
//
// limit_push_down: [Limit, Projection] becomes [Projection, Limit]; so does
// [Limit, Filter], unless the limit follows an OrderBy, TopK, Aggregate,
// Union, Unwind or Skip (a limit there picks definite rows). A limit moves
// at most one place.
//
// unwind_dedup: an Unwind equal to the Unwind just kept (same variable,
// same printed list) is dropped, so a run of equal unwinds keeps its
// first. Printed forms tell 0.0 from -0.0.
//
// count_rel_table: [ScanRel r, Aggregate] with no grouping and the single
// call count(*) or count(r) (r the relationship's own variable) becomes a
// CountRelTable of that table. Other counts (count of a property, which
// skips nulls; count_if; count_distinct) keep the scan.
//
// sort_elision: an OrderBy without keys is dropped; of two OrderBys in a
// row the second (if it has keys) replaces the first.

#include "optimizer/optimizer.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

planner::Plan top_k_optimization(planner::Plan plan);
planner::Plan limit_push_down(planner::Plan plan);
planner::Plan unwind_dedup(planner::Plan plan);
planner::Plan count_rel_table(planner::Plan plan);
planner::Plan sort_elision(planner::Plan plan);

}  // namespace ruvo::optimizer
