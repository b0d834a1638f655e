/*
 * Turns a predicate into one yes or no per row of a chunk. With an evaluation context the
 * expression is evaluated over the whole chunk at once and the resulting Bool array is read off.
 * Without one, evaluate_row walks the expression tree anew for each row, calling itself through
 * binary_row and unary_row until it reaches constants and columns, and truthy decides the outcome.
 * The two paths differ on results that are not booleans: the row path accepts them by truthiness,
 * the context path returns an error unless they are all null.
 */
#include "processor/operator/predicate_mask.h"

#include <compare>

#include "function/value_order.h"
#include "processor/execution_error.h"
#include "processor/expression/evaluator_internal.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/operator/key_order.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;
using parser::BinaryOperator;
using parser::UnaryOperator;

// The lowest index wins when two fields share the name.
std::optional<size_t> first_field(const std::vector<std::string>& names, std::string_view name) {
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// Decides on the predicate's final value: unknown drops the row, a number passes unless it is
// zero, a string unless it is empty. A NaN passes, since it compares unequal to zero.
bool truthy(const std::optional<Value>& v) {
  if (!v) return false;
  switch (v->kind()) {
    case ValueKind::Bool:
      return v->as_bool();
    case ValueKind::Int64:
      return v->as_int64() != 0;
    case ValueKind::Int32:
      return v->as_int32() != 0;
    case ValueKind::Int16:
      return v->as_int16() != 0;
    case ValueKind::Int8:
      return v->as_int8() != 0;
    case ValueKind::UInt64:
      return v->as_uint64() != 0;
    case ValueKind::UInt32:
      return v->as_uint32() != 0;
    case ValueKind::UInt16:
      return v->as_uint16() != 0;
    case ValueKind::UInt8:
      return v->as_uint8() != 0;
    case ValueKind::Double:
      return v->as_double() != 0.0;
    case ValueKind::Float:
      return v->as_float() != 0.0f;
    case ValueKind::String:
      return !v->as_string().empty();
    default:
      return true;
  }
}

// Three-valued reading of a side of AND, OR, XOR: none is unknown, any value
// but a Bool is true.
std::optional<bool> three_valued(const std::optional<Value>& v) {
  if (!v) return std::nullopt;
  if (v->kind() == ValueKind::Bool) return v->as_bool();
  // An Int64 0 is therefore true as a side of a connective, although truthy reads it as false when
  // it is the whole predicate.
  return true;
}

// The result stays none unless the known sides settle it: false AND unknown is false, true AND
// unknown is none, true OR unknown is true. An empty optional equals neither true nor false, so
// the comparisons below match known sides only.
std::optional<Value> logic(BinaryOperator op, std::optional<bool> a, std::optional<bool> b) {
  std::optional<bool> out;
  switch (op) {
    case BinaryOperator::And:
      if (a == false || b == false) {
        out = false;
      } else if (a && b) {
        out = true;
      }
      break;
    case BinaryOperator::Or:
      if (a == true || b == true) {
        out = true;
      } else if (a && b) {
        out = false;
      }
      break;
    default:  // Xor
      // An unknown side leaves XOR open whatever the other is, because flipping one side flips the
      // answer.
      if (a && b) out = *a != *b;
      break;
  }
  if (!out) return std::nullopt;
  return Value::make_bool(*out);
}

// Both sides are evaluated before the operator is looked at, so nothing is short-circuited. The
// connectives must come before the test for none, because they can give a known answer with one
// side unknown.
std::optional<Value> binary_row(const pe::BinaryOp& op, const DataChunk& chunk, uint64_t row) {
  const std::optional<Value> l = evaluate_row(*op.left, chunk, row);
  const std::optional<Value> r = evaluate_row(*op.right, chunk, row);
  switch (op.op) {
    case BinaryOperator::And:
    case BinaryOperator::Or:
    case BinaryOperator::Xor:
      return logic(op.op, three_valued(l), three_valued(r));
    default:
      break;
  }
  // A comparison with an unknown side is itself unknown, and so is its NOT, so neither form keeps
  // the row.
  if (!l || !r) return std::nullopt;
  // The row value order is the sort key order, but for a NaN, which is
  // unequal to every number and neither less nor greater.
  if (is_nan_number(*l) || is_nan_number(*r)) {
    // NaN = NaN is thus false and NaN <> NaN is true.
    return Value::make_bool(op.op == BinaryOperator::NotEqual);
  }
  const std::weak_ordering c = compare_key_values(*l, *r);
  bool result = true;
  switch (op.op) {
    case BinaryOperator::Equal:
      result = c == 0;
      break;
    case BinaryOperator::NotEqual:
      result = c != 0;
      break;
    case BinaryOperator::LessThan:
      result = c < 0;
      break;
    case BinaryOperator::LessThanOrEqual:
      result = c <= 0;
      break;
    case BinaryOperator::GreaterThan:
      result = c > 0;
      break;
    case BinaryOperator::GreaterThanOrEqual:
      result = c >= 0;
      break;
    default:
      break;
  }
  return Value::make_bool(result);
}

std::optional<Value> negate(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Int64:
      // The subtraction is unsigned because negating the smallest int64 directly would overflow,
      // which is undefined behaviour; here that value wraps back to itself.
      return Value::make_int64(static_cast<int64_t>(0 - static_cast<uint64_t>(v.as_int64())));
    case ValueKind::Int32:
      // Widening comes before the minus, so that negating -2147483648 gives 2147483648 instead of
      // overflowing 32 bits.
      return Value::make_int64(-static_cast<int64_t>(v.as_int32()));
    case ValueKind::Int16:
      return Value::make_int64(-static_cast<int64_t>(v.as_int16()));
    case ValueKind::Int8:
      return Value::make_int64(-static_cast<int64_t>(v.as_int8()));
    case ValueKind::UInt32:
      return Value::make_int64(-static_cast<int64_t>(v.as_uint32()));
    case ValueKind::UInt64:
      return Value::make_int64(static_cast<int64_t>(0 - v.as_uint64()));
    case ValueKind::Double:
      return Value::make_double(-v.as_double());
    case ValueKind::Float:
      return Value::make_double(-static_cast<double>(v.as_float()));
    default:
      return Value();
  }
}

std::optional<Value> unary_row(const pe::UnaryOp& op, const DataChunk& chunk, uint64_t row) {
  const std::optional<Value> v = evaluate_row(*op.operand, chunk, row);
  switch (op.op) {
    case UnaryOperator::Not:
      if (!v) return std::nullopt;
      if (v->kind() == ValueKind::Bool) return Value::make_bool(!v->as_bool());
      return Value();
    case UnaryOperator::Negate:
      if (!v) return std::nullopt;
      return negate(*v);
    case UnaryOperator::IsNull:
      // The null tests look only at whether there is a value and answer with a Bool in both cases,
      // so unknown does not spread past them.
      return Value::make_bool(!v.has_value());
    case UnaryOperator::IsNotNull:
      return Value::make_bool(v.has_value());
  }
  return Value();
}

}  // namespace

std::optional<size_t> column_index_for_expression(const parser::Expression& expr,
                                                  const std::vector<std::string>& field_names) {
  if (const auto* var = expr.get_if<pe::Variable>()) {
    // A decimal name is a position even if a field bears the same name, and it is not checked
    // against the number of columns here.
    if (auto position = detail::column_position(var->name)) return static_cast<size_t>(*position);
    return first_field(field_names, var->name);
  }
  if (const auto* access = expr.get_if<pe::PropertyAccess>()) {
    // Only the variable's own "{var}.{key}" column is the property, never an
    // alias named like the key.
    if (const auto* object = access->object->get_if<pe::Variable>()) {
      // For a property the name goes first: with variable "2" and key "x", a field "2.x" wins over
      // position 2.
      if (auto found = first_field(field_names, object->name + "." + access->key)) return found;
      if (auto position = detail::column_position(object->name)) {
        return static_cast<size_t>(*position);
      }
    }
  }
  return std::nullopt;
}

std::optional<Value> evaluate_row(const parser::Expression& expr, const DataChunk& chunk,
                                  uint64_t row) {
  switch (expr.kind()) {
    case parser::ExpressionKind::Constant:
      return detail::literal_value(expr.as<pe::Constant>().literal);
    case parser::ExpressionKind::Variable:
    case parser::ExpressionKind::PropertyAccess: {
      // The name is resolved again for each row and each mention of it, so the cost grows with
      // rows times fields.
      const std::optional<size_t> column = column_index_for_expression(expr, chunk.field_names());
      if (column) return chunk.get_value(*column, row);
      if (chunk.num_columns() > 0) return chunk.get_value(0, row);
      return std::nullopt;
    }
    case parser::ExpressionKind::BinaryOp:
      return binary_row(expr.as<pe::BinaryOp>(), chunk, row);
    case parser::ExpressionKind::UnaryOp:
      return unary_row(expr.as<pe::UnaryOp>(), chunk, row);
    default:
      return Value();
  }
}

Result<std::vector<bool>, ExecutionError> evaluate_predicate_mask(
    const parser::Expression& predicate, const DataChunk& chunk, const EvalContext* ctx) {
  std::vector<bool> mask;
  if (ctx == nullptr) {
    mask.resize(chunk.num_rows());
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      mask[r] = truthy(evaluate_row(predicate, chunk, r));
    }
    return mask;
  }
  RUVO_ASSIGN_OR_RETURN(TypedArray result, evaluate(*ctx, predicate, chunk));
  // The mask takes its length from the result, so evaluate has to give one entry per row for the
  // mask to line up with the chunk.
  const int64_t n = result.length();
  mask.resize(static_cast<size_t>(n));
  const arrow::Array& array = *result.array;
  // The Arrow type is tested along with the physical type because the static_cast below checks
  // nothing itself.
  if (result.physical_type == PhysicalType::Bool && array.type_id() == arrow::Type::BOOL) {
    const auto& bools = static_cast<const arrow::BooleanArray&>(array);
    // Validity is read first, since the value bit under a null slot has no meaning; a null counts
    // as no.
    for (int64_t i = 0; i < n; ++i) mask[i] = bools.IsValid(i) && bools.Value(i);
  } else if (array.null_count() != n) {
    // A condition whose type binding could not tell (an UNWIND or WITH
    // value) and that gives values other than booleans is refused as
    // binding refuses it when the type is known; rows that are all Null
    // are kept by none.
    return fail("WHERE clause must be boolean, got " +
                std::string(physical_type_name(result.physical_type)));
  }
  return mask;
}

}  // namespace ruvo::processor
