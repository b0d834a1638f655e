#pragma once

// The steps of the DDL statement builder, one per statement, each given the
// node the dispatch selected. Each walks the node's children once, in order,
// and passes over children of rules it does not read there.

#include "parser/build_result.h"
#include "parser/parse_tree.h"
#include "parser/statement.h"

namespace ruvo::parser::ddl {

// The text of a `type_name` as written, trimmed.
std::string type_text(const Pair& type_name);

// Tables.
BuildResult<Statement> create_node_table(const Pair& node);
Statement create_rel_table(const Pair& node);
BuildResult<Statement> drop_table(const Pair& node);
BuildResult<Statement> alter_table(const Pair& node);

// Indexes.
BuildResult<Statement> create_index(const Pair& node);
BuildResult<Statement> drop_index(const Pair& node);
BuildResult<Statement> create_vector_index(const Pair& node);
BuildResult<Statement> create_fts_index(const Pair& node);

// Sequences, macros, types, comments and graphs.
BuildResult<Statement> create_sequence(const Pair& node);
BuildResult<Statement> drop_sequence(const Pair& node);
BuildResult<Statement> create_macro(const Pair& node);
BuildResult<Statement> create_type(const Pair& node);
BuildResult<Statement> comment_on_table(const Pair& node);
BuildResult<Statement> graph_statement(const Pair& node);

// COPY and UNION.
BuildResult<Statement> copy_to(const Pair& node);
Statement copy_from(const Pair& node);
BuildResult<Statement> union_statement(const Pair& node);

}  // namespace ruvo::parser::ddl
