#pragma once

// FOREACH: runs a body once per element of a list literal, the loop
// variable replaced by the element.
//
// Loop values: a constant element gives its value (Integer as Int64, Float
// as Double); any other element (a variable, a parameter, a call, a nested
// list, arithmetic) gives Null. The replacement goes through variables
// used by themselves, property accesses, unary and binary operators and
// list literals; function calls, maps, CASE, EXISTS, list predicates and
// lambdas are left as they are. A loop value becomes a constant of its own
// kind (Bool, Integer, Float, String), any other value Null.
//
// The operator runs each sub-plan once per loop value (value by value, and
// within a value the sub-plans in order) on the statement's own context:
// its writes carry the statement's transaction, undo entries and log
// records, so a rollback of the statement takes them back. In the
// sub-plans the loop variable is replaced in created properties and in the
// values assigned by SET. The first failure stops the loop. The result is
// no chunks. Error: "FOREACH requires a list expression, got: {}".

#include <string_view>
#include <vector>

#include "base/value.h"
#include "common/data_chunk.h"
#include "parser/expression.h"
#include "processor/chunk_helpers.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

std::vector<Value> foreach_loop_values(const parser::expr::List& list);

parser::Expression substitute_foreach_variable(const parser::Expression& expression,
                                               std::string_view variable, const Value& value);

// The plan with the loop variable replaced in its operators' property
// lists and SET values.
planner::Plan substitute_in_plan(planner::Plan plan, std::string_view variable, const Value& value);

ChunksResult run_foreach(const OperatorRun& run, std::vector<DataChunk> input);

}  // namespace ruvo::processor
