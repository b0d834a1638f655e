/*
 * Turns a query's pattern parts into nested two-way joins and then into plan operators.
 * build_join_tree copies single-scan conjuncts into the scans, gathers the equalities between two
 * variables, and adds one part at a time, using the set of names bound so far to choose between a
 * hash join and a cross product. flatten_join_tree consumes the result from the top and recurses
 * through flatten_side, so each side becomes one boxed operator. The expression helpers walk with
 * explicit stacks, and conjuncts_of hands out pointers into the expression it was given, which
 * must outlive them.
 */
#include "planner/join_tree.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace ruvo::planner {

namespace {

using parser::BinaryOperator;
using parser::Expression;
namespace expr = parser::expr;

// The variable at the root of a chain of property accesses.
std::optional<std::string> root_variable(const Expression& e) {
  // a.b.c gives a. A chain that ends in a call or a constant gives none, so f(a.x) = b.y never
  // becomes a join equality.
  const Expression* at = &e;
  while (const auto* access = at->get_if<expr::PropertyAccess>()) at = access->object.get();
  if (const auto* v = at->get_if<expr::Variable>()) return v->name;
  return std::nullopt;
}

// The result points into `e` and is null both for another kind of expression and for another
// operator.
const expr::BinaryOp* binary_of(const Expression& e, BinaryOperator op) {
  const auto* b = e.get_if<expr::BinaryOp>();
  return b != nullptr && b->op == op ? b : nullptr;
}

JoinTree leaf(LogicalOperator op) { return JoinTree{JoinTree::Leaf{std::move(op)}}; }

// The empty expression list marks pure grouping: plan_output_names drops earlier names only at a
// projection with items, so this wrapper hides no variable.
LogicalOperator wrap(Plan plan) {
  return LogicalProjection{.expressions = {}, .children = std::move(plan), .cardinality = 0};
}

// A side that is already one wrapped sub-plan (the plan before a WITH) is
// not wrapped again.
OperatorBox flatten_side(JoinTree& tree) {
  Plan side;
  // Every kind of tree node appends exactly one operator, so `side` holds one element here: a
  // leaf's own operator or a join.
  flatten_join_tree(std::move(tree), side);
  if (side.size() == 1) {
    const auto* projection = side.front().get_if<LogicalProjection>();
    if (projection != nullptr && projection->expressions.empty()) {
      return OperatorBox(std::move(side.front()));
    }
  }
  return OperatorBox(wrap(std::move(side)));
}

}  // namespace

namespace {

// The conjuncts in place, left to right.
std::vector<const Expression*> conjuncts_of(const Expression& e) {
  std::vector<const Expression*> out;
  // Right sides wait on the stack while the left side is taken apart.
  std::vector<const Expression*> stack{&e};
  while (!stack.empty()) {
    const Expression* at = stack.back();
    stack.pop_back();
    if (const auto* conj = binary_of(*at, BinaryOperator::And)) {
      // The right side goes on first so that the left is popped first: (p AND q) AND r comes out
      // as p, q, r. An OR or NOT is not opened and stays one conjunct.
      stack.push_back(conj->right.get());
      stack.push_back(conj->left.get());
    } else {
      out.push_back(at);
    }
  }
  return out;
}

}  // namespace

// An expression that is no AND comes back as the only element, so the result is never empty.
std::vector<Expression> split_conjuncts(const Expression& e) {
  std::vector<Expression> out;
  for (const Expression* conjunct : conjuncts_of(e)) out.push_back(*conjunct);
  return out;
}

// Names are added to what `out` already holds. The set makes the order of the walk irrelevant, so
// children are pushed in whatever order is handy.
void collect_variables(const Expression& e, std::set<std::string>& out) {
  std::vector<const Expression*> stack{&e};
  auto push = [&](const Expression& x) { stack.push_back(&x); };
  while (!stack.empty()) {
    const Expression* at = stack.back();
    stack.pop_back();
    // A kind without a branch compiles and adds nothing, so a new kind that holds sub-expressions
    // needs its own branch or its variables are missed silently.
    std::visit(
        [&](const auto& n) {
          using N = std::decay_t<decltype(n)>;
          if constexpr (std::is_same_v<N, expr::Variable>) {
            out.insert(n.name);
          } else if constexpr (std::is_same_v<N, expr::PropertyAccess>) {
            push(*n.object);
          } else if constexpr (std::is_same_v<N, expr::UnaryOp>) {
            push(*n.operand);
          } else if constexpr (std::is_same_v<N, expr::BinaryOp>) {
            push(*n.left);
            push(*n.right);
          } else if constexpr (std::is_same_v<N, expr::FunctionCall>) {
            for (const Expression& a : n.args) push(a);
          } else if constexpr (std::is_same_v<N, expr::List>) {
            for (const Expression& a : n.items) push(a);
          } else if constexpr (std::is_same_v<N, expr::Map>) {
            for (const auto& entry : n.entries) push(entry.second);
          } else if constexpr (std::is_same_v<N, expr::Case>) {
            const parser::CaseExpr& c = n.case_expr;
            if (c.subject) push(**c.subject);
            for (const auto& alt : c.alternatives) {
              push(alt.when);
              push(alt.then);
            }
            if (c.else_expr) push(**c.else_expr);
          } else if constexpr (std::is_same_v<N, expr::ListPredicate>) {
            // The predicate's own variable is not taken out again: any(x IN a.tags WHERE x > 1)
            // yields both a and x, so such a conjunct does not count as naming a single variable.
            push(*n.list);
            push(*n.predicate);
          } else if constexpr (std::is_same_v<N, expr::Lambda>) {
            push(*n.body);
          }
          // Constant, Parameter, ExistsSubquery, Star: nothing.
        },
        at->node());
  }
}

void collect_join_equalities(const Expression& e, std::vector<JoinEquality>& out) {
  // An equality is seen only as a conjunct of the AND chain.
  for (const Expression* conjunct : conjuncts_of(e)) {
    const auto* eq = binary_of(*conjunct, BinaryOperator::Equal);
    if (eq == nullptr) continue;
    auto left = root_variable(*eq->left);
    auto right = root_variable(*eq->right);
    // A side without a root variable, as in a.x = 1, or the same variable twice, as in a.x = a.y,
    // ties no two parts together. The names are compared before they are moved out below.
    if (!left || !right || *left == *right) continue;
    out.push_back(JoinEquality{std::move(*left), std::move(*right), *conjunct});
  }
}

// The list must not be empty, since front() is read unchecked. The conjuncts p, q, r become (p AND
// q) AND r.
Expression and_all(std::vector<Expression> conjuncts) {
  Expression combined = std::move(conjuncts.front());
  for (size_t i = 1; i < conjuncts.size(); ++i) {
    combined =
        Expression::binary(BinaryOperator::And, std::move(combined), std::move(conjuncts[i]));
  }
  return combined;
}

// Kinds are accepted by list and all others refused, so a new kind stays out of scan predicates
// until it is added here. An expression without variables, such as 1 = 1, passes; callers that
// need `var` to occur must check that themselves.
bool reads_only_properties_of(const Expression& e, const std::string& var, bool calls) {
  // Walked with a stack of its own: an operator chain may be deeper than
  // the thread's stack allows recursion.
  std::vector<const Expression*> pending{&e};
  while (!pending.empty()) {
    const Expression& at = *pending.back();
    pending.pop_back();
    if (at.get_if<expr::Constant>() != nullptr || at.get_if<expr::Parameter>() != nullptr) {
      continue;
    }
    if (const auto* a = at.get_if<expr::PropertyAccess>()) {
      // The base must be the variable itself: a.b.c is refused, although root_variable would
      // resolve it to a.
      const auto* base = a->object->get_if<expr::Variable>();
      if (base == nullptr || base->name != var) return false;
      continue;
    }
    const auto push_all = [&](const std::vector<Expression>& items) {
      for (const Expression& item : items) pending.push_back(&item);
    };
    if (const auto* u = at.get_if<expr::UnaryOp>()) {
      pending.push_back(u->operand.get());
    } else if (const auto* bin = at.get_if<expr::BinaryOp>()) {
      pending.push_back(bin->right.get());
      pending.push_back(bin->left.get());
    } else if (const auto* l = at.get_if<expr::List>()) {
      push_all(l->items);
    } else if (const auto* f = at.get_if<expr::FunctionCall>(); f != nullptr && calls) {
      push_all(f->args);
    } else {
      // A bare variable ends up here, and so does a function call when `calls` is false.
      return false;
    }
  }
  return true;
}

void push_single_variable_conjuncts(Plan& parts, const Expression& predicate) {
  const std::vector<const Expression*> conjuncts = conjuncts_of(predicate);
  // variables[i] belongs to conjuncts[i]; the sets are worked out once and reused for each scan.
  std::vector<std::set<std::string>> variables(conjuncts.size());
  for (size_t i = 0; i < conjuncts.size(); ++i) collect_variables(*conjuncts[i], variables[i]);
  for (LogicalOperator& part : parts) {
    auto* scan = part.get_if<LogicalScanNode>();
    if (scan == nullptr || !scan->alias) continue;
    std::vector<Expression> selected;
    for (size_t i = 0; i < conjuncts.size(); ++i) {
      // The size test comes first because begin() of an empty set must not be read; it also keeps
      // constant conjuncts out. With a.x > 1 AND a.y = b.y AND b.z < 3, the scan of a gets the
      // first, the scan of b the third, and neither gets the second.
      if (variables[i].size() == 1 && *variables[i].begin() == *scan->alias &&
          reads_only_properties_of(*conjuncts[i], *scan->alias, /*calls=*/true)) {
        selected.push_back(*conjuncts[i]);
      }
    }
    // and_all needs at least one expression, and a scan without matches keeps its predicate as it
    // was.
    if (selected.empty()) continue;
    Expression combined = and_all(std::move(selected));
    if (scan->predicate) {
      combined =
          Expression::binary(BinaryOperator::And, std::move(*scan->predicate), std::move(combined));
    }
    scan->predicate = std::move(combined);
  }
}

// An empty name also comes from a scan without an alias; build_join_tree then looks for no keys
// and uses a cross product.
std::string part_name(const LogicalOperator& op) {
  if (const auto* scan = op.get_if<LogicalScanNode>()) return scan->alias.value_or("");
  if (const auto* rel = op.get_if<LogicalScanRel>()) return rel->table_name;
  return {};
}

void collect_bound_names(const LogicalOperator& op, std::set<std::string>& out) {
  auto add = [&](const std::string& name) {
    if (!name.empty()) out.insert(name);
  };
  if (const auto* scan = op.get_if<LogicalScanNode>()) {
    if (scan->alias) add(*scan->alias);
  } else if (const auto* rel = op.get_if<LogicalScanRel>()) {
    add(rel->table_name);
  } else if (const auto* unwind = op.get_if<LogicalUnwind>()) {
    add(unwind->variable);
  } else if (const auto* extend = op.get_if<LogicalExtend>()) {
    add(extend->rel_var);
    add(extend->dst_node_var);
  } else if (const auto* rec = op.get_if<LogicalRecursiveExtend>()) {
    add(rec->source_var);
    add(rec->target_var);
    if (rec->edge_var) add(*rec->edge_var);
  } else if (const auto* extend = op.get_if<LogicalOptionalExtend>()) {
    add(extend->rel_var);
    add(extend->dst_node_var);
  } else if (const auto* create = op.get_if<LogicalCreateNode>()) {
    add(create->out_var_name);
  } else if (const auto* create = op.get_if<LogicalCreateRel>()) {
    add(create->out_var_name);
  } else if (const auto* projection = op.get_if<LogicalProjection>()) {
    // An alias wins over the variable's own name. An item such as a.x without an alias binds
    // nothing.
    for (const binder::BoundExpression& item : projection->expressions) {
      if (item.alias) {
        add(*item.alias);
      } else if (const auto* v = item.expression.get_if<expr::Variable>()) {
        add(v->name);
      }
    }
  }
  for (const LogicalOperator* child : op.children()) collect_bound_names(*child, out);
}

std::set<std::string> plan_output_names(const Plan& plan) {
  std::set<std::string> names;
  for (const LogicalOperator& op : plan) {
    const auto* projection = op.get_if<LogicalProjection>();
    // Clearing comes before collecting, so the projection's own names survive. A scan of a
    // followed by a childless projection of a.x AS y leaves only y.
    if (projection != nullptr && !projection->expressions.empty()) names.clear();
    collect_bound_names(op, names);
  }
  return names;
}

// Without a predicate there are no equalities, so every join is a cross product.
JoinTree build_join_tree(Plan parts, const binder::BoundExpression* predicate) {
  std::vector<JoinEquality> equalities;
  if (predicate != nullptr) {
    // Has to run while the scans are still in `parts`, before the first of them is moved into a
    // leaf.
    push_single_variable_conjuncts(parts, predicate->expression);
    collect_join_equalities(predicate->expression, equalities);
  }
  std::set<std::string> in_tree;
  collect_bound_names(parts.front(), in_tree);
  JoinTree tree = leaf(std::move(parts.front()));
  for (size_t i = 1; i < parts.size(); ++i) {
    const std::string name = part_name(parts[i]);
    // A key serves this part only when it ties the part's own variable to
    // one already bound in the tree: an equality with a part added later
    // cannot be evaluated on this join's sides and is left to the Filter.
    std::vector<Expression> keys;
    if (!name.empty()) {
      for (const JoinEquality& eq : equalities) {
        // Either side of the equality may name the new part. For scans a, b, c with a.x = c.x AND
        // b.y = c.y, adding b finds no key and gives a cross product; adding c then finds both and
        // gives a hash join on two keys.
        if ((eq.left_var == name && in_tree.count(eq.right_var) != 0) ||
            (eq.right_var == name && in_tree.count(eq.left_var) != 0)) {
          keys.push_back(eq.expression);
        }
      }
    }
    // Placed after the key search, so that only earlier parts counted as bound there, and before
    // the part is moved away below.
    collect_bound_names(parts[i], in_tree);
    // The whole tree so far becomes the left child, so the depth grows by one with each part.
    auto left = parser::make_box(std::move(tree));
    auto right = parser::make_box(leaf(std::move(parts[i])));
    if (keys.empty()) {
      tree = JoinTree{JoinTree::Cross{std::move(left), std::move(right)}};
    } else {
      tree = JoinTree{JoinTree::Join{std::move(keys), std::move(left), std::move(right)}};
    }
  }
  return tree;
}

void flatten_join_tree(JoinTree tree, Plan& out) {
  std::visit(
      [&](auto& node) {
        using N = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<N, JoinTree::Leaf>) {
          out.push_back(std::move(node.op));
        } else if constexpr (std::is_same_v<N, JoinTree::Join>) {
          // The parts joined so far become the build side and the part added last the probe side.
          // The keys and the two sides are separate members, so moving one leaves the others
          // intact.
          out.push_back(LogicalHashJoin{.join_keys = std::move(node.keys),
                                        .build_side = flatten_side(*node.left),
                                        .probe_side = flatten_side(*node.right),
                                        .cardinality = 0,
                                        .push_down_eligible = false});
        } else {
          out.push_back(LogicalCrossProduct{.left = flatten_side(*node.left),
                                            .right = flatten_side(*node.right),
                                            .cardinality = 0});
        }
      },
      tree.node);
}

}  // namespace ruvo::planner
