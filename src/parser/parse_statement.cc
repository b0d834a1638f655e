#include "parser/parse_statement.h"

#include "parser/parameter_values.h"
#include "parser/parse_entry.h"
#include "parser/statement/statement_builder.h"

namespace ruvo::parser {

BuildResult<Statement> parse_statement(std::string_view text) {
  auto parsed = parse_query(text);
  if (!parsed.ok()) return build_error(parsed.error().message());
  // Explain wraps nest one level per prefix; a bound keeps copying, comparing
  // and releasing them shallow.
  if (parsed->explain.size() > kMaxExplainNesting) return build_error("EXPLAIN nested too deeply");
  // An explained statement shows its lists as written: its query is built
  // as one nested in another, which keeps none as a reference.
  ParameterValues* values = parsed->explain.empty() ? nullptr : building_parameter_values();
  if (values != nullptr) values->enter_query();
  auto built = build_statement(parsed->statement());
  if (values != nullptr) values->leave_query();
  RUVO_ASSIGN_OR_RETURN(Statement statement, std::move(built));
  for (auto mode = parsed->explain.rbegin(); mode != parsed->explain.rend(); ++mode) {
    statement = Statement(stmt::Explain{make_box(std::move(statement)), *mode});
  }
  return statement;
}

BuildResult<Statement> parse_statement(std::string_view text, ParameterValues& values) {
  const ParameterValuesScope scope(&values);
  return parse_statement(text);
}

}  // namespace ruvo::parser
