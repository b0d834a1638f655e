/*
 * Turns bound updating clauses into logical operators, appended to `updates` of the walk's state
 * or, for a CREATE of several parts, returned as a separate plan. The helpers share that state:
 * CREATE and MERGE add names to bound_vars and node tables to var_tables, where later clauses look
 * up variables written without a label. own_write_var and own_write_end remember the variable of
 * the latest SET or node MERGE, so that a SET or DELETE directly behind it is marked bare_ids.
 * Clauses must therefore be planned in written order, and once only, since parts of them are moved
 * out.
 */
#include "planner/update_planner.h"

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "planner/match_planner.h"
#include "planner/plan_statement.h"
#include "planner/projection_planner.h"

namespace ruvo::planner {

namespace {

using binder::BoundClauseKind;
using binder::BoundPattern;

// The variable an expression is written on: `n` of `n` and of `n.x`.
std::string variable_of(const parser::Expression& e) {
  // Steps inwards through nested accesses, so `n.a.b` also gives `n`. An expression that does not
  // end in a variable gives an empty name, which follows_own_write never matches.
  const parser::Expression* at = &e;
  while (const auto* access = at->get_if<parser::expr::PropertyAccess>()) at = access->object.get();
  const auto* v = at->get_if<parser::expr::Variable>();
  return v != nullptr ? v->name : std::string();
}

// Whether the next operator of `updates` reads the output of a write of
// `variable` (whose ids are in the bare "_id" column).
bool follows_own_write(const QueryPlanState& state, const std::string& variable) {
  // own_write_end is the length of `updates` just after the write, and 0 means no write was noted.
  // If a SET was pushed as the third operator, the end is 3; the test holds while the length is
  // still 3 and fails once a fourth operator is pushed.
  return state.own_write_end != 0 && state.own_write_end == state.updates.size() &&
         !variable.empty() && state.own_write_var == variable;
}

// Call this after the write has been pushed, because it records the current length of `updates`.
// Called before the push, the noted end would already be stale for the next operator.
void note_own_write(QueryPlanState& state, std::string variable) {
  state.own_write_var = std::move(variable);
  state.own_write_end = state.updates.size();
}

// A variable written without a label takes the table its pattern was
// planned over, as the reads of the statement do.
void resolve_table(const QueryPlanState& state, const std::string& variable, bool is_node,
                   std::string& table_name, uint64_t& table_id) {
  // A table named in the clause wins. If the variable is not in the map either, name and id stay
  // as they were.
  if (!table_name.empty()) return;
  const auto take = [&](const auto& tables) {
    const auto it = tables.find(variable);
    if (it == tables.end()) return;
    table_name = it->second.name;
    table_id = it->second.id;
  };
  if (is_node) {
    take(state.var_tables);
  } else {
    take(state.rel_var_tables);
  }
}

void plan_delete(QueryPlanState& state, binder::BoundDelete& clause) {
  for (binder::BoundDeleteTarget& target : clause.targets) {
    std::string variable = variable_of(target.expression);
    resolve_table(state, variable, target.is_node, target.table_name, target.table_id);
    // Asked before the push, which lengthens `updates` and ends the match. After a SET on n,
    // `DELETE n, m` marks the Delete of n with bare ids and the Delete of m without, since a
    // Delete is not noted as an own write.
    const bool bare_ids = follows_own_write(state, variable);
    state.updates.push_back(
        LogicalDelete{.table_name = std::move(target.table_name),
                      .table_id = target.table_id,
                      .primary_key_column = std::move(target.primary_key_column),
                      .is_node = target.is_node,
                      .detach = clause.detach,
                      .variable = std::move(variable),
                      .bare_ids = bare_ids});
  }
}

// The statement's other variables planned over the set's table.
std::vector<std::string> peers_of(const QueryPlanState& state, const LogicalSet& set) {
  std::vector<std::string> out;
  const auto add = [&](const auto& tables) {
    for (const auto& [variable, table] : tables) {
      if (variable != set.variable && table.name == set.table_name) out.push_back(variable);
    }
  };
  if (set.is_node) {
    add(state.var_tables);
  } else {
    add(state.rel_var_tables);
  }
  // Sorted so that the peer list does not depend on the iteration order of the table map.
  std::sort(out.begin(), out.end());
  return out;
}

// Works in two passes: items are first collected into groups, then each group becomes one
// operator. `SET a.x = 1, b.y = 2, a.z = 3` gives a Set of a with x and z, then a Set of b with y.
void plan_set(QueryPlanState& state, std::vector<binder::BoundSetItem>& items) {
  std::vector<LogicalSet> groups;
  // Items are grouped by the variable they set, not by table alone: two
  // variables of one table name different rows.
  for (binder::BoundSetItem& item : items) {
    const std::string variable = variable_of(item.target);
    resolve_table(state, variable, item.is_node, item.table_name, item.table_id);
    LogicalSet* group = nullptr;
    // A linear search over a vector keeps the groups in order of first appearance. The pointer is
    // looked up afresh for each item because emplace_back may move the groups.
    for (LogicalSet& g : groups) {
      if (std::tie(g.table_name, g.table_id, g.is_node, g.variable) ==
          std::tie(item.table_name, item.table_id, item.is_node, variable)) {
        group = &g;
        break;
      }
    }
    if (group == nullptr) {
      group = &groups.emplace_back(LogicalSet{.table_name = item.table_name,
                                              .table_id = item.table_id,
                                              .is_node = item.is_node,
                                              .emit_count = state.no_return,
                                              .variable = variable});
    }
    group->items.push_back(SetItem{.column_name = std::move(item.property),
                                   .column_idx = item.column_idx,
                                   .value = std::move(item.value)});
  }
  for (LogicalSet& g : groups) {
    // The order in this loop matters: the previous write is tested before the push, peers are read
    // while the group still holds its names, and the variable is copied before the group is moved.
    // Each Set is then noted, so a following group is compared with the one just pushed.
    g.bare_ids = follows_own_write(state, g.variable);
    g.peers = peers_of(state, g);
    std::string variable = g.variable;
    state.updates.push_back(std::move(g));
    note_own_write(state, std::move(variable));
  }
}

// Tells a node this clause introduces from one that is only mentioned, by looking for the name
// among the clause's variables.
bool is_created(const binder::BoundPatternClause& clause, const std::string& name) {
  for (const binder::BoundVariable& v : clause.variables) {
    if (v.name == name) return true;
  }
  return false;
}

void plan_create(QueryPlanState& state, binder::BoundPatternClause& clause) {
  std::vector<BoundPattern>& el = clause.patterns;
  // A node without a variable is created when it names its table, under an
  // internal name the relationships beside it find it by.
  std::vector<bool> anonymous(el.size());
  for (size_t i = 0; i < el.size(); ++i) {
    // Remembered before a name is generated, since afterwards node_variable is set and the node
    // would look named. The second loop needs the difference: a generated name is not looked up
    // among the clause's variables.
    anonymous[i] = !el[i].node_variable;
    if (anonymous[i] && el[i].node_label) el[i].node_variable = anonymous_name(state);
  }
  Plan rels;
  // Runs after the naming loop has finished, because an edge at element i reads the name of
  // element i + 1.
  for (size_t i = 0; i < el.size(); ++i) {
    BoundPattern& e = el[i];
    const std::string name = e.node_variable.value_or("");
    if (anonymous[i] ? e.node_label.has_value() : is_created(clause, name)) {
      state.updates.push_back(LogicalCreateNode{.table_name = e.node_label.value_or(""),
                                                .table_id = e.node_table_id.value_or(0),
                                                .out_var_name = name,
                                                .properties = std::move(e.node_properties)});
      if (!name.empty()) state.bound_vars.insert(name);
      if (!name.empty() && e.node_label) {
        // A later SET, DELETE or peer search finds the created node's table here; a repeated name
        // takes the newest table.
        state.var_tables.insert_or_assign(name,
                                          NodeTableRef{*e.node_label, e.node_table_id.value_or(0)});
      }
    }
    if (!e.edge) continue;
    binder::BoundEdge& edge = *e.edge;
    std::string target = i + 1 < el.size() ? el[i + 1].node_variable.value_or("") : "";
    std::string source = name;
    // Source and target follow the arrow, not the text: `(a)<-[:R]-(b)` starts with source a and
    // target b and ends with source b and target a. Other directions keep the written order.
    if (edge.direction == parser::Direction::RightToLeft) std::swap(source, target);
    if (edge.variable) state.bound_vars.insert(*edge.variable);
    rels.push_back(LogicalCreateRel{.table_name = edge.label.value_or(""),
                                    .table_id = edge.rel_table_id.value_or(0),
                                    .src_node_name = std::move(source),
                                    .dst_node_name = std::move(target),
                                    .out_var_name = edge.variable.value_or(""),
                                    .properties = std::move(edge.properties)});
  }
  for (LogicalOperator& rel : rels) state.updates.push_back(std::move(rel));
}

// Each nested statement is planned separately with only the table catalogue of the state, so its
// operators go into a sub-plan and not into `updates`. The Foreach is pushed after the whole body
// has planned; an error returns before that.
PlanResult<void> plan_foreach(QueryPlanState& state, binder::BoundForeach& clause) {
  LogicalForeach foreach{.variable = std::move(clause.variable),
                         .expression = std::move(clause.expression)};
  for (binder::BoundStatement& statement : clause.body) {
    RUVO_ASSIGN_OR_RETURN(Plan plan, plan_statement(std::move(statement), *state.tables));
    foreach
      .sub_plans.push_back(std::move(plan));
  }
  state.updates.push_back(std::move(foreach));
  return {};
}

}  // namespace

Plan plan_create_items(std::vector<binder::CreateItem> items) {
  Plan plan;
  Plan rels;
  std::set<std::string> created;
  for (binder::CreateItem& item : items) {
    // A node without a table is one named before: created there.
    const bool creates = item.node && !item.node->table_name.empty() &&
                         (!item.node->variable || created.insert(*item.node->variable).second);
    if (creates) {
      binder::CreateNodeSpec& node = *item.node;
      plan.push_back(LogicalCreateNode{.table_name = std::move(node.table_name),
                                       .table_id = node.table_id,
                                       .out_var_name = node.variable.value_or(""),
                                       .properties = std::move(node.properties),
                                       .cardinality = 1});
    }
    if (!item.rel) continue;
    binder::CreateRelSpec& rel = *item.rel;
    rels.push_back(LogicalCreateRel{.table_name = std::move(rel.table_name),
                                    .table_id = rel.table_id,
                                    .src_node_name = std::move(rel.src_node_name),
                                    .dst_node_name = std::move(rel.dst_node_name),
                                    .out_var_name = rel.variable.value_or(""),
                                    .properties = std::move(rel.properties)});
  }
  // Relationships were held back so that the nodes they name come first, even when such a node
  // appears in a later item.
  for (LogicalOperator& rel : rels) plan.push_back(std::move(rel));
  return plan;
}

PlanResult<void> plan_updating_clause(QueryPlanState& state, binder::BoundClause& clause) {
  switch (clause.kind()) {
    case BoundClauseKind::Delete:
      plan_delete(state, clause.as<BoundClauseKind::Delete>());
      return {};
    case BoundClauseKind::Set:
      plan_set(state, clause.as<BoundClauseKind::Set>());
      return {};
    case BoundClauseKind::Create:
      plan_create(state, clause.as<BoundClauseKind::Create>());
      return {};
    case BoundClauseKind::Merge: {
      const auto& merge = clause.as<BoundClauseKind::Merge>();
      // plan_merge must see bound_vars as they were before this clause. If the loop below ran
      // first, the MERGE's own variables would look bound already.
      for (LogicalOperator& op : plan_merge(merge, state.bound_vars)) {
        state.updates.push_back(std::move(op));
      }
      for (const binder::CreateItem& item : merge.items) {
        if (item.node && item.node->variable) {
          state.bound_vars.insert(*item.node->variable);
          if (!item.node->table_name.empty()) {
            state.var_tables.insert_or_assign(
                *item.node->variable, NodeTableRef{item.node->table_name, item.node->table_id});
          }
        }
        if (item.rel && item.rel->variable) state.bound_vars.insert(*item.rel->variable);
      }
      // A node MERGE's output holds the merged node's ids in "_id".
      if (state.updates.back().get_if<LogicalMerge>() != nullptr) {
        // The first item with a node supplies the variable. An unnamed node notes an empty name,
        // which cancels an earlier note and matches nothing.
        for (const binder::CreateItem& item : merge.items) {
          if (!item.node) continue;
          note_own_write(state, item.node->variable.value_or(""));
          break;
        }
      }
      return {};
    }
    case BoundClauseKind::Foreach:
      return plan_foreach(state, clause.as<BoundClauseKind::Foreach>());
    default:
      return {};
  }
}

}  // namespace ruvo::planner
