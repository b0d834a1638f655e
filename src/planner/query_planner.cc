#include "planner/query_planner.h"

#include <utility>

#include "planner/join_tree.h"
#include "planner/match_planner.h"
#include "planner/projection_planner.h"

namespace ruvo::planner {

namespace {

using binder::BoundClause;
using binder::BoundClauseKind;
using binder::BoundExpression;

// Several WHERE clauses before the first update form one left-deep AND.
void add_pending_where(QueryPlanState& state, BoundExpression where) {
  if (!state.pending_where) {
    state.pending_where = std::move(where);
    return;
  }
  BoundExpression& pending = *state.pending_where;
  pending.expression = parser::Expression::binary(
      parser::BinaryOperator::And, std::move(pending.expression), std::move(where.expression));
  pending.resolved_type = LogicalType::Bool;
  pending.is_constant = pending.is_constant && where.is_constant;
  pending.alias.reset();
}

LogicalFilter filter_of(parser::Expression e) { return LogicalFilter{.expression = std::move(e)}; }

// A MATCH or UNWIND after a WITH, OPTIONAL MATCH or update builds on the
// plan so far: that plan becomes the prefix of a new segment.
void start_segment_if_barrier(QueryPlanState& state) {
  if (state.updates.empty()) return;
  state.prefix = assemble_segment(state);
}

void plan_clause(QueryPlanState& state, BoundClause& clause) {
  switch (clause.kind()) {
    case BoundClauseKind::Match:
      start_segment_if_barrier(state);
      plan_match(state, clause.as<BoundClauseKind::Match>());
      return;
    case BoundClauseKind::Return:
      state.return_clause = std::move(clause.as<BoundClauseKind::Return>());
      return;
    case BoundClauseKind::Where: {
      BoundExpression& where = clause.as<BoundClauseKind::Where>();
      if (state.updates.empty()) {
        add_pending_where(state, std::move(where));
      } else {
        state.updates.push_back(filter_of(std::move(where.expression)));
      }
      return;
    }
    case BoundClauseKind::With:
      // The whole tail (DISTINCT, ORDER BY, SKIP, LIMIT) at the WITH's place.
      plan_projection_clause(state.updates, std::move(clause.as<BoundClauseKind::With>()));
      return;
    case BoundClauseKind::Unwind: {
      auto& unwind = clause.as<BoundClauseKind::Unwind>();
      if (!unwind.variable.empty()) state.bound_vars.insert(unwind.variable);
      LogicalUnwind op{.expression = std::move(unwind.expression),
                       .variable = std::move(unwind.variable)};
      // After a barrier the list may name what the plan so far projected:
      // the Unwind runs on its rows.
      if (state.updates.empty()) {
        state.parts.push_back(std::move(op));
      } else {
        state.updates.push_back(std::move(op));
      }
      return;
    }
    case BoundClauseKind::OptionalMatch:
    case BoundClauseKind::Delete:
    case BoundClauseKind::Set:
    case BoundClauseKind::Foreach:
    case BoundClauseKind::Create:
    case BoundClauseKind::Merge:
      // OPTIONAL MATCH and the updating clauses form no operator yet. Their
      // planners append to `updates`; OPTIONAL MATCH takes the plan so far
      // (assemble_segment) as its required side.
      return;
  }
}

}  // namespace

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
  return plan;
}

PlanResult<Plan> plan_query(binder::BoundQuery query) {
  QueryPlanState state;
  state.no_return = true;
  for (const BoundClause& clause : query.clauses) {
    if (clause.kind() == BoundClauseKind::Return) state.no_return = false;
  }
  for (BoundClause& clause : query.clauses) plan_clause(state, clause);
  Plan plan = assemble_segment(state);
  if (state.return_clause) plan_projection_clause(plan, std::move(*state.return_clause));
  return plan;
}

}  // namespace ruvo::planner
