#include "parser/expression.h"

#include <array>
#include <new>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "parser/query.h"

namespace ruvo::parser {

namespace {

template <typename T>
struct PartTraits {
  static constexpr bool is_optional = false, is_vector = false, is_pair = false;
};
template <typename T>
struct PartTraits<std::optional<T>> : PartTraits<void> {
  static constexpr bool is_optional = true;
};
template <typename T>
struct PartTraits<std::vector<T>> : PartTraits<void> {
  static constexpr bool is_vector = true;
};
template <typename A, typename B>
struct PartTraits<std::pair<A, B>> : PartTraits<void> {
  static constexpr bool is_pair = true;
};

template <typename T>
concept Record = requires { T::parts(); };

template <typename T>
concept ChildPart = std::is_same_v<T, Expression> || std::is_same_v<T, Box<Expression>>;

// Calls `visit(part)` on every field of a record, in parts() order; the
// fields are const when the record is.
template <typename R, typename Visit>
void for_each_field(R& record, Visit&& visit) {
  std::apply([&](auto... field) { (visit(record.*field), ...); }, std::remove_const_t<R>::parts());
}

// Whether a part of type T can hold a child expression.
template <typename T>
constexpr bool holds_children() {
  using Traits = PartTraits<T>;
  if constexpr (ChildPart<T>) {
    return true;
  } else if constexpr (Traits::is_optional || Traits::is_vector) {
    return holds_children<typename T::value_type>();
  } else if constexpr (Traits::is_pair) {
    return holds_children<typename T::first_type>() || holds_children<typename T::second_type>();
  } else if constexpr (Record<T>) {
    return std::apply(
        [](auto... field) {
          return (holds_children<std::remove_cvref_t<decltype(std::declval<T&>().*field)>>() ||
                  ... || false);
        },
        T::parts());
  } else {
    return false;
  }
}

// Calls f on every expression directly held by a part, in written order.
// Boxes left empty by a move are passed over.
template <typename P, typename F>
void walk_part(P& part, F& f) {
  using T = std::remove_const_t<P>;
  using Traits = PartTraits<T>;
  if constexpr (!holds_children<T>()) {
    return;
  } else if constexpr (std::is_same_v<T, Expression>) {
    f(part);
  } else if constexpr (std::is_same_v<T, Box<Expression>>) {
    if (part.has_value()) f(*part);
  } else if constexpr (Traits::is_optional) {
    if (part.has_value()) walk_part(*part, f);
  } else if constexpr (Traits::is_vector) {
    for (auto& item : part) walk_part(item, f);
  } else if constexpr (Traits::is_pair) {
    walk_part(part.first, f);
    walk_part(part.second, f);
  } else {
    for_each_field(part, [&](auto& field) { walk_part(field, f); });
  }
}

// The part with the node's own values copied and every child expression a
// placeholder (present or absent as in `part`, lists as long) for the copy
// walk to fill.
template <typename T>
T shell_part(const T& part) {
  using Traits = PartTraits<T>;
  if constexpr (!holds_children<T>()) {
    return part;
  } else if constexpr (ChildPart<T>) {
    return T();
  } else if constexpr (Traits::is_optional) {
    return part.has_value() ? T(shell_part(*part)) : T();
  } else if constexpr (Traits::is_vector) {
    T out;
    out.reserve(part.size());
    for (const auto& item : part) out.push_back(shell_part(item));
    return out;
  } else if constexpr (Traits::is_pair) {
    return T(shell_part(part.first), shell_part(part.second));
  } else {
    return std::apply([&](auto... field) { return T{shell_part(part.*field)...}; }, T::parts());
  }
}

// Whether a and b agree in their own values (not their child expressions);
// when they do, their children pair up one to one.
template <typename T>
bool same_own_part(const T& a, const T& b) {
  using Traits = PartTraits<T>;
  if constexpr (ChildPart<T>) {
    return true;
  } else if constexpr (Record<T>) {
    return std::apply([&](auto... field) { return (same_own_part(a.*field, b.*field) && ...); },
                      T::parts());
  } else if constexpr (!holds_children<T>()) {
    return a == b;
  } else if constexpr (Traits::is_optional) {
    return a.has_value() == b.has_value() && (!a.has_value() || same_own_part(*a, *b));
  } else if constexpr (Traits::is_vector) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!same_own_part(a[i], b[i])) return false;
    }
    return true;
  } else {
    static_assert(Traits::is_pair);
    return same_own_part(a.first, b.first) && same_own_part(a.second, b.second);
  }
}

// Calls f on every expression directly owned by e, in written order (the
// order of the structural form). E is Expression or const Expression. The
// expressions inside an EXISTS subquery belong to its Query and are not
// children here.
template <typename E, typename F>
void for_each_child(E& e, F&& f) {
  std::visit([&](auto& node) { walk_part(node, f); }, e.node());
}

// Whether a value of this kind can own expressions (cheap test before a walk).
bool may_have_children(const Expression& e) {
  static constexpr auto kByKind = []<typename... Ps>(std::variant<Ps...>*) {
    return std::array<bool, sizeof...(Ps)>{holds_children<Ps>()...};
  }(static_cast<Expression::Node*>(nullptr));
  return kByKind[e.node().index()];
}

Expression::Node shell_of(const Expression::Node& node) {
  return std::visit([](const auto& n) -> Expression::Node { return shell_part(n); }, node);
}

bool same_own_parts(const Expression& a, const Expression& b) {
  if (a.kind() != b.kind()) return false;
  return std::visit(
      [&](const auto& x) {
        using T = std::remove_cvref_t<decltype(x)>;
        return same_own_part(x, std::get<T>(b.node()));
      },
      a.node());
}

}  // namespace

Expression::Expression() : node_(expr::Star{}) {}

Expression::Expression(const Expression& o) : node_(expr::Star{}) {
  // The copy is built apart and taken over whole, so that an allocation
  // failing halfway leaves this expression and the copy so far intact for
  // their destructors.
  Expression built;
  built.node_ = shell_of(o.node_);
  if (may_have_children(o)) built.copy_children_of(o);
  std::swap(node_, built.node_);
}

void Expression::copy_children_of(const Expression& o) {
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
  try {
    detach(*this);
    while (!pending.empty()) {
      Expression e = std::move(pending.back());
      pending.pop_back();
      detach(e);
    }
  } catch (const std::bad_alloc&) {
    // Short of memory for the list, a child not yet detached is released by
    // its owner's members, the ordinary way: a destructor never throws.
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

void visit_children(Expression& e, const std::function<void(Expression&)>& f) {
  for_each_child(e, f);
}

void visit_children(const Expression& e, const std::function<void(const Expression&)>& f) {
  for_each_child(e, f);
}

void collect_free_variables(const Expression& e, std::set<std::string>& bound,
                            std::set<std::string>& out) {
  auto walk = [&](const Expression& x) { collect_free_variables(x, bound, out); };
  auto walk_bound = [&](const std::string& var, const Expression& x) {
    const bool fresh = bound.insert(var).second;
    walk(x);
    if (fresh) bound.erase(var);
  };
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, expr::Variable>) {
          if (!bound.count(node.name)) out.insert(node.name);
        } else if constexpr (std::is_same_v<T, expr::PropertyAccess>) {
          walk(*node.object);
        } else if constexpr (std::is_same_v<T, expr::FunctionCall>) {
          for (const auto& a : node.args) walk(a);
        } else if constexpr (std::is_same_v<T, expr::BinaryOp>) {
          walk(*node.left);
          walk(*node.right);
        } else if constexpr (std::is_same_v<T, expr::UnaryOp>) {
          walk(*node.operand);
        } else if constexpr (std::is_same_v<T, expr::List>) {
          for (const auto& a : node.items) walk(a);
        } else if constexpr (std::is_same_v<T, expr::Map>) {
          for (const auto& entry : node.entries) walk(entry.second);
        } else if constexpr (std::is_same_v<T, expr::Case>) {
          if (node.case_expr.subject) walk(**node.case_expr.subject);
          for (const auto& alt : node.case_expr.alternatives) {
            walk(alt.when);
            walk(alt.then);
          }
          if (node.case_expr.else_expr) walk(**node.case_expr.else_expr);
        } else if constexpr (std::is_same_v<T, expr::ListPredicate>) {
          walk(*node.list);
          walk_bound(node.var_name, *node.predicate);
        } else if constexpr (std::is_same_v<T, expr::Lambda>) {
          walk_bound(node.var_name, *node.body);
        }
      },
      e.node());
}

}  // namespace ruvo::parser
