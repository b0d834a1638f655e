#pragma once

// Pieces shared by the expression, CASE and pattern builders: the name of a
// DISTINCT aggregate, one key and value entry of a property map or map
// literal, and the expressions among a run of pairs.

#include <string>
#include <string_view>
#include <vector>

#include "parser/build_result.h"
#include "parser/expression.h"
#include "parser/parse_tree.h"

namespace ruvo::parser {

// The name of the DISTINCT form of an aggregate: the name lower-cased (full
// Unicode) followed by "_distinct", for sum, avg, min, max, count, stddev,
// collect and variance; any other name gives "DISTINCT is only supported in
// aggregate functions, got '{name as written}'".
BuildResult<std::string> distinct_function_name(std::string_view name);

// A `property_key_value` pair: its `identifier` text as written is the key,
// its `expression` the value.
BuildResult<PropertyEntry> build_property_entry(const Pair& pair);

// Builds, in order, the pairs among `pairs` whose rule is `expression`;
// others are passed over. The first message ends the collection.
BuildResult<std::vector<Expression>> collect_expressions(Pair::Children pairs);

}  // namespace ruvo::parser
