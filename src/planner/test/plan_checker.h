#pragma once

// A soundness check of query plans for tests: every variable an operator
// reads is bound by an operator that runs before it (in its plan, or below
// it for an operator over its own sides), and no CrossProduct pairs two
// sides that bind a common variable (that would be a join the plan forgot).
// Each finding is one line naming the operator kind and the variable.

#include <set>
#include <string>
#include <vector>

#include "planner/join_tree.h"
#include "planner/logical_operator.h"

namespace ruvo::planner::testing {

class PlanChecker {
 public:
  // The findings for a whole plan; empty when it is sound.
  static std::vector<std::string> check(const Plan& plan) {
    PlanChecker checker;
    checker.run(plan, {});
    return checker.findings_;
  }

 private:
  using Names = std::set<std::string>;

  // Variables an expression reads: those of collect_variables without the
  // ones a list predicate or lambda binds itself.
  static Names reads(const parser::Expression& e) {
    namespace expr = parser::expr;
    Names names;
    collect_variables(e, names);
    std::vector<const parser::Expression*> stack{&e};
    while (!stack.empty()) {
      const parser::Expression* at = stack.back();
      stack.pop_back();
      if (const auto* p = at->get_if<expr::ListPredicate>()) names.erase(p->var_name);
      if (const auto* l = at->get_if<expr::Lambda>()) names.erase(l->var_name);
      for (const parser::Expression* child : sub_expressions(*at)) stack.push_back(child);
    }
    return names;
  }

  static std::vector<const parser::Expression*> sub_expressions(const parser::Expression& e) {
    namespace expr = parser::expr;
    std::vector<const parser::Expression*> out;
    if (const auto* b = e.get_if<expr::BinaryOp>()) out = {b->left.get(), b->right.get()};
    if (const auto* u = e.get_if<expr::UnaryOp>()) out = {u->operand.get()};
    if (const auto* f = e.get_if<expr::FunctionCall>()) {
      for (const auto& a : f->args) out.push_back(&a);
    }
    if (const auto* p = e.get_if<expr::ListPredicate>()) out = {p->list.get(), p->predicate.get()};
    return out;
  }

  void need(const LogicalOperator& op, const Names& bound, const std::string& var) {
    if (var.empty() || bound.count(var) != 0) return;
    findings_.push_back(std::string(op.kind_name()) + " reads unbound " + var);
  }
  void need(const LogicalOperator& op, const Names& bound, const parser::Expression& e) {
    for (const std::string& var : reads(e)) need(op, bound, var);
  }

  // The names bound after running `plan` on rows carrying `bound`.
  Names run(const Plan& plan, Names bound) {
    for (const LogicalOperator& op : plan) bound = step(op, std::move(bound));
    return bound;
  }

  // A side of a join: runs on its own.
  Names side(const OperatorBox& box) { return step(*box, {}); }

  Names step(const LogicalOperator& op, Names bound) {
    auto add = [&](const std::string& name) {
      if (!name.empty()) bound.insert(name);
    };
    auto merge = [&](const Names& names) { bound.insert(names.begin(), names.end()); };
    if (const auto* s = op.get_if<LogicalScanNode>()) {
      if (s->alias) add(*s->alias);
      if (s->predicate) need(op, bound, *s->predicate);
    } else if (const auto* f = op.get_if<LogicalFilter>()) {
      need(op, bound, f->expression);
    } else if (const auto* p = op.get_if<LogicalProjection>()) {
      if (p->expressions.empty()) return run(p->children, bound);
      // Later operators may still name what the items were computed from.
      Names out;
      for (const auto& item : p->expressions) {
        need(op, bound, item.expression);
        const Names read = reads(item.expression);
        out.insert(read.begin(), read.end());
        if (item.alias) out.insert(*item.alias);
      }
      return out;
    } else if (const auto* o = op.get_if<LogicalOrderBy>()) {
      for (const SortKey& key : o->sort_keys) need(op, bound, key.first);
    } else if (const auto* a = op.get_if<LogicalAggregate>()) {
      for (const auto& key : a->group_by) need(op, bound, key);
    } else if (const auto* j = op.get_if<LogicalHashJoin>()) {
      merge(side(j->build_side));
      merge(side(j->probe_side));
      for (const auto& key : j->join_keys) need(op, bound, key);
    } else if (const auto* c = op.get_if<LogicalCrossProduct>()) {
      const Names left = side(c->left);
      const Names right = side(c->right);
      for (const std::string& var : left) {
        if (right.count(var) != 0) {
          findings_.push_back("CrossProduct sides share " + var);
        }
      }
      merge(left);
      merge(right);
    } else if (const auto* u = op.get_if<LogicalUnion>()) {
      merge(side(u->left));
      merge(side(u->right));
    } else if (const auto* i = op.get_if<LogicalIntersect>()) {
      merge(side(i->left));
      merge(side(i->right));
      for (const auto& key : i->build_key_exprs) need(op, bound, key);
    } else if (const auto* m = op.get_if<LogicalOptionalMatch>()) {
      const Names left = side(m->left);
      const Names right = side(m->right);
      for (const auto& key : m->join_keys) {
        need(op, left, key);
        need(op, right, key);
      }
      merge(left);
      merge(right);
    } else if (const auto* x = op.get_if<LogicalOptionalExtend>()) {
      merge(run(x->children, {}));
      need(op, bound, x->src_node_var);
      add(x->rel_var);
      add(x->dst_node_var);
      if (x->condition) need(op, bound, *x->condition);
    } else if (const auto* x = op.get_if<LogicalExtend>()) {
      need(op, bound, x->bound_node_var);
      add(x->rel_var);
      add(x->dst_node_var);
    } else if (const auto* r = op.get_if<LogicalRecursiveExtend>()) {
      need(op, bound, r->source_var);
      add(r->target_var);
      if (r->edge_var) add(*r->edge_var);
    } else if (const auto* w = op.get_if<LogicalUnwind>()) {
      need(op, bound, w->expression);
      add(w->variable);
    } else if (const auto* s = op.get_if<LogicalSet>()) {
      for (const SetItem& item : s->items) need(op, bound, item.value);
    } else if (const auto* n = op.get_if<LogicalCreateNode>()) {
      for (const auto& [key, value] : n->properties) need(op, bound, value);
      add(n->out_var_name);
    } else if (const auto* r = op.get_if<LogicalCreateRel>()) {
      need(op, bound, r->src_node_name);
      need(op, bound, r->dst_node_name);
      for (const auto& [key, value] : r->properties) need(op, bound, value);
      add(r->out_var_name);
    } else if (const auto* r = op.get_if<LogicalMergeRel>()) {
      add(r->src_node_var);
      add(r->dst_node_var);
      add(r->edge_var);
    } else if (const auto* e = op.get_if<LogicalForeach>()) {
      need(op, bound, e->expression);
      Names inner = bound;
      inner.insert(e->variable);
      for (const Plan& sub : e->sub_plans) run(sub, inner);
    }
    return bound;
  }

  std::vector<std::string> findings_;
};

}  // namespace ruvo::planner::testing
