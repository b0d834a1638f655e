#pragma once

// fts_predicate_pushdown (per operator): a full-text query held by a node
// scan or extend of another table than the index's is misplaced. All
// misplaced queries below a top-level operator are taken out (pre-order),
// then each goes to the first node scan of its table without a query
// (pre-order), else to the first such extend reaching its table. When one
// of them has no place to go, the operator keeps every query where the
// planner put it: a condition is never lost. Queries never move between
// top-level operators.

#include "optimizer/optimizer.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

void fts_predicate_pushdown(planner::LogicalOperator& op, const RuleServices& services);

}  // namespace ruvo::optimizer
