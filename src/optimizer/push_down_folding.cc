/*
 * Moves filters into the node scans they follow and replaces constant sub-expressions by their
 * values. filter_push_down makes one pass with a PlanRewriter, keeping a pointer to the latest
 * scan while the run of filters behind it is unbroken. constant_folding visits the operators and
 * those they hold and passes their expressions to fold_expression, which rebuilds each tree from
 * the leaves up. It asks fold_unary and fold_binary for a value; an empty answer means the
 * operation stays in the plan.
 */
#include "optimizer/push_down_folding.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "optimizer/plan_rewriter.h"
#include "parser/query.h"
#include "planner/expression_reads.h"
#include "planner/join_tree.h"
#include "planner/left_spine.h"

namespace ruvo::optimizer {

using parser::BinaryOperator;
using parser::Expression;
using parser::Literal;
using planner::LogicalFilter;
using planner::LogicalOperator;
using planner::LogicalProjection;
using planner::LogicalScanNode;
using planner::Plan;
namespace expr = parser::expr;

namespace {

// Whether the filter names a variable, the scan's, and the scan can
// evaluate it over the node's columns.
bool filter_fits_scan(const LogicalFilter& filter, const LogicalScanNode& scan) {
  // The alias is tested first because the last test dereferences it. A filter that names no
  // variable, such as 1 = 2, is refused and stays an operator.
  return scan.alias && !planner::referenced_variables(filter.expression).empty() &&
         planner::reads_only_properties_of(filter.expression, *scan.alias, /*calls=*/true);
}

Expression constant(Literal l) { return Expression::constant(std::move(l)); }

// Integers and floats come here once their arithmetic is ruled out; an operator that is no
// comparison gives no value. NaN = NaN folds to false and NaN <> NaN to true.
template <typename T>
std::optional<Literal> compare(BinaryOperator op, const T& a, const T& b) {
  switch (op) {
    case BinaryOperator::Equal:
      return Literal::boolean(a == b);
    case BinaryOperator::NotEqual:
      return Literal::boolean(a != b);
    case BinaryOperator::LessThan:
      return Literal::boolean(a < b);
    case BinaryOperator::LessThanOrEqual:
      return Literal::boolean(a <= b);
    case BinaryOperator::GreaterThan:
      return Literal::boolean(a > b);
    case BinaryOperator::GreaterThanOrEqual:
      return Literal::boolean(a >= b);
    default:
      return std::nullopt;
  }
}

std::optional<Literal> fold_bools(BinaryOperator op, bool a, bool b) {
  switch (op) {
    case BinaryOperator::Equal:
      return Literal::boolean(a == b);
    case BinaryOperator::NotEqual:
    case BinaryOperator::Xor:
      return Literal::boolean(a != b);
    case BinaryOperator::And:
      return Literal::boolean(a && b);
    case BinaryOperator::Or:
      return Literal::boolean(a || b);
    default:
      return std::nullopt;
  }
}

std::optional<Literal> fold_integers(BinaryOperator op, int64_t a, int64_t b) {
  int64_t r = 0;
  switch (op) {
    case BinaryOperator::Add:
      // The builtin reports overflow instead of wrapping: 9223372036854775807 + 1 gives no value
      // and the addition stays in the expression.
      if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
      return Literal::integer(r);
    case BinaryOperator::Subtract:
      if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
      return Literal::integer(r);
    case BinaryOperator::Multiply:
      if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
      return Literal::integer(r);
    case BinaryOperator::Divide:
    case BinaryOperator::Modulo:
      // Both cases are undefined behaviour in C++, for % as well as for /, so they must be caught
      // before the division. Otherwise -7 / 2 gives -3 and -7 % 2 gives -1.
      if (b == 0 || (a == std::numeric_limits<int64_t>::min() && b == -1)) return std::nullopt;
      return Literal::integer(op == BinaryOperator::Divide ? a / b : a % b);
    default:
      return compare(op, a, b);
  }
}

std::optional<Literal> fold_floats(BinaryOperator op, double a, double b) {
  switch (op) {
    case BinaryOperator::Add:
      return Literal::floating(a + b);
    case BinaryOperator::Subtract:
      return Literal::floating(a - b);
    case BinaryOperator::Multiply:
      return Literal::floating(a * b);
    case BinaryOperator::Divide:
      if (b == 0.0) return std::nullopt;  // also -0.0; a NaN divisor folds
      return Literal::floating(a / b);
    default:
      return compare(op, a, b);
  }
}

std::optional<Literal> fold_binary(BinaryOperator op, const Literal& l, const Literal& r) {
  // Equal kinds are required before the std::get calls below, which read both literals as the same
  // type. No conversion is tried: 1 + 1.0 stays.
  if (l.kind() != r.kind()) return std::nullopt;
  switch (l.kind()) {
    case Literal::Kind::Bool:
      return fold_bools(op, std::get<bool>(l.value), std::get<bool>(r.value));
    case Literal::Kind::Integer:
      return fold_integers(op, std::get<int64_t>(l.value), std::get<int64_t>(r.value));
    case Literal::Kind::Float:
      return fold_floats(op, std::get<double>(l.value), std::get<double>(r.value));
    case Literal::Kind::String:
      // Strings are joined but not compared: 'a' || 'b' becomes 'ab', while 'a' = 'a' stays.
      if (op != BinaryOperator::Add && op != BinaryOperator::Concat) return std::nullopt;
      return Literal::string(std::get<std::string>(l.value) + std::get<std::string>(r.value));
    case Literal::Kind::Null:
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Literal> fold_unary(parser::UnaryOperator op, const Literal& l) {
  if (op == parser::UnaryOperator::Not && l.kind() == Literal::Kind::Bool) {
    return Literal::boolean(!std::get<bool>(l.value));
  }
  if (op != parser::UnaryOperator::Negate) return std::nullopt;
  if (l.kind() == Literal::Kind::Integer) {
    const int64_t i = std::get<int64_t>(l.value);
    // The smallest integer has no positive counterpart in 64 bits, so negating it would overflow.
    if (i == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return Literal::integer(-i);
  }
  if (l.kind() == Literal::Kind::Float) return Literal::floating(-std::get<double>(l.value));
  return std::nullopt;
}

// The pointer looks into e and is good only while e is neither moved nor destroyed; callers read
// it before they move the operand.
const Literal* literal_of(const Expression& e) {
  const auto* c = e.get_if<expr::Constant>();
  return c != nullptr ? &c->literal : nullptr;
}

parser::Box<Expression> fold_box(const parser::Box<Expression>& e) {
  return parser::make_box(fold_expression(*e));
}

std::optional<parser::Box<Expression>> fold_optional(
    const std::optional<parser::Box<Expression>>& e) {
  if (!e) return std::nullopt;
  return fold_box(*e);
}

// Works on a copy of the query and changes only the WHERE clauses in its own clause list; other
// clauses are carried over unfolded.
parser::Query fold_where_clauses(const parser::Query& query) {
  parser::Query out = query;
  for (auto& clause : out.clauses) {
    if (clause.kind() == parser::ClauseKind::Where) {
      auto& where = clause.as<parser::ClauseKind::Where>();
      where.expression = fold_expression(where.expression);
    }
  }
  return out;
}

}  // namespace

// Operands are folded before their operation, so a value found below can complete the one above:
// (1 + 2) * 3 becomes 3 * 3 and then 9. The input is not changed; kinds without a branch here come
// back as copies.
Expression fold_expression(const Expression& e) {
  if (const auto* a = e.get_if<expr::PropertyAccess>()) {
    return expr::PropertyAccess{fold_box(a->object), a->key};
  }
  if (const auto* f = e.get_if<expr::FunctionCall>()) {
    expr::FunctionCall call{f->name, {}};
    call.args.reserve(f->args.size());
    for (const auto& arg : f->args) call.args.push_back(fold_expression(arg));
    return call;
  }
  if (const auto* l = e.get_if<expr::List>()) {
    expr::List list;
    list.items.reserve(l->items.size());
    for (const auto& item : l->items) list.items.push_back(fold_expression(item));
    return list;
  }
  if (const auto* m = e.get_if<expr::Map>()) {
    expr::Map map;
    map.entries.reserve(m->entries.size());
    for (const auto& [key, value] : m->entries)
      map.entries.emplace_back(key, fold_expression(value));
    return map;
  }
  if (const auto* s = e.get_if<expr::ExistsSubquery>()) {
    return expr::ExistsSubquery{parser::make_box(fold_where_clauses(*s->query))};
  }
  if (const auto* c = e.get_if<expr::Case>()) {
    parser::CaseExpr folded{
        fold_optional(c->case_expr.subject), {}, fold_optional(c->case_expr.else_expr)};
    for (const auto& alt : c->case_expr.alternatives) {
      folded.alternatives.push_back({fold_expression(alt.when), fold_expression(alt.then)});
    }
    return expr::Case{std::move(folded)};
  }
  if (const auto* p = e.get_if<expr::ListPredicate>()) {
    return expr::ListPredicate{p->quantifier, fold_box(p->list), p->var_name,
                               fold_box(p->predicate)};
  }
  if (const auto* f = e.get_if<expr::Lambda>()) {
    return expr::Lambda{f->var_name, fold_box(f->body)};
  }
  if (const auto* u = e.get_if<expr::UnaryOp>()) {
    // -(2 + 3) first becomes Negate of 5, then the constant -5. When fold_unary gives nothing, the
    // operation is rebuilt around the folded operand.
    Expression operand = fold_expression(*u->operand);
    if (const Literal* l = literal_of(operand)) {
      if (auto folded = fold_unary(u->op, *l)) return constant(std::move(*folded));
    }
    return Expression::unary(u->op, std::move(operand));
  }
  if (const auto* b = e.get_if<expr::BinaryOp>()) {
    // The first function folds the leftmost operand of a chain, the second joins each operation to
    // the left part folded so far. Operands are not regrouped: 1 + 2 + x becomes 3 + x, but x + 1
    // + 2 stays, as its left part x + 1 is no constant.
    return planner::over_left_spine(
        *b, [](const Expression& leftmost) { return fold_expression(leftmost); },
        [](Expression left, const expr::BinaryOp& op) {
          Expression right = fold_expression(*op.right);
          const Literal* l = literal_of(left);
          const Literal* r = literal_of(right);
          if (l != nullptr && r != nullptr) {
            if (auto folded = fold_binary(op.op, *l, *r)) return constant(std::move(*folded));
          }
          return Expression::binary(op.op, std::move(left), std::move(right));
        });
  }
  return e;  // Constant, Variable, Parameter, Star
}

// Say a scan of n is followed by filters on n.x, m.y and n.z. The first joins the scan; the second
// is kept and clears open, so the third stays too although it would fit.
Plan filter_push_down(Plan plan) {
  PlanRewriter pass(std::move(plan));
  // The scan put last while the filters after it may still join it.
  LogicalScanNode* open = nullptr;
  while (!pass.done()) {
    LogicalOperator& op = *pass.peek();
    auto* filter = op.get_if<LogicalFilter>();
    if (filter != nullptr && open != nullptr && filter_fits_scan(*filter, *open)) {
      open->predicate = open->predicate
                            ? Expression::binary(BinaryOperator::And, std::move(*open->predicate),
                                                 std::move(filter->expression))
                            : std::move(filter->expression);
      // drop only advances the read position, so open still points at the scan and the next filter
      // can join as well.
      pass.drop();
      continue;
    }
    // Asked before keep, which may move the operator away and leave op naming an emptied slot.
    const bool scans = op.get_if<LogicalScanNode>() != nullptr;
    pass.keep();
    // The pointer is taken where the scan was written, which differs from where it was read once
    // an earlier filter has been dropped.
    open = scans ? pass.last_put()->get_if<LogicalScanNode>() : nullptr;
  }
  return std::move(pass).finish();
}

namespace {

// The expressions of one operator and of the operators it holds, folded.
void fold_operator(LogicalOperator& op) {
  for (LogicalOperator* child : op.children()) fold_operator(*child);
  if (auto* filter = op.get_if<LogicalFilter>()) {
    filter->expression = fold_expression(filter->expression);
  } else if (auto* scan = op.get_if<LogicalScanNode>(); scan != nullptr && scan->predicate) {
    // A filter pushed into its scan: a key written as -5 or 0 - 5 is then
    // the constant the key index looks up.
    scan->predicate = fold_expression(*scan->predicate);
  } else if (auto* projection = op.get_if<LogicalProjection>()) {
    for (auto& item : projection->expressions) item.expression = fold_expression(item.expression);
  } else if (auto* order = op.get_if<planner::LogicalOrderBy>()) {
    // Folded as the items are, so that a key repeating an item still
    // matches it.
    for (auto& key : order->sort_keys) key.first = fold_expression(key.first);
  }
}

}  // namespace

// Operators are edited in place and none is removed: a filter that folds to true remains a filter.
Plan constant_folding(Plan plan) {
  for (LogicalOperator& op : plan) fold_operator(op);
  return plan;
}

}  // namespace ruvo::optimizer
