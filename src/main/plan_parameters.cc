/*
 * Puts parameter values into plans whose expressions and range-scan bounds still hold references
 * by name. A template walker finds the references in the parts a plan owns and hands them to
 * callbacks: with_parameter_values() replaces them in a fresh copy, while PatchedPlan walks its
 * own copy once, records where they stand, and lets place() write new values to those spots again
 * and again. The remaining functions judge the input: whether the values are simple scalars, which
 * names and kinds they have, and how many references of a statement stand in countable positions.
 */
#include "main/plan_parameters.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "parser/comparison_operator.h"

namespace ruvo::main {

namespace {

using parser::BinaryOperator;
using parser::Expression;
using parser::is_comparison;
namespace expr = parser::expr;

// True for n.age but not for n.address.city, whose object is itself a property access.
bool is_variable_property(const Expression& e) {
  const auto* access = e.get_if<expr::PropertyAccess>();
  return access != nullptr && access->object->get_if<expr::Variable>() != nullptr;
}

// References of a WHERE condition that stand as one side of a comparison
// with a property, under AND, OR, XOR and NOT.
size_t compared_references(const Expression& e) {
  // Only NOT is looked through; under another unary operator nothing counts. For example, n.a = $x
  // AND NOT ($y < n.b OR n.c > 3) gives 1 + (1 + 0) = 2.
  if (const auto* unary = e.get_if<expr::UnaryOp>()) {
    return unary->op == parser::UnaryOperator::Not ? compared_references(*unary->operand) : 0;
  }
  const auto* b = e.get_if<expr::BinaryOp>();
  if (b == nullptr) return 0;
  if (b->op == BinaryOperator::And || b->op == BinaryOperator::Or || b->op == BinaryOperator::Xor) {
    return compared_references(*b->left) + compared_references(*b->right);
  }
  // A comparison counts once at most. One between two references, or between a reference and a
  // computed value, counts nothing.
  if (!is_comparison(b->op)) return 0;
  const bool left = b->left->kind() == parser::ExpressionKind::Parameter;
  const bool right = b->right->kind() == parser::ExpressionKind::Parameter;
  if (left && is_variable_property(*b->right)) return 1;
  if (right && is_variable_property(*b->left)) return 1;
  return 0;
}

template <typename T>
struct IsBox : std::false_type {};
template <typename T>
struct IsBox<parser::Box<T>> : std::true_type {};

// Walks the references of a plan it owns, calling `on_expression(e, name)`
// for an expression that is a reference and `on_bound(parameter, bound)` for
// a range scan's bound taken from one. Boxes are owned and entered; parts
// behind shared pointers are never changed (a kept plan's copies share
// them).
template <typename OnExpression, typename OnBound>
class ReferenceWalker {
 public:
  ReferenceWalker(OnExpression on_expression, OnBound on_bound)
      : on_expression_(std::move(on_expression)), on_bound_(std::move(on_bound)) {}

  // Picks the branch by type at compile time, and the order matters: a string has begin() and
  // end() and would otherwise be walked as a container, and the range scan must be caught before
  // the generic walk of fields. A type that fits no branch, such as a number or a std::shared_ptr,
  // is left alone.
  template <typename U>
  void place(U& v) {
    using T = std::remove_cvref_t<U>;
    using planner::LogicalArtIndexRangeScan;
    if constexpr (std::is_const_v<U> || std::is_same_v<T, std::string> ||
                  std::is_same_v<T, Value>) {
      // Shared parts are not changed; names and values hold no references.
      (void)v;
    } else if constexpr (std::is_same_v<T, Expression>) {
      place_expression(v);
    } else if constexpr (std::is_same_v<T, binder::BoundExpression>) {
      place_expression(v.expression);
    } else if constexpr (std::is_same_v<T, planner::LogicalOperator>) {
      std::visit([&](auto& record) { place(record); }, v.record());
    } else if constexpr (std::is_same_v<T, planner::OperatorBox>) {
      place(*v);
    } else if constexpr (std::is_same_v<T, LogicalArtIndexRangeScan>) {
      // The names here are plain strings beside the bounds, which the generic walk passes over, so
      // each is handed to the callback together with the bound it fills.
      if (v.lower_parameter) on_bound_(v.lower_parameter, v.lower_bound);
      if (v.upper_parameter) on_bound_(v.upper_parameter, v.upper_bound);
    } else if constexpr (requires { v.fields(); }) {
      std::apply([&](auto&... field) { (place(field), ...); }, v.fields());
    } else if constexpr (IsBox<T>::value) {
      place(*v);
    } else if constexpr (requires {
                           v.has_value();
                           *v;
                         }) {
      if (v.has_value()) place(*v);
    } else if constexpr (requires {
                           v.begin();
                           v.end();
                         }) {
      for (auto& item : v) place(item);
    } else if constexpr (requires {
                           v.first;
                           v.second;
                         }) {
      place(v.first);
      place(v.second);
    }
  }

 private:
  void place_expression(Expression& e) {
    if (const auto* parameter = e.get_if<expr::Parameter>()) {
      // `name` lies inside `e`, so a callback that overwrites `e` must be done with the name
      // first. What it puts there is not walked again.
      on_expression_(e, parameter->name);
      return;
    }
    if (auto* access = e.get_if<expr::PropertyAccess>()) return place_expression(*access->object);
    if (auto* call = e.get_if<expr::FunctionCall>()) {
      for (Expression& arg : call->args) place_expression(arg);
      return;
    }
    if (auto* b = e.get_if<expr::BinaryOp>()) {
      place_expression(*b->left);
      place_expression(*b->right);
      return;
    }
    if (auto* u = e.get_if<expr::UnaryOp>()) return place_expression(*u->operand);
    if (auto* list = e.get_if<expr::List>()) {
      for (Expression& item : list->items) place_expression(item);
      return;
    }
    if (auto* map = e.get_if<expr::Map>()) {
      for (auto& entry : map->entries) place_expression(entry.second);
      return;
    }
    if (auto* c = e.get_if<expr::Case>()) {
      parser::CaseExpr& ce = c->case_expr;
      if (ce.subject) place_expression(**ce.subject);
      for (parser::CaseAlternative& alt : ce.alternatives) {
        place_expression(alt.when);
        place_expression(alt.then);
      }
      if (ce.else_expr) place_expression(**ce.else_expr);
      return;
    }
    if (auto* p = e.get_if<expr::ListPredicate>()) {
      place_expression(*p->list);
      place_expression(*p->predicate);
      return;
    }
    if (auto* l = e.get_if<expr::Lambda>()) place_expression(*l->body);
    // A subquery is left as it is: a plan holding one is never kept with
    // references (the check before keeping finds it unlike the plan of the
    // text).
  }

  OnExpression on_expression_;
  OnBound on_bound_;
};

template <typename OnExpression, typename OnBound>
void walk_references(planner::Plan& plan, OnExpression on_expression, OnBound on_bound) {
  ReferenceWalker walker(std::move(on_expression), std::move(on_bound));
  for (planner::LogicalOperator& op : plan) walker.place(op);
}

const Value* find_value(const parser::ParameterMap& values, const std::string& name) {
  const auto it = values.find(name);
  return it == values.end() ? nullptr : it->second;
}

}  // namespace

bool scalar_parameters(const parser::ParameterMap& values) {
  return std::ranges::all_of(values, [](const auto& entry) {
    const Value& v = *entry.second;
    switch (v.kind()) {
      case ValueKind::Int64:
        return v.as_int64() >= 0;
      case ValueKind::Double:
        // The sign bit is tested instead of v < 0, so -0.0 is refused along with the negative
        // numbers; NaN and infinities fail isfinite().
        return std::isfinite(v.as_double()) && !std::signbit(v.as_double());
      case ValueKind::String:
      case ValueKind::Bool:
        return true;
      default:
        return false;
    }
  });
}

std::string parameter_signature(const parser::ParameterMap& values) {
  std::vector<std::pair<std::string_view, ValueKind>> kinds;
  kinds.reserve(values.size());
  for (const auto& [name, value] : values) kinds.emplace_back(name, value->kind());
  // Sorting makes the text depend on the names and kinds alone, not on the map's iteration order;
  // the values themselves do not enter it.
  std::ranges::sort(kinds);
  std::string out;
  for (const auto& [name, kind] : kinds) {
    // Appended as a char: the string literal "\0" would add nothing, as it reads as an empty C
    // string.
    out += '\0';
    out += name;
    out += ':';
    out += value_kind_name(kind);
  }
  return out;
}

// MATCH (n {id: $a}) WHERE n.x > $b RETURN $c gives 2: $a is the whole value of a node property,
// $b is compared with a property, and $c is not counted. A property such as {id: $a + 1} adds
// nothing either. Zero is a valid count, while none means the statement is no query or has a
// clause other than MATCH, WHERE and RETURN.
std::optional<size_t> placeable_references(const parser::Statement& statement) {
  if (statement.kind() != parser::StatementKind::Query) return std::nullopt;
  size_t count = 0;
  for (const parser::Clause& clause : statement.as<parser::StatementKind::Query>().clauses) {
    switch (clause.kind()) {
      case parser::ClauseKind::Match:
        for (const parser::Pattern& pattern : clause.as<parser::ClauseKind::Match>().patterns) {
          if (!pattern.node) continue;
          for (const auto& [key, value] : pattern.node->properties) {
            if (value.kind() == parser::ExpressionKind::Parameter) ++count;
          }
        }
        break;
      case parser::ClauseKind::Where:
        count += compared_references(clause.as<parser::ClauseKind::Where>().expression);
        break;
      case parser::ClauseKind::Return:
        break;
      default:
        return std::nullopt;
    }
  }
  return count;
}

// A name without a value, or a value without a constant expression, leaves its reference in place,
// so the result may still hold references.
planner::Plan with_parameter_values(const planner::Plan& plan, const parser::ParameterMap& values) {
  planner::Plan out = plan;
  walk_references(
      out,
      [&](Expression& e, const std::string& name) {
        if (const Value* value = find_value(values, name)) {
          if (std::optional<Expression> constant = parser::value_expression(*value)) {
            e = std::move(*constant);
          }
        }
      },
      [&](std::optional<std::string>& parameter, std::optional<Value>& bound) {
        if (const Value* value = find_value(values, *parameter)) {
          bound = *value;
          parameter.reset();
        }
      });
  return out;
}

// Each name is kept beside its place because place() overwrites the expression that held it, after
// which a new walk would no longer find the spot. The stored pointers lead into plan_, so its
// parts must stay where they are for as long as place() is used.
PatchedPlan::PatchedPlan(const planner::Plan& kept) : plan_(kept) {
  walk_references(
      plan_, [&](Expression& e, const std::string& name) { expressions_.push_back({&e, name}); },
      [&](std::optional<std::string>& parameter, std::optional<Value>& bound) {
        bounds_.push_back({&bound, std::move(*parameter)});
        parameter.reset();
      });
  key_row_ = processor::key_row_shape(plan_);
}

// Returns false at the first name without a value or value without a constant expression. Places
// written by then keep the new values and the rest stay as they were, so only after true do all
// places hold `values`.
bool PatchedPlan::place(const parser::ParameterMap& values) {
  for (const BoundPlace& at : bounds_) {
    const Value* value = find_value(values, at.name);
    if (value == nullptr) return false;
    *at.bound = *value;
  }
  for (const ExpressionPlace& at : expressions_) {
    const Value* value = find_value(values, at.name);
    if (value == nullptr) return false;
    std::optional<Expression> constant = parser::value_expression(*value);
    if (!constant) return false;
    *at.expression = std::move(*constant);
  }
  return true;
}

}  // namespace ruvo::main
