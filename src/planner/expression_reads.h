#pragma once

// What an expression reads: the variables it names, and the key values a
// condition holds a node's property to, with the kinds of key column those
// values can be looked up in. The optimizer plans index scans by them; the
// executor reads the same of the filters it runs.

#include <optional>
#include <string>
#include <vector>

#include "base/value.h"
#include "catalog/logical_type.h"
#include "parser/expression.h"

namespace ruvo::planner {

// The variables an expression names, in order, repeats kept. Variables,
// property bases, function arguments, both operands, the operand and list
// elements are searched; maps, CASE, EXISTS, list predicates and lambdas
// are not.
std::vector<std::string> referenced_variables(const parser::Expression& e);

// "v.p" of a property access directly on a variable.
std::optional<std::string> variable_property(const parser::Expression& e);

// Whether a key value is of the kind a key column of `key_type` holds, so
// that the key index compares it as a filter would (no value fits any).
bool key_value_fits(const std::optional<Value>& value, LogicalType key_type);

// The values an equality with a constant, or an IN list of constants, holds
// the property of `var` to.
struct KeyValues {
  std::string property{};
  std::vector<Value> values{};
};
std::optional<KeyValues> key_values(const parser::Expression& condition, const std::string& var);

// The values without their nulls (which match no key), when every other is
// of the key's kind.
std::optional<std::vector<Value>> fitting_keys(std::vector<Value> values, LogicalType key_type);

}  // namespace ruvo::planner
