#include "processor/operator/write/row_value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "function/checked_int.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;
using parser::BinaryOperator;

ValueResult overflow(std::string_view text) {
  return make_unexpected(ExecutionError::other(text));
}

std::optional<double> numeric(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      return static_cast<double>(v.as_int64());
    case ValueKind::Int32:
      return static_cast<double>(v.as_int32());
    case ValueKind::Int128:
      return static_cast<double>(v.as_int128());
    case ValueKind::Double:
      return v.as_double();
    case ValueKind::Float:
      return static_cast<double>(v.as_float());
    default:
      return std::nullopt;
  }
}

Value literal(const parser::Literal& lit) {
  switch (lit.kind()) {
    case parser::Literal::Kind::Null:
      return Value();
    case parser::Literal::Kind::Bool:
      return Value::make_bool(std::get<bool>(lit.value));
    case parser::Literal::Kind::Integer:
      return Value::make_int64(std::get<int64_t>(lit.value));
    case parser::Literal::Kind::Float:
      return Value::make_double(std::get<double>(lit.value));
    case parser::Literal::Kind::String:
      return Value::make_string(std::get<std::string>(lit.value));
  }
  return Value();
}

// Add, Subtract and Multiply: the checked Int64 operation and the float one.
struct Arithmetic {
  BinaryOperator op;
  std::optional<int64_t> (*exact)(int64_t, int64_t);
  double (*floating)(double, double);
  std::string_view overflow_text;
};
constexpr Arithmetic kArithmetic[] = {
    {BinaryOperator::Add, &checked::add<int64_t>, [](double a, double b) { return a + b; },
     checked::kInt64AddOverflow},
    {BinaryOperator::Subtract, &checked::sub<int64_t>, [](double a, double b) { return a - b; },
     checked::kInt64SubOverflow},
    {BinaryOperator::Multiply, &checked::mul<int64_t>, [](double a, double b) { return a * b; },
     checked::kInt64MulOverflow},
};

// The orderings on two floats (false when either is NaN, which every
// comparison gives by itself).
struct Ordering {
  BinaryOperator op;
  bool (*holds)(double, double);
};
constexpr Ordering kOrderings[] = {
    {BinaryOperator::LessThan, [](double a, double b) { return a < b; }},
    {BinaryOperator::LessThanOrEqual, [](double a, double b) { return a <= b; }},
    {BinaryOperator::GreaterThan, [](double a, double b) { return a > b; }},
    {BinaryOperator::GreaterThanOrEqual, [](double a, double b) { return a >= b; }},
};

bool both_int64(const Value& a, const Value& b) {
  return a.kind() == ValueKind::Int64 && b.kind() == ValueKind::Int64;
}

ValueResult binary(BinaryOperator op, const Value& l, const Value& r) {
  for (const Arithmetic& a : kArithmetic) {
    if (a.op != op) continue;
    if (op == BinaryOperator::Add && l.kind() == ValueKind::String &&
        r.kind() == ValueKind::String) {
      return Value::make_string(l.as_string() + r.as_string());
    }
    if (both_int64(l, r)) {
      const std::optional<int64_t> v = a.exact(l.as_int64(), r.as_int64());
      if (!v) return overflow(a.overflow_text);
      return Value::make_int64(*v);
    }
    const auto x = numeric(l);
    const auto y = numeric(r);
    if (!x || !y) return Value();
    return Value::make_double(a.floating(*x, *y));
  }
  for (const Ordering& o : kOrderings) {
    if (o.op != op) continue;
    const auto x = numeric(l);
    const auto y = numeric(r);
    if (!x || !y) return Value();
    return Value::make_bool(o.holds(*x, *y));
  }
  switch (op) {
    case BinaryOperator::Divide: {
      const auto x = numeric(l);
      const auto y = numeric(r);
      if (!x || !y || *y == 0) return Value();
      if (!both_int64(l, r)) return Value::make_double(*x / *y);
      const int64_t a = l.as_int64();
      const int64_t b = r.as_int64();
      if (a == std::numeric_limits<int64_t>::min() && b == -1) {
        return overflow(checked::kInt64DivOverflow);
      }
      return Value::make_int64(a / b);
    }
    case BinaryOperator::Modulo: {
      if (!both_int64(l, r) || r.as_int64() == 0) return Value();
      // x % -1 is 0 for every x; the smallest Int64 would trap.
      if (r.as_int64() == -1) return Value::make_int64(0);
      return Value::make_int64(l.as_int64() % r.as_int64());
    }
    case BinaryOperator::Equal:
      return Value::make_bool(l.eq(r));
    case BinaryOperator::NotEqual:
      return Value::make_bool(!l.eq(r));
    case BinaryOperator::And:
    case BinaryOperator::Or:
      if (l.kind() != ValueKind::Bool || r.kind() != ValueKind::Bool) return Value();
      return Value::make_bool(op == BinaryOperator::And ? l.as_bool() && r.as_bool()
                                                        : l.as_bool() || r.as_bool());
    default:
      return Value();
  }
}

ValueResult negate(const Value& v) {
  if (v.kind() == ValueKind::Int64) {
    const std::optional<int64_t> n = checked::neg(v.as_int64());
    if (!n) return overflow(checked::kInt64NegOverflow);
    return Value::make_int64(*n);
  }
  if (v.kind() == ValueKind::Double) return Value::make_double(-v.as_double());
  return Value();
}

// One evaluation: a row of a chunk (row form) or a registry (constant form).
class Evaluator {
 public:
  Evaluator(const DataChunk* chunk, uint64_t row, const FunctionRegistry* registry)
      : chunk_(chunk), row_(row), registry_(registry) {}

  ValueResult eval(const parser::Expression& expr) const {
    switch (expr.kind()) {
      case parser::ExpressionKind::Constant:
        return literal(expr.as<pe::Constant>().literal);
      case parser::ExpressionKind::Variable:
        return field(expr.as<pe::Variable>().name).value_or(Value());
      case parser::ExpressionKind::PropertyAccess:
        return property(expr.as<pe::PropertyAccess>());
      case parser::ExpressionKind::FunctionCall:
        return call(expr.as<pe::FunctionCall>());
      case parser::ExpressionKind::BinaryOp: {
        const auto& b = expr.as<pe::BinaryOp>();
        RUVO_ASSIGN_OR_RETURN(Value l, eval(*b.left));
        RUVO_ASSIGN_OR_RETURN(Value r, eval(*b.right));
        return binary(b.op, l, r);
      }
      case parser::ExpressionKind::UnaryOp: {
        const auto& u = expr.as<pe::UnaryOp>();
        if (u.op != parser::UnaryOperator::Negate) return Value();
        RUVO_ASSIGN_OR_RETURN(Value v, eval(*u.operand));
        return negate(v);
      }
      case parser::ExpressionKind::List: {
        std::vector<Value> items;
        for (const parser::Expression& item : expr.as<pe::List>().items) {
          RUVO_ASSIGN_OR_RETURN(Value v, eval(item));
          items.push_back(std::move(v));
        }
        return Value::make_list(std::move(items));
      }
      case parser::ExpressionKind::Map: {
        std::vector<MapEntry> entries;
        for (const auto& [key, value_expr] : expr.as<pe::Map>().entries) {
          RUVO_ASSIGN_OR_RETURN(Value v, eval(value_expr));
          entries.push_back(MapEntry{Value::make_string(key), std::move(v)});
        }
        return Value::make_map(std::move(entries));
      }
      default:
        return Value();
    }
  }

 private:
  // The cell of the first field named `name` (Null for a null cell); none
  // without such a field.
  std::optional<Value> field(std::string_view name) const {
    if (chunk_ == nullptr) return std::nullopt;
    const std::vector<std::string>& names = chunk_->field_names();
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return chunk_->get_value(i, row_).value_or(Value());
    }
    return std::nullopt;
  }

  Value property(const pe::PropertyAccess& access) const {
    const auto* var = access.object->get_if<pe::Variable>();
    if (var != nullptr) {
      if (auto v = field(var->name + "." + access.key)) return std::move(*v);
      if (auto whole = field(var->name)) return whole->get_by_key(access.key);
    }
    return field(access.key).value_or(Value());
  }

  ValueResult call(const pe::FunctionCall& fn) const {
    if (registry_ == nullptr) return Value();
    std::vector<Value> args;
    for (const parser::Expression& arg : fn.args) {
      RUVO_ASSIGN_OR_RETURN(Value v, eval(arg));
      args.push_back(std::move(v));
    }
    for (const Value& a : args) {
      if (a.is_null()) return Value();
    }
    const ScalarFunction* f = registry_->lookup_scalar(fn.name);
    if (f == nullptr) return Value();
    FunctionResult r = f->evaluate(args);
    return r.ok() ? std::move(*r) : Value();
  }

  const DataChunk* chunk_;
  uint64_t row_;
  const FunctionRegistry* registry_;
};

}  // namespace

ValueResult evaluate_row_value(const parser::Expression& expr, const DataChunk& chunk,
                               uint64_t row) {
  return Evaluator(&chunk, row, nullptr).eval(expr);
}

bool reads_row(const parser::Expression& expr) {
  switch (expr.kind()) {
    case parser::ExpressionKind::Variable:
    case parser::ExpressionKind::PropertyAccess:
      return true;
    case parser::ExpressionKind::BinaryOp: {
      const auto& b = expr.as<pe::BinaryOp>();
      return reads_row(*b.left) || reads_row(*b.right);
    }
    case parser::ExpressionKind::UnaryOp:
      return reads_row(*expr.as<pe::UnaryOp>().operand);
    case parser::ExpressionKind::List:
      return std::ranges::any_of(expr.as<pe::List>().items,
                                 [](const parser::Expression& e) { return reads_row(e); });
    case parser::ExpressionKind::Map:
      return std::ranges::any_of(expr.as<pe::Map>().entries,
                                 [](const auto& entry) { return reads_row(entry.second); });
    default:
      return false;
  }
}

ValueResult evaluate_constant_expression(const parser::Expression& expr,
                                         const FunctionRegistry& registry) {
  return Evaluator(nullptr, 0, &registry).eval(expr);
}

}  // namespace ruvo::processor
