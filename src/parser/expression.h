#pragma once

// The expression side of the parse tree: `Expression` with its 14 kinds, the
// constant `Literal`, the operator and quantifier kinds and the CASE records.
//
// Ownership is strictly tree-shaped: every value owns its parts, boxed parts
// are never null (Box), lists keep written order, and no value refers to its
// parent or a sibling. Copy is deep, equality structural (floats by numeric
// equality: NaN differs from itself, 0.0 equals -0.0).
//
// Operator chains build left-deep trees as deep as they are long, so copy,
// equality, printing and destruction of an Expression walk its expression
// children with a heap stack of their own, never with the call stack. Only an
// EXISTS subquery (a Query held inside an expression) is entered by a call.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "parser/box.h"

namespace ruvo::parser {

struct Query;
class Expression;

template <>
struct BoxDeleter<Query> {
  void operator()(Query* p) const;
};

// A constant. The variant index is the kind.
struct Literal {
  enum class Kind : uint8_t { Null, Bool, Integer, Float, String };
  using Value = std::variant<std::monostate, bool, int64_t, double, std::string>;

  Value value;

  Literal() = default;
  explicit Literal(Value v) : value(std::move(v)) {}
  // A copy builds its value in place: the variant's own copy, when the text
  // fails to allocate, unwinds into destroying an alternative it never made.
  Literal(const Literal& o)
      : value(std::visit(
            [](const auto& x) { return Value(std::in_place_type<std::decay_t<decltype(x)>>, x); },
            o.value)) {}
  Literal(Literal&&) noexcept = default;
  Literal& operator=(const Literal& o) {
    Literal copy(o);
    value = std::move(copy.value);
    return *this;
  }
  Literal& operator=(Literal&&) noexcept = default;
  ~Literal() = default;

  static Literal null() { return Literal{}; }
  static Literal boolean(bool b) { return Literal{Value(std::in_place_index<1>, b)}; }
  static Literal integer(int64_t i) { return Literal{Value(std::in_place_index<2>, i)}; }
  static Literal floating(double d) { return Literal{Value(std::in_place_index<3>, d)}; }
  static Literal string(std::string s) {
    return Literal{Value(std::in_place_index<4>, std::move(s))};
  }

  Kind kind() const { return static_cast<Kind>(value.index()); }
  bool operator==(const Literal&) const = default;
};

enum class BinaryOperator : uint8_t {
  Add,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Equal,
  NotEqual,
  LessThan,
  LessThanOrEqual,
  GreaterThan,
  GreaterThanOrEqual,
  And,
  Or,
  Xor,
  Concat,
  In,
  NotIn,
  StartsWith,
  EndsWith,
  Contains,
  Like,
};
enum class UnaryOperator : uint8_t { Not, Negate, IsNull, IsNotNull };
enum class Quantifier : uint8_t { Any, All, None, Single };

// The kind names, as the structural form writes them.
inline constexpr auto kBinaryOperators = make_enum_table<BinaryOperator>({
    {BinaryOperator::Add, "Add"},
    {BinaryOperator::Subtract, "Subtract"},
    {BinaryOperator::Multiply, "Multiply"},
    {BinaryOperator::Divide, "Divide"},
    {BinaryOperator::Modulo, "Modulo"},
    {BinaryOperator::Equal, "Equal"},
    {BinaryOperator::NotEqual, "NotEqual"},
    {BinaryOperator::LessThan, "LessThan"},
    {BinaryOperator::LessThanOrEqual, "LessThanOrEqual"},
    {BinaryOperator::GreaterThan, "GreaterThan"},
    {BinaryOperator::GreaterThanOrEqual, "GreaterThanOrEqual"},
    {BinaryOperator::And, "And"},
    {BinaryOperator::Or, "Or"},
    {BinaryOperator::Xor, "Xor"},
    {BinaryOperator::Concat, "Concat"},
    {BinaryOperator::In, "In"},
    {BinaryOperator::NotIn, "NotIn"},
    {BinaryOperator::StartsWith, "StartsWith"},
    {BinaryOperator::EndsWith, "EndsWith"},
    {BinaryOperator::Contains, "Contains"},
    {BinaryOperator::Like, "Like"},
});
constexpr const auto& enum_table(BinaryOperator) { return kBinaryOperators; }
inline constexpr auto kUnaryOperators =
    make_enum_table<UnaryOperator>({{UnaryOperator::Not, "Not"},
                                    {UnaryOperator::Negate, "Negate"},
                                    {UnaryOperator::IsNull, "IsNull"},
                                    {UnaryOperator::IsNotNull, "IsNotNull"}});
constexpr const auto& enum_table(UnaryOperator) { return kUnaryOperators; }
inline constexpr auto kQuantifiers = make_enum_table<Quantifier>({{Quantifier::Any, "Any"},
                                                                  {Quantifier::All, "All"},
                                                                  {Quantifier::None, "None"},
                                                                  {Quantifier::Single, "Single"}});
constexpr const auto& enum_table(Quantifier) { return kQuantifiers; }

inline std::string_view binary_operator_name(BinaryOperator op) {
  return kBinaryOperators.name(op);
}
inline std::string_view unary_operator_name(UnaryOperator op) { return kUnaryOperators.name(op); }
inline std::string_view quantifier_name(Quantifier q) { return kQuantifiers.name(q); }

// A key and its value: an entry of a Map expression or of the property map
// of a node or relationship pattern.
using PropertyEntry = std::pair<std::string, Expression>;
using PropertyList = std::vector<PropertyEntry>;

struct CaseAlternative;

struct CaseExpr {
  std::optional<Box<Expression>> subject;  // CASE subject WHEN value THEN ...
  std::vector<CaseAlternative> alternatives;
  std::optional<Box<Expression>> else_expr;

  static constexpr auto parts() {
    return std::tuple{&CaseExpr::subject, &CaseExpr::alternatives, &CaseExpr::else_expr};
  }
  bool operator==(const CaseExpr& o) const;
};

// The payload of each kind, in the order of `ExpressionKind`. `parts()`
// lists every field, in declared order, which is the written order: copy,
// equality, destruction and the walk over child expressions derive from
// these lists, so a new kind is described by its payload alone. A part that
// is an Expression, a Box<Expression>, or an optional, vector or pair of
// such parts (or a record with parts() of its own) holds child expressions;
// every other part is the node's own and compares by ==.
namespace expr {
struct Constant {
  Literal literal;
  static constexpr auto parts() { return std::tuple{&Constant::literal}; }
};
struct Variable {
  std::string name;
  static constexpr auto parts() { return std::tuple{&Variable::name}; }
};
struct Parameter {
  std::string name;  // without the leading "$"
  static constexpr auto parts() { return std::tuple{&Parameter::name}; }
};
struct PropertyAccess {
  Box<Expression> object;
  std::string key;
  static constexpr auto parts() {
    return std::tuple{&PropertyAccess::object, &PropertyAccess::key};
  }
};
struct FunctionCall {
  std::string name;
  std::vector<Expression> args;
  static constexpr auto parts() { return std::tuple{&FunctionCall::name, &FunctionCall::args}; }
};
struct BinaryOp {
  BinaryOperator op;
  Box<Expression> left;
  Box<Expression> right;
  static constexpr auto parts() {
    return std::tuple{&BinaryOp::op, &BinaryOp::left, &BinaryOp::right};
  }
};
struct UnaryOp {
  UnaryOperator op;
  Box<Expression> operand;
  static constexpr auto parts() { return std::tuple{&UnaryOp::op, &UnaryOp::operand}; }
};
struct List {
  std::vector<Expression> items;
  static constexpr auto parts() { return std::tuple{&List::items}; }
};
struct Map {
  PropertyList entries;  // written order; repeated keys stay
  static constexpr auto parts() { return std::tuple{&Map::entries}; }
};
struct ExistsSubquery {
  Box<Query> query;
  static constexpr auto parts() { return std::tuple{&ExistsSubquery::query}; }
};
struct Case {
  CaseExpr case_expr;
  static constexpr auto parts() { return std::tuple{&Case::case_expr}; }
};
struct Star {
  static constexpr auto parts() { return std::tuple{}; }
};
struct ListPredicate {
  Quantifier quantifier;
  Box<Expression> list;
  std::string var_name;
  Box<Expression> predicate;
  static constexpr auto parts() {
    return std::tuple{&ListPredicate::quantifier, &ListPredicate::list, &ListPredicate::var_name,
                      &ListPredicate::predicate};
  }
};
struct Lambda {
  std::string var_name;
  Box<Expression> body;
  static constexpr auto parts() { return std::tuple{&Lambda::var_name, &Lambda::body}; }
};
}  // namespace expr

enum class ExpressionKind : uint8_t {
  Constant,
  Variable,
  Parameter,
  PropertyAccess,
  FunctionCall,
  BinaryOp,
  UnaryOp,
  List,
  Map,
  ExistsSubquery,
  Case,
  Star,
  ListPredicate,
  Lambda,
};

// Each kind in words, as a refusal names what it was given ("FOREACH
// requires a list ..., got a function call").
inline constexpr auto kExpressionKindWords = make_enum_table<ExpressionKind>({
    {ExpressionKind::Constant, "a constant"},
    {ExpressionKind::Variable, "a variable"},
    {ExpressionKind::Parameter, "a parameter"},
    {ExpressionKind::PropertyAccess, "a property"},
    {ExpressionKind::FunctionCall, "a function call"},
    {ExpressionKind::BinaryOp, "an operation on two values"},
    {ExpressionKind::UnaryOp, "an operation on one value"},
    {ExpressionKind::List, "a list"},
    {ExpressionKind::Map, "a map"},
    {ExpressionKind::ExistsSubquery, "an EXISTS subquery"},
    {ExpressionKind::Case, "a CASE expression"},
    {ExpressionKind::Star, "a star"},
    {ExpressionKind::ListPredicate, "a list predicate"},
    {ExpressionKind::Lambda, "a lambda"},
});

class Expression {
 public:
  using Node =
      std::variant<expr::Constant, expr::Variable, expr::Parameter, expr::PropertyAccess,
                   expr::FunctionCall, expr::BinaryOp, expr::UnaryOp, expr::List, expr::Map,
                   expr::ExistsSubquery, expr::Case, expr::Star, expr::ListPredicate, expr::Lambda>;

  // Whether P is the payload of one of the kinds (and nothing else is).
  template <typename P>
  static constexpr bool is_payload = []<typename... Ps>(std::variant<Ps...>*) {
    return (std::is_same_v<P, Ps> || ...);
  }(static_cast<Node*>(nullptr));

  // Star: the one kind without payload.
  Expression();
  template <typename Payload, typename = std::enable_if_t<is_payload<std::decay_t<Payload>>>>
  Expression(Payload&& payload)  // NOLINT: every payload is an expression
      : node_(std::forward<Payload>(payload)) {}

  Expression(const Expression& o);
  // Defined where CaseAlternative is complete.
  Expression(Expression&& o) noexcept;
  Expression& operator=(const Expression& o);
  Expression& operator=(Expression&& o) noexcept;
  ~Expression();

  ExpressionKind kind() const { return static_cast<ExpressionKind>(node_.index()); }
  Node& node() { return node_; }
  const Node& node() const { return node_; }
  template <typename Payload>
  Payload& as() {
    return std::get<Payload>(node_);
  }
  template <typename Payload>
  const Payload& as() const {
    return std::get<Payload>(node_);
  }

  // The payload when the expression is of that kind, else null.
  template <typename Payload>
  Payload* get_if() {
    return std::get_if<Payload>(&node_);
  }
  template <typename Payload>
  const Payload* get_if() const {
    return std::get_if<Payload>(&node_);
  }

  bool operator==(const Expression& o) const;

  // Shorthands for the builders.
  static Expression constant(Literal l) { return expr::Constant{std::move(l)}; }
  static Expression binary(BinaryOperator op, Expression left, Expression right) {
    return expr::BinaryOp{op, make_box(std::move(left)), make_box(std::move(right))};
  }
  static Expression unary(UnaryOperator op, Expression operand) {
    return expr::UnaryOp{op, make_box(std::move(operand))};
  }

 private:
  // Fills the children of this shell of o with copies of o's children.
  void copy_children_of(const Expression& o);

  Node node_;
};

struct CaseAlternative {
  Expression when;
  Expression then;

  static constexpr auto parts() {
    return std::tuple{&CaseAlternative::when, &CaseAlternative::then};
  }
  bool operator==(const CaseAlternative&) const = default;
};

// Calls f on every expression e directly owns, in written order (those of
// an EXISTS subquery belong to its Query and are not children), so that a
// pass may rewrite them in place.
void visit_children(Expression& e, const std::function<void(Expression&)>& f);
void visit_children(const Expression& e, const std::function<void(const Expression&)>& f);

// Adds to `out` the variables `e` names that neither `bound` nor its own
// lambdas and list predicates bind (`bound` is as it was afterwards).
void collect_free_variables(const Expression& e, std::set<std::string>& bound,
                            std::set<std::string>& out);

}  // namespace ruvo::parser
