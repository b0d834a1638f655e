/*
 * Reads facts off parsed expressions: which variables occur, whether an expression is a plain
 * variable property, and which constant values a condition allows for such a property. key_values
 * extracts a property name with its values from an equality or IN condition, and fitting_keys
 * takes a list of values and narrows it to those usable for a key type. An empty optional means
 * the expression or values do not have the wanted form. No state is kept between calls.
 */
#include "planner/expression_reads.h"

#include <utility>

#include "planner/left_spine.h"
#include "planner/plan_statement.h"

namespace ruvo::planner {

using parser::BinaryOperator;
using parser::Expression;
namespace expr = parser::expr;

namespace {

// Appends names as they are met, keeping duplicates.
void collect_variable_names(const Expression& e, std::vector<std::string>& out) {
  if (const auto* v = e.get_if<expr::Variable>()) {
    out.push_back(v->name);
  } else if (const auto* a = e.get_if<expr::PropertyAccess>()) {
    collect_variable_names(*a->object, out);
  } else if (const auto* f = e.get_if<expr::FunctionCall>()) {
    for (const auto& arg : f->args) collect_variable_names(arg, out);
  } else if (const auto* b = e.get_if<expr::BinaryOp>()) {
    // Only the leftmost operand and the right operands recurse; the zeros merely satisfy the fold,
    // as the names go to out.
    over_left_spine(
        *b,
        [&](const Expression& leftmost) {
          collect_variable_names(leftmost, out);
          return 0;
        },
        [&](int, const expr::BinaryOp& op) {
          collect_variable_names(*op.right, out);
          return 0;
        });
  } else if (const auto* u = e.get_if<expr::UnaryOp>()) {
    collect_variable_names(*u->operand, out);
  } else if (const auto* l = e.get_if<expr::List>()) {
    for (const auto& item : l->items) collect_variable_names(item, out);
  }
}

}  // namespace

std::vector<std::string> referenced_variables(const Expression& e) {
  std::vector<std::string> out;
  collect_variable_names(e, out);
  return out;
}

std::optional<std::string> variable_property(const Expression& e) {
  const auto* access = e.get_if<expr::PropertyAccess>();
  if (access == nullptr) return std::nullopt;
  const auto* var = access->object->get_if<expr::Variable>();
  if (var == nullptr) return std::nullopt;
  return var->name + "." + access->key;
}

bool key_value_fits(const std::optional<Value>& value, LogicalType key_type) {
  // An absent value rules nothing out, so it fits.
  if (!value) return true;
  switch (key_type) {
    case LogicalType::Int64:
    case LogicalType::Serial:
      return value->kind() == ValueKind::Int64;
    case LogicalType::Double:
      return value->kind() == ValueKind::Double;
    case LogicalType::String:
      return value->kind() == ValueKind::String;
    case LogicalType::Bool:
      return value->kind() == ValueKind::Bool;
    default:
      return false;
  }
}

// With var n, both n.id = 5 and 5 = n.id give id with {5}, and n.id IN [1, 2] gives id with {1,
// 2}.
std::optional<KeyValues> key_values(const Expression& condition, const std::string& var) {
  const auto* b = condition.get_if<expr::BinaryOp>();
  if (b == nullptr || (b->op != BinaryOperator::Equal && b->op != BinaryOperator::In)) {
    return std::nullopt;
  }
  const Expression* property = b->left.get();
  const Expression* held = b->right.get();
  // Only equality may be turned round; for IN the property must stand on the left.
  if (b->op == BinaryOperator::Equal && !variable_property(*property)) std::swap(property, held);
  const auto* access = property->get_if<expr::PropertyAccess>();
  // The variable_property test must come first: it guarantees that access and its variable are not
  // null when the name is read.
  if (!variable_property(*property) || access->object->get_if<expr::Variable>()->name != var) {
    return std::nullopt;
  }
  if (b->op == BinaryOperator::In && held->get_if<expr::List>() == nullptr) return std::nullopt;
  std::optional<Value> value = planner::expression_to_value(*held);
  if (!value) return std::nullopt;
  if (b->op == BinaryOperator::Equal) return KeyValues{access->key, {std::move(*value)}};
  if (value->kind() != ValueKind::List) return std::nullopt;
  return KeyValues{access->key, value->as_list()};
}

// Nulls are dropped, but one value of another kind rejects the whole list. For an Int64 key, {1,
// null, 2} gives {1, 2} and {1, "a"} gives nullopt; a list of nulls gives an empty list, which is
// not the same as nullopt.
std::optional<std::vector<Value>> fitting_keys(std::vector<Value> values, LogicalType key_type) {
  std::vector<Value> out;
  out.reserve(values.size());
  for (Value& v : values) {
    if (v.is_null()) continue;
    if (!key_value_fits(v, key_type)) return std::nullopt;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace ruvo::planner
