#include "binder/projection_binding.h"

#include <utility>
#include <vector>

#include "binder/expression_binding.h"

namespace ruvo::binder {
namespace {

namespace expr = parser::expr;
using parser::Expression;

// Whether the expression calls an aggregate outside a nested scope (list
// predicates, lambdas and subqueries aggregate on their own).
bool calls_aggregate(const Expression& e, const SharedFunctionRegistry& functions) {
  switch (e.kind()) {
    case parser::ExpressionKind::FunctionCall: {
      const auto& call = e.as<expr::FunctionCall>();
      constexpr std::string_view kDistinct = "_distinct";
      std::string key = function_key(call.name);
      if (key.ends_with(kDistinct)) key.resize(key.size() - kDistinct.size());
      if (functions.find_aggregate(key).has_value()) return true;
      for (const Expression& arg : call.args) {
        if (calls_aggregate(arg, functions)) return true;
      }
      return false;
    }
    case parser::ExpressionKind::PropertyAccess:
      return calls_aggregate(*e.as<expr::PropertyAccess>().object, functions);
    case parser::ExpressionKind::BinaryOp: {
      const auto& op = e.as<expr::BinaryOp>();
      return calls_aggregate(*op.left, functions) || calls_aggregate(*op.right, functions);
    }
    case parser::ExpressionKind::UnaryOp:
      return calls_aggregate(*e.as<expr::UnaryOp>().operand, functions);
    case parser::ExpressionKind::List:
      for (const Expression& item : e.as<expr::List>().items) {
        if (calls_aggregate(item, functions)) return true;
      }
      return false;
    case parser::ExpressionKind::Map:
      for (const auto& entry : e.as<expr::Map>().entries) {
        if (calls_aggregate(entry.second, functions)) return true;
      }
      return false;
    case parser::ExpressionKind::Case: {
      const parser::CaseExpr& c = e.as<expr::Case>().case_expr;
      if (c.subject && calls_aggregate(**c.subject, functions)) return true;
      for (const parser::CaseAlternative& alt : c.alternatives) {
        if (calls_aggregate(alt.when, functions) || calls_aggregate(alt.then, functions)) {
          return true;
        }
      }
      return c.else_expr && calls_aggregate(**c.else_expr, functions);
    }
    default:
      return false;
  }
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

BindResult<BoundProjection> bind_projection(const BinderContext& ctx,
                                            const parser::ReturnClause& clause,
                                            const Scope& scope) {
  BoundProjection out;
  for (const parser::ReturnItem& item : clause.expressions) {
    if (item.expression.kind() == parser::ExpressionKind::Star) {
      if (scope.empty()) {
        return bind_error("RETURN or WITH * is not allowed when there are no variables in scope.");
      }
      for (const BoundVariable& v : scope) {
        const LogicalType type = v.is_node ? LogicalType::Node : LogicalType::Rel;
        out.items.push_back(BoundExpression{expr::Variable{v.name}, type, false, std::nullopt});
      }
      continue;
    }
    RUVO_ASSIGN_OR_RETURN(BoundExpression bound, bind_expression(ctx, item.expression, scope));
    bound.alias = item.alias;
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
      keys.push_back(std::move(bound));
    }
    out.order_by = std::move(keys);
  }
  out.distinct = clause.distinct;
  out.limit = clause.limit;
  out.skip = clause.skip;
  out.limit_param = clause.limit_param;
  out.skip_param = clause.skip_param;
  if (ctx.functions) out.grouping_keys = grouping_keys(out.items, *ctx.functions);
  return out;
}

}  // namespace ruvo::binder
