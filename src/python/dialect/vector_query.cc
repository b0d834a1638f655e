/*
 * Builds statement text by plain concatenation and matches engine errors by substring, keeping no
 * state. Table and column names are escaped through write_identifier or write_string_literal,
 * while where_clause, vector and k go in verbatim and so must already be valid query text.
 */
#include "python/dialect/vector_query.h"

#include <algorithm>

#include "catalog/case_mapping.h"
#include "main/parameter_literal.h"
#include "python/dialect/text.h"

namespace ruvo::python::dialect {
std::string table_info_call(std::string_view table) {
  return "CALL table_info(" + main::write_string_literal(table) + ")";
}

bool is_internal_column(std::string_view column) {
  static constexpr std::string_view kInternal[] = {"_id", "_src", "_dst", "_label", "_rel_id"};
  return std::find(std::begin(kInternal), std::end(kInternal), column) != std::end(kInternal);
}

Result<std::string, TranslateError> vector_query_text(const VectorQuery& query,
                                                      std::span<const std::string> columns) {
  const std::string table = main::write_identifier(query.table);
  const std::string column = main::write_identifier(query.column);
  std::string text = "MATCH (node:" + table + ")";
  if (query.where_clause) text += " " + *query.where_clause;
  text += " RETURN {";
  for (size_t i = 0; i < columns.size(); ++i) {
    const std::string projected = main::write_identifier(columns[i]);
    if (i > 0) text += ", ";
    text += projected + ": node." + projected;
  }
  // The value named distance is a similarity, larger meaning closer, so DESC puts the nearest rows
  // first and LIMIT keeps those.
  text += "} AS node, array_cosine_similarity(node." + column + ", " + query.vector +
          ") AS distance ORDER BY distance DESC LIMIT " + query.k;
  return text;
}

// Just the error is lower-cased, so an entry containing capitals cannot match. An empty list
// tolerates nothing.
bool tolerates(std::span<const std::string_view> tolerated, std::string_view error) {
  const std::string lowered = unicode_to_lower(error);
  return std::any_of(tolerated.begin(), tolerated.end(), [&](std::string_view text) {
    return lowered.find(text) != std::string::npos;
  });
}

}  // namespace ruvo::python::dialect
