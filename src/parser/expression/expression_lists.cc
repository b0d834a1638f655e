/*
 * Supplies the naming of DISTINCT aggregates and the walks over child pairs that hand nested
 * values back to build_expression, passing on the first message met.
 */
#include "parser/expression/expression_lists.h"

#include <algorithm>
#include <array>

#include "catalog/case_mapping.h"
#include "parser/expression/expression_builder.h"

namespace ruvo::parser {

namespace {
// Searched with a name already in lower case, so entries must be lower case to match.
constexpr std::array<std::string_view, 8> kDistinctAggregates = {
    "sum", "avg", "min", "max", "count", "stddev", "collect", "variance"};
}  // namespace

BuildResult<std::string> distinct_function_name(std::string_view name) {
  std::string lower = unicode_to_lower(name);
  // "Count" is found as "count" and gives "count_distinct", while "Size" fails with its own
  // spelling in the message.
  if (std::find(kDistinctAggregates.begin(), kDistinctAggregates.end(), lower) ==
      kDistinctAggregates.end()) {
    return build_error("DISTINCT is only supported in aggregate functions, got '" +
                       std::string(name) + "'");
  }
  return lower + "_distinct";
}

BuildResult<PropertyEntry> build_property_entry(const Pair& pair) {
  std::optional<std::string> key;
  std::optional<Pair> value;
  for (Pair child : pair.children()) {
    // The first identifier and the first expression win; later ones are passed over.
    if (child.rule() == Rule::identifier && !key) key = identifier_name(child);
    if (child.rule() == Rule::expression && !value) value = child;
  }
  if (!value) return build_error("Cannot parse: " + std::string(pair.name()));
  RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(*value));
  // A pair without an identifier gets an empty key, whereas a missing value has already ended the
  // build.
  return PropertyEntry(key.value_or(""), std::move(built));
}

BuildResult<std::vector<Expression>> collect_expressions(Pair::Children pairs) {
  std::vector<Expression> out;
  for (Pair p : pairs) {
    if (p.rule() != Rule::expression) continue;
    RUVO_ASSIGN_OR_RETURN(Expression built, build_expression(p));
    out.push_back(std::move(built));
  }
  return out;
}

}  // namespace ruvo::parser
