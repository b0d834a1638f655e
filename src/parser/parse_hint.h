#pragma once

// A line in words for the parse errors of common mistakes, which the
// grammar's own list of expected rules does not explain: a keyword written
// in lower case, "!=" for "<>", a trailing comma, a bracket never closed.

#include <optional>
#include <string>
#include <string_view>

namespace ruvo::parser {

// The hint for a failure of `text` at byte `pos`; none when no common
// mistake is recognised.
std::optional<std::string> parse_hint(std::string_view text, size_t pos);

}  // namespace ruvo::parser
