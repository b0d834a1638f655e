#pragma once

// Query binding: the clauses in order, each bound against the scope the
// earlier ones built. MATCH, OPTIONAL MATCH, CREATE, MERGE, UNWIND and
// FOREACH append to the scope; WITH replaces it; the rest leave it. No rule
// on clause order is imposed here: the grammar shapes queries. The scope
// starts as `outer`: empty for a statement, the enclosing query's scope for
// an EXISTS subquery, whose patterns and conditions may name the variables
// of the row it is asked for.

#include "binder/binder_context.h"
#include "binder/bound_statement.h"
#include "binder/bound_variable.h"
#include "parser/query.h"

namespace ruvo::binder {

BindResult<BoundQuery> bind_query(const BinderContext& ctx, parser::Query query, Scope outer = {});

}  // namespace ruvo::binder
