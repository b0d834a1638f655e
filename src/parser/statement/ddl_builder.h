#pragma once

// The DDL statement builder: the node of one schema, COPY, UNION or graph
// statement to its `Statement`. It checks only the shape of the tree: names
// are identifier texts as written (back-quotes kept), types the text of
// their `type_name` as written, strings decoded; the catalog is never read.

#include "parser/build_result.h"
#include "parser/parse_tree.h"
#include "parser/statement.h"

namespace ruvo::parser {

// Dispatches on the node's own rule; a rule without a builder gives
// "Unknown DDL: {rule}".
BuildResult<Statement> build_ddl_statement(const Pair& node);

}  // namespace ruvo::parser
