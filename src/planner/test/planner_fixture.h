/*
 * Turns statement text into plan text that a gtest case can compare as one string. plan_text binds
 * the text, plans it against the shared fixture tables and hands the plan to a printing function;
 * a stage that fails gives its error as the text instead. The outline printers call one another:
 * outline joins the operators of a plan, op_outline prints one of them, and side_outline goes back
 * to outline for the input of a join or union. The outline drops details such as table ids and
 * cardinalities, which plan_form shows.
 */
#pragma once

// Planning from statement text over the binder tests' catalog (Person,
// City, KNOWS, LIVES_IN): parse, bind, plan. Plans show either in full
// printed form or in a compact outline for tables of planning cases:
//
//   Scan(Person as a {a.age > 30}) ; Filter(a.age > 30) ; Projection[a.name]
//   HashJoin[a.id = b.id](Scan(Person as a) ; Scan(City as b))   build ; probe
//   Cross(Scan(Person as a) ; Scan(City as c))                     left ; right
//
// a wrapped side lists the operators of its sub-plan; operators without an
// outline of their own show their full printed form.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "binder/test/binder_fixture.h"
#include "parser/structural_form.h"
#include "plan_checker.h"
#include "planner/plan_statement.h"

namespace ruvo::planner::testing {

// Expressions in a Cypher-like shorthand; kinds without one in their
// structural form.
inline std::string expr_text(const parser::Expression& e) {
  namespace expr = parser::expr;
  // A kind without a branch falls through to the structural form at the end, and its whole subtree
  // goes with it: [1, 2] prints as List([Constant(Integer(1)), Constant(Integer(2))]), without the
  // shorthand for the integers inside.
  if (const auto* v = e.get_if<expr::Variable>()) return v->name;
  if (const auto* a = e.get_if<expr::PropertyAccess>()) return expr_text(*a->object) + "." + a->key;
  if (const auto* c = e.get_if<expr::Constant>()) {
    const auto& l = c->literal;
    switch (l.kind()) {
      case parser::Literal::Kind::Integer:
        return std::to_string(std::get<int64_t>(l.value));
      case parser::Literal::Kind::String:
        return "'" + std::get<std::string>(l.value) + "'";
      default:
        return parser::structural_form(l);
    }
  }
  if (const auto* b = e.get_if<expr::BinaryOp>()) {
    // Built once, when the first binary operator is printed. An operator missing here runs off the
    // end of the loop and gets the structural form, so adding a row changes the expected text of
    // cases that use it.
    static const std::vector<std::pair<parser::BinaryOperator, const char*>> kSymbols = {
        {parser::BinaryOperator::Equal, "="},     {parser::BinaryOperator::GreaterThan, ">"},
        {parser::BinaryOperator::LessThan, "<"},  {parser::BinaryOperator::And, "AND"},
        {parser::BinaryOperator::Or, "OR"},       {parser::BinaryOperator::Add, "+"},
        {parser::BinaryOperator::NotEqual, "<>"},
    };
    for (const auto& [op, symbol] : kSymbols) {
      if (op == b->op) {
        // The brackets are unconditional, so the shape of the tree can be read without knowing
        // precedence: a.id = 1 AND a.age > 2 prints as ((a.id = 1) AND (a.age > 2)).
        return "(" + expr_text(*b->left) + " " + symbol + " " + expr_text(*b->right) + ")";
      }
    }
  }
  if (e.get_if<expr::Star>() != nullptr) return "*";
  if (const auto* f = e.get_if<expr::FunctionCall>()) {
    std::string out = f->name + "(";
    for (size_t i = 0; i < f->args.size(); ++i) out += (i ? ", " : "") + expr_text(f->args[i]);
    return out + ")";
  }
  return parser::structural_form(e);
}

// Declared ahead because side_outline and op_outline call it, while it calls op_outline in turn.
inline std::string outline(const Plan& plan);

// A projection without expressions counts as a mere holder for a sub-plan, so its children are
// listed with no mark of the projection itself. A side of another form goes in angle brackets,
// which tells a bare operator, <Scan(Person as a)>, from a wrapped one, Scan(Person as a).
inline std::string side_outline(const LogicalOperator& side) {
  const auto* wrapper = side.get_if<LogicalProjection>();
  if (wrapper != nullptr && wrapper->expressions.empty()) return outline(wrapper->children);
  return "<" + outline(Plan{side}) + ">";
}

inline std::string op_outline(const LogicalOperator& op) {
  // `each` has to return std::string: the separator is a plain char pointer, and the + needs a
  // string on one side.
  auto list = [](const auto& items, auto each) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + each(items[i]);
    return out;
  };
  // Tests whether an alias is present, not whether it has text: an alias holding an empty string
  // still prints " AS " with nothing after it.
  auto bound = [](const binder::BoundExpression& b) {
    return expr_text(b.expression) + (b.alias ? " AS " + *b.alias : "");
  };
  // The second member is true for ascending order, so a false one adds DESC.
  auto key = [](const SortKey& k) { return expr_text(k.first) + (k.second ? "" : " DESC"); };
  if (const auto* s = op.get_if<LogicalScanNode>()) {
    std::string out = "Scan(" + s->table_name + (s->alias ? " as " + *s->alias : "");
    if (s->predicate) out += " {" + expr_text(*s->predicate) + "}";
    if (s->fts_query) out += " fts " + s->fts_query->index_name;
    return out + ")";
  }
  // The brackets come from expr_text, which puts them around a binary operator with a symbol, as
  // in Filter(a.age > 30).
  if (const auto* f = op.get_if<LogicalFilter>()) return "Filter" + expr_text(f->expression);
  if (const auto* e = op.get_if<LogicalExpressionsScan>()) {
    return "Outer(" + list(e->expressions, [](const std::string& v) { return v; }) + ")";
  }
  if (const auto* p = op.get_if<LogicalProjection>()) {
    std::string out = "Projection[" + list(p->expressions, bound) + "]";
    if (!p->children.empty()) out += "(" + outline(p->children) + ")";
    return out;
  }
  // The sides are dereferenced here and in the other two-sided operators, so both must be set
  // before a plan is outlined.
  if (const auto* j = op.get_if<LogicalHashJoin>()) {
    return "HashJoin[" + list(j->join_keys, expr_text) + "](" + side_outline(*j->build_side) +
           " ; " + side_outline(*j->probe_side) + ")";
  }
  if (const auto* c = op.get_if<LogicalCrossProduct>()) {
    return "Cross(" + side_outline(*c->left) + " ; " + side_outline(*c->right) + ")";
  }
  if (const auto* o = op.get_if<LogicalOrderBy>())
    return "OrderBy[" + list(o->sort_keys, key) + "]";
  // LIMIT 4 SKIP 2 gives Limit(4, 2). A SKIP alone shows the largest unsigned 64-bit number as its
  // limit.
  if (const auto* l = op.get_if<LogicalLimit>()) {
    return "Limit(" + std::to_string(l->limit) + ", " + std::to_string(l->offset) + ")";
  }
  if (const auto* a = op.get_if<LogicalAggregate>()) {
    return "Aggregate[" + list(a->group_by, expr_text) + "]";
  }
  if (const auto* u = op.get_if<LogicalUnwind>()) {
    return "Unwind(" + expr_text(u->expression) + " AS " + u->variable + ")";
  }
  if (const auto* u = op.get_if<LogicalUnion>()) {
    return std::string(u->all ? "UnionAll(" : "Union(") + side_outline(*u->left) + " ; " +
           side_outline(*u->right) + ")";
  }
  if (const auto* e = op.get_if<LogicalExplain>()) {
    return "Explain(" + side_outline(*e->inner) + ")";
  }
  // An unnamed variable shows as _, so its place in the pattern stays visible.
  auto var = [](const std::string& v) { return v.empty() ? std::string("_") : v; };
  // A direction that is neither left to right nor right to left gets a line without a head.
  auto arrow = [](Direction d, const std::string& rel) {
    return d == Direction::LeftToRight   ? "-[" + rel + "]->"
           : d == Direction::RightToLeft ? "<-[" + rel + "]-"
                                         : "-[" + rel + "]-";
  };
  if (const auto* x = op.get_if<LogicalExtend>()) {
    std::string out = "Extend(" + var(x->bound_node_var) +
                      arrow(x->direction, var(x->rel_var) + ":" + x->rel_table_name) +
                      var(x->dst_node_var);
    if (!x->dst_table_name.empty()) out += ":" + x->dst_table_name;
    if (x->fts_query) out += " fts " + x->fts_query->index_name;
    return out + ")";
  }
  if (const auto* r = op.get_if<LogicalRecursiveExtend>()) {
    std::string rels;
    for (const std::string& l : r->rel_labels) rels += (rels.empty() ? "" : "|") + l;
    // The arrow is drawn from source to target whatever the direction, which is given by name
    // inside the brackets. Labels KNOWS and LIVES_IN with bounds 1 and 3 read KNOWS|LIVES_IN*1..3.
    return "RecursiveExtend(" + var(r->source_var) + "-[" + var(r->edge_var.value_or("")) + ":" +
           rels + "*" + std::to_string(r->lower_bound) + ".." + std::to_string(r->upper_bound) +
           " " + std::string(enum_table(r->direction).name(r->direction)) + "]->" +
           var(r->target_var) + ")";
  }
  if (const auto* m = op.get_if<LogicalOptionalMatch>()) {
    const std::string when = m->condition ? " when " + expr_text(*m->condition) : "";
    return "OptionalMatch[" + list(m->join_keys, expr_text) + when + "](" + side_outline(*m->left) +
           " ; " + side_outline(*m->right) + ")";
  }
  if (const auto* x = op.get_if<LogicalOptionalExtend>()) {
    // The rel variable is printed as it stands, so an unnamed one gives -[:KNOWS]-> here, where
    // Extend gives -[_:KNOWS]->. The operator's children follow in a second pair of brackets.
    std::string out = "OptionalExtend(" + var(x->src_node_var) +
                      arrow(x->direction, x->rel_var + ":" + x->rel_table_name) +
                      var(x->dst_node_var);
    if (!x->dst_table_name.empty()) out += ":" + x->dst_table_name;
    if (x->condition) out += " when " + expr_text(*x->condition);
    return out + ")(" + outline(x->children) + ")";
  }
  if (const auto* i = op.get_if<LogicalIntersect>()) {
    return "Intersect[" + list(i->build_key_exprs, expr_text) + "](" + side_outline(*i->left) +
           " ; " + side_outline(*i->right) + ")";
  }
  if (const auto* d = op.get_if<LogicalDelete>()) {
    return std::string(d->detach ? "DetachDelete(" : "Delete(") + d->table_name + ")";
  }
  if (const auto* s = op.get_if<LogicalSet>()) {
    auto item = [](const SetItem& i) { return i.column_name + " = " + expr_text(i.value); };
    return "Set(" + s->table_name + (s->emit_count ? " count" : "") + ")[" + list(s->items, item) +
           "]";
  }
  // Captures by reference because it calls `list`. An empty property list prints nothing, not even
  // the braces.
  auto props = [&](const PropertyList& p) {
    auto entry = [](const auto& kv) { return kv.first + ": " + expr_text(kv.second); };
    return p.empty() ? std::string() : " {" + list(p, entry) + "}";
  };
  if (const auto* n = op.get_if<LogicalCreateNode>()) {
    return "CreateNode(" + var(n->out_var_name) + ":" + n->table_name + props(n->properties) + ")";
  }
  if (const auto* r = op.get_if<LogicalCreateRel>()) {
    return "CreateRel(" + var(r->src_node_name) + "-[" + var(r->out_var_name) + ":" +
           r->table_name + props(r->properties) + "]->" + var(r->dst_node_name) + ")";
  }
  if (const auto* f = op.get_if<LogicalForeach>()) {
    std::string out = "Foreach(" + f->variable + " IN " + expr_text(f->expression) + ")[";
    for (size_t i = 0; i < f->sub_plans.size(); ++i) {
      // Sub-plans are parted by " | " because " ; " already parts the operators within one of
      // them.
      out += (i ? " | " : "") + outline(f->sub_plans[i]);
    }
    return out + "]";
  }
  return op.to_debug_string();
}

inline std::string outline(const Plan& plan) {
  std::string out;
  for (size_t i = 0; i < plan.size(); ++i) out += (i ? " ; " : "") + op_outline(plan[i]);
  return out;
}

// The tables of the binder tests' catalog.
inline const PlanTables& fixture_tables() {
  // Built on the first call and shared by later ones; tests get it as const, so one test can't
  // change it for the next.
  static const PlanTables tables = PlanTables::of(binder::testing::fixture_catalog());
  return tables;
}

// The plan of a statement through `show`, or "error: " and the message of
// the first stage that fails.
template <typename Show>
std::string plan_text(std::string_view text, Show show) {
  // The prefix tells the stages apart: "bind error: " means no bound statement was made, "error: "
  // that planning refused one. `bound` is moved into the planner and must not be read after that.
  auto bound = binder::testing::bind_text(binder::testing::fixture_context(), text);
  if (!bound.ok()) return "bind error: " + bound.error().to_string();
  auto plan = plan_statement(std::move(bound).value(), fixture_tables());
  if (!plan.ok()) return "error: " + plan.error().to_string();
  return show(*plan);
}

// `outline` is passed by its bare name, so it must stay a single function: with an overload, the
// type of `show` could no longer be deduced.
inline std::string plan_outline(std::string_view text) { return plan_text(text, outline); }
inline std::string plan_form(std::string_view text) {
  return plan_text(text, [](const Plan& p) { return plan_debug_string(p); });
}

// The outline of a plan, after checking that it is sound.
inline std::string checked_outline(const Plan& plan) {
  // ADD_FAILURE doesn't stop the test, so all findings are reported and the outline is still
  // returned for comparison.
  for (const std::string& finding : PlanChecker::check(plan)) ADD_FAILURE() << finding;
  return outline(plan);
}
inline std::string checked_plan_outline(std::string_view text) {
  return plan_text(text, checked_outline);
}

// The checked outline of a one-MATCH query whose MATCH is given the
// full-text query `fts` (which the binder fills from the catalog's index).
inline std::string fts_plan_outline(std::string_view text, binder::BoundFtsQuery fts) {
  auto bound = binder::testing::bind_text(binder::testing::fixture_context(), text);
  if (!bound.ok()) return "bind error: " + bound.error().to_string();
  auto& query = bound->as<binder::BoundStatementKind::Query>();
  // The query is set on the bound statement, after binding and before the move into the planner.
  // The first clause has to be the MATCH, since it is accessed as one without a test.
  query.clauses.front().as<binder::BoundClauseKind::Match>().fts_query = std::move(fts);
  auto plan = plan_statement(std::move(bound).value(), fixture_tables());
  return plan.ok() ? checked_outline(*plan) : "error: " + plan.error().to_string();
}

// `expected` may also be an error text, with its prefix, for a statement that should be refused.
struct PlanCase {
  std::string statement;
  std::string expected;
};

// A mismatch is reported with its statement and the loop goes on, so one run shows all failing
// cases. The plans aren't put through PlanChecker here.
inline void expect_outlines(const std::vector<PlanCase>& cases) {
  for (const PlanCase& c : cases) EXPECT_EQ(plan_outline(c.statement), c.expected) << c.statement;
}

}  // namespace ruvo::planner::testing
