#pragma once

// The statement builder: the `statement` node of one parsed statement (or a
// statement-level node itself) to its `Statement`. Queries, MERGE, CALL,
// CREATE, ANALYZE, transactions, extensions, the multi-database statements
// and EXPORT/IMPORT DATABASE are built here; UNION, DDL and graph statements
// go to the DDL statement builder.

#include "parser/build_result.h"
#include "parser/parse_tree.h"
#include "parser/statement.h"

namespace ruvo::parser {

BuildResult<Statement> build_statement(const Pair& node);

// A `merge_clause` node to the MERGE payload.
BuildResult<MergeStatement> build_merge_clause(const Pair& merge_clause);

// A CREATE statement's patterns, all paths in written order.
BuildResult<std::vector<Pattern>> build_create_patterns(const Pair& create_dml_statement);

// EXPORT and IMPORT DATABASE: the path decoded, option keys upper-cased.
// Never fail.
Statement build_export_database(const Pair& node);
Statement build_import_database(const Pair& node);

}  // namespace ruvo::parser
