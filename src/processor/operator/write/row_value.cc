/*
 * Computes the values that writes store, from parsed expressions, either for one row or for the
 * rows of a chunk together. Evaluator walks the tree for one row; ColumnEvaluator walks it once
 * for many rows and returns RowValues plus the first failing row, and both go through literal,
 * binary and negate so that their results agree. The evaluate_write functions use these when there
 * is no context and otherwise hand the expression to the general evaluator, wrapping its array in
 * the same RowValues. A change to a rule in one walker has to be made in the other too.
 */
#include "processor/operator/write/row_value.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/allocation.h"
#include "function/checked_int.h"
#include "processor/chunk_helpers.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/expression/typed_array.h"
#include "storage/table/column_batch.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;
using parser::BinaryOperator;

ValueResult overflow(std::string_view text) { return make_unexpected(ExecutionError::other(text)); }

// None for Null and for kinds that are not numbers, which the operators below turn into a Null
// result instead of an error.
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
  // Reached only by a kind outside the cases above; it reads as Null.
  return Value();
}

// Add, Subtract and Multiply: the checked Int64 operation and the float one.
struct Arithmetic {
  BinaryOperator op;
  // Gives none when the result does not fit in an Int64, which the callers turn into the error
  // with overflow_text.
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

// Applies an operator to two values that are already computed. Operands of unsuitable kinds give
// Null; an error arises only from Int64 overflow.
ValueResult binary(BinaryOperator op, const Value& l, const Value& r) {
  for (const Arithmetic& a : kArithmetic) {
    if (a.op != op) continue;
    // Has to come before the numeric step, where two strings would have no number and give Null.
    if (op == BinaryOperator::Add && l.kind() == ValueKind::String &&
        r.kind() == ValueKind::String) {
      return Value::make_string(l.as_string() + r.as_string());
    }
    // Only a pair of Int64 stays exact: 2 + 3 is Int64 5, and the largest Int64 + 1 is an error.
    // Other numeric pairs, two Int32 included, are computed as doubles, so 2 + 0.5 is Double 2.5.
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
      // One zero test serves both forms, so 1.0 / 0.0 is Null like 1 / 0, not infinity.
      if (!x || !y || *y == 0) return Value();
      if (!both_int64(l, r)) return Value::make_double(*x / *y);
      const int64_t a = l.as_int64();
      const int64_t b = r.as_int64();
      // The quotient would be 2^63, one more than an Int64 holds, and the division itself is
      // undefined in C++.
      if (a == std::numeric_limits<int64_t>::min() && b == -1) {
        return overflow(checked::kInt64DivOverflow);
      }
      // Integer division cuts toward zero: -7 / 2 is -3.
      return Value::make_int64(a / b);
    }
    case BinaryOperator::Modulo: {
      if (!both_int64(l, r) || r.as_int64() == 0) return Value();
      // x % -1 is 0 for every x; the smallest Int64 would trap.
      if (r.as_int64() == -1) return Value::make_int64(0);
      // The remainder takes the sign of the left operand: -7 % 3 is -1.
      return Value::make_int64(l.as_int64() % r.as_int64());
    }
    case BinaryOperator::Equal:
      // Equality gives a Bool for operands of whatever kind, Null included, where the orderings
      // above give Null for anything without a number.
      return Value::make_bool(l.eq(r));
    case BinaryOperator::NotEqual:
      return Value::make_bool(!l.eq(r));
    case BinaryOperator::And:
    case BinaryOperator::Or:
      // Both operands have to be Bool. A Null on either side gives Null, whatever the other side
      // holds.
      if (l.kind() != ValueKind::Bool || r.kind() != ValueKind::Bool) return Value();
      return Value::make_bool(op == BinaryOperator::And ? l.as_bool() && r.as_bool()
                                                        : l.as_bool() || r.as_bool());
    default:
      return Value();
  }
}

ValueResult negate(const Value& v) {
  if (v.kind() == ValueKind::Int64) {
    // The smallest Int64 has no positive counterpart, so negating it is an error.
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
  // Either pointer may be null. Without a chunk, variables and properties read as Null; without a
  // registry, function calls do. The callers below supply exactly one of the two.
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
        // Left is evaluated before right and its error returned at once, so the leftmost failure
        // is the one reported. There is no short cut for And and Or: an overflow on the right is
        // an error even when the left is false. ColumnEvaluator::binary_rows reproduces this
        // order.
        RUVO_ASSIGN_OR_RETURN(Value l, eval(*b.left));
        RUVO_ASSIGN_OR_RETURN(Value r, eval(*b.right));
        return binary(b.op, l, r);
      }
      case parser::ExpressionKind::UnaryOp: {
        const auto& u = expr.as<pe::UnaryOp>();
        // The operand of another unary operator is not evaluated, so an overflow inside it does
        // not surface; ColumnEvaluator does the same.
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
      // The outer optional tells whether the field exists, the value whether its cell is Null.
      // property() needs the difference, because a Null cell must not make it go on to the next
      // lookup.
      if (names[i] == name) return chunk_->get_value(i, row_).value_or(Value());
    }
    return std::nullopt;
  }

  Value property(const pe::PropertyAccess& access) const {
    const auto* var = access.object->get_if<pe::Variable>();
    if (var != nullptr) {
      // A flattened field wins over a whole value: p.age reads the field "p.age" when there is
      // one, even if its cell is Null, and only otherwise looks up "age" inside the field "p".
      if (auto v = field(var->name + "." + access.key)) return std::move(*v);
      if (auto whole = field(var->name)) return whole->get_by_key(access.key);
      return Value();  // never an alias named like the key
    }
    // When the object is not a plain variable it is not evaluated; the key alone names the field.
    return field(access.key).value_or(Value());
  }

  ValueResult call(const pe::FunctionCall& fn) const {
    if (registry_ == nullptr) return Value();
    std::vector<Value> args;
    for (const parser::Expression& arg : fn.args) {
      RUVO_ASSIGN_OR_RETURN(Value v, eval(arg));
      args.push_back(std::move(v));
    }
    // Runs after the arguments are evaluated, so an error in a later argument still wins over a
    // Null in an earlier one. One Null argument makes the result Null without calling the
    // function.
    for (const Value& a : args) {
      if (a.is_null()) return Value();
    }
    const ScalarFunction* f = registry_->lookup_scalar(fn.name);
    if (f == nullptr) return Value();
    FunctionResult r = f->evaluate(args);
    // A failure inside the function gives Null, whereas an overflow in an argument's arithmetic
    // was returned as an error above.
    return r.ok() ? std::move(*r) : Value();
  }

  const DataChunk* chunk_;
  uint64_t row_;
  const FunctionRegistry* registry_;
};

// Arithmetic over two Int64 operands, each an array or one value: the
// result array of the rows before the first overflow, and that row.
struct Int64Operand {
  const int64_t* cells = nullptr;  // none: `value` in every row
  int64_t value = 0;
  int64_t at(uint64_t r) const { return cells != nullptr ? cells[r] : value; }
};

// None means the operand cannot take part in the Int64 loop, and the caller falls back to
// computing Value by Value. The result borrows the cells, so the RowValues has to stay alive while
// it is used.
std::optional<Int64Operand> int64_operand(const RowValues& v) {
  if (const Value* c = v.constant_value()) {
    if (c->kind() != ValueKind::Int64) return std::nullopt;
    return Int64Operand{nullptr, c->as_int64()};
  }
  // Reading raw cells without a null test is valid because the Int64s shape is built here only
  // from arrays without nulls.
  if (v.int64_array()) return Int64Operand{v.int64_array()->raw_values(), 0};
  return std::nullopt;
}

std::shared_ptr<arrow::Int64Array> int64_array_of(std::shared_ptr<arrow::Buffer> data,
                                                  uint64_t size) {
  // Has no null bitmap, so each cell counts as present. The buffer may be longer than size, which
  // lets a loop stopped by an overflow keep what it wrote.
  return std::make_shared<arrow::Int64Array>(static_cast<int64_t>(size), std::move(data));
}

// The evaluation of one expression over the rows of a chunk: each row's
// value is the row evaluator's, and a failure is the first failing row's.
// An operand is evaluated over the rows before the failure of the operands
// evaluated before it, so the failure that stands is always the last one
// found: that of the first failing row, and within the row the one the row
// evaluator meets first.
class ColumnEvaluator {
 public:
  explicit ColumnEvaluator(const DataChunk& chunk) : chunk_(chunk) {}

  // Evaluates the rows [0, rows) only. On a failure at row f the values are good for the rows
  // before f, and a parent has to go no further than that.
  EvaluatedRows eval(const parser::Expression& expr, uint64_t rows) const {
    switch (expr.kind()) {
      case parser::ExpressionKind::Constant:
        return {RowValues::constant(literal(expr.as<pe::Constant>().literal), rows), {}};
      case parser::ExpressionKind::Variable:
        return {
            field(expr.as<pe::Variable>().name, rows).value_or(RowValues::constant(Value(), rows)),
            {}};
      case parser::ExpressionKind::PropertyAccess:
        return {property(expr.as<pe::PropertyAccess>(), rows), {}};
      case parser::ExpressionKind::BinaryOp:
        return binary_rows(expr.as<pe::BinaryOp>(), rows);
      case parser::ExpressionKind::UnaryOp: {
        const auto& u = expr.as<pe::UnaryOp>();
        if (u.op != parser::UnaryOperator::Negate) return {RowValues::constant(Value(), rows), {}};
        EvaluatedRows operand = eval(*u.operand, rows);
        // Read before the failure is moved into per_row. If the operand failed at row 5, rows 0 to
        // 4 are negated; an overflow at row 2 then replaces the failure at row 5.
        const uint64_t n = operand.failure ? operand.failure->row : rows;
        return per_row(
            n, std::move(operand.failure), [&](uint64_t r) { return negate(operand.values.at(r)); },
            operand.values.constant_value() != nullptr);
      }
      case parser::ExpressionKind::List:
      case parser::ExpressionKind::Map:
        return nested(expr, rows);
      default:
        // Function calls included: the row form gives them Null.
        return {RowValues::constant(Value(), rows), {}};
    }
  }

 private:
  // The column of the first field named `name`; none without such a field.
  std::optional<RowValues> field(std::string_view name, uint64_t rows) const {
    const std::vector<std::string>& names = chunk_.field_names();
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return column(i, rows);
    }
    return std::nullopt;
  }

  RowValues column(size_t i, uint64_t rows) const {
    if (i >= chunk_.num_columns() || chunk_.column(i) == nullptr) {
      return RowValues::constant(Value(), rows);
    }
    const std::shared_ptr<arrow::Array>& array = chunk_.column(i);
    // Shares the array without building a Value per cell. The declared type and the array's type
    // must both be Int64, nulls must be absent because the raw reads cannot show them, and the
    // array must reach the requested rows; otherwise the cells are read one by one below.
    if (i < chunk_.column_types().size() && chunk_.column_types()[i] == PhysicalType::Int64 &&
        array->type_id() == arrow::Type::INT64 && array->null_count() == 0 &&
        static_cast<uint64_t>(array->length()) >= rows) {
      return RowValues::int64s(std::static_pointer_cast<arrow::Int64Array>(array), rows);
    }
    std::vector<Value> values;
    values.reserve(rows);
    for (uint64_t r = 0; r < rows; ++r) values.push_back(chunk_.get_value(i, r).value_or(Value()));
    return RowValues::values(std::move(values));
  }

  // Follows the lookup order of Evaluator::property, which has to stay the same for both forms to
  // agree.
  RowValues property(const pe::PropertyAccess& access, uint64_t rows) const {
    const auto* var = access.object->get_if<pe::Variable>();
    if (var != nullptr) {
      if (auto v = field(var->name + "." + access.key, rows)) return std::move(*v);
      if (auto whole = field(var->name, rows)) {
        // One key lookup serves the whole column when its value is the same in each row.
        if (const Value* c = whole->constant_value()) {
          return RowValues::constant(c->get_by_key(access.key), rows);
        }
        std::vector<Value> values;
        values.reserve(rows);
        for (uint64_t r = 0; r < rows; ++r) values.push_back(whole->at(r).get_by_key(access.key));
        return RowValues::values(std::move(values));
      }
      return RowValues::constant(Value(), rows);  // never an alias named like the key
    }
    return field(access.key, rows).value_or(RowValues::constant(Value(), rows));
  }

  // The values of `make(r)` for the rows [0, n): one call when every row
  // has the same operands (none for no rows). A failing row ends the
  // values there and replaces `failure`, which failed at row n.
  template <typename Make>
  static EvaluatedRows per_row(uint64_t n, std::optional<RowFailure> failure, Make make,
                               bool same_in_every_row = false) {
    if (same_in_every_row) {
      // With no rows the computation must not run: its overflow would be blamed on row 0, although
      // that row does not exist or has already failed in an earlier operand.
      if (n == 0) return {RowValues::constant(Value(), 0), std::move(failure)};
      ValueResult v = make(0);
      // A computation that is the same in each row fails in the first one, so no values remain.
      if (!v.ok()) return {RowValues::constant(Value(), 0), RowFailure{0, std::move(v).error()}};
      return {RowValues::constant(std::move(*v), n), std::move(failure)};
    }
    std::vector<Value> values;
    values.reserve(n);
    for (uint64_t r = 0; r < n; ++r) {
      ValueResult v = make(r);
      if (!v.ok())
        return {RowValues::values(std::move(values)), RowFailure{r, std::move(v).error()}};
      values.push_back(std::move(*v));
    }
    return {RowValues::values(std::move(values)), std::move(failure)};
  }

  EvaluatedRows binary_rows(const pe::BinaryOp& b, uint64_t rows) const {
    EvaluatedRows l = eval(*b.left, rows);
    std::optional<RowFailure> failure = std::move(l.failure);
    // The right side covers only rows the left side survived, so a failure found there is in an
    // earlier row and may replace the left one. If left fails at row 5 and right at row 2, n
    // becomes 2; an overflow of the operator itself at row 1 then replaces that too.
    EvaluatedRows r = eval(*b.right, failure ? failure->row : rows);
    if (r.failure) failure = std::move(r.failure);
    const uint64_t n = failure ? failure->row : rows;
    const bool both_constant = l.values.constant_value() && r.values.constant_value();
    // Two constants skip the array loop, so that per_row computes them once and the result stays a
    // constant.
    if (!both_constant) {
      for (const Arithmetic& a : kArithmetic) {
        if (a.op != b.op) continue;
        const auto x = int64_operand(l.values);
        const auto y = int64_operand(r.values);
        // An operand with nulls, mixed kinds or another type leaves the loop and goes to per_row,
        // where binary() also handles strings and doubles.
        if (!x || !y) break;
        std::shared_ptr<arrow::Buffer> data =
            allocated(arrow::AllocateBuffer(static_cast<int64_t>(n * sizeof(int64_t))));
        auto* cells = reinterpret_cast<int64_t*>(data->mutable_data());
        for (uint64_t i = 0; i < n; ++i) {
          const std::optional<int64_t> v = a.exact(x->at(i), y->at(i));
          if (!v) {
            // Row i is the first overflow, so the array is cut to the i cells already written; the
            // rest of the buffer is uninitialized.
            return {RowValues::int64s(int64_array_of(std::move(data), i), i),
                    RowFailure{i, ExecutionError::other(a.overflow_text)}};
          }
          cells[i] = *v;
        }
        return {RowValues::int64s(int64_array_of(std::move(data), n), n), std::move(failure)};
      }
    }
    return per_row(
        n, std::move(failure),
        [&](uint64_t i) { return binary(b.op, l.values.at(i), r.values.at(i)); }, both_constant);
  }

  // Evaluates the items as columns, then puts each row's list or map together from them. The order
  // of the items is kept, both in the result and in which failure is met first.
  EvaluatedRows nested(const parser::Expression& expr, uint64_t rows) const {
    std::vector<const parser::Expression*> items;
    // Points into the expression, which outlives this call; it stays empty for a list.
    std::vector<const std::string*> keys;
    if (expr.kind() == parser::ExpressionKind::List) {
      for (const parser::Expression& item : expr.as<pe::List>().items) items.push_back(&item);
    } else {
      for (const auto& [key, value_expr] : expr.as<pe::Map>().entries) {
        keys.push_back(&key);
        items.push_back(&value_expr);
      }
    }
    std::vector<RowValues> columns;
    std::optional<RowFailure> failure;
    // Remains true for an empty list or map, which is then built once and shared by the rows.
    bool all_constant = true;
    for (const parser::Expression* item : items) {
      // Each item stops where an earlier one failed, so the row count can only shrink. Columns
      // evaluated before that may be longer than n; the surplus is not read.
      EvaluatedRows v = eval(*item, failure ? failure->row : rows);
      if (v.failure) failure = std::move(v.failure);
      all_constant = all_constant && v.values.constant_value() != nullptr;
      columns.push_back(std::move(v.values));
    }
    const uint64_t n = failure ? failure->row : rows;
    const bool is_list = expr.kind() == parser::ExpressionKind::List;
    return per_row(
        n, std::move(failure),
        [&](uint64_t r) -> ValueResult {
          if (is_list) {
            std::vector<Value> out;
            out.reserve(columns.size());
            for (const RowValues& c : columns) out.push_back(c.at(r));
            return Value::make_list(std::move(out));
          }
          std::vector<MapEntry> entries;
          entries.reserve(columns.size());
          for (size_t i = 0; i < columns.size(); ++i) {
            entries.push_back(MapEntry{Value::make_string(*keys[i]), columns[i].at(r)});
          }
          return Value::make_map(std::move(entries));
        },
        all_constant);
  }

  const DataChunk& chunk_;
};

}  // namespace

// Stores one value whatever the size, so at() gives it for each row. The evaluators test for this
// shape through constant_value() to compute once instead of per row.
RowValues RowValues::constant(Value value, uint64_t size) {
  RowValues out;
  out.shape_ = Shape::Constant;
  out.size_ = size;
  out.constant_ = std::move(value);
  return out;
}

// The array must have no nulls in its first size cells, since at() reads them without a null test.
RowValues RowValues::int64s(std::shared_ptr<arrow::Int64Array> array, uint64_t size) {
  RowValues out;
  out.shape_ = Shape::Int64s;
  out.size_ = size;
  // Taken before the array is moved into ints_, which then keeps the cells behind the pointer
  // alive.
  out.raw_ = array->raw_values();
  out.ints_ = std::move(array);
  return out;
}

// For an array of whatever type that may hold nulls; its cells become Values only when read.
RowValues RowValues::cells(std::shared_ptr<arrow::Array> array, uint64_t size) {
  RowValues out;
  out.shape_ = Shape::Cells;
  out.size_ = size;
  out.cells_ = std::move(array);
  return out;
}

RowValues RowValues::values(std::vector<Value> values) {
  RowValues out;
  out.shape_ = Shape::Values;
  // Has to precede the move, after which the argument no longer has its elements.
  out.size_ = values.size();
  out.values_ = std::move(values);
  return out;
}

// The row is not checked against size_, so callers have to stay below it.
Value RowValues::at(uint64_t row) const {
  switch (shape_) {
    case Shape::Constant:
      return constant_;
    case Shape::Int64s:
      return Value::make_int64(raw_[row]);
    case Shape::Cells:
      return cell_or_null(TypedArray{cells_, PhysicalType::Any}, static_cast<int64_t>(row));
    case Shape::Values:
      return values_[row];
  }
  return Value();
}

namespace {

// Appends the cells [first, first + n) of an array of one scalar type,
// each as the Value `make` gives for it (Null for a null cell).
template <typename ArrayType, typename Make>
void append_cells(const arrow::Array& array, uint64_t first, uint64_t n, std::vector<Value>& to,
                  Make&& make) {
  // An unchecked cast: append() picks ArrayType from the array's type id, and the two have to
  // match.
  const auto& typed = static_cast<const ArrayType&>(array);
  // Asked once, so that an array without nulls skips the test in each row.
  const bool nulls = typed.null_count() > 0;
  for (uint64_t r = first; r < first + n; ++r) {
    const auto i = static_cast<int64_t>(r);
    if (nulls && typed.IsNull(i)) {
      to.emplace_back();
    } else {
      storage::emplace_made(to, [&] { return make(typed, i); });
    }
  }
}

}  // namespace

// Adds to the end of the vector and leaves its present contents alone. The range has to lie within
// the rows held, as with at().
void RowValues::append(uint64_t first, uint64_t n, std::vector<Value>& to) const {
  if (shape_ == Shape::Cells) {
    // The scalar types most written are read straight from their arrays,
    // as cell_or_null reads them.
    switch (cells_->type_id()) {
      case arrow::Type::INT64:
        return append_cells<arrow::Int64Array>(
            *cells_, first, n, to,
            [](const arrow::Int64Array& a, int64_t i) { return Value::make_int64(a.Value(i)); });
      case arrow::Type::DOUBLE:
        return append_cells<arrow::DoubleArray>(
            *cells_, first, n, to,
            [](const arrow::DoubleArray& a, int64_t i) { return Value::make_double(a.Value(i)); });
      case arrow::Type::STRING:
        return append_cells<arrow::StringArray>(
            *cells_, first, n, to, [](const arrow::StringArray& a, int64_t i) {
              return Value::make_string(std::string(a.GetView(i)));
            });
      default:
        // Other array types go through at() in the loop below, as do the remaining shapes.
        break;
    }
  }
  for (uint64_t r = first; r < first + n; ++r) {
    storage::emplace_made(to, [&] { return at(r); });
  }
}

EvaluatedRows evaluate_row_values(const parser::Expression& expr, const DataChunk& chunk,
                                  uint64_t rows) {
  return ColumnEvaluator(chunk).eval(expr, rows);
}

ValueResult evaluate_row_value(const parser::Expression& expr, const DataChunk& chunk,
                               uint64_t row) {
  // No registry is passed, so a function call in this form is Null.
  return Evaluator(&chunk, row, nullptr).eval(expr);
}

// Searches the operands for something that reads a field: [1, 2] reads no row, while [1, a.x] does
// because one item is enough.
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
  // There is no chunk behind this form, so row 0 is only a placeholder and a variable reads as
  // Null.
  return Evaluator(nullptr, 0, &registry).eval(expr);
}

EvaluatedRows evaluate_write_values(const EvalContext* ctx, const parser::Expression& expr,
                                    const DataChunk& chunk, uint64_t rows) {
  // A constant skips the general evaluator even with a context, so it stays one shared value
  // instead of an array with a cell per row.
  if (ctx == nullptr || expr.kind() == parser::ExpressionKind::Constant) {
    return evaluate_row_values(expr, chunk, rows);
  }
  auto column = evaluate(*ctx, expr, chunk);
  if (!column.ok()) {
    // The general evaluator reports an error without its row, so the failure is placed at row 0
    // and no values are kept.
    return EvaluatedRows{RowValues::constant(Value(), 0), RowFailure{0, std::move(column).error()}};
  }
  const auto n = static_cast<int64_t>(rows);
  // The same conditions as in ColumnEvaluator::column: raw Int64 cells are usable only without
  // nulls and when the array covers the rows.
  if (column->physical_type == PhysicalType::Int64 && column->array &&
      column->array->type_id() == arrow::Type::INT64 && column->array->length() >= n &&
      column->array->null_count() == 0) {
    return EvaluatedRows{
        RowValues::int64s(std::static_pointer_cast<arrow::Int64Array>(column->array), rows),
        std::nullopt};
  }
  // Keeps the array, and with it the nulls, leaving the conversion to at() and append().
  if (column->array && column->array->length() >= n) {
    return EvaluatedRows{RowValues::cells(column->array, rows), std::nullopt};
  }
  // Left for a result without an array or with one shorter than the rows; its cells are converted
  // now.
  std::vector<Value> values;
  values.reserve(rows);
  for (int64_t r = 0; r < n; ++r) values.push_back(cell_or_null(*column, r));
  return EvaluatedRows{RowValues::values(std::move(values)), std::nullopt};
}

ValueResult evaluate_write_value(const EvalContext* ctx, const parser::Expression& expr,
                                 const DataChunk& chunk, uint64_t row) {
  if (ctx == nullptr) return evaluate_row_value(expr, chunk, row);
  // The general evaluator works on whole chunks, so the row is cut out as a chunk of its own.
  // Evaluating the full chunk instead would let another row's error fail this one. Slice shares
  // the buffers, so no cells are copied.
  std::vector<std::shared_ptr<arrow::Array>> columns;
  columns.reserve(chunk.num_columns());
  for (size_t c = 0; c < chunk.num_columns(); ++c) {
    const std::shared_ptr<arrow::Array>& all = chunk.column(c);
    // A missing column stays missing, so positions still agree with the types and names passed on
    // below.
    columns.push_back(all ? all->Slice(static_cast<int64_t>(row), 1) : nullptr);
  }
  const DataChunk one =
      DataChunk(std::move(columns), chunk.column_types(), 1).with_field_names(chunk.field_names());
  EvaluatedRows v = evaluate_write_values(ctx, expr, one, 1);
  // Has to come before at(0), because a failure at row 0 leaves no value for that row.
  if (v.failure) return make_unexpected(std::move(v.failure->error));
  return v.values.at(0);
}

ValueResult evaluate_write_constant(const EvalContext& ctx, const parser::Expression& expr) {
  // The expression has no input row here, so it is evaluated over unit_chunk() as a single row and
  // that row's value returned.
  EvaluatedRows v = evaluate_write_values(&ctx, expr, unit_chunk(), 1);
  if (v.failure) return make_unexpected(std::move(v.failure->error));
  return v.values.at(0);
}

}  // namespace ruvo::processor
