#include "parser/expression.h"

#include <array>
#include <type_traits>

#include "parser/query.h"

namespace ruvo::parser {

namespace {

constexpr std::array<std::string_view, 21> kBinaryOperatorNames = {"Add",
                                                                   "Subtract",
                                                                   "Multiply",
                                                                   "Divide",
                                                                   "Modulo",
                                                                   "Equal",
                                                                   "NotEqual",
                                                                   "LessThan",
                                                                   "LessThanOrEqual",
                                                                   "GreaterThan",
                                                                   "GreaterThanOrEqual",
                                                                   "And",
                                                                   "Or",
                                                                   "Xor",
                                                                   "Concat",
                                                                   "In",
                                                                   "NotIn",
                                                                   "StartsWith",
                                                                   "EndsWith",
                                                                   "Contains",
                                                                   "Like"};
constexpr std::array<std::string_view, 4> kUnaryOperatorNames = {"Not", "Negate", "IsNull",
                                                                 "IsNotNull"};
constexpr std::array<std::string_view, 4> kQuantifierNames = {"Any", "All", "None", "Single"};

template <typename T, typename... Ts>
constexpr bool is_one_of = (std::is_same_v<T, Ts> || ...);

// Calls f on every expression directly owned by e, in written order (the
// order of the structural form). E is Expression or const Expression. Boxes
// left empty by a move are passed over. The expressions inside an EXISTS
// subquery belong to its Query and are not children here.
template <typename E, typename F>
void for_each_child(E& e, F&& f) {
  auto box = [&](auto& b) {
    if (b.has_value()) f(*b);
  };
  auto opt = [&](auto& o) {
    if (o.has_value()) box(*o);
  };
  std::visit(
      [&](auto& n) {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, expr::PropertyAccess>) {
          box(n.object);
        } else if constexpr (std::is_same_v<T, expr::FunctionCall>) {
          for (auto& a : n.args) f(a);
        } else if constexpr (std::is_same_v<T, expr::BinaryOp>) {
          box(n.left);
          box(n.right);
        } else if constexpr (std::is_same_v<T, expr::UnaryOp>) {
          box(n.operand);
        } else if constexpr (std::is_same_v<T, expr::List>) {
          for (auto& item : n.items) f(item);
        } else if constexpr (std::is_same_v<T, expr::Map>) {
          for (auto& entry : n.entries) f(entry.second);
        } else if constexpr (std::is_same_v<T, expr::Case>) {
          opt(n.case_expr.subject);
          for (auto& alt : n.case_expr.alternatives) {
            f(alt.when);
            f(alt.then);
          }
          opt(n.case_expr.else_expr);
        } else if constexpr (std::is_same_v<T, expr::ListPredicate>) {
          box(n.list);
          box(n.predicate);
        } else if constexpr (std::is_same_v<T, expr::Lambda>) {
          box(n.body);
        } else {
          static_assert(is_one_of<T, expr::Constant, expr::Variable, expr::Parameter,
                                  expr::ExistsSubquery, expr::Star>);
        }
      },
      e.node());
}

// Whether a value of this kind can own expressions (cheap test before a walk).
bool may_have_children(const Expression& e) {
  switch (e.kind()) {
    case ExpressionKind::Constant:
    case ExpressionKind::Variable:
    case ExpressionKind::Parameter:
    case ExpressionKind::ExistsSubquery:
    case ExpressionKind::Star:
      return false;
    default:
      return true;
  }
}

// A copy of n's own parts, with every child expression a placeholder of the
// same shape (present or absent, list lengths) for the copy walk to fill.
Expression::Node shell_of(const Expression::Node& node) {
  auto placeholder = [](const std::optional<Box<Expression>>& o) {
    return o.has_value() ? std::optional<Box<Expression>>(Box<Expression>()) : std::nullopt;
  };
  return std::visit(
      [&](const auto& n) -> Expression::Node {
        using T = std::remove_cvref_t<decltype(n)>;
        if constexpr (std::is_same_v<T, expr::PropertyAccess>) {
          return expr::PropertyAccess{Box<Expression>(), n.key};
        } else if constexpr (std::is_same_v<T, expr::FunctionCall>) {
          return expr::FunctionCall{n.name, std::vector<Expression>(n.args.size())};
        } else if constexpr (std::is_same_v<T, expr::BinaryOp>) {
          return expr::BinaryOp{n.op, Box<Expression>(), Box<Expression>()};
        } else if constexpr (std::is_same_v<T, expr::UnaryOp>) {
          return expr::UnaryOp{n.op, Box<Expression>()};
        } else if constexpr (std::is_same_v<T, expr::List>) {
          return expr::List{std::vector<Expression>(n.items.size())};
        } else if constexpr (std::is_same_v<T, expr::Map>) {
          expr::Map m;
          m.entries.reserve(n.entries.size());
          for (const auto& entry : n.entries) m.entries.emplace_back(entry.first, Expression());
          return m;
        } else if constexpr (std::is_same_v<T, expr::Case>) {
          expr::Case c;
          c.case_expr.subject = placeholder(n.case_expr.subject);
          c.case_expr.alternatives.resize(n.case_expr.alternatives.size());
          c.case_expr.else_expr = placeholder(n.case_expr.else_expr);
          return c;
        } else if constexpr (std::is_same_v<T, expr::ListPredicate>) {
          return expr::ListPredicate{n.quantifier, Box<Expression>(), n.var_name,
                                     Box<Expression>()};
        } else if constexpr (std::is_same_v<T, expr::Lambda>) {
          return expr::Lambda{n.var_name, Box<Expression>()};
        } else {
          // Leaves, and an EXISTS subquery, whose Query copies itself.
          return n;
        }
      },
      node);
}

// Whether a and b agree in kind and in their own parts (not their children);
// when they do, their children pair up one to one.
bool same_own_parts(const Expression& a, const Expression& b) {
  if (a.kind() != b.kind()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::remove_cvref_t<decltype(x)>;
        const T& y = std::get<T>(b.node());
        if constexpr (std::is_same_v<T, expr::Constant>) {
          return x.literal == y.literal;
        } else if constexpr (is_one_of<T, expr::Variable, expr::Parameter>) {
          return x.name == y.name;
        } else if constexpr (std::is_same_v<T, expr::PropertyAccess>) {
          return x.key == y.key;
        } else if constexpr (std::is_same_v<T, expr::FunctionCall>) {
          return x.name == y.name && x.args.size() == y.args.size();
        } else if constexpr (is_one_of<T, expr::BinaryOp, expr::UnaryOp>) {
          return x.op == y.op;
        } else if constexpr (std::is_same_v<T, expr::List>) {
          return x.items.size() == y.items.size();
        } else if constexpr (std::is_same_v<T, expr::Map>) {
          if (x.entries.size() != y.entries.size()) return false;
          for (size_t i = 0; i < x.entries.size(); ++i) {
            if (x.entries[i].first != y.entries[i].first) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, expr::ExistsSubquery>) {
          return *x.query == *y.query;
        } else if constexpr (std::is_same_v<T, expr::Case>) {
          const CaseExpr& p = x.case_expr;
          const CaseExpr& q = y.case_expr;
          return p.subject.has_value() == q.subject.has_value() &&
                 p.alternatives.size() == q.alternatives.size() &&
                 p.else_expr.has_value() == q.else_expr.has_value();
        } else if constexpr (std::is_same_v<T, expr::Star>) {
          return true;
        } else if constexpr (std::is_same_v<T, expr::ListPredicate>) {
          return x.quantifier == y.quantifier && x.var_name == y.var_name;
        } else {
          static_assert(std::is_same_v<T, expr::Lambda>);
          return x.var_name == y.var_name;
        }
      },
      a.node());
}

}  // namespace

std::string_view binary_operator_name(BinaryOperator op) {
  return kBinaryOperatorNames[static_cast<size_t>(op)];
}
std::string_view unary_operator_name(UnaryOperator op) {
  return kUnaryOperatorNames[static_cast<size_t>(op)];
}
std::string_view quantifier_name(Quantifier q) { return kQuantifierNames[static_cast<size_t>(q)]; }

Expression::Expression() : node_(expr::Star{}) {}

Expression::Expression(const Expression& o) : node_(shell_of(o.node_)) {
  if (!may_have_children(o)) return;
  std::vector<std::pair<const Expression*, Expression*>> stack;
  std::vector<const Expression*> sources;
  auto pair_children = [&](const Expression& src, Expression& dst) {
    sources.clear();
    for_each_child(src, [&](const Expression& c) { sources.push_back(&c); });
    size_t i = 0;
    for_each_child(dst, [&](Expression& c) {
      if (i < sources.size()) stack.emplace_back(sources[i++], &c);
    });
  };
  pair_children(o, *this);
  while (!stack.empty()) {
    auto [src, dst] = stack.back();
    stack.pop_back();
    dst->node_ = shell_of(src->node_);
    if (may_have_children(*src)) pair_children(*src, *dst);
  }
}

Expression& Expression::operator=(const Expression& o) {
  if (this != &o) *this = Expression(o);
  return *this;
}

Expression::Expression(Expression&& o) noexcept = default;

Expression& Expression::operator=(Expression&& o) noexcept {
  // o may be a part of this value: take it out before the old value goes.
  Node taken(std::move(o.node_));
  node_ = std::move(taken);
  return *this;
}

Expression::~Expression() {
  if (!may_have_children(*this)) return;
  // Detach the children that own expressions themselves and release them one
  // by one, so that no destructor call below this one has anything to walk.
  std::vector<Expression> pending;
  auto detach = [&](Expression& e) {
    for_each_child(e, [&](Expression& c) {
      if (may_have_children(c)) pending.push_back(std::move(c));
    });
  };
  detach(*this);
  while (!pending.empty()) {
    Expression e = std::move(pending.back());
    pending.pop_back();
    detach(e);
  }
}

bool Expression::operator==(const Expression& o) const {
  std::vector<std::pair<const Expression*, const Expression*>> stack;
  std::vector<const Expression*> left;
  stack.emplace_back(this, &o);
  while (!stack.empty()) {
    auto [a, b] = stack.back();
    stack.pop_back();
    if (!same_own_parts(*a, *b)) return false;
    if (!may_have_children(*a)) continue;
    left.clear();
    for_each_child(*a, [&](const Expression& c) { left.push_back(&c); });
    size_t i = 0;
    bool paired = true;
    for_each_child(*b, [&](const Expression& c) {
      if (i < left.size()) {
        stack.emplace_back(left[i++], &c);
      } else {
        paired = false;
      }
    });
    if (!paired || i != left.size()) return false;
  }
  return true;
}

bool CaseExpr::operator==(const CaseExpr& o) const {
  return subject == o.subject && alternatives == o.alternatives && else_expr == o.else_expr;
}

}  // namespace ruvo::parser
