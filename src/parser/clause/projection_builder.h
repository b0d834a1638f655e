#pragma once

// The projection builders of RETURN and WITH. Each is handed the whole
// `return_clause` or `with_clause` pair, looks for the inner pairs that
// concern it and passes over the others.

#include <optional>
#include <string>
#include <vector>

#include "parser/build_result.h"
#include "parser/parse_tree.h"
#include "parser/query.h"

namespace ruvo::parser {

// The sort keys of the first `order_by` inner pair, or none without one (or
// with no key). A key whose expression cannot be built fails the clause with
// the expression builder's message: a query never runs unsorted in place of
// the order it asked for.
BuildResult<std::optional<std::vector<OrderByItem>>> build_order_by(const Pair& clause);

// LIMIT and SKIP: each a number or a parameter name, none when not written.
struct SkipLimit {
  std::optional<uint64_t> limit;
  std::optional<uint64_t> skip;
  std::optional<std::string> limit_param;
  std::optional<std::string> skip_param;
};

// Numbers read as unsigned 64-bit decimals (an optional "+", digits only);
// others fail with "LIMIT must be a non-negative 64-bit integer, got `{}`"
// or "SKIP must be ...", quoting the number as written. A parameter is held
// by its name, without the "$".
BuildResult<SkipLimit> build_skip_limit(const Pair& clause);

// The `return_item` inner pairs, in order; without any (a bare "*") the one
// item Star.
BuildResult<std::vector<ReturnItem>> build_projection_items(const Pair& clause);

}  // namespace ruvo::parser
