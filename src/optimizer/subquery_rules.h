#pragma once

// Two per-operator rules over the whole tree below a top-level operator.
//
// correlated_subquery_unnesting: accumulate joins (hash joins whose probe
// side is an Accumulate) are numbered 0, 1, ... in post-order (inputs
// before the operator, in children order); every expressions scan below
// the build side of join j gets outer_accumulate_idx j. Numbers are given
// in increasing order, so a scan below several such joins ends with the
// outermost one's number. Numbering starts at 0 for every top-level
// operator.
//
// agg_key_dependency: bottom up, an aggregate with two or more grouping
// keys drops a key equal to an earlier one. A key that another determines
// (a property beside the node's id) stays: its column is part of the
// aggregate's output.

#include "optimizer/optimizer.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

void correlated_subquery_unnesting(planner::LogicalOperator& op, const RuleServices& services);
void agg_key_dependency(planner::LogicalOperator& op, const RuleServices& services);

}  // namespace ruvo::optimizer
