#include "binder/projection_binding.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binder/expression_binding.h"
#include "catalog/case_mapping.h"
#include "parser/parameter_values.h"

namespace ruvo::binder {
namespace {

namespace expr = parser::expr;
using parser::Expression;

bool is_aggregate_call(const expr::FunctionCall& call, const SharedFunctionRegistry& functions) {
  constexpr std::string_view kDistinct = "_distinct";
  std::string key = function_key(call.name);
  if (key.ends_with(kDistinct)) key.resize(key.size() - kDistinct.size());
  return functions.find_aggregate(key).has_value();
}

// Whether the expression calls an aggregate outside a nested scope (list
// predicates, lambdas and subqueries aggregate on their own). Operator
// chains are as deep as they are long, so the walk keeps its own stack.
bool calls_aggregate(const Expression& root, const SharedFunctionRegistry& functions) {
  std::vector<const Expression*> pending = {&root};
  while (!pending.empty()) {
    const Expression& e = *pending.back();
    pending.pop_back();
    switch (e.kind()) {
      case parser::ExpressionKind::FunctionCall: {
        const auto& call = e.as<expr::FunctionCall>();
        if (is_aggregate_call(call, functions)) return true;
        for (const Expression& arg : call.args) pending.push_back(&arg);
        break;
      }
      case parser::ExpressionKind::PropertyAccess:
        pending.push_back(e.as<expr::PropertyAccess>().object.get());
        break;
      case parser::ExpressionKind::BinaryOp:
        pending.push_back(e.as<expr::BinaryOp>().left.get());
        pending.push_back(e.as<expr::BinaryOp>().right.get());
        break;
      case parser::ExpressionKind::UnaryOp:
        pending.push_back(e.as<expr::UnaryOp>().operand.get());
        break;
      case parser::ExpressionKind::List:
        for (const Expression& item : e.as<expr::List>().items) pending.push_back(&item);
        break;
      case parser::ExpressionKind::Map:
        for (const auto& entry : e.as<expr::Map>().entries) pending.push_back(&entry.second);
        break;
      case parser::ExpressionKind::Case: {
        const parser::CaseExpr& c = e.as<expr::Case>().case_expr;
        if (c.subject) pending.push_back(c.subject->get());
        for (const parser::CaseAlternative& alt : c.alternatives) {
          pending.push_back(&alt.when);
          pending.push_back(&alt.then);
        }
        if (c.else_expr) pending.push_back(c.else_expr->get());
        break;
      }
      default:
        break;
    }
  }
  return false;
}

// The expression with its function names in upper case, as they are
// matched regardless of case.
Expression function_names_upper(Expression e) {
  std::vector<Expression*> pending = {&e};
  while (!pending.empty()) {
    Expression& at = *pending.back();
    pending.pop_back();
    if (auto* call = at.get_if<expr::FunctionCall>()) call->name = unicode_to_upper(call->name);
    parser::visit_children(at, [&](Expression& child) { pending.push_back(&child); });
  }
  return e;
}

// The first variable or property a sort key after DISTINCT reads that is
// none of the rows' items (an item's expression or alias covers what it
// reads); none when the key reads only items.
std::optional<std::string> unreturned_read(Expression key,
                                           const std::vector<BoundExpression>& items) {
  const auto covered = [&](const Expression& e) {
    const auto* v = e.get_if<expr::Variable>();
    return std::ranges::any_of(items, [&](const BoundExpression& item) {
      return item.expression == e || (v != nullptr && item.alias == v->name);
    });
  };
  struct Pending {
    Expression* e;
    std::vector<std::string> hidden;  // the names lambdas around it bind
  };
  std::vector<Pending> pending = {{&key, {}}};
  while (!pending.empty()) {
    Pending at = std::move(pending.back());
    pending.pop_back();
    if (covered(*at.e)) continue;
    if (const auto* v = at.e->get_if<expr::Variable>()) {
      if (std::ranges::find(at.hidden, v->name) == at.hidden.end()) return v->name;
      continue;
    }
    if (const auto* p = at.e->get_if<expr::PropertyAccess>()) {
      // A property of a returned node or relationship is in its rows.
      const auto* v = p->object->get_if<expr::Variable>();
      if (covered(*p->object)) continue;
      if (v != nullptr && std::ranges::find(at.hidden, v->name) == at.hidden.end()) {
        return v->name + "." + p->key;
      }
    }
    if (const auto* l = at.e->get_if<expr::Lambda>()) at.hidden.push_back(l->var_name);
    if (const auto* l = at.e->get_if<expr::ListPredicate>()) at.hidden.push_back(l->var_name);
    parser::visit_children(*at.e,
                           [&](Expression& child) { pending.push_back({&child, at.hidden}); });
  }
  return std::nullopt;
}

std::vector<uint64_t> grouping_keys(const std::vector<BoundExpression>& items,
                                    const SharedFunctionRegistry& functions) {
  std::vector<uint64_t> keys;
  bool any_aggregate = false;
  for (size_t i = 0; i < items.size(); ++i) {
    if (calls_aggregate(items[i].expression, functions)) {
      any_aggregate = true;
    } else {
      keys.push_back(i);
    }
  }
  if (!any_aggregate) keys.clear();
  return keys;
}

}  // namespace

BindResult<BoundProjection> bind_projection(const BinderContext& ctx, parser::ReturnClause clause,
                                            const Scope& scope) {
  BoundProjection out;
  for (parser::ReturnItem& item : clause.expressions) {
    if (item.expression.kind() == parser::ExpressionKind::Star) {
      // The written variables: an unnamed pattern part has none to return.
      const auto written = [](const BoundVariable& v) {
        return v.name != kAnonymousNode && v.name != kAnonymousEdge;
      };
      if (std::ranges::none_of(scope, written)) {
        return bind_error("RETURN or WITH * is not allowed when there are no variables in scope.");
      }
      for (const BoundVariable& v : scope) {
        if (!written(v)) continue;
        out.items.push_back(
            BoundExpression{expr::Variable{v.name}, variable_logical_type(v), false, std::nullopt});
      }
      continue;
    }
    RUVO_ASSIGN_OR_RETURN(BoundExpression bound,
                          bind_expression(ctx, std::move(item.expression), scope));
    bound.alias = std::move(item.alias);
    out.items.push_back(std::move(bound));
  }
  if (clause.order_by.has_value()) {
    std::vector<ProjectedColumn> columns;
    for (const BoundExpression& item : out.items) {
      if (item.alias) columns.push_back(ProjectedColumn{*item.alias, item.resolved_type});
    }
    std::vector<BoundSortKey> keys;
    keys.reserve(clause.order_by->size());
    for (const parser::OrderByItem& key : *clause.order_by) {
      RUVO_ASSIGN_OR_RETURN(BoundSortKey bound, bind_sort_key(ctx, key, columns, scope));
      // A key that repeats an item, whatever the case of its function
      // names, is that item.
      parser::Expression& e = bound.expression.expression;
      const Expression written = function_names_upper(e);
      for (const BoundExpression& item : out.items) {
        if (function_names_upper(item.expression) == written) {
          e = item.expression;
          break;
        }
      }
      // The aggregates are computed for the items only: a sort key reads an
      // aggregate's value only as an item that computes it.
      if (ctx.functions && calls_aggregate(e, *ctx.functions) &&
          std::ranges::none_of(out.items,
                               [&](const BoundExpression& item) { return item.expression == e; })) {
        return bind_error(
            "ORDER BY can sort on an aggregate only when it is also returned: return it and sort "
            "on that item.");
      }
      // Distinct rows hold the items alone: a key must be computed from
      // them.
      if (clause.distinct) {
        if (std::optional<std::string> read = unreturned_read(e, out.items)) {
          return bind_error("ORDER BY after DISTINCT can use only the returned items; " + *read +
                            " is not one of them");
        }
      }
      keys.push_back(std::move(bound));
    }
    out.order_by = std::move(keys);
  }
  out.distinct = clause.distinct;
  out.limit = clause.limit;
  out.skip = clause.skip;
  // A count is put in as the statement is built; a reference still here
  // was given no value, and no count is no bound.
  for (const std::optional<std::string>* reference : {&clause.limit_param, &clause.skip_param}) {
    if (*reference) return bind_error(parser::missing_parameter_message(**reference));
  }
  out.limit_param = std::move(clause.limit_param);
  out.skip_param = std::move(clause.skip_param);
  if (ctx.functions) {
    out.grouping_keys = grouping_keys(out.items, *ctx.functions);
    // Aggregates without keys give one row, distinct as it is; grouping it
    // on its items would make keys of the aggregates themselves.
    if (out.distinct && !out.items.empty() &&
        std::ranges::all_of(out.items, [&](const BoundExpression& item) {
          return calls_aggregate(item.expression, *ctx.functions);
        })) {
      out.distinct = false;
    }
  }
  return out;
}

}  // namespace ruvo::binder
