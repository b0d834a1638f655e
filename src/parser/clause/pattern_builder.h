#pragma once

// The pattern builder: the node and relationship patterns of a clause to the
// list of `Pattern` elements, one element per node pattern, each holding the
// relationship written after its node.

#include <vector>

#include "parser/build_result.h"
#include "parser/parse_tree.h"
#include "parser/query.h"

namespace ruvo::parser {

// One `pattern` pair (a path) to its elements in written order. A relationship
// points the way its arrow head is written, whatever blanks or comments
// stand inside the arrow. Messages: those of the property values, and
// "Variable-length bound must be a non-negative 64-bit integer, got `{}`"
// for a hop bound that is negative or beyond the unsigned 64-bit range.
BuildResult<std::vector<Pattern>> build_pattern(const Pair& pattern);

// The elements of every `pattern` inner pair of `clause` (a MATCH, OPTIONAL
// MATCH, CREATE or MERGE pair, or a CREATE statement), one path after the
// other. A pair without patterns gives an empty list.
BuildResult<std::vector<Pattern>> build_patterns(const Pair& clause);

}  // namespace ruvo::parser
