#pragma once

// From statement text to `Statement`: the parse entry, then the statement
// builder; EXPLAIN prefixes wrap the built statement in Explain, outermost
// first.

#include <string_view>

#include "parser/build_result.h"
#include "parser/parameter_values.h"
#include "parser/statement.h"

namespace ruvo::parser {

// The message of a failure is the rendered parse error or a builder's
// message, without a stage prefix (callers add "Parse error: "). More than
// kMaxExplainNesting EXPLAIN prefixes give "EXPLAIN nested too deeply".
BuildResult<Statement> parse_statement(std::string_view text);
// The same, with `values` taking the place of the references they hold
// (parameter_values.h) and counting them.
BuildResult<Statement> parse_statement(std::string_view text, ParameterValues& values);

inline constexpr size_t kMaxExplainNesting = 64;

}  // namespace ruvo::parser
