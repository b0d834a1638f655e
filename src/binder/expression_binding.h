#pragma once

// Expression binding: every name resolved (variables against the scope,
// tables and properties against the catalog), a coarse result type, and
// whether the expression is constant. Nothing is rewritten: the result
// holds a copy of the expression as written.
//
// Types: constants by literal; a scope variable is Node when it is a node
// pattern variable and Rel otherwise (value variables included); a property
// of a labelled variable has its column's type; function calls take their
// type from a fixed table of names (any other name is Any and is not
// refused here); arithmetic is Double when an operand is Double, else Int64;
// comparisons, logic and string tests are Bool.

#include <vector>

#include "binder/binder_context.h"
#include "binder/bound_expression.h"
#include "binder/bound_variable.h"
#include "parser/query.h"

namespace ruvo::binder {

BindResult<BoundExpression> bind_expression(const BinderContext& ctx,
                                            const parser::Expression& expression,
                                            const Scope& scope);
// The same for an expression the caller gives up: it moves into the result.
BindResult<BoundExpression> bind_expression(const BinderContext& ctx,
                                            parser::Expression&& expression, const Scope& scope);

// The ID, LABEL, LABELS and TYPE calls over the variables of `scope` that
// name their tables, rewritten as bind_expression does; for the planner,
// which finds the tables of unlabelled variables from their neighbours.
void rewrite_element_calls(parser::Expression& expression, const Scope& scope);

// An ORDER BY key: a bare variable naming an aliased output takes that
// output's type; anything else binds against the scope before the
// projection.
BindResult<BoundSortKey> bind_sort_key(const BinderContext& ctx, const parser::OrderByItem& item,
                                       const std::vector<ProjectedColumn>& columns,
                                       const Scope& scope);

// The scope after a WITH: a carried-over variable keeps its table under its
// alias, another aliased item becomes a value variable, the rest leave
// nothing.
Scope project_scope(const std::vector<BoundExpression>& items, const Scope& scope);

// The result type of a call of `name` (the written name; a trailing
// "_distinct" is ignored, letter case is not significant) whose first
// argument has type `argument`.
LogicalType function_result_type(std::string_view name, LogicalType argument = LogicalType::Any);

}  // namespace ruvo::binder
