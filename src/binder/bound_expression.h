#pragma once

// BoundExpression: an expression whose names all resolved, with a coarse
// result type. The expression is an unchanged copy of the parse tree's; the
// planner and the executor evaluate it by name.

#include <optional>
#include <string>

#include "catalog/logical_type.h"
#include "parser/expression.h"

namespace ruvo::binder {

struct BoundExpression {
  parser::Expression expression;
  // Any when not determined at binding.
  LogicalType resolved_type = LogicalType::Any;
  bool is_constant = false;
  // Set only for RETURN and WITH items written with AS.
  std::optional<std::string> alias;

  bool operator==(const BoundExpression&) const = default;
};

struct BoundSortKey {
  BoundExpression expression;
  bool ascending = true;

  bool operator==(const BoundSortKey&) const = default;
};

// An aliased output of the projection being bound, which ORDER BY may name.
struct ProjectedColumn {
  std::string name;
  LogicalType logical_type = LogicalType::Any;
};

}  // namespace ruvo::binder
