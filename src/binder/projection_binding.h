#pragma once

// RETURN and WITH: items bound against the scope, `*` expanded into one
// item per scope record (in scope order, duplicates and anonymous parts
// included), aliases applied, and ORDER BY keys bound against the aliased
// outputs and the scope before the projection.

#include "binder/binder_context.h"
#include "binder/bound_statement.h"
#include "binder/bound_variable.h"
#include "parser/query.h"

namespace ruvo::binder {

BindResult<BoundProjection> bind_projection(const BinderContext& ctx, parser::ReturnClause clause,
                                            const Scope& scope);

}  // namespace ruvo::binder
