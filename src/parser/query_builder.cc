#include "parser/query_builder.h"

namespace ruvo::parser {

// Clauses are not built yet: a query is refused with the message of a pair
// that has no builder.
BuildResult<Query> build_query(const Pair& query_statement) {
  return build_error("Cannot parse: " + std::string(query_statement.name()));
}

}  // namespace ruvo::parser
