/*
 * Turns a DDL-like parse node into a `Statement` by looking up the node's own rule in a fixed
 * table and calling the step stored beside it. The steps share one function-pointer type, so those
 * that cannot fail go through an adapter. A rule absent from the table ends in an error result.
 */
#include "parser/statement/ddl_builder.h"

#include "parser/statement/ddl_steps.h"
#include "parser/statement/statement_builder.h"

namespace ruvo::parser {

namespace {

using Step = BuildResult<Statement> (*)(const Pair&);

// The `Statement` returned by F converts to a successful result, which lets a step that cannot
// fail sit in the table as a `Step`.
template <Statement (*F)(const Pair&)>
BuildResult<Statement> always(const Pair& node) {
  return F(node);
}

struct DdlRule {
  Rule rule;
  Step build;
};

// The rules are distinct, so the order of entries does not affect the result.
constexpr DdlRule kDdlRules[] = {
    {Rule::export_database, always<build_export_database>},
    {Rule::import_database, always<build_import_database>},
    {Rule::union_statement, ddl::union_statement},
    {Rule::alter_table, ddl::alter_table},
    {Rule::create_type, ddl::create_type},
    {Rule::comment_on_table, ddl::comment_on_table},
    {Rule::create_macro, ddl::create_macro},
    {Rule::create_fts_index, ddl::create_fts_index},
    {Rule::create_sequence, ddl::create_sequence},
    {Rule::drop_sequence, ddl::drop_sequence},
    {Rule::create_index, ddl::create_index},
    {Rule::drop_index, ddl::drop_index},
    {Rule::copy_to, ddl::copy_to},
    {Rule::copy_from, always<ddl::copy_from>},
    {Rule::create_node_table, ddl::create_node_table},
    {Rule::create_rel_table, always<ddl::create_rel_table>},
    {Rule::drop_table, ddl::drop_table},
    {Rule::create_vector_index, ddl::create_vector_index},
    {Rule::create_graph, ddl::graph_statement},
    {Rule::use_graph, ddl::graph_statement},
    {Rule::drop_graph, ddl::graph_statement},
};

}  // namespace

BuildResult<Statement> build_ddl_statement(const Pair& node) {
  for (const DdlRule& entry : kDdlRules) {
    if (entry.rule == node.rule()) return entry.build(node);
  }
  return build_error("Unknown DDL: " + std::string(node.name()));
}

}  // namespace ruvo::parser
