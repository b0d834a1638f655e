#pragma once

// Query binding: the clauses in order, each bound against the scope the
// earlier ones built. MATCH, OPTIONAL MATCH, CREATE, MERGE, UNWIND and
// FOREACH append to the scope; WITH replaces it; the rest leave it. No rule
// on clause order is imposed here: the grammar shapes queries. The scope
// starts empty for every query, so an EXISTS subquery sees nothing of its
// enclosing query.

#include "binder/binder_context.h"
#include "binder/bound_statement.h"
#include "parser/query.h"

namespace ruvo::binder {

BindResult<BoundQuery> bind_query(const BinderContext& ctx, parser::Query query);

}  // namespace ruvo::binder
