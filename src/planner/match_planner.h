#pragma once

// Pattern planning inside the clause walk: MATCH adds node scans to the
// working state's parts and their variables to bound_vars. A node is
// scanned when it has a label and its variable is not bound yet; the
// clause's full-text query goes to the first scan of its table.

#include "binder/bound_clause.h"
#include "planner/query_planner.h"

namespace ruvo::planner {

void plan_match(QueryPlanState& state, const binder::BoundPatternClause& clause);

}  // namespace ruvo::planner
