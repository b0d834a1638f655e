#pragma once

// The parse entry: trims the statement text, peels off EXPLAIN prefixes, runs
// the top rule `ruvo_query` and hands back the `statement` pair, or the
// rendered parse error.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/enum_table.h"
#include "base/result.h"
#include "base/white_space.h"
#include "parser/grammar_rules.h"
#include "parser/parse_error.h"
#include "parser/parse_tree.h"
#include "parser/peg_runtime.h"

namespace ruvo::parser {

// The mode of an EXPLAIN statement.
enum class ExplainType : uint8_t { PhysicalPlan = 0, LogicalPlan = 1, Profile = 2 };
inline constexpr auto kExplainTypes =
    make_enum_table<ExplainType>({{ExplainType::PhysicalPlan, "PhysicalPlan"},
                                  {ExplainType::LogicalPlan, "LogicalPlan"},
                                  {ExplainType::Profile, "Profile"}});
constexpr const auto& enum_table(ExplainType) { return kExplainTypes; }

// A parsed statement: the EXPLAIN modes peeled off its front (outermost
// first; empty for a statement without EXPLAIN) and the parse tree of the
// rest, whose root is the `ruvo_query` pair.
struct ParsedStatement {
  std::vector<ExplainType> explain;
  std::unique_ptr<ParseTree> tree;

  Pair query() const { return tree->root(); }
  // The first inner pair of `ruvo_query`.
  Pair statement() const { return *query().first_child(); }
};

// The bounds a statement parse runs under: the call budget grows with the
// text, so an ordinary statement of any size is never refused, while input
// whose parse work grows exponentially, or nests deeper than the stack can
// take, ends with "call limit reached".
ParseLimits statement_limits(size_t text_size);

// The length the call budget of a statement grows with: its bytes outside
// "//" comments and white space (quoted texts and names count whole), so
// that neither a comment nor padding decides whether a statement is
// accepted.
size_t budgeted_length(std::string_view text);

// Runs `top` over the whole of `text` (no trimming) with `limits`. On success
// the tree's root is the pair of `top`; on failure the attempt record.
Result<std::unique_ptr<ParseTree>, ParseFailure> parse_rule(Rule top, std::string_view text,
                                                            ParseLimits limits);

// The parse entry. The message of a failure is the rendered error (callers
// show it behind "Parse error: ", see ParseError::to_string).
Result<ParsedStatement, ParseError> parse_query(std::string_view text);

}  // namespace ruvo::parser
