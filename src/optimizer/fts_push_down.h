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

// fts_limit_push_down (whole plan): a plan that starts with a node scan
// holding a full-text query on its own table and no predicate, followed by
// projections that map each row to one and then a Limit, uses no more than
// limit + offset of the scan's rows, which come best hit first: the query
// gets that many as its hit limit, so that the search ranks no more.
planner::Plan fts_limit_push_down(planner::Plan plan);

// fts_rank_elision (whole plan): a plan that starts with a node scan
// holding a full-text query on its own table, followed by filters and
// projections (each row on its own) and then an aggregate without group
// keys whose calls see their rows as a bag (count, sum, min, ...; not
// collect), reads neither the order of the hits nor their scores: the
// query finds its hits unranked, in row order.
planner::Plan fts_rank_elision(planner::Plan plan);

}  // namespace ruvo::optimizer
