// CREATE INDEX, DROP INDEX, CREATE VECTOR INDEX and CREATE FTS INDEX.

#include "catalog/case_mapping.h"
#include "parser/expression/literal_builder.h"
#include "parser/parse_entry.h"
#include "parser/statement/ddl_steps.h"
#include "parser/statement/option_values.h"
#include "parser/structural_form.h"

namespace ruvo::parser::ddl {

namespace {

// The texts of the `identifier` children, in order.
std::vector<std::string> identifiers(const Pair& node) {
  std::vector<std::string> out;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier) out.push_back(identifier_name(child));
  }
  return out;
}

// The name after the first "=" of `metric = name`, trimmed, as written;
// empty without an "=".
std::string metric_of(const Pair& option) {
  // Comments are removed first, so an "=" inside one is not taken for the separator. For `metric =
  // cosine`, eq is 7 and the rest, " cosine", is trimmed to "cosine".
  const std::string text = keyword_text(option);
  const size_t eq = text.find('=');
  if (eq == std::string::npos) return {};
  return std::string(trim_white_space(std::string_view(text).substr(eq + 1)));
}

}  // namespace

// Collects the names in written order and gives them meaning by position afterwards, so a grammar
// change that adds or moves an identifier child would shift the fields. The names idx, n, Person,
// n, age give index idx, variable n, table Person and column age; names beyond the fifth are
// ignored.
BuildResult<Statement> create_index(const Pair& node) {
  stmt::CreateIndex index;
  std::vector<std::string> names;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::index_type) index.index_type = unicode_to_upper(child.text());
    if (child.rule() == Rule::if_not_exists) index.if_not_exists = "IF_NOT_EXISTS";
    if (child.rule() == Rule::identifier) names.push_back(identifier_name(child));
  }
  // Guards the indexing up to names[4] below. It comes before the index type check, so a node
  // lacking both reports the names.
  if (names.size() < 5) {
    return build_error("Expected 5 identifiers for CREATE INDEX, got " +
                       std::to_string(names.size()));
  }
  if (index.index_type.empty()) return build_error("Missing index type: use ART or HASH");
  // Index name, FOR variable, label, ON variable (not kept), property.
  index.index_name = std::move(names[0]);
  index.variable = std::move(names[1]);
  index.table_name = std::move(names[2]);
  index.column_name = std::move(names[4]);
  return Statement(std::move(index));
}

// The index name is written first and the table name second; the checks are separate so that the
// message tells which one is missing.
BuildResult<Statement> drop_index(const Pair& node) {
  std::vector<std::string> names = identifiers(node);
  if (names.empty()) return build_error("Missing index name for DROP INDEX");
  if (names.size() < 2) return build_error("Missing table name for DROP INDEX");
  return Statement(stmt::DropIndex{std::move(names[0]), std::move(names[1])});
}

// Walks from the options list to an option to its settings, while the names come from the node's
// own children. What is absent is reported after the walk in a fixed order: index, table, column,
// metric, dimensions. A number that cannot be read returns at once, ahead of those messages. When
// a setting is repeated, the last one written counts.
BuildResult<Statement> create_vector_index(const Pair& node) {
  stmt::CreateVectorIndex index;
  // Optional, so that a missing setting can be told from a number that was read, whatever its
  // value.
  std::optional<uint64_t> dimensions;
  std::vector<std::string> names;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier) names.push_back(identifier_name(child));
    if (child.rule() != Rule::vector_index_options) continue;
    for (Pair option : child.children()) {
      if (option.rule() != Rule::vector_index_option) continue;
      for (Pair setting : option.children()) {
        if (setting.rule() == Rule::metric_option) index.metric = metric_of(setting);
        if (setting.rule() != Rule::dimensions_option) continue;
        for (Pair number : setting.children()) {
          if (number.rule() != Rule::integer) continue;
          auto v = read_uint64(number.text());
          if (!v.ok()) return build_error("Invalid dimensions value: " + std::string(v.error()));
          dimensions = *v;
        }
      }
    }
  }
  if (names.empty()) return build_error("Missing index name for CREATE VECTOR INDEX");
  if (names.size() < 2) return build_error("Missing table name for CREATE VECTOR INDEX");
  if (names.size() < 3) return build_error("Missing column name for CREATE VECTOR INDEX");
  // A metric option with nothing after its "=" also gives an empty text, and so gets this same
  // message.
  if (index.metric.empty()) {
    return build_error(
        "Missing metric for CREATE VECTOR INDEX (use: cosine, euclidean, l2, or dot)");
  }
  if (!dimensions) return build_error("Missing dimensions for CREATE VECTOR INDEX (use: dims=N)");
  index.index_name = std::move(names[0]);
  index.table_name = std::move(names[1]);
  index.column_name = std::move(names[2]);
  index.dimensions = *dimensions;
  return Statement(std::move(index));
}

// Without a tokenizer clause the field keeps its initial value. The error for too few names lists
// those found, quoted and separated by commas, or [] when there are none.
BuildResult<Statement> create_fts_index(const Pair& node) {
  stmt::CreateFtsIndex index;
  std::vector<std::string> names;
  for (Pair child : node.children()) {
    if (child.rule() == Rule::identifier) names.push_back(identifier_name(child));
    if (child.rule() == Rule::if_not_exists) index.if_not_exists = true;
    if (child.rule() != Rule::fts_tokenizer_clause) continue;
    for (Pair tokenizer : child.children()) {
      if (tokenizer.rule() == Rule::string) {
        index.tokenizer = decode_string_literal(tokenizer.text());
      }
    }
  }
  if (names.size() < 3) {
    std::string found = "[";
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) found += ", ";
      append_structural_quoted(found, names[i]);
    }
    found += ']';
    return build_error("CREATE FTS INDEX requires index_name, table_name, and column_name, got " +
                       found);
  }
  index.index_name = std::move(names[0]);
  index.table_name = std::move(names[1]);
  index.column_name = std::move(names[2]);
  return Statement(std::move(index));
}

}  // namespace ruvo::parser::ddl
