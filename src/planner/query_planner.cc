#include "planner/query_planner.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "planner/join_tree.h"
#include "planner/match_planner.h"
#include "planner/projection_planner.h"
#include "planner/update_planner.h"

namespace ruvo::planner {

namespace {

using binder::BoundClause;
using binder::BoundClauseKind;
using binder::BoundExpression;

LogicalFilter filter_of(parser::Expression e) { return LogicalFilter{.expression = std::move(e)}; }

// A MATCH or UNWIND after a WITH, OPTIONAL MATCH or update builds on the
// plan so far: that plan becomes the prefix of a new segment.
void start_segment_if_barrier(QueryPlanState& state) {
  if (state.updates.empty()) return;
  state.prefix = assemble_segment(state);
}

// After a WITH the rows carry only its items: the variables bound from
// then on are the items' names, a renamed node keeping its table.
void rebind_projected(QueryPlanState& state, const std::vector<BoundExpression>& items) {
  std::set<std::string> bound;
  std::map<std::string, NodeTableRef> tables;
  for (const BoundExpression& item : items) {
    const auto* var = item.expression.get_if<parser::expr::Variable>();
    const std::string name = item.alias ? *item.alias : var != nullptr ? var->name : "";
    if (name.empty()) continue;
    bound.insert(name);
    if (var == nullptr) continue;
    auto table = state.var_tables.find(var->name);
    if (table != state.var_tables.end()) tables.insert_or_assign(name, table->second);
  }
  state.bound_vars = std::move(bound);
  state.var_tables = std::move(tables);
}

// The WHERE clauses right after an OPTIONAL MATCH restrict its optional
// side; they are taken from the walk here, AND-ed in order.
std::optional<BoundExpression> take_following_where(std::vector<BoundClause>& clauses, size_t& at) {
  std::optional<BoundExpression> where;
  while (at + 1 < clauses.size() && clauses[at + 1].kind() == BoundClauseKind::Where) {
    BoundExpression next = std::move(clauses[++at].as<BoundClauseKind::Where>());
    if (!where) {
      where = std::move(next);
    } else {
      where->expression = parser::Expression::binary(
          parser::BinaryOperator::And, std::move(where->expression), std::move(next.expression));
    }
  }
  return where;
}

PlanResult<void> plan_clause(QueryPlanState& state, std::vector<BoundClause>& clauses, size_t& at) {
  BoundClause& clause = clauses[at];
  switch (clause.kind()) {
    case BoundClauseKind::Match:
      start_segment_if_barrier(state);
      return plan_match(state, clause.as<BoundClauseKind::Match>());
    case BoundClauseKind::OptionalMatch: {
      const auto& optional = clause.as<BoundClauseKind::OptionalMatch>();
      return plan_optional_match(state, optional, take_following_where(clauses, at));
    }
    case BoundClauseKind::Return:
      state.return_clause = std::move(clause.as<BoundClauseKind::Return>());
      return {};
    case BoundClauseKind::Where: {
      BoundExpression& where = clause.as<BoundClauseKind::Where>();
      if (state.updates.empty()) {
        add_pending_where(state, std::move(where));
      } else {
        state.updates.push_back(filter_of(std::move(where.expression)));
      }
      return {};
    }
    case BoundClauseKind::With:
      rebind_projected(state, clause.as<BoundClauseKind::With>().items);
      // The whole tail (DISTINCT, ORDER BY, SKIP, LIMIT) at the WITH's place.
      plan_projection_clause(state.updates, std::move(clause.as<BoundClauseKind::With>()));
      return {};
    case BoundClauseKind::Unwind: {
      auto& unwind = clause.as<BoundClauseKind::Unwind>();
      // A list that reads a variable bound before it (UNWIND range(1, n.k))
      // is computed per row of what binds it, never as a part of its own.
      std::set<std::string> read;
      collect_variables(unwind.expression, read);
      const bool correlated = std::ranges::any_of(
          read, [&state](const std::string& name) { return state.bound_vars.contains(name); });
      if (!unwind.variable.empty()) state.bound_vars.insert(unwind.variable);
      LogicalUnwind op{.expression = std::move(unwind.expression),
                       .variable = std::move(unwind.variable)};
      // After a barrier the list may name what the plan so far projected:
      // the Unwind runs on its rows.
      if (state.updates.empty() && !correlated) {
        state.parts.push_back(std::move(op));
      } else {
        state.updates.push_back(std::move(op));
      }
      return {};
    }
    case BoundClauseKind::Delete:
    case BoundClauseKind::Set:
    case BoundClauseKind::Foreach:
    case BoundClauseKind::Create:
    case BoundClauseKind::Merge:
      return plan_updating_clause(state, clause);
  }
  return {};
}

}  // namespace

void add_pending_where(QueryPlanState& state, binder::BoundExpression where) {
  if (!state.pending_where) {
    state.pending_where = std::move(where);
    return;
  }
  binder::BoundExpression& pending = *state.pending_where;
  pending.expression = parser::Expression::binary(
      parser::BinaryOperator::And, std::move(pending.expression), std::move(where.expression));
  pending.resolved_type = LogicalType::Bool;
  pending.is_constant = pending.is_constant && where.is_constant;
  pending.alias.reset();
}

LogicalOperator as_one_operator(Plan plan) {
  if (plan.size() == 1) return std::move(plan.front());
  return LogicalProjection{.children = std::move(plan)};
}

Plan assemble_segment(QueryPlanState& state) {
  Plan plan;
  if (state.parts.empty()) {
    plan = std::move(state.prefix);
  } else if (state.prefix.empty() && state.parts.size() == 1) {
    plan.push_back(std::move(state.parts.front()));
  } else {
    Plan parts;
    parts.reserve(state.parts.size() + 1);
    if (!state.prefix.empty()) parts.push_back(as_one_operator(std::move(state.prefix)));
    for (LogicalOperator& part : state.parts) parts.push_back(std::move(part));
    const BoundExpression* predicate = state.pending_where ? &*state.pending_where : nullptr;
    flatten_join_tree(build_join_tree(std::move(parts), predicate), plan);
  }
  // Extends and the WHERE are placed even without a part, so that a
  // condition on unscanned variables is never dropped.
  for (LogicalOperator& extend : state.extends) plan.push_back(std::move(extend));
  if (state.pending_where) plan.push_back(filter_of(std::move(state.pending_where->expression)));
  for (LogicalOperator& update : state.updates) plan.push_back(std::move(update));
  state.prefix.clear();
  state.parts.clear();
  state.extends.clear();
  state.pending_where.reset();
  state.updates.clear();
  state.own_write_end = 0;
  return plan;
}

PlanResult<Plan> plan_query(binder::BoundQuery query, const PlanTables& tables) {
  QueryPlanState state;
  state.tables = &tables;
  state.no_return = true;
  for (const BoundClause& clause : query.clauses) {
    if (clause.kind() == BoundClauseKind::Return) state.no_return = false;
  }
  for (size_t at = 0; at < query.clauses.size(); ++at) {
    RUVO_TRY(plan_clause(state, query.clauses, at));
  }
  Plan plan = assemble_segment(state);
  if (state.return_clause) plan_projection_clause(plan, std::move(*state.return_clause));
  return plan;
}

}  // namespace ruvo::planner
