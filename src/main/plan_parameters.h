#pragma once

// Plans that serve many parameter values. A read-only query whose
// references stand only where a value is compared with a property (a value
// of a MATCH node pattern's property map, an operand of a comparison in a
// WHERE whose other operand is a property of a variable) is planned once
// with its references kept; each run takes a copy of that plan with the
// run's values put in. Scalar values only (a non-negative Int64 or Double,
// a String, a Bool): their literals are single constants, so the plan with
// the values put in is the plan of the text with the literals written in.
// The connection checks that once, on the values of the first run, before
// it keeps the plan.

#include <cstddef>
#include <optional>
#include <string>

#include "parser/parameter_values.h"
#include "parser/statement.h"
#include "planner/logical_operator.h"

namespace ruvo::main {

// Whether every value is one whose literal is a single constant.
bool scalar_parameters(const parser::ParameterMap& values);

// The names of the values with their kinds, for a plan-cache key: a plan
// kept for one set of kinds never serves another.
std::string parameter_signature(const parser::ParameterMap& values);

// How many references `statement` holds where a kept plan may take them;
// none when the statement is not a read-only query of MATCH, WHERE and
// RETURN clauses.
std::optional<size_t> placeable_references(const parser::Statement& statement);

// A copy of `plan` with every reference it holds replaced by its value.
planner::Plan with_parameter_values(const planner::Plan& plan, const parser::ParameterMap& values);

}  // namespace ruvo::main
