// The columnar form of the evaluator.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>

#include "base/allocation.h"
#include "common/arrow_vector.h"
#include "processor/execution_error.h"
#include "processor/expression/evaluator_internal.h"
#include "processor/expression/kernels.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;

// Evaluates an expression tree over a whole chunk, giving Arrow columns instead of row values.
// Control enters at evaluate or evaluate_operand, goes through columns_of, which picks the routine
// for the expression's kind, and comes back to evaluate_operand for the operands of a binary
// operator. An expression built from literals is computed once over a one-row chunk and travels as
// a single cell with constant_rows set, until materialized repeats it. Operators try an Arrow
// kernel first; if it refuses, the registered function runs row by row over the operand columns
// already computed.
ArrayResult converted(EvalResult vector) {
  if (!vector.ok()) return make_unexpected(std::move(vector).error());
  return to_typed_array(*vector);
}

// `n` copies of a fixed-width value.
template <typename T>
std::shared_ptr<arrow::Array> repeated(std::shared_ptr<arrow::DataType> type, T value, int64_t n) {
  // The buffer comes back uninitialized, so the loop has to write all n slots. The null first
  // buffer in the array data means that no row is null.
  auto buffer = arrow::AllocateBuffer(n * static_cast<int64_t>(sizeof(T)));
  require_allocated(buffer);
  T* out = reinterpret_cast<T*>((*buffer)->mutable_data());
  for (int64_t i = 0; i < n; ++i) out[i] = value;
  return arrow::MakeArray(
      arrow::ArrayData::Make(std::move(type), n, {nullptr, std::move(buffer).ValueUnsafe()}, 0));
}

std::shared_ptr<arrow::Array> repeated_bool(bool value, int64_t n) {
  // One bit a row, filled by whole bytes: 10 rows take 2 bytes, and the 6 spare bits are set too.
  // They do no harm, because the array's length of 10 keeps readers away from them.
  auto buffer = arrow::AllocateBitmap(n);
  require_allocated(buffer);
  std::memset((*buffer)->mutable_data(), value ? 0xFF : 0, static_cast<size_t>((*buffer)->size()));
  return arrow::MakeArray(
      arrow::ArrayData::Make(arrow::boolean(), n, {nullptr, std::move(buffer).ValueUnsafe()}, 0));
}

std::shared_ptr<arrow::Array> repeated_string(const std::string& s, int64_t n) {
  arrow::StringBuilder builder;
  // UnsafeAppend checks no capacity, so both the n offsets and all the text bytes must be reserved
  // first: "abc" over 4 rows reserves 12 bytes. An empty string counts as one byte a row.
  const int64_t bytes = std::max<int64_t>(static_cast<int64_t>(s.size()), 1) * n;
  require_allocated(builder.Reserve(n));
  require_allocated(builder.ReserveData(bytes));
  for (int64_t i = 0; i < n; ++i) builder.UnsafeAppend(s);
  std::shared_ptr<arrow::Array> out;
  require_allocated(builder.Finish(&out));
  return out;
}

TypedArray broadcast(const parser::Literal& literal, int64_t n) {
  using K = parser::Literal::Kind;
  switch (literal.kind()) {
    case K::Null:
      // A null literal has no type of its own, so it travels as an Int64 column in which each row
      // is null.
      return {arrow_vector::null_int64_array(n), PhysicalType::Int64};
    case K::Bool:
      return {repeated_bool(std::get<bool>(literal.value), n), PhysicalType::Bool};
    case K::Integer:
      return {repeated(arrow::int64(), std::get<int64_t>(literal.value), n), PhysicalType::Int64};
    case K::Float:
      return {repeated(arrow::float64(), std::get<double>(literal.value), n), PhysicalType::Double};
    case K::String:
      return {repeated_string(std::get<std::string>(literal.value), n), PhysicalType::String};
  }
  // Reached only by a kind outside the cases above, which then reads as Null.
  return {arrow_vector::null_int64_array(n), PhysicalType::Int64};
}

TypedArray chunk_column(const DataChunk& chunk, size_t c) {
  // A chunk may declare fewer types than it has columns; a column without one is marked Any. The
  // index itself is not checked here, so callers must compare it with num_columns first.
  const PhysicalType type =
      c < chunk.column_types().size() ? chunk.column_types()[c] : PhysicalType::Any;
  return {chunk.column(c), type};
}

ArrayResult variable(const std::string& name, const DataChunk& chunk) {
  size_t pos;
  // The order of these tests decides what a name means. A name made of digits, such as "3" or
  // "+3", is a position even when a field carries that same name.
  if (const auto p = detail::column_position(name)) {
    pos = static_cast<size_t>(*p);
  } else if (chunk.field_names().empty()) {
    return fail("Variable '" + name + "' not found (chunk has no field_names)");
  } else if (std::optional<std::vector<Value>> element = detail::element_values(chunk, name)) {
    // The variable travels as several spread columns, so its value is rebuilt as one struct a row.
    // This is tried before the plain field lookup, so the spread columns win over a single column
    // of the same name.
    return values_to_array(*element, PhysicalType::Struct, static_cast<int64_t>(element->size()));
  } else if (const auto f = detail::field_position(chunk, name)) {
    pos = *f;
  } else if (chunk.num_rows() == 0) {
    // No row reaches this point: nothing for the name to stand for.
    return TypedArray{allocated(arrow::MakeArrayOfNull(arrow::null(), 0)), PhysicalType::Any};
  } else {
    return fail("Variable '" + name + "' not found in field_names");
  }
  // Covers both a numeric name beyond the last column and a field name that has no column behind
  // it, since field_names can be longer than the columns.
  if (pos >= chunk.num_columns()) {
    return fail("Variable '" + name + "' (index " + std::to_string(pos) +
                ") not found in chunk fields");
  }
  return chunk_column(chunk, pos);
}

// Whether a column may go to a kernel as one cell a row: any column of
// one cell a row, and a constant of a fixed width or a short text.
bool repeats_cheaply(const TypedArray& column) {
  constexpr int64_t kCheapBytes = 256;
  // A column that already has one cell a row needs no repeating, and a missing array has nothing
  // to measure.
  if (!column.is_constant() || !column.array) return true;
  if (is_nested_type(column.physical_type)) return false;
  int64_t bytes = 0;
  // Adds up validity, offsets and data of the one cell. An Int64 cell of 8 bytes passes, while a
  // text of 300 bytes exceeds the limit by its data alone and keeps the operator on the row-by-row
  // path.
  for (const auto& buffer : column.array->data()->buffers) bytes += buffer ? buffer->size() : 0;
  return bytes <= kCheapBytes;
}

// An integer literal compared with a column of Doubles, as a Double
// literal: the same answers when its binary64 form is exact (|v| <= 2^53)
// and the column holds no NaN (which orders after every integer but is
// unordered against a Double). None otherwise.
std::optional<TypedArray> double_literal_for(std::string_view kernel,
                                             const parser::Expression& literal,
                                             const TypedArray& column) {
  static constexpr std::string_view kComparisons[] = {"eq", "neq", "lt", "lt_eq", "gt", "gt_eq"};
  if (std::ranges::find(kComparisons, kernel) == std::end(kComparisons)) return std::nullopt;
  const auto* constant = literal.get_if<pe::Constant>();
  const auto* value = constant ? std::get_if<int64_t>(&constant->literal.value) : nullptr;
  // The column must be a real Double array with one cell a row, because raw values are scanned
  // below and the new literal column takes its length.
  if (value == nullptr || constant->literal.kind() != parser::Literal::Kind::Integer ||
      column.is_constant() || !column.array || column.array->type_id() != arrow::Type::DOUBLE) {
    return std::nullopt;
  }
  // Beyond 2^53 = 9007199254740992 neighbouring integers share a Double: 9007199254740993 would
  // round to 9007199254740992 and compare equal to a value it differs from.
  constexpr int64_t kExact = int64_t{1} << 53;
  if (*value < -kExact || *value > kExact) return std::nullopt;
  const auto& doubles = static_cast<const arrow::DoubleArray&>(*column.array);
  const double* values = doubles.raw_values();
  bool nan = false;
  // The scan reads raw slots, those of null rows included. A NaN lying under a null row therefore
  // only gives up the shortcut and cannot change an answer.
  for (int64_t i = 0; i < doubles.length(); ++i) nan |= std::isnan(values[i]);
  if (nan) return std::nullopt;
  return broadcast(parser::Literal::floating(static_cast<double>(*value)), doubles.length());
}

ArrayResult binary(const EvalContext& ctx, const pe::BinaryOp& op, const DataChunk& chunk) {
  const detail::BinaryOperatorInfo& info = detail::binary_operator_info(op.op);
  // Membership is decided before the kernel name is looked at, and its operands are handed over
  // unevaluated.
  if (op.op == parser::BinaryOperator::In || op.op == parser::BinaryOperator::NotIn) {
    return converted(evaluate_in_list(ctx, op.op, *op.left, *op.right, chunk));
  }
  // An operator without a kernel is just a call of its function with two arguments, so it takes
  // the same path as a written call.
  if (info.kernel.empty()) {
    const parser::Expression args[] = {*op.left, *op.right};
    return evaluate_function_call(ctx, info.function, args, chunk);
  }
  // Left goes before right, and a failure on the left returns before the right is evaluated at
  // all.
  RUVO_ASSIGN_OR_RETURN(TypedArray left, detail::evaluate_operand(ctx, *op.left, chunk));
  RUVO_ASSIGN_OR_RETURN(TypedArray right, detail::evaluate_operand(ctx, *op.right, chunk));
  // At most one side is rewritten. For a Double column x, x < 5 turns the right side into a column
  // of 5.0, and 5 < x is caught by the second test, which passes the sides the other way round.
  if (auto as_double = double_literal_for(info.kernel, *op.right, left)) {
    right = std::move(*as_double);
  } else if (auto as_double_left = double_literal_for(info.kernel, *op.left, right)) {
    left = std::move(*as_double_left);
  }
  // The kernels take whole columns: a constant goes in repeated when that
  // is cheap, else the operator runs row by row over its one cell.
  if (repeats_cheaply(left) && repeats_cheaply(right)) {
    RUVO_ASSIGN_OR_RETURN(left, materialized(std::move(left)));
    RUVO_ASSIGN_OR_RETURN(right, materialized(std::move(right)));
    ArrayResult kernel = apply_binary_kernel(info.kernel, left, right);
    // A kernel's error is dropped here on purpose of the fallback: the function below gives the
    // result or the error the caller sees. Left and right must still hold their columns at this
    // point.
    if (kernel.ok()) return kernel;
  }
  // The kernel refused the columns: the operator's function decides, row by
  // row over the columns already computed (an operand is never evaluated a
  // second time).
  RUVO_ASSIGN_OR_RETURN(const ScalarFunction fn, detail::find_function(ctx, info.function));
  const TypedArray operands[] = {std::move(left), std::move(right)};
  RUVO_ASSIGN_OR_RETURN(
      std::vector<Value> rows,
      detail::call_rows<TypedArray>(fn, info.function, operands, detail::column_size(operands[0])));
  return values_to_column(rows);
}

}  // namespace

namespace detail {

Result<std::vector<Value>, ExecutionError> literal_rows(const EvalContext& ctx,
                                                        const parser::Expression& expr,
                                                        const DataChunk& chunk,
                                                        bool map_as_struct) {
  // The expression must be a List or a Map: whatever is not a List is read as a Map without a
  // further check.
  const auto* list = expr.get_if<pe::List>();
  const auto* map = expr.get_if<pe::Map>();
  std::vector<ValueVector> columns;
  // Each item is evaluated once over the whole chunk, and the first failure ends the literal.
  auto add = [&](const parser::Expression& e) -> Result<void, ExecutionError> {
    RUVO_ASSIGN_OR_RETURN(ValueVector v, evaluate_to_vector(ctx, e, chunk));
    columns.push_back(std::move(v));
    return {};
  };
  if (list) {
    for (const parser::Expression& e : list->items) RUVO_TRY(add(e));
  } else {
    for (const auto& entry : map->entries) RUVO_TRY(add(entry.second));
  }
  std::vector<Value> rows;
  rows.reserve(chunk.num_rows());
  std::vector<Value> cells(columns.size());
  // Turns the item columns into rows. For [a, 1] with a being 7 and then 8, the columns {7, 8} and
  // {1, 1} become the rows [7, 1] and [8, 1]. A literal without items still gives one empty value
  // a row.
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    for (size_t i = 0; i < columns.size(); ++i) cells[i] = cell_or_null(columns[i], r);
    if (list) {
      rows.push_back(Value::make_list(cells));
    } else if (map_as_struct) {
      std::vector<StructField> fields;
      // Column i belongs to entry i because the columns were added in entry order, so the key can
      // be taken by the same index.
      for (size_t i = 0; i < cells.size(); ++i) fields.push_back({map->entries[i].first, cells[i]});
      rows.push_back(Value::make_struct(std::move(fields)));
    } else {
      std::vector<MapEntry> entries;
      for (size_t i = 0; i < cells.size(); ++i) {
        entries.push_back({Value::make_string(map->entries[i].first), cells[i]});
      }
      rows.push_back(Value::make_map(std::move(entries)));
    }
  }
  return rows;
}

ArrayResult property_column(const EvalContext& ctx, const pe::PropertyAccess& access,
                            const DataChunk& chunk, Form form) {
  // resolve_property decides where the property lives; only its Base answer leaves the work of
  // evaluating the object to this method.
  RUVO_ASSIGN_OR_RETURN(PropertySource source, resolve_property(access, chunk, form));
  switch (source.kind) {
    case PropertySource::Kind::Column:
      return chunk_column(chunk, source.column);
    case PropertySource::Kind::Values:
      return values_to_column(source.values);
    case PropertySource::Kind::Array: {
      // The type has to be read before the next line moves the array out of source.
      const PhysicalType type = physical_type_of_arrow(*source.array->type());
      return TypedArray{std::move(source.array), type};
    }
    case PropertySource::Kind::Base:
      break;
  }
  // The base's own values, looked up by key.
  RUVO_ASSIGN_OR_RETURN(const ValueVector base, evaluate_to_vector(ctx, *access.object, chunk));
  std::vector<Value> values;
  values.reserve(base.size());
  for (size_t r = 0; r < base.size(); ++r) values.push_back(cell_or_null(base, r));
  return values_to_column(values_by_key(values, access.key));
}

}  // namespace detail

namespace {

// The column of an expression, its operands computed by evaluate_operand
// (a constant operand is one cell).
ArrayResult columns_of(const EvalContext& ctx, const parser::Expression& expr,
                       const DataChunk& chunk) {
  // The row count comes from the chunk passed in, so the one-row chunk of evaluate_operand makes a
  // literal here a single cell.
  const int64_t rows = static_cast<int64_t>(chunk.num_rows());
  switch (expr.kind()) {
    case parser::ExpressionKind::Constant:
      return broadcast(expr.as<pe::Constant>().literal, rows);
    case parser::ExpressionKind::Variable:
      return variable(expr.as<pe::Variable>().name, chunk);
    case parser::ExpressionKind::PropertyAccess:
      return detail::property_column(ctx, expr.as<pe::PropertyAccess>(), chunk,
                                     detail::Form::Columnar);
    case parser::ExpressionKind::FunctionCall: {
      const auto& call = expr.as<pe::FunctionCall>();
      return evaluate_function_call(ctx, call.name, call.args, chunk);
    }
    case parser::ExpressionKind::BinaryOp:
      return binary(ctx, expr.as<pe::BinaryOp>(), chunk);
    case parser::ExpressionKind::UnaryOp: {
      const auto& op = expr.as<pe::UnaryOp>();
      return evaluate_unary(ctx, op.op, *op.operand, chunk);
    }
    case parser::ExpressionKind::List:
    case parser::ExpressionKind::Map: {
      RUVO_ASSIGN_OR_RETURN(const std::vector<Value> rows,
                            detail::literal_rows(ctx, expr, chunk, /*map_as_struct=*/true));
      // The type is taken from the expression and not from the values, so it is known even when
      // there are no rows.
      const PhysicalType type =
          expr.kind() == parser::ExpressionKind::List ? PhysicalType::List : PhysicalType::Struct;
      return values_to_array(rows, type, static_cast<int64_t>(rows.size()));
    }
    default:
      // Parameters, EXISTS, CASE, Star, list predicates and lambdas.
      return converted(evaluate_to_vector(ctx, expr, chunk));
  }
}

bool repeated_as_it_stands(const parser::Expression& expr) {
  constexpr size_t kShortText = 64;
  const auto* constant = expr.get_if<pe::Constant>();
  if (constant == nullptr) return false;
  // Null, Bool, Integer and Float literals hold no string and pass at once. A text of 64 bytes
  // still passes; one of 65 goes through the single-cell path.
  const auto* text = std::get_if<std::string>(&constant->literal.value);
  return text == nullptr || text->size() <= kShortText;
}

// Calls that run once a row whatever their arguments: they draw a random
// number, read the clock, step a sequence, reseed, or run the user's own
// code.
bool call_runs_once_a_row(const EvalContext& ctx, const pe::FunctionCall& call) {
  // A call without arguments counts as once a row, since nothing in it shows that its result stays
  // the same. Without a registry the function cannot be looked up, so the cautious answer is
  // given.
  if (call.args.empty() || !ctx.function_registry) return true;
  const std::optional<ScalarFunction> fn = ctx.function_registry->find_scalar(call.name);
  // An unknown function is not folded either; the ordinary call path deals with it.
  if (!fn) return true;
  switch (fn->family()) {
    case ScalarFamily::UserDefined:
    case ScalarFamily::Sequence:
    case ScalarFamily::GenRandomUuid:
      return true;
    default:
      // Told by name, because the families above do not single it out.
      return fn->name() == "set_seed";
  }
}

}  // namespace

namespace detail {

// Constant means that the same value holds for each row and no column is read, which lets
// evaluate_operand use a chunk without columns. The test goes down the tree: 1 + 2 * 3 is
// constant, 1 + x is not. An empty list or map is constant, as all_of holds over nothing.
bool is_constant_expression(const EvalContext& ctx, const parser::Expression& expr) {
  const auto constant = [&](const parser::Expression& e) { return is_constant_expression(ctx, e); };
  switch (expr.kind()) {
    case parser::ExpressionKind::Constant:
      return true;
    case parser::ExpressionKind::List:
      return std::ranges::all_of(expr.as<pe::List>().items, constant);
    case parser::ExpressionKind::Map:
      return std::ranges::all_of(expr.as<pe::Map>().entries,
                                 [&](const auto& entry) { return constant(entry.second); });
    case parser::ExpressionKind::BinaryOp: {
      const auto& op = expr.as<pe::BinaryOp>();
      return constant(*op.left) && constant(*op.right);
    }
    case parser::ExpressionKind::UnaryOp:
      return constant(*expr.as<pe::UnaryOp>().operand);
    case parser::ExpressionKind::FunctionCall: {
      const auto& call = expr.as<pe::FunctionCall>();
      return !call_runs_once_a_row(ctx, call) && std::ranges::all_of(call.args, constant);
    }
    default:
      // Variables, property accesses and the kinds not named above depend on the row or are not
      // examined, so they are computed over the full chunk.
      return false;
  }
}

ArrayResult evaluate_operand(const EvalContext& ctx, const parser::Expression& expr,
                             const DataChunk& chunk) {
  // Over no rows nothing is computed, a constant's failure included. A
  // literal of a fixed width or a short text is repeated as it stands, which
  // costs no more than its one cell would.
  if (chunk.num_rows() == 0 || repeated_as_it_stands(expr) || !is_constant_expression(ctx, expr)) {
    return columns_of(ctx, expr, chunk);
  }
  // One row and no columns is enough, because a constant expression refers to none. For 2 * 3 over
  // 1000 rows the product is computed once and kept as one cell 6 with constant_rows 1000.
  const DataChunk one({}, {}, 1);
  RUVO_ASSIGN_OR_RETURN(TypedArray cell, columns_of(ctx, expr, one));
  // The cell is made plain before constant_rows is set; in the other order materialized would
  // repeat it for each row and the saving would be lost.
  RUVO_ASSIGN_OR_RETURN(cell, materialized(std::move(cell)));
  cell.constant_rows = static_cast<int64_t>(chunk.num_rows());
  return cell;
}

}  // namespace detail

ArrayResult evaluate(const EvalContext& ctx, const parser::Expression& expr,
                     const DataChunk& chunk) {
  // A literal at the root is wanted in full anyway, so even a long text skips the single-cell
  // stage.
  if (expr.kind() == parser::ExpressionKind::Constant) return columns_of(ctx, expr, chunk);
  RUVO_ASSIGN_OR_RETURN(TypedArray column, detail::evaluate_operand(ctx, expr, chunk));
  // Callers of evaluate get one cell a row, never the single-cell form that evaluate_operand may
  // return.
  return materialized(std::move(column));
}

ArrayResult evaluate_unary(const EvalContext& ctx, parser::UnaryOperator op,
                           const parser::Expression& operand, const DataChunk& chunk) {
  using U = parser::UnaryOperator;
  if (op == U::IsNull || op == U::IsNotNull) {
    const std::string_view kernel = op == U::IsNull ? "is_null" : "is_not_null";
    // A node variable may travel as its property columns ("n.name",
    // "n.age"): it is null in the rows where all of them are.
    const auto* var = operand.get_if<pe::Variable>();
    // Only for a variable without a column of its own name; with one, the test below reads that
    // column directly.
    if (var && !chunk.field_names().empty() && !detail::field_position(chunk, var->name)) {
      // The dot belongs to the prefix, so that "n" matches "n.age" but not "nm.age".
      const std::string prefix = var->name + ".";
      std::optional<TypedArray> all_null;
      const auto& names = chunk.field_names();
      for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].compare(0, prefix.size(), prefix) != 0) continue;
        if (i >= chunk.num_columns()) {
          return fail("Variable '" + var->name + "' column " + std::to_string(i) + " not found");
        }
        RUVO_ASSIGN_OR_RETURN(TypedArray is_null,
                              apply_unary_kernel("is_null", chunk_column(chunk, i)));
        if (all_null) {
          // Keeps a running AND of the null masks. If n.name is null in rows 1 and 2 and n.age
          // only in row 2, the result is true for row 2 alone. The masks hold no nulls themselves,
          // so a plain AND is enough.
          RUVO_ASSIGN_OR_RETURN(is_null, apply_binary_kernel("and", *all_null, is_null));
        }
        all_null = std::move(is_null);
      }
      // Unset when no field carried the prefix; the operand is then evaluated like any other
      // expression.
      if (all_null) {
        if (op == U::IsNull) return *all_null;
        // IS NOT NULL inverts the finished mask. Testing each column with is_not_null and joining
        // by AND would instead ask that all properties be present.
        return apply_unary_kernel("not", *all_null);
      }
    }
    RUVO_ASSIGN_OR_RETURN(const TypedArray column, evaluate(ctx, operand, chunk));
    return apply_unary_kernel(kernel, column);
  }
  RUVO_ASSIGN_OR_RETURN(TypedArray column, evaluate(ctx, operand, chunk));
  // The null tests have returned by now, so whatever is not Not is handled as negation.
  ArrayResult kernel = apply_unary_kernel(op == U::Not ? "not" : "negate", column);
  if (kernel.ok()) return kernel;
  const std::string_view name = op == U::Not ? detail::kNotFunction : detail::kNegateFunction;
  RUVO_ASSIGN_OR_RETURN(const ScalarFunction fn, detail::find_function(ctx, name));
  // The function runs over the column computed above, so the operand is not evaluated again after
  // the kernel refused it.
  const TypedArray operands[] = {std::move(column)};
  RUVO_ASSIGN_OR_RETURN(
      std::vector<Value> rows,
      detail::call_rows<TypedArray>(fn, name, operands, detail::column_size(operands[0])));
  return values_to_column(rows);
}

}  // namespace ruvo::processor
