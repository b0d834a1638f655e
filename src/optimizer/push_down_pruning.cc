#include "optimizer/push_down_pruning.h"

#include <algorithm>
#include <array>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "function/utf8_text.h"
#include "optimizer/plan_rewriter.h"
#include "planner/join_tree.h"
#include "planner/node_paths.h"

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

// The node a traversal starts from and the names it binds (its end, its
// relationship when named); none for another operator.
std::optional<std::pair<std::string, std::vector<std::string>>> traversal_names(
    const LogicalOperator& op) {
  if (const auto* e = op.get_if<planner::LogicalExtend>()) {
    return std::pair{e->bound_node_var, std::vector<std::string>{e->dst_node_var, e->rel_var}};
  }
  if (const auto* r = op.get_if<planner::LogicalRecursiveExtend>()) {
    return std::pair{r->source_var,
                     std::vector<std::string>{r->target_var, r->edge_var.value_or("")}};
  }
  return std::nullopt;
}

// The number of traversals right after the node scan ops[0], each from
// the scan's node or one reached before it, that leave the scan's variable
// as it is (bind neither their end nor their relationship to it).
size_t traversals_after(std::span<const LogicalOperator> plan) {
  const size_t at = 0;
  const auto* scan = plan[at].get_if<planner::LogicalScanNode>();
  if (scan == nullptr || !scan->alias || scan->fts_query) return 0;
  // Traversals with no filter after them leave nothing to move.
  size_t after = at + 1;
  while (after < plan.size() &&
         (plan[after].kind() == planner::LogicalOperatorKind::Extend ||
          plan[after].kind() == planner::LogicalOperatorKind::RecursiveExtend)) {
    ++after;
  }
  if (after == plan.size() || plan[after].get_if<planner::LogicalFilter>() == nullptr) return 0;
  std::unordered_set<std::string> reached{*scan->alias};
  size_t count = 0;
  for (; at + 1 + count < plan.size(); ++count) {
    const auto names = traversal_names(plan[at + 1 + count]);
    if (!names || reached.count(names->first) == 0 ||
        std::find(names->second.begin(), names->second.end(), *scan->alias) !=
            names->second.end()) {
      break;
    }
    reached.insert(names->second.front());
  }
  return count;
}

using planner::ColumnReads;
using planner::LogicalOperatorKind;

// A count of a bare variable: it reads only the variable's identity (its
// own column or its "_id" column), not the properties a node spreads over.
const std::string* counted_variable(const planner::AggregateCall& call) {
  std::string name = utf8::to_upper(call.first);
  if (name.ends_with("_DISTINCT")) name.resize(name.size() - 9);
  if (name != "COUNT" || call.second.size() != 1) return nullptr;
  const auto* v = call.second.front().get_if<expr::Variable>();
  return v != nullptr ? &v->name : nullptr;
}

// Whether a variable names a column by its position ("0", "+1").
bool positional(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The plan an operator only runs and passes on: the children of a
// Projection without items or of a Flatten; none for others.
planner::Plan* wrapped_plan(LogicalOperator& op) {
  if (auto* projection = op.get_if<planner::LogicalProjection>()) {
    if (projection->expressions.empty() && !projection->children.empty()) {
      return &projection->children;
    }
  }
  if (auto* flatten = op.get_if<planner::LogicalFlatten>()) {
    if (!flatten->children.empty()) return &flatten->children;
  }
  return nullptr;
}

// Whether the reads of its consumers can be recorded on `op`: a node scan, a
// hash join, or an operator wrapping one of them alone.
bool takes_reads(LogicalOperator& op) {
  if (op.kind() == LogicalOperatorKind::ScanNode || op.kind() == LogicalOperatorKind::HashJoin) {
    return true;
  }
  planner::Plan* wrapped = wrapped_plan(op);
  return wrapped != nullptr && wrapped->size() == 1 && takes_reads(wrapped->front());
}

// What the operators after the traversal at `position` read, with
// `beyond` (what is read once the plan has run) added; none when some read
// cannot be analysed or names a column by its position.
std::optional<ColumnReads> traversal_reads(std::span<const LogicalOperator> plan, size_t position,
                                           const ColumnReads& beyond) {
  std::optional<ColumnReads> reads = reads_after(plan, position);
  if (!reads) return std::nullopt;
  reads->fields.insert(beyond.fields.begin(), beyond.fields.end());
  reads->vars.insert(beyond.vars.begin(), beyond.vars.end());
  if (std::any_of(reads->vars.begin(), reads->vars.end(), positional)) return std::nullopt;
  return reads;
}

// Records on each RecursiveExtend of `plan` what is read after it.
void record_traversal_reads(planner::Plan& plan, const ColumnReads& beyond) {
  for (size_t k = 0; k < plan.size(); ++k) {
    if (auto* recursive = plan[k].get_if<planner::LogicalRecursiveExtend>()) {
      recursive->consumer_reads = traversal_reads(plan, k, beyond);
    }
  }
}

// Records `reads` on a node scan or hash join (through the wrappers around
// it); a hash join hands them, with what its keys read, to its sides (to
// the RecursiveExtends of a side's operators too).
void record_reads(LogicalOperator& op, const ColumnReads& reads) {
  if (auto* scan = op.get_if<planner::LogicalScanNode>()) {
    scan->consumer_reads = reads;
    return;
  }
  if (planner::Plan* wrapped = wrapped_plan(op)) {
    record_reads(wrapped->front(), reads);
    return;
  }
  auto* join = op.get_if<planner::LogicalHashJoin>();
  if (join == nullptr) return;
  join->consumer_reads = reads;
  ColumnReads side_reads = reads;
  for (const Expression& key : join->join_keys) {
    if (!collect_column_reads(key, side_reads)) return;
  }
  for (LogicalOperator* side : {&*join->build_side, &*join->probe_side}) {
    // A side's operators are the children of a Projection without items,
    // otherwise the operator alone.
    LogicalOperator* one = side;
    if (auto* projection = side->get_if<planner::LogicalProjection>();
        projection != nullptr && projection->expressions.empty()) {
      one = projection->children.size() == 1 ? &projection->children.front() : nullptr;
      record_traversal_reads(projection->children, side_reads);
    }
    if (one != nullptr && takes_reads(*one)) record_reads(*one, side_reads);
  }
}

constexpr std::array<std::string_view, 3> kForeignPrefixes = {"duckdb_", "postgres_", "sqlite_"};

// Whether `op` replaces the row's columns with its own: a Projection with
// items (not a side plan) or an Aggregate.
bool replaces_columns(const LogicalOperator& op) {
  if (op.kind() == LogicalOperatorKind::Aggregate) return true;
  const auto* projection = op.get_if<planner::LogicalProjection>();
  return projection != nullptr && !projection->expressions.empty() && projection->children.empty();
}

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

bool collect_column_reads(const Expression& e, ColumnReads& reads) {
  // An explicit stack: operator chains are as deep as they are long.
  std::vector<const Expression*> stack{&e};
  while (!stack.empty()) {
    const Expression& at = *stack.back();
    stack.pop_back();
    switch (at.kind()) {
      case parser::ExpressionKind::Constant:
      case parser::ExpressionKind::Parameter:
        break;
      case parser::ExpressionKind::Variable:
        reads.vars.insert(at.as<expr::Variable>().name);
        break;
      case parser::ExpressionKind::PropertyAccess: {
        const auto& access = at.as<expr::PropertyAccess>();
        if (const auto* var = access.object->get_if<expr::Variable>()) {
          reads.fields.insert(var->name + "." + access.key);
        } else {
          stack.push_back(access.object.get());
        }
        break;
      }
      case parser::ExpressionKind::FunctionCall: {
        const auto& call = at.as<expr::FunctionCall>();
        if (std::optional<std::string> path = planner::path_column_read(call.name, call.args)) {
          reads.fields.insert(std::move(*path));
        }
        for (const Expression& arg : call.args) {
          if (arg.kind() != parser::ExpressionKind::Star) stack.push_back(&arg);
        }
        break;
      }
      case parser::ExpressionKind::BinaryOp:
        stack.push_back(at.as<expr::BinaryOp>().right.get());
        stack.push_back(at.as<expr::BinaryOp>().left.get());
        break;
      case parser::ExpressionKind::UnaryOp:
        stack.push_back(at.as<expr::UnaryOp>().operand.get());
        break;
      case parser::ExpressionKind::List:
        for (const Expression& item : at.as<expr::List>().items) stack.push_back(&item);
        break;
      case parser::ExpressionKind::Map:
        for (const auto& entry : at.as<expr::Map>().entries) stack.push_back(&entry.second);
        break;
      case parser::ExpressionKind::Case: {
        const parser::CaseExpr& c = at.as<expr::Case>().case_expr;
        if (c.subject) stack.push_back(c.subject->get());
        for (const parser::CaseAlternative& alt : c.alternatives) {
          stack.push_back(&alt.when);
          stack.push_back(&alt.then);
        }
        if (c.else_expr) stack.push_back(c.else_expr->get());
        break;
      }
      case parser::ExpressionKind::ListPredicate:
        stack.push_back(at.as<expr::ListPredicate>().list.get());
        stack.push_back(at.as<expr::ListPredicate>().predicate.get());
        break;
      case parser::ExpressionKind::Lambda:
        stack.push_back(at.as<expr::Lambda>().body.get());
        break;
      case parser::ExpressionKind::ExistsSubquery:
      case parser::ExpressionKind::Star:
        return false;
    }
  }
  return true;
}

std::optional<ColumnReads> reads_after(std::span<const LogicalOperator> plan, size_t position,
                                       const std::set<std::string>& nodes) {
  constexpr size_t kMostHopsAhead = 8;
  size_t hops = 0;
  ColumnReads reads;
  auto take = [&reads](const Expression& e) { return collect_column_reads(e, reads); };
  // The last operator that replaces the row's columns: what it hands on is
  // the plan's result, read whole. A node of `nodes` that an earlier one
  // only hands on as it is (an item `n` of a Projection, a key `n` of an
  // Aggregate) is read by what follows: its identity, and the rest only
  // where a later operator reads it.
  // Found when first asked, from the operator asking: the walk below stops
  // a few hops ahead, and a long path must not be walked to its end once
  // per hop.
  std::optional<size_t> last;
  const auto is_last = [&](size_t i) {
    if (!last) {
      last = replaces_columns(plan[i]) ? i : plan.size();
      for (size_t j = i + 1; j < plan.size(); ++j) {
        if (replaces_columns(plan[j])) *last = j;
      }
    }
    return i == *last;
  };
  const auto handed_on = [&](size_t i, const Expression& e, const std::string& alias) {
    const auto* v = e.get_if<expr::Variable>();
    if (v == nullptr || !nodes.contains(v->name) || is_last(i) ||
        (!alias.empty() && alias != v->name)) {
      return false;
    }
    reads.fields.insert(v->name);
    reads.fields.insert(v->name + "._id");
    return true;
  };
  for (size_t i = position + 1; i < plan.size(); ++i) {
    const LogicalOperator& op = plan[i];
    bool ok = true;
    switch (op.kind()) {
      case LogicalOperatorKind::Filter:
        ok = take(op.as<planner::LogicalFilter>().expression);
        break;
      case LogicalOperatorKind::Unwind:
        ok = take(op.as<planner::LogicalUnwind>().expression);
        break;
      case LogicalOperatorKind::Projection:
        for (const auto& item : op.as<planner::LogicalProjection>().expressions) {
          ok = ok &&
               (handed_on(i, item.expression, item.alias.value_or("")) || take(item.expression));
        }
        break;
      case LogicalOperatorKind::OrderBy:
        for (const auto& key : op.as<planner::LogicalOrderBy>().sort_keys) {
          ok = ok && take(key.first);
        }
        break;
      case LogicalOperatorKind::TopK:
        for (const auto& key : op.as<planner::LogicalTopK>().sort_keys) ok = ok && take(key.first);
        break;
      case LogicalOperatorKind::Aggregate: {
        const auto& agg = op.as<planner::LogicalAggregate>();
        for (const auto& key : agg.group_by) ok = ok && (handed_on(i, key, "") || take(key));
        for (const auto& call : agg.aggregates) {
          if (const std::string* counted = counted_variable(call)) {
            reads.fields.insert(*counted);
            reads.fields.insert(*counted + "._id");
            continue;
          }
          for (const auto& arg : call.second) {
            if (arg.kind() != parser::ExpressionKind::Star) ok = ok && take(arg);
          }
        }
        break;
      }
      case LogicalOperatorKind::Delete: {
        // DELETE reads only the ids of the variable it names.
        const auto& del = op.as<planner::LogicalDelete>();
        ok = !del.variable.empty();
        reads.vars.insert(del.variable);
        break;
      }
      case LogicalOperatorKind::Set: {
        // SET reads the ids of its variable and what its values read.
        const auto& set = op.as<planner::LogicalSet>();
        ok = !set.variable.empty();
        reads.vars.insert(set.variable);
        for (const auto& item : set.items) ok = ok && take(item.value);
        break;
      }
      case LogicalOperatorKind::Extend: {
        // A further hop reads its bound node's row offset (under any of the
        // names it looks for) and passes on what the operators after it
        // read, which this walk gathers: up to a few hops ahead, so that a
        // long path of hops is not walked once per hop.
        if (++hops > kMostHopsAhead) return std::nullopt;
        const std::string& bound = op.as<planner::LogicalExtend>().bound_node_var;
        reads.fields.insert(bound);
        reads.fields.insert(bound + "._id");
        reads.fields.insert(bound + ".id");
        break;
      }
      case LogicalOperatorKind::Limit:
      case LogicalOperatorKind::Skip:
      case LogicalOperatorKind::EmptyResult:
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) return std::nullopt;
  }
  return reads;
}

std::optional<ColumnReads> scan_reads_after(std::span<const LogicalOperator> plan, size_t position,
                                            const std::set<std::string>& nodes) {
  std::optional<ColumnReads> reads = reads_after(plan, position, nodes);
  if (!reads) return std::nullopt;
  if (std::any_of(reads->vars.begin(), reads->vars.end(), positional)) return std::nullopt;
  if (!std::any_of(plan.begin() + static_cast<std::ptrdiff_t>(position) + 1, plan.end(),
                   replaces_columns)) {
    return std::nullopt;
  }
  return reads;
}

namespace {

// The variable of the node scan `op` is or wraps alone; none for another
// operator.
std::set<std::string> scanned_nodes(LogicalOperator& op) {
  if (const auto* scan = op.get_if<planner::LogicalScanNode>()) {
    return {scan->alias ? *scan->alias : scan->table_name};
  }
  planner::Plan* wrapped = wrapped_plan(op);
  return wrapped != nullptr && wrapped->size() == 1 ? scanned_nodes(wrapped->front())
                                                    : std::set<std::string>{};
}

// The OptionalExtend `op` is or wraps alone; none for another operator.
planner::LogicalOptionalExtend* optional_extend_in(LogicalOperator& op) {
  if (auto* optional = op.get_if<planner::LogicalOptionalExtend>()) return optional;
  planner::Plan* wrapped = wrapped_plan(op);
  return wrapped != nullptr && wrapped->size() == 1 ? optional_extend_in(wrapped->front())
                                                    : nullptr;
}

// Whether `reads` name the variable or one of its columns.
bool reads_variable(const ColumnReads& reads, const std::string& var) {
  if (reads.vars.contains(var) || reads.fields.contains(var)) return true;
  const std::string prefix = var + ".";
  return std::ranges::any_of(reads.fields,
                             [&](const std::string& f) { return f.starts_with(prefix); });
}

// A far node the hop binds with nothing to test on it, that no operator
// after it reads, is any node at the relationship's far end: the hop is
// then one to an anonymous far node, which the hop-aggregate roads count
// off the lists.
void forget_unread_far_node(planner::LogicalOptionalExtend& optional) {
  if (optional.dst_table_name.empty() || optional.condition || !optional.consumer_reads ||
      reads_variable(*optional.consumer_reads, optional.dst_node_var)) {
    return;
  }
  optional.dst_node_var.clear();
  optional.dst_table_name.clear();
  optional.dst_table_id = 0;
}

// Records on the OptionalExtend at plan[k] what the operators after it
// read, and on its input, when that is one node scan or hash join, the
// same with the node rows the OptionalExtend itself looks up.
void record_optional_reads(planner::LogicalOptionalExtend& optional,
                           std::span<const LogicalOperator> plan, size_t k) {
  optional.consumer_reads = reads_after(plan, k);
  forget_unread_far_node(optional);
  if (optional.condition) {
    ColumnReads tested;
    if (collect_column_reads(*optional.condition, tested)) optional.condition_reads = tested;
  }
  if (optional.children.size() != 1 || !takes_reads(optional.children.front())) return;
  LogicalOperator& input = optional.children.front();
  std::optional<ColumnReads> reads = scan_reads_after(plan, k, scanned_nodes(input));
  if (!reads) return;
  for (const std::string* node : {&optional.src_node_var, &optional.dst_node_var}) {
    if (node->empty()) continue;
    reads->fields.insert(*node);
    reads->fields.insert(*node + "._id");
    reads->fields.insert(*node + ".id");
  }
  record_reads(input, *reads);
}

}  // namespace

void record_column_reads(Plan& plan) {
  for (size_t k = 0; k < plan.size(); ++k) {
    LogicalOperator& op = plan[k];
    if (auto* extend = op.get_if<planner::LogicalExtend>()) {
      extend->consumer_reads = reads_after(plan, k);
    } else if (auto* optional = optional_extend_in(op)) {
      record_optional_reads(*optional, plan, k);
    } else if (auto* recursive = op.get_if<planner::LogicalRecursiveExtend>()) {
      recursive->consumer_reads = traversal_reads(plan, k, ColumnReads{});
    } else if (auto* foreach = op.get_if<planner::LogicalForeach>()) {
      for (Plan& sub : foreach->sub_plans) record_column_reads(sub);
    } else if (takes_reads(op)) {
      if (const std::optional<ColumnReads> reads = scan_reads_after(plan, k, scanned_nodes(op))) {
        record_reads(op, *reads);
      }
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

Plan remove_unnecessary(Plan plan) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    if (unnecessary(*pass.peek())) {
      pass.drop();
    } else {
      pass.keep();
    }
  }
  return std::move(pass).finish();
}

Plan predicate_push_down(Plan plan) {
  PlanRewriter pass(std::move(plan));
  while (!pass.done()) {
    auto* filter = pass.peek()->get_if<planner::LogicalFilter>();
    LogicalOperator* next_op = pass.peek(1);
    auto* scan = next_op != nullptr ? next_op->get_if<planner::LogicalScanNode>() : nullptr;
    if (filter != nullptr && scan != nullptr && !scan->predicate) {
      planner::LogicalScanNode merged = std::move(*scan);
      merged.predicate = std::move(filter->expression);
      pass.drop(2);
      pass.put(std::move(merged));
      continue;
    }
    const std::span<LogicalOperator> rest = pass.rest();
    if (const size_t traversals = traversals_after(rest); traversals > 0) {
      // The conjuncts of the filters after the traversals that read only
      // the scan's variable join the scan's predicate, each on the right of
      // an And; the traversals then start only from the rows kept (and a
      // key comparison among them reaches the scan's key lookup).
      planner::LogicalScanNode source = std::move(rest[0].as<planner::LogicalScanNode>());
      const std::string& var = *source.alias;
      Plan kept;
      size_t next = 1 + traversals;
      for (; next < rest.size(); ++next) {
        auto* f = rest[next].get_if<planner::LogicalFilter>();
        if (f == nullptr || !f->children.empty()) break;
        std::vector<Expression> conjuncts = planner::split_conjuncts(f->expression);
        const size_t all = conjuncts.size();
        std::vector<Expression> others;
        for (Expression& conjunct : conjuncts) {
          // Such a filter keeps a row of a traversal from `var` exactly when it
          // keeps the row the traversal started from, and it cannot fail or
          // differ on one row more or less.
          if (!planner::reads_only_properties_of(conjunct, var, /*calls=*/false)) {
            others.push_back(std::move(conjunct));
          } else {
            source.predicate = source.predicate
                                   ? Expression::binary(parser::BinaryOperator::And,
                                                        std::move(*source.predicate), conjunct)
                                   : std::move(conjunct);
          }
        }
        if (others.size() == all) {
          kept.push_back(std::move(rest[next]));
        } else if (!others.empty()) {
          planner::LogicalFilter left = std::move(*f);
          left.expression = planner::and_all(std::move(others));
          kept.push_back(std::move(left));
        }
      }
      pass.drop();
      pass.put(std::move(source));
      for (size_t t = 0; t < traversals; ++t) pass.keep();
      pass.drop(next - 1 - traversals);
      for (LogicalOperator& f : kept) pass.put(std::move(f));
      continue;
    }
    pass.keep();
  }
  return std::move(pass).finish();
}

Plan projection_push_down(Plan plan) {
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
  if (names.empty()) return plan;
  for (LogicalOperator& op : plan) {
    auto* scan = op.get_if<planner::LogicalScanNode>();
    if (scan == nullptr || scan->columns.empty()) continue;
    std::erase_if(scan->columns, [&](const std::string& c) { return names.count(c) == 0; });
  }
  return plan;
}

void foreign_join_push_down(LogicalOperator& op, const RuleServices& services) {
  for (LogicalOperator* child : op.children()) foreign_join_push_down(*child, services);
  auto* join = op.get_if<planner::LogicalHashJoin>();
  if (join != nullptr && (is_foreign_table_function(*join->probe_side) ||
                          is_foreign_table_function(*join->build_side))) {
    join->push_down_eligible = true;
  }
}

}  // namespace ruvo::optimizer
