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
// Output names: one aggregate's name follows aggregate_output_name; within
// one aggregate list the names are unique, so that a projection reading
// two aggregates never reads the same column twice. The first aggregate of
// a name keeps it and a later one with the same name gets "_2", "_3", ...
// (the smallest free suffix). The aggregate operator names its outputs
// with aggregate_output_names, the projection reads them by the same names.

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "optimizer/optimizer.h"
#include "parser/expression.h"
#include "planner/logical_operator.h"

namespace ruvo::optimizer {

// Whether a function name is that of a built-in aggregate (names are
// case-insensitive), with any number of "_DISTINCT" suffixes.
bool is_aggregate_name(std::string_view upper_name);

// Whether a call of an aggregate function is found, outside EXISTS,
// lambdas and parameters.
bool contains_aggregate(const parser::Expression& e);

// The name of one aggregate's result: "COUNT(*)" for a count with a star
// argument; with one argument "NAME(v)", "NAME(v.p)", "NAME(p)" for a
// property of anything else, "NAME(*)"; otherwise the name alone. One
// "_DISTINCT" suffix is dropped first.
std::string aggregate_output_name(std::string_view upper_name,
                                  const std::vector<parser::Expression>& args);

// An aggregate list being built, with the unique output name of each entry.
class AggregateList {
 public:
  // Appends the call and returns its unique output name.
  const std::string& add(std::string upper_name, std::vector<parser::Expression> args);

  const std::vector<planner::AggregateCall>& calls() const { return calls_; }
  std::vector<planner::AggregateCall> take_calls() { return std::move(calls_); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<planner::AggregateCall> calls_;
  std::vector<std::string> names_;
  std::unordered_set<std::string> taken_;
  // The next suffix to try for a name already taken.
  std::unordered_map<std::string, uint64_t> next_suffix_;
};

// The unique output names of an Aggregate's calls, in order.
std::vector<std::string> aggregate_output_names(const std::vector<planner::AggregateCall>& calls);

// A copy of `e` whose aggregate calls are appended to `aggregates` and
// replaced by the variable of their output name; arguments of an
// aggregate are not searched.
parser::Expression replace_aggregates(const parser::Expression& e, AggregateList& aggregates);

// Whether `op` is a Filter or holds one among its inputs, at any depth.
bool subtree_has_filter(const planner::LogicalOperator& op);

planner::Plan aggregate_detection(const planner::Plan& plan);
void factorization_rewriting(planner::LogicalOperator& op, const RuleServices& services);
void acc_hash_join(planner::LogicalOperator& op, const RuleServices& services);

}  // namespace ruvo::optimizer
