#pragma once

// Rules around aggregates and joins:
//
// aggregate_detection (whole plan): a projection with aggregate calls
// becomes an Aggregate, grouping by the items without aggregates and
// computing every aggregate call, followed by a projection that reads the
// aggregate results by their output names.
//
// factorization_rewriting (per operator): bottom up, the input slots of
// filters, limits, skips, projections, sorts, top-k, multiplicity reducers
// and aggregates (their first child), of hash joins (probe, then build), of
// cross products, unions, semi and anti joins (left, then right) and every
// child of an accumulate are wrapped in a Flatten, unconditionally.
//
// acc_hash_join (per operator): bottom up, a hash join whose probe side
// holds a Filter anywhere gets a Regular Accumulate above that side,
// carrying the side's estimate.
//
// Output names: the aggregates lifted out of a projection are named by an
// AggregateList (planner/aggregate_names.h), as the aggregate operator names
// its outputs, and the projection reads them by the same names.

#include <string>
#include <string_view>
#include <vector>

#include "function/aggregate_function.h"
#include "optimizer/optimizer.h"
#include "parser/expression.h"
#include "planner/aggregate_names.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

// Whether a function name is that of a built-in aggregate (names are
// case-insensitive), with any number of "_DISTINCT" suffixes.
bool is_aggregate_name(std::string_view upper_name);
// The built-in aggregate of such a name, or null.
const AggregateFunction* aggregate_of_name(std::string_view upper_name);

// Whether a call of an aggregate function is found, outside EXISTS,
// lambdas and parameters.
bool contains_aggregate(const parser::Expression& e);

using planner::aggregate_output_name;
using planner::aggregate_output_names;
using planner::AggregateList;

// A copy of `e` whose aggregate calls are appended to `aggregates` and
// replaced by the variable of their output name; arguments of an
// aggregate are not searched.
parser::Expression replace_aggregates(const parser::Expression& e, AggregateList& aggregates);

// Whether `op` is a Filter or holds one among its inputs, at any depth.
bool subtree_has_filter(const planner::LogicalOperator& op);

planner::Plan aggregate_detection(planner::Plan plan);
void factorization_rewriting(planner::LogicalOperator& op, const RuleServices& services);
void acc_hash_join(planner::LogicalOperator& op, const RuleServices& services);

}  // namespace ruvo::optimizer
