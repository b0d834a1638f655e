#include "planner/match_planner.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "planner/join_tree.h"
#include "planner/projection_planner.h"

namespace ruvo::planner {

namespace {

using binder::BoundEdge;
using binder::BoundPattern;
using parser::Expression;
namespace expr = parser::expr;

using Elements = std::vector<BoundPattern>;

Expression variable(const std::string& name) { return expr::Variable{name}; }

Expression property(const std::string& var, const std::string& key) {
  return expr::PropertyAccess{parser::make_box(variable(var)), key};
}

LogicalFtsScan fts_scan_of(const binder::BoundFtsQuery& query) {
  return LogicalFtsScan{.index_name = query.index_name,
                        .query_string = query.query_string,
                        .table_name = query.table_name,
                        .column_name = query.column_name};
}

bool is_bound(const QueryPlanState& state, const std::optional<std::string>& var) {
  return var && state.bound_vars.count(*var) != 0;
}

// The element's node table when known: its label, else the table recorded
// for its variable.
std::optional<NodeTableRef> known_table(const QueryPlanState& state, const BoundPattern* e) {
  if (e == nullptr) return std::nullopt;
  if (e->node_label) return NodeTableRef{*e->node_label, e->node_table_id.value_or(0)};
  if (e->node_variable) {
    auto it = state.var_tables.find(*e->node_variable);
    if (it != state.var_tables.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<uint64_t> known_table_id(const QueryPlanState& state, const BoundPattern* e) {
  auto table = known_table(state, e);
  return table ? std::optional<uint64_t>(table->id) : std::nullopt;
}

void bind_variable(QueryPlanState& state, const std::optional<std::string>& var,
                   std::optional<NodeTableRef> table) {
  if (!var || var->empty()) return;
  state.bound_vars.insert(*var);
  if (table) state.var_tables.insert_or_assign(*var, std::move(*table));
}

LogicalScanNode scan_of(const NodeTableRef& table, std::optional<std::string> alias) {
  return LogicalScanNode{.table_name = table.name, .table_id = table.id, .alias = std::move(alias)};
}

// The relationship table of an edge: its label, or the one table joining
// its endpoints.
PlanResult<RelTableRef> edge_table(const QueryPlanState& state, const BoundPattern& e,
                                   const BoundPattern* target) {
  const BoundEdge& edge = *e.edge;
  if (edge.label) {
    std::optional<RelTableRef> rel = state.tables->rel_table(edge.rel_table_id.value_or(0));
    if (rel && rel->name == *edge.label) return std::move(*rel);
    return RelTableRef{.name = *edge.label, .id = edge.rel_table_id.value_or(0)};
  }
  return state.tables->only_rel_table(edge.variable, known_table_id(state, &e),
                                      known_table_id(state, target), edge.direction);
}

LogicalExtend extend_of(const BoundPattern& e, const BoundPattern* target, RelTableRef rel) {
  LogicalExtend extend{.rel_table_name = std::move(rel.name),
                       .rel_table_id = rel.id,
                       .rel_var = e.edge->variable.value_or(""),
                       .bound_node_var = e.node_variable.value_or(""),
                       .direction = e.edge->direction};
  if (target != nullptr) {
    extend.dst_node_var = target->node_variable.value_or("");
    extend.dst_table_name = target->node_label.value_or("");
    extend.dst_table_id = target->node_table_id.value_or(0);
  }
  return extend;
}

ExtendDirection extend_direction(parser::Direction d) {
  switch (d) {
    case parser::Direction::LeftToRight:
      return ExtendDirection::Fwd;
    case parser::Direction::RightToLeft:
      return ExtendDirection::Bwd;
    case parser::Direction::Both:
      break;
  }
  return ExtendDirection::Both;
}

PlanResult<LogicalRecursiveExtend> recursive_extend_of(const QueryPlanState& state,
                                                       const BoundPattern& e,
                                                       const BoundPattern* target,
                                                       RelTableRef rel) {
  const BoundEdge& edge = *e.edge;
  const uint64_t lower = edge.lower_bound.value_or(0);
  const uint64_t upper = edge.upper_bound.value_or(kMaxVariableLengthHops);
  if (lower > upper) {
    return plan_error("Variable-length relationship has lower bound " + std::to_string(lower) +
                      " above its upper bound " + std::to_string(upper));
  }
  return LogicalRecursiveExtend{
      .source_var = e.node_variable.value_or(""),
      .source_table_id = known_table_id(state, &e).value_or(0),
      .edge_var = edge.variable,
      .target_var = target != nullptr ? target->node_variable.value_or("") : "",
      .rel_table_ids = {rel.id},
      .rel_labels = {std::move(rel.name)},
      .lower_bound = lower,
      .upper_bound = upper,
      .direction = extend_direction(edge.direction),
      .semantic = PathSemantic::Walk};
}

// The internal names of anonymous nodes begin with a character no unquoted
// variable can.
constexpr std::string_view kAnonymousNodePrefix = "#anon";

// Gives each anonymous node, and each anonymous relationship with an
// inline map, an internal name of its own (every operator finds a node or
// a relationship's properties by its variable, whether written or not) and
// adds the conditions of its inline map, if `conditions` is given.
void name_anonymous_nodes(QueryPlanState& state, Elements& elements,
                          std::vector<Expression>* conditions = nullptr);

// The variable as the query wrote it: none for an anonymous node.
std::optional<std::string> written_name(const std::optional<std::string>& var) {
  if (var && var->starts_with(kAnonymousNodePrefix)) return std::nullopt;
  return var;
}

// How a message names the node of an element.
std::string named_node(const BoundPattern& e) {
  const std::optional<std::string> name = written_name(e.node_variable);
  return name ? "Node '" + *name + "'" : std::string("An anonymous node");
}

// (var.key = value) for each entry of an inline property map.
void add_map_conditions(const std::optional<std::string>& var, const parser::PropertyList& map,
                        std::vector<Expression>& out) {
  if (!var) return;
  for (const auto& [key, value] : map) {
    out.push_back(Expression::binary(parser::BinaryOperator::Equal, property(*var, key), value));
  }
}

void name_anonymous_nodes(QueryPlanState& state, Elements& elements,
                          std::vector<Expression>* conditions) {
  for (BoundPattern& e : elements) {
    if (e.edge && !e.edge->variable && !e.edge->properties.empty()) {
      e.edge->variable = anonymous_name(state);
      if (conditions != nullptr)
        add_map_conditions(e.edge->variable, e.edge->properties, *conditions);
    }
    if (e.node_variable) continue;
    e.node_variable = anonymous_name(state);
    if (conditions != nullptr) add_map_conditions(e.node_variable, e.node_properties, *conditions);
  }
}

// Keeps the rows where `reached` is the node bound to `bound`.
LogicalFilter same_node_filter(const std::string& reached, const std::string& bound) {
  return LogicalFilter{.expression =
                           Expression::binary(parser::BinaryOperator::Equal,
                                              property(reached, "_id"), property(bound, "_id"))};
}

// Keeps no row: a hop or walk that no relationship of its table can make.
LogicalFilter no_rows() {
  return LogicalFilter{.expression = parser::Expression::constant(parser::Literal::boolean(false))};
}

// The table of the node a hop or walk leaves from. Where the written
// pattern does not say (a node reached by a walk that ends in several
// tables), only a table within one node table can be followed from it.
PlanResult<uint64_t> leaving_table(const QueryPlanState& state, const BoundPattern& e,
                                   const RelTableRef& rel) {
  if (const std::optional<NodeTableRef> from = known_table(state, &e)) return from->id;
  const bool mixed = e.node_variable && state.mixed_vars.contains(*e.node_variable);
  if (!mixed && rel.src_table_id == rel.dst_table_id) return rel.src_table_id;
  return plan_error(named_node(e) + " may lie in several node tables; name its table to follow " +
                    "relationship table " + rel.name + " from it");
}

// ---- The element walk ----

class ElementWalk {
 public:
  ElementWalk(QueryPlanState& state, std::optional<LogicalFtsScan> fts)
      : state_(state), fts_(std::move(fts)) {}

  PlanResult<void> run(const Elements& elements) {
    // A traversal an edge (and a filter where it closes a cycle).
    reserve_more(state_.extends, elements.size());
    bool after_edge = false;
    for (size_t i = 0; i < elements.size(); ++i) {
      const BoundPattern& e = elements[i];
      const BoundPattern* target = i + 1 < elements.size() ? &elements[i + 1] : nullptr;
      // A node reached by the previous edge is bound by that traversal.
      const bool scans = !after_edge && !is_bound(state_, e.node_variable);
      after_edge = e.edge.has_value();
      if (!after_edge) {
        if (scans) RUVO_TRY(scan(e, std::nullopt));
        continue;
      }
      RUVO_ASSIGN_OR_RETURN(RelTableRef rel, edge_table(state_, e, target));
      // An unlabelled source is where the relationship table starts.
      if (scans)
        RUVO_TRY(scan(e, state_.tables->reached_table(rel.id, reversed(e.edge->direction))));
      RUVO_ASSIGN_OR_RETURN(const uint64_t from, leaving_table(state_, e, rel));
      // A far end bound already (a self-loop, a cycle back, a node of an
      // earlier part or clause) is reached under a name of its own and
      // kept only where it is that node.
      const std::optional<std::string> closes =
          target != nullptr && is_bound(state_, target->node_variable) ? target->node_variable
                                                                       : std::nullopt;
      if (e.edge->lower_bound || e.edge->upper_bound) {
        RUVO_TRY(walk(e, target, std::move(rel), from, closes));
      } else {
        RUVO_TRY(hop(e, target, std::move(rel), from, closes));
      }
    }
    // A search whose table no node of the pattern is in would restrict
    // nothing.
    if (fts_) {
      return plan_error("FTS index '" + fts_->index_name + "' is on table '" + fts_->table_name +
                        "', which no node of the pattern ranges over");
    }
    return {};
  }

 private:
  // A single hop from a node of table `from`: a relationship table between
  // two node tables is walked the one way it leads from `from`, and reaches
  // the other end's table.
  PlanResult<void> hop(const BoundPattern& e, const BoundPattern* target, RelTableRef rel,
                       uint64_t from, const std::optional<std::string>& closes) {
    const std::optional<PlanTables::Hop> hop = PlanTables::hop_from(rel, from, e.edge->direction);
    std::optional<NodeTableRef> target_table = known_table(state_, target);
    if (closes && !target_table &&
        (rel.src_table_id != rel.dst_table_id || state_.mixed_vars.contains(*closes))) {
      return plan_error(named_node(*target) +
                        " may lie in several node tables; name its table to close a "
                        "relationship on it");
    }
    // A hop the table cannot make reaches no node: its far end is given the
    // table at the written end, so that the pattern goes on to no rows.
    const uint64_t far = hop                                                   ? hop->reached
                         : e.edge->direction == parser::Direction::RightToLeft ? rel.src_table_id
                                                                               : rel.dst_table_id;
    if (!target_table) {
      target_table = NodeTableRef{state_.tables->node_table_name(far), far};
    }
    const bool none = !hop || !target_table || target_table->id != hop->reached;
    if (e.edge->variable) state_.rel_var_tables.insert_or_assign(*e.edge->variable, rel);
    LogicalExtend extend = extend_of(e, target, std::move(rel));
    if (hop) extend.direction = hop->direction;
    if (closes) {
      extend.dst_node_var = anonymous_name(state_);
      extend.dst_table_name = target_table->name;
      extend.dst_table_id = target_table->id;
    }
    extend.fts_query = take_fts(extend.dst_table_name);
    const std::string reached = extend.dst_node_var;
    bind_variable(state_, reached, target_table);
    state_.extends.push_back(std::move(extend));
    if (none) state_.extends.push_back(no_rows());
    if (closes) state_.extends.push_back(same_node_filter(reached, *closes));
    return {};
  }

  // A variable-length walk from a node of table `from`. Its far end is a
  // node of the table it reaches: one table, or, for an unlabelled far end
  // of a walk that may end in several, the table of each row's own node.
  PlanResult<void> walk(const BoundPattern& e, const BoundPattern* target, RelTableRef rel,
                        uint64_t from, const std::optional<std::string>& closes) {
    const BoundEdge& edge = *e.edge;
    const std::vector<uint64_t> ends =
        state_.tables->walk_ends({rel.id}, from, edge.direction, edge.lower_bound.value_or(0),
                                 edge.upper_bound.value_or(kMaxVariableLengthHops));
    std::optional<NodeTableRef> target_table = known_table(state_, target);
    // A walk that ends nowhere (no rows) is given the source's table.
    if (!target_table && ends.size() <= 1) {
      const uint64_t end = ends.empty() ? from : ends.front();
      target_table = NodeTableRef{state_.tables->node_table_name(end), end};
    }
    if (closes && !target_table && (ends.size() > 1 || state_.mixed_vars.contains(*closes))) {
      return plan_error(named_node(*target) +
                        " may lie in several node tables; name its table to close a "
                        "variable-length relationship on it");
    }
    const bool none =
        ends.empty() || (target_table && std::ranges::find(ends, target_table->id) == ends.end());
    RUVO_ASSIGN_OR_RETURN(LogicalRecursiveExtend rec,
                          recursive_extend_of(state_, e, target, std::move(rel)));
    rec.source_table_id = from;
    if (target_table) rec.target_table_id = target_table->id;
    if (closes) {
      rec.target_var = anonymous_name(state_);
      rec.to_source = *closes == e.node_variable;
    }
    const std::string reached = rec.target_var;
    if (!target_table) state_.mixed_vars.insert(reached);
    if (rec.edge_var) state_.path_vars.insert(*rec.edge_var);
    bind_variable(state_, reached, target_table);
    state_.extends.push_back(std::move(rec));
    if (none) state_.extends.push_back(no_rows());
    if (closes) state_.extends.push_back(same_node_filter(reached, *closes));
    return {};
  }

  // `start`: the table the element's relationship starts from, if one.
  PlanResult<void> scan(const BoundPattern& e, std::optional<NodeTableRef> start) {
    std::optional<NodeTableRef> table = known_table(state_, &e);
    if (!table) table = std::move(start);
    if (!table) {
      RUVO_ASSIGN_OR_RETURN(NodeTableRef only,
                            state_.tables->only_node_table(written_name(e.node_variable)));
      table = std::move(only);
    }
    LogicalScanNode scan = scan_of(*table, e.node_variable);
    scan.fts_query = take_fts(scan.table_name);
    bind_variable(state_, e.node_variable, std::move(table));
    state_.parts.push_back(std::move(scan));
    return {};
  }

  // The query goes to the first operator over its table, and only there.
  std::optional<LogicalFtsScan> take_fts(const std::string& table) {
    if (!fts_ || fts_->table_name != table) return std::nullopt;
    return std::exchange(fts_, std::nullopt);
  }

  QueryPlanState& state_;
  std::optional<LogicalFtsScan> fts_;
};

// ---- The intersection plan ----

// The edges of an intersection: those into the shared node X (build) and
// the others (closing), by element index.
struct IntersectionShape {
  std::string x;
  std::vector<size_t> build;
  std::vector<size_t> closing;
};

std::optional<IntersectionShape> intersection_shape(const QueryPlanState& state,
                                                    const Elements& el) {
  std::vector<size_t> edges;
  for (size_t i = 0; i < el.size(); ++i) {
    if (el[i].edge) edges.push_back(i);
  }
  if (edges.size() < 2) return std::nullopt;
  // Variables bound earlier are read from the plan so far: the element
  // walk joins on them, an intersection would scan them again.
  for (const BoundPattern& e : el) {
    if (is_bound(state, e.node_variable)) return std::nullopt;
  }
  std::map<std::string, size_t> counts;
  std::vector<std::string> targets;  // in order of first appearance
  for (size_t i : edges) {
    const BoundEdge& edge = *el[i].edge;
    if (edge.lower_bound || edge.upper_bound || edge.direction != parser::Direction::LeftToRight ||
        !el[i].node_variable || i + 1 >= el.size() || !el[i + 1].node_variable ||
        *el[i + 1].node_variable == *el[i].node_variable) {
      return std::nullopt;
    }
    if (counts[*el[i + 1].node_variable]++ == 0) targets.push_back(*el[i + 1].node_variable);
  }
  // Among targets of equal count the first written is taken.
  IntersectionShape shape;
  size_t best = 0;
  for (const std::string& t : targets) {
    if (counts[t] > best) {
      best = counts[t];
      shape.x = t;
    }
  }
  if (best < 2) return std::nullopt;
  std::set<std::string> sources;
  for (size_t i : edges) {
    if (*el[i + 1].node_variable == shape.x) {
      shape.build.push_back(i);
      sources.insert(*el[i].node_variable);
    } else {
      shape.closing.push_back(i);
    }
  }
  auto has_table = [](const BoundPattern& e) { return e.node_label && e.node_table_id; };
  const BoundPattern& first = el[shape.build.front()];
  for (size_t i : shape.build) {
    const BoundPattern& e = el[i];
    if (!e.edge->rel_table_id || !e.edge->label || !has_table(e) || !has_table(el[i + 1]) ||
        e.node_label != first.node_label || e.node_table_id != first.node_table_id) {
      return std::nullopt;
    }
  }
  for (size_t i : shape.closing) {
    const BoundPattern& e = el[i];
    if (sources.count(*e.node_variable) == 0 || sources.count(*el[i + 1].node_variable) == 0 ||
        !e.edge->label || !e.edge->rel_table_id || !has_table(el[i + 1])) {
      return std::nullopt;
    }
  }
  // Each relationship table joins the tables its edge is written between
  // (the element walk answers the others: with no rows).
  for (size_t i : edges) {
    const std::optional<RelTableRef> rel = state.tables->rel_table(*el[i].edge->rel_table_id);
    const uint64_t from = el[i].node_table_id.value_or(first.node_table_id.value_or(0));
    if (!rel || rel->src_table_id != from || rel->dst_table_id != *el[i + 1].node_table_id) {
      return std::nullopt;
    }
  }
  std::vector<bool> covered(el.size(), false);
  for (size_t i : edges) covered[i] = covered[i + 1] = true;
  for (bool c : covered) {
    if (!c) return std::nullopt;
  }
  return shape;
}

LogicalOperator wrapped(Plan plan) { return LogicalProjection{.children = std::move(plan)}; }

RelTableRef labelled_rel(const BoundEdge& edge) {
  return RelTableRef{.name = *edge.label, .id = *edge.rel_table_id};
}

void plan_intersection(QueryPlanState& state, const Elements& el, const IntersectionShape& shape,
                       const std::optional<LogicalFtsScan>& fts) {
  std::optional<LogicalOperator> left;
  for (size_t i : shape.build) {
    const BoundPattern& e = el[i];
    Plan sub;
    sub.push_back(scan_of(NodeTableRef{*e.node_label, *e.node_table_id}, e.node_variable));
    sub.push_back(extend_of(e, &el[i + 1], labelled_rel(*e.edge)));
    LogicalOperator side = wrapped(std::move(sub));
    if (!left) {
      left = std::move(side);
    } else {
      left = LogicalUnion{.left = OperatorBox(std::move(*left)),
                          .right = OperatorBox(std::move(side)),
                          .all = true};
    }
  }
  for (size_t i : shape.closing) {
    const BoundPattern& e = el[i];
    const std::string& target = *el[i + 1].node_variable;
    LogicalExtend extend = extend_of(e, &el[i + 1], labelled_rel(*e.edge));
    extend.dst_node_var = "__wcoj_closure_" + *e.edge->label + "_" + target;
    // The closing edge reaches the target when it reaches the same node.
    LogicalFilter same = same_node_filter(extend.dst_node_var, target);
    state.extends.push_back(std::move(extend));
    state.extends.push_back(std::move(same));
  }
  for (size_t i = 0; i < el.size(); ++i) {
    if (el[i].edge && el[i].edge->variable) {
      state.rel_var_tables.insert_or_assign(*el[i].edge->variable, labelled_rel(*el[i].edge));
    }
  }
  // X ranges over its own table.
  const BoundPattern& x = el[shape.build.front() + 1];
  LogicalIntersect intersect{
      .num_build_sides = static_cast<uint32_t>(shape.build.size()),
      .build_key_exprs = std::vector<Expression>(shape.build.size(), variable(shape.x)),
      .left = OperatorBox(std::move(*left)),
      .right = OperatorBox(scan_of(NodeTableRef{*x.node_label, *x.node_table_id}, shape.x))};
  LogicalOperator op = std::move(intersect);
  if (fts) attach_fts_query(op, *fts);
  state.parts.push_back(std::move(op));
  for (const BoundPattern& e : el) bind_variable(state, e.node_variable, known_table(state, &e));
}

PlanResult<void> plan_pattern(QueryPlanState& state, const Elements& elements,
                              std::optional<LogicalFtsScan> fts) {
  if (auto shape = intersection_shape(state, elements)) {
    plan_intersection(state, elements, *shape, fts);
    return {};
  }
  return ElementWalk(state, std::move(fts)).run(elements);
}

// ---- OPTIONAL MATCH ----

// Whether an expression holds an EXISTS subquery anywhere.
bool holds_subquery(const Expression& e) {
  if (e.get_if<expr::ExistsSubquery>() != nullptr) return true;
  bool found = false;
  parser::visit_children(e,
                         [&](const Expression& child) { found = found || holds_subquery(child); });
  return found;
}

// The single hop of an OPTIONAL MATCH that an OptionalExtend runs: from a
// node of the required side over one labelled relationship table, to a far
// node that is bound before, anonymous, or bound by the hop. Its condition
// (the inline maps and the WHERE) reads only the relationship and a far
// node the hop binds.
struct OptionalHop {
  PlanTables::Hop hop;
  // The far node's table when the hop binds it: the far node is named, or
  // a condition is met with it.
  std::optional<NodeTableRef> far;
};

std::optional<OptionalHop> optional_hop(const QueryPlanState& state, const Elements& el,
                                        const std::set<std::string>& required,
                                        const std::optional<binder::BoundExpression>& where) {
  if (el.size() != 2 || !el[0].edge || el[1].edge) return std::nullopt;
  const BoundEdge& edge = *el[0].edge;
  auto in_required = [&](const BoundPattern& e) {
    return e.node_variable && required.count(*e.node_variable) != 0;
  };
  if (!edge.label || edge.label->empty() || edge.lower_bound || edge.upper_bound ||
      is_bound(state, edge.variable)) {
    return std::nullopt;
  }
  if (el[0].node_label || !el[0].node_properties.empty() || !in_required(el[0]))
    return std::nullopt;
  const BoundPattern& end = el[1];
  const bool tested = where || !edge.properties.empty() || !end.node_properties.empty();
  const bool far_before = in_required(end);
  const bool binds_far = !far_before && (end.node_variable || tested);
  // A far node bound before is only reached: nothing is tested on it.
  if (far_before && (end.node_label || tested)) return std::nullopt;
  if (binds_far && is_bound(state, end.node_variable)) return std::nullopt;
  if (where) {
    if (holds_subquery(where->expression)) return std::nullopt;
    std::set<std::string> named;
    collect_variables(where->expression, named);
    for (const std::string& var : named) {
      if (var != edge.variable && (!binds_far || var != end.node_variable)) return std::nullopt;
    }
  }
  const auto from = state.var_tables.find(*el[0].node_variable);
  const std::optional<RelTableRef> rel = state.tables->rel_table(edge.rel_table_id.value_or(0));
  if (from == state.var_tables.end() || !rel) return std::nullopt;
  std::optional<PlanTables::Hop> hop = PlanTables::hop_from(*rel, from->second.id, edge.direction);
  if (!hop) return std::nullopt;
  std::optional<uint64_t> far = end.node_table_id;
  if (end.node_label && !far) return std::nullopt;
  if (!far && far_before) {
    const auto bound = state.var_tables.find(*end.node_variable);
    if (bound == state.var_tables.end()) return std::nullopt;
    far = bound->second.id;
  }
  // A hop that cannot reach the far node's table: the pattern is planned as
  // a whole, where it gives no rows.
  if (far && *far != hop->reached) return std::nullopt;
  OptionalHop out{.hop = *hop, .far = std::nullopt};
  if (binds_far) out.far = NodeTableRef{state.tables->node_table_name(hop->reached), hop->reached};
  return out;
}

// (v.key = value) for each inline map entry of a named node or edge.
std::vector<Expression> inline_map_conditions(const Elements& el) {
  std::vector<Expression> out;
  for (const BoundPattern& e : el) {
    add_map_conditions(e.node_variable, e.node_properties, out);
    if (e.edge) add_map_conditions(e.edge->variable, e.edge->properties, out);
  }
  return out;
}

// A side of an OptionalMatch: an empty plan is the empty scan.
OperatorBox side_of(Plan plan) {
  if (plan.empty()) return OperatorBox(LogicalScanNode{});
  return OperatorBox(as_one_operator(std::move(plan)));
}

}  // namespace

std::string anonymous_name(QueryPlanState& state) {
  return std::string(kAnonymousNodePrefix) + std::to_string(state.anonymous_nodes++);
}

parser::Direction reversed(parser::Direction d) {
  switch (d) {
    case parser::Direction::LeftToRight:
      return parser::Direction::RightToLeft;
    case parser::Direction::RightToLeft:
      return parser::Direction::LeftToRight;
    case parser::Direction::Both:
      break;
  }
  return parser::Direction::Both;
}

PlanResult<void> plan_match(QueryPlanState& state, binder::BoundPatternClause& clause) {
  std::optional<LogicalFtsScan> fts;
  if (clause.fts_query) fts = fts_scan_of(*clause.fts_query);
  // The binder turns the maps of written variables into a WHERE; those of
  // anonymous nodes are checked here, under their internal names.
  std::vector<Expression> conditions;
  name_anonymous_nodes(state, clause.patterns, &conditions);
  const Elements& elements = clause.patterns;
  if (!conditions.empty()) {
    binder::BoundExpression condition;
    condition.expression = and_all(std::move(conditions));
    condition.resolved_type = LogicalType::Bool;
    add_pending_where(state, std::move(condition));
  }
  return plan_pattern(state, elements, std::move(fts));
}

PlanResult<void> plan_optional_match(QueryPlanState& state,
                                     const binder::BoundPatternClause& clause,
                                     std::optional<binder::BoundExpression> where) {
  Plan left = assemble_segment(state);
  // A query that starts with OPTIONAL MATCH matches it against the one
  // empty row a statement starts from: a miss gives one row of nulls.
  if (left.empty()) left.push_back(LogicalExpressionsScan{});
  const std::set<std::string> required = plan_output_names(left);
  if (std::optional<OptionalHop> hop = optional_hop(state, clause.patterns, required, where)) {
    // The relationship always has a name, and so has a far node the hop
    // binds: each is its own columns.
    Elements el = clause.patterns;
    if (!el[0].edge->variable) el[0].edge->variable = anonymous_name(state);
    if (hop->far && !el[1].node_variable) el[1].node_variable = anonymous_name(state);
    const BoundEdge& edge = *el[0].edge;
    const BoundPattern& end = el[1];
    LogicalOptionalExtend extend{.children = std::move(left),
                                 .rel_table_name = *edge.label,
                                 .rel_table_id = edge.rel_table_id.value_or(0),
                                 .rel_var = *edge.variable,
                                 .src_node_var = *el[0].node_variable,
                                 .dst_node_var = end.node_variable.value_or(""),
                                 .direction = hop->hop.direction};
    bind_variable(state, extend.rel_var, std::nullopt);
    if (hop->far) {
      extend.dst_table_name = hop->far->name;
      extend.dst_table_id = hop->far->id;
      bind_variable(state, end.node_variable, *hop->far);
    }
    std::vector<Expression> conditions = inline_map_conditions(el);
    if (where) conditions.push_back(compare_identities(state, std::move(where->expression)));
    if (!conditions.empty()) extend.condition = and_all(std::move(conditions));
    state.updates.push_back(std::move(extend));
    return {};
  }
  // The optional side, planned as a MATCH of the pattern on its own: the
  // variables it shares with the required side are scanned again there
  // (their tables are known) and matched back by id.
  Elements el = clause.patterns;
  name_anonymous_nodes(state, el);
  QueryPlanState right;
  right.tables = state.tables;
  right.var_tables = state.var_tables;
  right.mixed_vars = state.mixed_vars;
  RUVO_TRY(plan_pattern(right, el, std::nullopt));
  std::vector<Expression> conditions = inline_map_conditions(el);
  if (where) {
    // The condition may name nodes of the required side outside the
    // pattern: they are brought into the optional side as well.
    std::set<std::string> named;
    collect_variables(where->expression, named);
    for (const std::string& var : named) {
      if (right.bound_vars.count(var) != 0 || required.count(var) == 0) continue;
      auto table = state.var_tables.find(var);
      // A value of the required side is read where the two sides meet.
      if (table == state.var_tables.end()) continue;
      right.parts.push_back(scan_of(table->second, var));
      right.bound_vars.insert(var);
    }
    conditions.push_back(compare_identities(right, std::move(where->expression)));
  }
  // The conjuncts that read what only the required side holds are met by
  // the pairs of rows; the rest filter the optional side alone.
  std::vector<Expression> met_together;
  if (!conditions.empty()) {
    std::vector<Expression> own;
    for (Expression& c : split_conjuncts(and_all(std::move(conditions)))) {
      std::set<std::string> names;
      collect_variables(c, names);
      const bool outer = std::ranges::any_of(names, [&](const std::string& n) {
        return required.count(n) != 0 && right.bound_vars.count(n) == 0;
      });
      (outer ? met_together : own).push_back(std::move(c));
    }
    conditions = std::move(own);
  }
  if (!conditions.empty()) {
    binder::BoundExpression condition;
    condition.expression = and_all(std::move(conditions));
    condition.resolved_type = LogicalType::Bool;
    right.pending_where = std::move(condition);
  }
  Plan right_plan = assemble_segment(right);
  std::vector<Expression> keys;
  for (const std::string& var : plan_output_names(right_plan)) {
    if (required.count(var) != 0) keys.push_back(property(var, "_id"));
  }
  for (const std::string& var : right.bound_vars) state.bound_vars.insert(var);
  for (auto& [var, table] : right.var_tables) state.var_tables.insert_or_assign(var, table);
  state.mixed_vars.insert(right.mixed_vars.begin(), right.mixed_vars.end());
  std::optional<Expression> condition;
  if (!met_together.empty()) condition = and_all(std::move(met_together));
  state.updates.push_back(LogicalOptionalMatch{.left = side_of(std::move(left)),
                                               .right = side_of(std::move(right_plan)),
                                               .join_keys = std::move(keys),
                                               .condition = std::move(condition)});
  return {};
}

}  // namespace ruvo::planner
