#include "planner/query_planner.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "binder/expression_binding.h"
#include "planner/join_tree.h"
#include "planner/match_planner.h"
#include "planner/node_paths.h"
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
  std::unordered_set<std::string> bound;
  std::unordered_map<std::string, NodeTableRef> tables;
  std::map<std::string, RelTableRef> rel_tables;
  std::set<std::string> mixed;
  for (const BoundExpression& item : items) {
    const auto* var = item.expression.get_if<parser::expr::Variable>();
    const std::string name = item.alias ? *item.alias : var != nullptr ? var->name : "";
    if (name.empty()) continue;
    bound.insert(name);
    if (var == nullptr) continue;
    auto table = state.var_tables.find(var->name);
    if (table != state.var_tables.end()) tables.insert_or_assign(name, table->second);
    auto rel = state.rel_var_tables.find(var->name);
    if (rel != state.rel_var_tables.end()) rel_tables.insert_or_assign(name, rel->second);
    if (state.mixed_vars.contains(var->name)) mixed.insert(name);
  }
  state.bound_vars = std::move(bound);
  state.mixed_vars = std::move(mixed);
  state.var_tables = std::move(tables);
  state.rel_var_tables = std::move(rel_tables);
}

// A WITH that hands on the relationships of a variable-length traversal
// hands on their node and relationship paths too, under the columns nodes()
// and rels() read after it.
void carry_node_paths(QueryPlanState& state, binder::BoundProjection& with) {
  std::set<std::string> carried;
  const size_t count = with.items.size();
  for (size_t i = 0; i < count; ++i) {
    const auto* var = with.items[i].expression.get_if<parser::expr::Variable>();
    if (var == nullptr || !state.path_vars.contains(var->name)) continue;
    const std::string name = with.items[i].alias.value_or(var->name);
    carried.insert(name);
    for (const WalkColumn& walk : kWalkColumns) {
      parser::Expression call =
          parser::expr::FunctionCall{std::string(walk.function), {with.items[i].expression}};
      if (!with.grouping_keys.empty()) with.grouping_keys.push_back(with.items.size());
      with.items.push_back(
          BoundExpression{std::move(call), LogicalType::List, false, walk.column(name)});
    }
  }
  state.path_vars = std::move(carried);
}

// The table of a node or relationship variable, when the plan knows it;
// relationships are told from nodes by the flag.
std::optional<std::pair<bool, uint64_t>> element_table(const QueryPlanState& state,
                                                       const parser::Expression& e) {
  const auto* var = e.get_if<parser::expr::Variable>();
  if (var == nullptr) return std::nullopt;
  if (auto it = state.var_tables.find(var->name); it != state.var_tables.end()) {
    return std::pair{true, it->second.id};
  }
  if (auto it = state.rel_var_tables.find(var->name); it != state.rel_var_tables.end()) {
    return std::pair{false, it->second.id};
  }
  return std::nullopt;
}

// An EXISTS subquery is planned again for each row, where a node of the
// row has the table its patterns give it: each mention of a node whose
// table the plan knows is given that label when it has none.
void label_outer_nodes(const QueryPlanState& state, parser::Expression& e) {
  if (auto* exists = e.get_if<parser::expr::ExistsSubquery>()) {
    for (parser::Clause& clause : exists->query->clauses) {
      std::vector<parser::Pattern>* patterns = nullptr;
      if (clause.kind() == parser::ClauseKind::Match) {
        patterns = &clause.as<parser::ClauseKind::Match>().patterns;
      } else if (clause.kind() == parser::ClauseKind::OptionalMatch) {
        patterns = &clause.as<parser::ClauseKind::OptionalMatch>().patterns;
      }
      if (patterns == nullptr) continue;
      for (parser::Pattern& p : *patterns) {
        if (!p.node || !p.node->variable || !p.node->labels.empty()) continue;
        auto table = state.var_tables.find(*p.node->variable);
        if (table != state.var_tables.end()) p.node->labels.push_back(table->second.name);
      }
    }
    return;
  }
  parser::visit_children(e, [&](parser::Expression& child) { label_outer_nodes(state, child); });
}

// The calls of an expression that read what a node or relationship is
// (LABEL, LABELS, TYPE), over variables whose tables the binder did not
// know but the plan found from their neighbours.
void name_element_tables(const QueryPlanState& state, parser::Expression& e) {
  binder::Scope known;
  for (const auto& [var, table] : state.var_tables) {
    known.push_back(binder::BoundVariable{var, table.name, table.id, true});
  }
  for (const auto& [var, table] : state.rel_var_tables) {
    known.push_back(binder::BoundVariable{var, table.name, table.id, false});
  }
  binder::rewrite_element_calls(e, known);
  label_outer_nodes(state, e);
}

void name_element_tables(const QueryPlanState& state, binder::BoundProjection& projection) {
  for (BoundExpression& item : projection.items) name_element_tables(state, item.expression);
  if (!projection.order_by) return;
  for (binder::BoundSortKey& key : *projection.order_by) {
    name_element_tables(state, key.expression.expression);
  }
}

}  // namespace

parser::Expression compare_identities(const QueryPlanState& state, parser::Expression e) {
  using parser::BinaryOperator;
  namespace pe = parser::expr;
  if (auto* unary = e.get_if<pe::UnaryOp>()) {
    *unary->operand = compare_identities(state, std::move(*unary->operand));
    return e;
  }
  auto* op = e.get_if<pe::BinaryOp>();
  if (op == nullptr) return e;
  if (op->op != BinaryOperator::Equal && op->op != BinaryOperator::NotEqual) {
    *op->left = compare_identities(state, std::move(*op->left));
    *op->right = compare_identities(state, std::move(*op->right));
    return e;
  }
  const auto left = element_table(state, *op->left);
  const auto right = element_table(state, *op->right);
  if (!left || !right) return e;
  // Elements of two tables (or a node and a relationship) are never one.
  if (*left != *right) {
    return pe::Constant{parser::Literal::boolean(op->op == BinaryOperator::NotEqual)};
  }
  const auto id_of = [](const parser::Expression& v) {
    return parser::Expression(
        pe::PropertyAccess{parser::make_box(parser::Expression(v)), std::string("_id")});
  };
  return parser::Expression::binary(op->op, id_of(*op->left), id_of(*op->right));
}

namespace {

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
      std::optional<BoundExpression> where = take_following_where(clauses, at);
      if (where) label_outer_nodes(state, where->expression);
      return plan_optional_match(state, optional, std::move(where));
    }
    case BoundClauseKind::Return:
      name_element_tables(state, clause.as<BoundClauseKind::Return>());
      state.return_clause = std::move(clause.as<BoundClauseKind::Return>());
      return {};
    case BoundClauseKind::Where: {
      BoundExpression& where = clause.as<BoundClauseKind::Where>();
      name_element_tables(state, where.expression);
      where.expression = compare_identities(state, std::move(where.expression));
      if (state.updates.empty()) {
        add_pending_where(state, std::move(where));
      } else {
        state.updates.push_back(filter_of(std::move(where.expression)));
      }
      return {};
    }
    case BoundClauseKind::With:
      name_element_tables(state, clause.as<BoundClauseKind::With>());
      carry_node_paths(state, clause.as<BoundClauseKind::With>());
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

void reserve_more(Plan& plan, size_t more) {
  const size_t wanted = plan.size() + more;
  if (wanted > plan.capacity()) plan.reserve(std::max(wanted, 2 * plan.capacity()));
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
  reserve_more(plan, state.extends.size() + 1 + state.updates.size());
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

PlanResult<Plan> plan_query(binder::BoundQuery query, const PlanTables& tables,
                            std::vector<std::string> outer) {
  QueryPlanState state;
  state.tables = &tables;
  if (!outer.empty()) {
    state.bound_vars.insert(outer.begin(), outer.end());
    state.prefix.push_back(LogicalExpressionsScan{.expressions = std::move(outer)});
  }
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
