#pragma once

// bind_statement: one parsed statement to its bound form, or the first
// error. Queries go to the query binder; DDL is checked against the
// catalog, and CREATE/DROP TABLE and the index statements enter their
// change into the catalog while they are bound (also under EXPLAIN: binding
// is the same there). Session, extension, attach and graph statements pass
// through unchanged without touching the catalog.

#include "binder/binder_context.h"
#include "binder/bound_statement.h"
#include "parser/statement.h"

namespace ruvo::binder {

BindResult<BoundStatement> bind_statement(const BinderContext& ctx, parser::Statement statement);

}  // namespace ruvo::binder
