/*
 * Runs a body once per list element by rewriting plans instead of binding a variable. The elements
 * become values up front; then, for each value, each sub-plan is copied, the loop variable in the
 * copy is replaced by a constant, and the copy is run. Between iterations this code carries
 * nothing over, so the original sub-plans must stay unchanged for the next value.
 */
#include "processor/operator/write/foreach.h"

#include <utility>

#include "parser/structural_form.h"
#include "processor/expression/evaluator_internal.h"

namespace ruvo::processor {
namespace {

using parser::Expression;
using parser::Literal;
namespace expr = parser::expr;

// An element that is no constant still gives a value, so it keeps its turn in the loop: [1, y, 3]
// runs the body three times, the second time with Null.
Value loop_value(const Expression& element) {
  const auto* constant = element.get_if<expr::Constant>();
  return constant != nullptr ? detail::literal_value(constant->literal) : Value();
}

Literal literal_of(const Value& value) {
  switch (value.kind()) {
    case ValueKind::Bool:
      return Literal::boolean(value.as_bool());
    case ValueKind::Int64:
      return Literal::integer(value.as_int64());
    case ValueKind::Double:
      return Literal::floating(value.as_double());
    case ValueKind::String:
      return Literal::string(value.as_string());
    default:
      return Literal::null();
  }
}

// Rewrites the values in place and leaves the property names alone, even one spelled like the loop
// variable.
void substitute_properties(parser::PropertyList& properties, std::string_view variable,
                           const Value& value) {
  for (auto& entry : properties) {
    entry.second = substitute_foreach_variable(entry.second, variable, value);
  }
}

}  // namespace

std::vector<Value> foreach_loop_values(const expr::List& list) {
  std::vector<Value> out;
  out.reserve(list.items.size());
  for (const Expression& element : list.items) out.push_back(loop_value(element));
  return out;
}

Expression substitute_foreach_variable(const Expression& expression, std::string_view variable,
                                       const Value& value) {
  auto again = [&](const Expression& e) { return substitute_foreach_variable(e, variable, value); };
  if (const auto* v = expression.get_if<expr::Variable>()) {
    if (v->name == variable) return Expression::constant(literal_of(value));
    return expression;
  }
  if (const auto* access = expression.get_if<expr::PropertyAccess>()) {
    return expr::PropertyAccess{parser::make_box(again(*access->object)), access->key};
  }
  // Operands are replaced but nothing is computed here: with x = 3, x + 1 becomes the expression 3
  // + 1.
  if (const auto* binary = expression.get_if<expr::BinaryOp>()) {
    return Expression::binary(binary->op, again(*binary->left), again(*binary->right));
  }
  if (const auto* unary = expression.get_if<expr::UnaryOp>()) {
    return Expression::unary(unary->op, again(*unary->operand));
  }
  if (const auto* list = expression.get_if<expr::List>()) {
    expr::List out;
    out.items.reserve(list->items.size());
    for (const Expression& item : list->items) out.items.push_back(again(item));
    return out;
  }
  return expression;
}

// Edits its own copy, taken by value, so a caller that passes a plan it keeps still has the
// variable in it.
planner::Plan substitute_in_plan(planner::Plan plan, std::string_view variable,
                                 const Value& value) {
  for (planner::LogicalOperator& op : plan) {
    if (auto* p = op.get_if<planner::LogicalCreateDml>()) {
      substitute_properties(p->properties, variable, value);
    } else if (auto* p = op.get_if<planner::LogicalCreateNode>()) {
      substitute_properties(p->properties, variable, value);
    } else if (auto* p = op.get_if<planner::LogicalCreateRel>()) {
      substitute_properties(p->properties, variable, value);
    } else if (auto* p = op.get_if<planner::LogicalSet>()) {
      for (planner::SetItem& item : p->items) {
        item.value = substitute_foreach_variable(item.value, variable, value);
      }
    }
  }
  return plan;
}

ChunksResult run_foreach(const OperatorRun& run, std::vector<DataChunk>) {
  const auto& p = run.op.as<planner::LogicalForeach>();
  const auto* list = p.expression.get_if<expr::List>();
  // Checked before a sub-plan runs, so this error comes with nothing written; an empty list passes
  // and runs nothing.
  if (list == nullptr) {
    return make_unexpected(
        ExecutionError::other("FOREACH requires a list, got " +
                              std::string(parser::kExpressionKindWords.name(p.expression.kind()))));
  }
  for (const Value& value : foreach_loop_values(*list)) {
    for (const planner::Plan& sub_plan : p.sub_plans) {
      // Starts from the unchanged sub-plan each time; substituting into the previous copy would
      // find the variable already gone and repeat the first value.
      const planner::Plan plan = substitute_in_plan(sub_plan, p.variable, value);
      RUVO_TRY(run_inner_plan(run.context.execution_context, plan, true));
    }
  }
  return std::vector<DataChunk>{};
}

}  // namespace ruvo::processor
