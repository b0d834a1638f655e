#pragma once

// The output names of an aggregate list. One aggregate's name follows
// aggregate_output_name; within one aggregate list the names are unique, so
// that a projection reading two aggregates never reads the same column
// twice. The first aggregate of a name keeps it and a later one with the
// same name gets "_2", "_3", ... (the smallest free suffix). The optimizer
// names the aggregates it lifts out of a projection with an AggregateList,
// the aggregate operator names its outputs with aggregate_output_names.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "parser/expression.h"
#include "planner/logical_operator.h"

namespace ruvo::planner {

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

  const std::vector<AggregateCall>& calls() const { return calls_; }
  std::vector<AggregateCall> take_calls() { return std::move(calls_); }
  const std::vector<std::string>& names() const { return names_; }

 private:
  std::vector<AggregateCall> calls_;
  std::vector<std::string> names_;
  std::unordered_set<std::string> taken_;
  // The next suffix to try for a name already taken.
  std::unordered_map<std::string, uint64_t> next_suffix_;
};

// The unique output names of an Aggregate's calls, in order.
std::vector<std::string> aggregate_output_names(const std::vector<AggregateCall>& calls);

}  // namespace ruvo::planner
