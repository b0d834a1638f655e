#pragma once

// The query-clause builder: a `query_statement` pair (a whole query, or the
// body of an EXISTS subquery) to its `Query`, clause by clause in written
// order.

#include <optional>

#include "parser/build_result.h"
#include "parser/parse_tree.h"
#include "parser/query.h"

namespace ruvo::parser {

BuildResult<Query> build_query(const Pair& query_statement);

// The RETURN clause among the node's children, if any.
BuildResult<std::optional<ReturnClause>> build_return_child(const Pair& node);

// A CREATE statement with a RETURN as the query of those two clauses.
BuildResult<Query> build_create_query(const Pair& create_dml_statement);

}  // namespace ruvo::parser
