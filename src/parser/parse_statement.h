#pragma once

// From statement text to `Statement`: the parse entry, then the statement
// builder; EXPLAIN prefixes wrap the built statement in Explain, outermost
// first.

#include <string_view>

#include "parser/build_result.h"
#include "parser/statement.h"

namespace ruvo::parser {

// The message of a failure is the rendered parse error or a builder's
// message, without a stage prefix (callers add "Parse error: "). More than
// kMaxExplainNesting EXPLAIN prefixes give "EXPLAIN nested too deeply".
BuildResult<Statement> parse_statement(std::string_view text);

inline constexpr size_t kMaxExplainNesting = 64;

}  // namespace ruvo::parser
