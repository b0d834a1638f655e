#include "optimizer/push_down_pruning.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "function/utf8_text.h"

namespace ruvo::optimizer {

using parser::Expression;
using parser::Literal;
using planner::LogicalOperator;
using planner::Plan;
namespace expr = parser::expr;

namespace {

bool is_integer(const Expression& e, int64_t* value) {
  const auto* c = e.get_if<expr::Constant>();
  if (c == nullptr) return false;
  const auto* i = std::get_if<int64_t>(&c->literal.value);
  if (i == nullptr) return false;
  *value = *i;
  return true;
}

// A filter that lets every row through: true, or n = n of two equal
// integer literals.
bool passes_everything(const Expression& e) {
  if (const auto* c = e.get_if<expr::Constant>()) return c->literal == Literal::boolean(true);
  const auto* b = e.get_if<expr::BinaryOp>();
  int64_t left = 0;
  int64_t right = 0;
  return b != nullptr && b->op == parser::BinaryOperator::Equal && is_integer(*b->left, &left) &&
         is_integer(*b->right, &right) && left == right;
}

bool unnecessary(const LogicalOperator& op) {
  if (const auto* s = op.get_if<planner::LogicalScanNode>()) return s->table_name.empty();
  if (const auto* p = op.get_if<planner::LogicalProjection>()) return p->expressions.empty();
  if (const auto* f = op.get_if<planner::LogicalFilter>()) return passes_everything(f->expression);
  return false;
}

void collect_from_properties(const parser::PropertyList& properties,
                             std::unordered_set<std::string>& names) {
  for (const auto& [key, value] : properties) collect_referenced_variables(value, names);
}

// Whether `e` reads nothing but properties of `var`, constants and
// parameters, through operators alone: such a filter keeps a row of a
// traversal from `var` exactly when it keeps the row the traversal started
// from, and it cannot fail or differ on one row more or less.
bool reads_only_properties_of(const Expression& e, const std::string& var) {
  if (e.get_if<expr::Constant>() != nullptr || e.get_if<expr::Parameter>() != nullptr) return true;
  if (const auto* a = e.get_if<expr::PropertyAccess>()) {
    const auto* base = a->object->get_if<expr::Variable>();
    return base != nullptr && base->name == var;
  }
  if (const auto* u = e.get_if<expr::UnaryOp>()) return reads_only_properties_of(*u->operand, var);
  if (const auto* b = e.get_if<expr::BinaryOp>()) {
    return reads_only_properties_of(*b->left, var) && reads_only_properties_of(*b->right, var);
  }
  return false;
}

// The filters right after plan[at], a variable-length traversal starting
// at the node scan plan[at - 1], that read only the scan's variable; the
// traversal must not rebind that name.
size_t source_filters_after(const Plan& plan, size_t at) {
  const auto* rec = plan[at].get_if<planner::LogicalRecursiveExtend>();
  const auto* scan = at > 0 ? plan[at - 1].get_if<planner::LogicalScanNode>() : nullptr;
  if (rec == nullptr || scan == nullptr || !scan->alias || scan->fts_query ||
      *scan->alias != rec->source_var || rec->target_var == rec->source_var ||
      (rec->edge_var && *rec->edge_var == rec->source_var)) {
    return 0;
  }
  size_t count = 0;
  while (at + 1 + count < plan.size()) {
    const auto* f = plan[at + 1 + count].get_if<planner::LogicalFilter>();
    if (f == nullptr || !f->children.empty() ||
        !reads_only_properties_of(f->expression, rec->source_var)) {
      break;
    }
    ++count;
  }
  return count;
}

constexpr std::array<std::string_view, 4> kForeignPrefixes = {"duckdb_", "postgres_", "sqlite_",
                                                              "neo4j_"};

}  // namespace

void collect_referenced_variables(const Expression& e, std::unordered_set<std::string>& names) {
  // An explicit stack: operator chains are as deep as they are long.
  std::vector<const Expression*> stack{&e};
  while (!stack.empty()) {
    const Expression* at = stack.back();
    stack.pop_back();
    if (const auto* v = at->get_if<expr::Variable>()) {
      names.insert(v->name);
    } else if (const auto* a = at->get_if<expr::PropertyAccess>()) {
      stack.push_back(a->object.get());
    } else if (const auto* u = at->get_if<expr::UnaryOp>()) {
      stack.push_back(u->operand.get());
    } else if (const auto* f = at->get_if<expr::FunctionCall>()) {
      for (auto it = f->args.rbegin(); it != f->args.rend(); ++it) stack.push_back(&*it);
    } else if (const auto* b = at->get_if<expr::BinaryOp>()) {
      stack.push_back(b->right.get());
      stack.push_back(b->left.get());
    } else if (const auto* l = at->get_if<expr::List>()) {
      for (auto it = l->items.rbegin(); it != l->items.rend(); ++it) stack.push_back(&*it);
    } else if (const auto* m = at->get_if<expr::Map>()) {
      for (auto it = m->entries.rbegin(); it != m->entries.rend(); ++it) {
        stack.push_back(&it->second);
      }
    } else if (const auto* c = at->get_if<expr::Case>()) {
      const parser::CaseExpr& ce = c->case_expr;
      if (ce.else_expr) stack.push_back(ce.else_expr->get());
      for (auto it = ce.alternatives.rbegin(); it != ce.alternatives.rend(); ++it) {
        stack.push_back(&it->then);
        stack.push_back(&it->when);
      }
      if (ce.subject) stack.push_back(ce.subject->get());
    }
  }
}

bool is_foreign_table_function(const LogicalOperator& op) {
  const auto* call = op.get_if<planner::LogicalTableFunctionCall>();
  if (call == nullptr) return false;
  const std::string lower = utf8::to_lower(call->function_name);
  return std::any_of(kForeignPrefixes.begin(), kForeignPrefixes.end(),
                     [&](std::string_view prefix) { return lower.starts_with(prefix); });
}

Plan remove_unnecessary(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  for (const LogicalOperator& op : plan) {
    if (!unnecessary(op)) out.push_back(op);
  }
  return out;
}

Plan predicate_push_down(const Plan& plan) {
  Plan out;
  out.reserve(plan.size());
  const size_t n = plan.size();
  for (size_t i = 0; i < n; ++i) {
    const auto* filter = plan[i].get_if<planner::LogicalFilter>();
    const auto* scan = i + 1 < n ? plan[i + 1].get_if<planner::LogicalScanNode>() : nullptr;
    if (filter != nullptr && scan != nullptr && !scan->predicate) {
      planner::LogicalScanNode merged = *scan;
      merged.predicate = filter->expression;
      out.push_back(std::move(merged));
      ++i;
      continue;
    }
    if (const size_t filters = source_filters_after(plan, i); filters > 0) {
      // The scan already in `out` takes the filters, each on the right of
      // an And; the traversal then searches only from the rows kept.
      auto& source = out.back().as<planner::LogicalScanNode>();
      for (size_t f = 1; f <= filters; ++f) {
        const Expression& condition = plan[i + f].as<planner::LogicalFilter>().expression;
        source.predicate = source.predicate
                               ? Expression::binary(parser::BinaryOperator::And,
                                                    std::move(*source.predicate), condition)
                               : condition;
      }
      out.push_back(plan[i]);
      i += filters;
      continue;
    }
    out.push_back(plan[i]);
  }
  return out;
}

Plan projection_push_down(const Plan& plan) {
  std::unordered_set<std::string> names;
  for (const LogicalOperator& op : plan) {
    if (const auto* f = op.get_if<planner::LogicalFilter>()) {
      collect_referenced_variables(f->expression, names);
    } else if (const auto* u = op.get_if<planner::LogicalUnwind>()) {
      collect_referenced_variables(u->expression, names);
    } else if (const auto* p = op.get_if<planner::LogicalProjection>()) {
      for (const auto& item : p->expressions) collect_referenced_variables(item.expression, names);
    } else if (const auto* s = op.get_if<planner::LogicalSet>()) {
      for (const auto& item : s->items) collect_referenced_variables(item.value, names);
    } else if (const auto* c = op.get_if<planner::LogicalCreateNode>()) {
      collect_from_properties(c->properties, names);
    } else if (const auto* r = op.get_if<planner::LogicalCreateRel>()) {
      for (const std::string* end : {&r->src_node_name, &r->dst_node_name}) {
        names.insert(*end + ".id");
        names.insert(*end + "._id");
      }
      collect_from_properties(r->properties, names);
    }
  }
  Plan out = plan;
  if (names.empty()) return out;
  for (LogicalOperator& op : out) {
    auto* scan = op.get_if<planner::LogicalScanNode>();
    if (scan == nullptr || scan->columns.empty()) continue;
    std::erase_if(scan->columns, [&](const std::string& c) { return names.count(c) == 0; });
  }
  return out;
}

void foreign_join_push_down(LogicalOperator& op, const RuleServices& services) {
  for (LogicalOperator* child : op.children()) foreign_join_push_down(*child, services);
  auto* join = op.get_if<planner::LogicalHashJoin>();
  if (join != nullptr &&
      (is_foreign_table_function(*join->probe_side) || is_foreign_table_function(*join->build_side))) {
    join->push_down_eligible = true;
  }
}

}  // namespace ruvo::optimizer
