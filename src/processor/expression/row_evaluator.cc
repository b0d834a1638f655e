// The row form of the evaluator, and IN.

#include <algorithm>
#include <utility>

#include "function/value_order.h"
#include "parser/parameter_values.h"
#include "processor/expression/evaluator_internal.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;

// The literal is turned into a value once, and that value is stored in every row through
// store_value. The column's type follows the kind of the value, so a chunk without rows still
// gives an empty vector of the literal's own type.
EvalResult constant(const parser::Literal& literal, const DataChunk& chunk) {
  const Value v = detail::literal_value(literal);
  ValueVector out(physical_type_of_value(v.kind()), chunk.num_rows());
  for (size_t r = 0; r < chunk.num_rows(); ++r) {
    auto stored = store_value(out, r, v);
    if (!stored.ok()) return fail(stored.error());
  }
  out.set_size(chunk.num_rows());
  return out;
}

// A copy of column `c`, of the chunk's type for it; each cell is read by its
// array's own type and converted to that type.
EvalResult copy_column(const DataChunk& chunk, size_t c) {
  // The chunk may list fewer types than it has columns. A column without a listed type is passed
  // as Any, and to_value_vector then takes the type from the Arrow array, such as Int32 for an
  // INT32 array.
  const TypedArray column{chunk.column(c), c < chunk.column_types().size() ? chunk.column_types()[c]
                                                                           : PhysicalType::Any};
  return to_value_vector(column);
}

EvalResult variable(const std::string& name, const DataChunk& chunk) {
  // A name that column_position can read as a position is settled here, before field names are
  // looked at. A position past the last column is an error and does not fall back to a field of
  // that name.
  if (const auto p = detail::column_position(name)) {
    if (*p >= chunk.num_columns()) {
      return fail("Variable '" + name + "' (index " + std::to_string(*p) +
                  ") not found in chunk with " + std::to_string(chunk.num_columns()) + " fields");
    }
    return copy_column(chunk, static_cast<size_t>(*p));
  }
  if (!chunk.field_names().empty()) {
    // Element values are tried before the plain field lookup, so where both could answer for a
    // name the element wins. The result is a Struct column.
    if (std::optional<std::vector<Value>> element = detail::element_values(chunk, name)) {
      return values_to_vector(*element, PhysicalType::Struct);
    }
    const auto f = detail::field_position(chunk, name);
    // No row reaches this point: the name has nothing to stand for, and an
    // expression over no rows is no values.
    if (!f && chunk.num_rows() == 0) return ValueVector(PhysicalType::Int64, 0);
    if (!f) {
      return fail("Variable '" + name + "' not found in chunk field_names " +
                  detail::field_name_list(chunk));
    }
    if (*f >= chunk.num_columns()) {
      return fail("Variable '" + name + "' (index " + std::to_string(*f) +
                  ") not found in chunk with " + std::to_string(chunk.num_columns()) + " fields");
    }
    return copy_column(chunk, *f);
  }
  // Without field names every variable is the first column (the one-row
  // chunks of the list predicates hold only their element).
  if (chunk.num_columns() == 0) return ValueVector(PhysicalType::Int64, 0);
  return copy_column(chunk, 0);
}

// The result itself has no nulls: a null cell is an answer to this test, not an unknown. The
// operand is evaluated in row form first, and an error in it ends the test.
EvalResult null_test(const EvalContext& ctx, bool is_null, const parser::Expression& operand,
                     const DataChunk& chunk) {
  RUVO_ASSIGN_OR_RETURN(const ValueVector v, evaluate_to_vector(ctx, operand, chunk));
  ValueVector out(PhysicalType::Bool, v.size());
  for (size_t r = 0; r < v.size(); ++r) {
    const std::optional<Value> cell = v.get_value(r);
    // A cell can be null in two ways, as an absent value or as a Value of kind Null, and both have
    // to count.
    const bool null = !cell || cell->is_null();
    // Comparing the two flags serves both operators. For IS NOT NULL is_null is false, so a null
    // cell gives true == false, which is false, and a cell holding 5 gives false == false, which
    // is true.
    out.set_value(r, Value::make_bool(null == is_null)).value();
  }
  out.set_size(v.size());
  return out;
}

// The null tests are answered here, cell by cell. NOT and negation are looked up as named
// functions of one argument, and the span refers to the operand in place, so the expression must
// outlive the call.
EvalResult unary(const EvalContext& ctx, const pe::UnaryOp& op, const DataChunk& chunk) {
  using U = parser::UnaryOperator;
  if (op.op == U::IsNull || op.op == U::IsNotNull) {
    return null_test(ctx, op.op == U::IsNull, *op.operand, chunk);
  }
  const std::string_view name = op.op == U::Not ? detail::kNotFunction : detail::kNegateFunction;
  return evaluate_named_function(ctx, name, std::span<const parser::Expression>(&*op.operand, 1),
                                 chunk);
}

// EXISTS is true or false for each row and never null. The subquery runs once per row of the
// chunk, and an error in one run fails the whole column.
EvalResult exists(const EvalContext& ctx, const pe::ExistsSubquery& subquery,
                  const DataChunk& chunk) {
  if (!ctx.subquery_executor) return fail("No subquery executor configured");
  ValueVector out(PhysicalType::Bool, chunk.num_rows());
  // Each row runs the subquery with its own bindings.
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    RUVO_ASSIGN_OR_RETURN(
        const std::vector<DataChunk> result,
        ctx.subquery_executor->run(*subquery.query, detail::row_of(chunk, r), ctx.read_view));
    bool found = false;
    // A result chunk without rows is no match, so the number of chunks alone does not decide: two
    // empty chunks still give false.
    for (const DataChunk& c : result) found = found || c.num_rows() > 0;
    out.set_value(r, Value::make_bool(found)).value();
  }
  out.set_size(chunk.num_rows());
  return out;
}

const RowRoutines* row_routines(const EvalContext& ctx) { return ctx.row_routines.get(); }

// IN over a list of constants, for a left column of Int64, Double or
// String: the cells are compared as they are, without values. Equality is
// that of "=": a Double column meets Int64 constants as binary64 numbers,
// NaN equals nothing. False when the column is of another type, or is of
// Int64 beside a constant of another number kind.
bool constant_in(const TypedArray& lhs, std::span<const Value> constants, bool in,
                 ValueVector& out) {
  // A Null among the constants cannot produce a match, but it changes every miss from false to
  // unknown, so it is looked up once before the rows are read.
  const bool has_null =
      std::any_of(constants.begin(), constants.end(), [](const Value& v) { return v.is_null(); });
  // The results are written straight into the buffers, one byte per row. The caller must pass a
  // Bool vector with room for every cell of the left column; evaluate_in_list checks the lengths
  // before it calls.
  uint8_t* data = out.data().data();
  uint8_t* valid = out.validity().data();
  // key_of gives a constant's key, or none for a constant no cell equals.
  auto run = [&](const auto& array, auto key_of) {
    using Key = typename decltype(key_of(constants.front()))::value_type;
    std::vector<Key> keys;
    for (const Value& c : constants) {
      if (const auto key = key_of(c)) keys.push_back(*key);
    }
    for (int64_t r = 0; r < array.length(); ++r) {
      // Only the validity byte is written for a null cell. Its data byte means nothing to a reader
      // that respects validity.
      if (array.IsNull(r)) {
        valid[r] = 0;
        continue;
      }
      const auto cell = array.GetView(r);
      const bool found = std::find(keys.begin(), keys.end(), cell) != keys.end();
      // For the list (1, NULL), a cell 1 is found and valid, while a cell 2 is not found and
      // becomes null. Without the NULL, cell 2 is valid, and its data byte below is false for IN
      // and true for NOT IN.
      valid[r] = found || !has_null;
      data[r] = found == in;
    }
  };
  // An empty list is left to the caller, because there even a null cell has a definite answer,
  // while the loop above would make it null. As with the other refusals, nothing has been written
  // to the output yet.
  if (constants.empty()) return false;
  switch (lhs.array->type_id()) {
    case arrow::Type::INT64:
      // One constant such as 1.5 sends the whole Int64 column back to the value comparison. A text
      // constant has no numeric value, so it does not stop the fast path and merely adds no key.
      if (std::any_of(constants.begin(), constants.end(), [](const Value& v) {
            return v.kind() != ValueKind::Int64 && numeric_value(v);
          })) {
        return false;
      }
      run(static_cast<const arrow::Int64Array&>(*lhs.array),
          [](const Value& v) -> std::optional<int64_t> {
            if (v.kind() != ValueKind::Int64) return std::nullopt;
            return v.as_int64();
          });
      return true;
    case arrow::Type::DOUBLE:
      // Integer constants become doubles here, so a cell 2.0 matches the constant 2. A NaN key may
      // enter the list but never equals a cell, not even a NaN one.
      run(static_cast<const arrow::DoubleArray&>(*lhs.array),
          [](const Value& v) -> std::optional<double> {
            if (v.is_null()) return std::nullopt;
            return numeric_value(v);
          });
      return true;
    case arrow::Type::STRING:
      run(static_cast<const arrow::StringArray&>(*lhs.array),
          [](const Value& v) -> std::optional<std::string_view> {
            if (v.kind() != ValueKind::String) return std::nullopt;
            return std::string_view(v.as_string());
          });
      return true;
    default:
      return false;
  }
}

}  // namespace

// Picks the routine for the kind of expression and returns one cell per row of the chunk. Operands
// and list elements come back through this function, so nested expressions are computed from the
// inside out.
EvalResult evaluate_to_vector(const EvalContext& ctx, const parser::Expression& expr,
                              const DataChunk& chunk) {
  switch (expr.kind()) {
    case parser::ExpressionKind::Constant:
      return constant(expr.as<pe::Constant>().literal, chunk);
    case parser::ExpressionKind::Variable:
      return variable(expr.as<pe::Variable>().name, chunk);
    case parser::ExpressionKind::Parameter:
      // Parameters are replaced by their values before a statement is
      // parsed; one that gets here was given none.
      return fail(parser::missing_parameter_message(expr.as<pe::Parameter>().name));
    case parser::ExpressionKind::PropertyAccess: {
      // The property is read as a typed array in row form and then copied cell by cell into a
      // vector, the form that callers of this function expect.
      RUVO_ASSIGN_OR_RETURN(
          const TypedArray column,
          detail::property_column(ctx, expr.as<pe::PropertyAccess>(), chunk, detail::Form::Row));
      return to_value_vector(column);
    }
    case parser::ExpressionKind::FunctionCall: {
      const auto& call = expr.as<pe::FunctionCall>();
      return evaluate_named_function(ctx, call.name, call.args, chunk);
    }
    case parser::ExpressionKind::BinaryOp: {
      const auto& op = expr.as<pe::BinaryOp>();
      return evaluate_binary_by_name(ctx, op.op, *op.left, *op.right, chunk);
    }
    case parser::ExpressionKind::UnaryOp:
      return unary(ctx, expr.as<pe::UnaryOp>(), chunk);
    case parser::ExpressionKind::List:
    case parser::ExpressionKind::Map: {
      // Each row's list or map is built as one value. Maps stay Map values here, although the
      // column made from them is of type Struct, which accepts both kinds.
      RUVO_ASSIGN_OR_RETURN(const std::vector<Value> rows,
                            detail::literal_rows(ctx, expr, chunk, /*map_as_struct=*/false));
      return values_to_vector(rows, expr.kind() == parser::ExpressionKind::List
                                        ? PhysicalType::List
                                        : PhysicalType::Struct);
    }
    case parser::ExpressionKind::ExistsSubquery:
      return exists(ctx, expr.as<pe::ExistsSubquery>(), chunk);
    case parser::ExpressionKind::Case:
      // CASE and the list predicates are carried out by routines that the context supplies.
      // Without them the expression is an error instead of a null column.
      if (!row_routines(ctx)) return fail("No row routines configured for CASE");
      return row_routines(ctx)->evaluate_case(ctx, expr.as<pe::Case>().case_expr, chunk);
    case parser::ExpressionKind::Star:
      return fail("STAR expression should be expanded by the binder before reaching the evaluator");
    case parser::ExpressionKind::ListPredicate: {
      if (!row_routines(ctx)) return fail("No row routines configured for list predicates");
      const auto& p = expr.as<pe::ListPredicate>();
      return row_routines(ctx)->evaluate_list_predicate(ctx, p.quantifier, *p.list, p.var_name,
                                                        *p.predicate, chunk);
    }
    case parser::ExpressionKind::Lambda:
      break;
  }
  return fail("Lambda expression should only appear as argument to list_transform/filter/reduce");
}

EvalResult evaluate_binary_by_name(const EvalContext& ctx, parser::BinaryOperator op,
                                   const parser::Expression& left, const parser::Expression& right,
                                   const DataChunk& chunk) {
  // IN must branch off before the operator table is consulted, because its right side may be a
  // literal list whose elements are read separately. The other operators become calls of the
  // function named in the table.
  if (op == parser::BinaryOperator::In || op == parser::BinaryOperator::NotIn) {
    return evaluate_in_list(ctx, op, left, right, chunk);
  }
  // The function call takes its arguments as one contiguous run, so the two operands are copied
  // into an array that lives until the call returns.
  const parser::Expression args[] = {left, right};
  return evaluate_named_function(ctx, detail::binary_operator_info(op).function, args, chunk);
}

// Takes one of three ways: a literal list of constants goes to constant_in if the left column's
// type allows it, other literal lists are compared element by element, and any other right side is
// computed as a column. NOT IN differs only in how a definite answer is written, so an unknown
// stays null for both.
EvalResult evaluate_in_list(const EvalContext& ctx, parser::BinaryOperator op,
                            const parser::Expression& left, const parser::Expression& right,
                            const DataChunk& chunk) {
  const bool in = op == parser::BinaryOperator::In;
  RUVO_ASSIGN_OR_RETURN(const TypedArray lhs, evaluate(ctx, left, chunk));
  const size_t rows = chunk.num_rows();
  ValueVector out(PhysicalType::Bool, rows);
  out.set_size(rows);
  // found: true, false, or absent for "not found, but a Null was met".
  auto put = [&](size_t r, std::optional<bool> found) {
    if (!found) {
      out.set_null(r);
    } else {
      out.set_value(r, Value::make_bool(*found == in)).value();
    }
  };
  if (const auto* list = right.get_if<pe::List>()) {
    // Constant elements are read once; the others once a row of their
    // column, each column computed once.
    struct Element {
      std::optional<Value> constant;
      std::optional<ValueVector> column;
    };
    std::vector<Element> elements;
    std::vector<Value> constants;
    // This pass finds out whether all elements are constants: [1, 2] collects two of two, while
    // [1, x] collects one of two and takes the general way below.
    for (const parser::Expression& e : list->items) {
      if (const auto* c = e.get_if<pe::Constant>()) {
        constants.push_back(detail::literal_value(c->literal));
      }
    }
    // constant_in has to be the last condition, since it writes the results. When it returns false
    // the output is untouched and the loop below fills it.
    if (constants.size() == list->items.size() && static_cast<size_t>(lhs.length()) == rows &&
        constant_in(lhs, constants, in, out)) {
      return out;
    }
    for (const parser::Expression& e : list->items) {
      if (const auto* c = e.get_if<pe::Constant>()) {
        elements.push_back({detail::literal_value(c->literal), std::nullopt});
      } else {
        // Each such element is computed for the whole chunk before the rows are compared, so an
        // error in it fails IN even where an earlier element would have matched.
        RUVO_ASSIGN_OR_RETURN(ValueVector v, evaluate_to_vector(ctx, e, chunk));
        elements.push_back({std::nullopt, std::move(v)});
      }
    }
    for (size_t r = 0; r < rows; ++r) {
      const Value l = cell_or_null(lhs, static_cast<int64_t>(r));
      if (l.is_null()) {
        // Nothing is in an empty list, not even an unknown value.
        put(r, elements.empty() ? std::optional<bool>(false) : std::nullopt);
        continue;
      }
      // A Null moves the answer from false to unknown, but the search goes on, as a later match
      // still wins: 2 IN [NULL, 2] is true and 3 IN [NULL, 2] is null.
      std::optional<bool> found = false;
      for (const Element& e : elements) {
        const Value v = e.constant ? *e.constant : cell_or_null(*e.column, r);
        if (v.is_null()) {
          found = std::nullopt;
        } else if (values_match(v, l)) {
          found = true;
          // Stopping here keeps a Null further on from turning the match back into unknown.
          break;
        }
      }
      put(r, found);
    }
    return out;
  }
  RUVO_ASSIGN_OR_RETURN(const TypedArray rhs, detail::evaluate_operand(ctx, right, chunk));
  // A constant list is read once, not once a row.
  const std::optional<Value> constant =
      rhs.is_constant() && rows > 0 ? std::optional<Value>(cell_or_null(rhs, 0)) : std::nullopt;
  Value cell;
  for (size_t r = 0; r < rows; ++r) {
    const Value l = cell_or_null(lhs, static_cast<int64_t>(r));
    if (!constant) cell = cell_or_null(rhs, static_cast<int64_t>(r));
    const Value& v = constant ? *constant : cell;
    if (v.is_null() || l.is_null()) {
      // With an empty list the answer is definite even for a null left side: false for IN, true
      // for NOT IN. A right side that is itself Null has no list to look at and gives null.
      const bool empty = v.kind() == ValueKind::List && v.as_list().empty();
      put(r, empty ? std::optional<bool>(false) : std::nullopt);
      continue;
    }
    // A right side that is no list is treated like a list of that one value, so 5 IN 5 is true.
    if (v.kind() != ValueKind::List) {
      put(r, values_match(v, l));
      continue;
    }
    std::optional<bool> found = false;
    for (const Value& e : v.as_list()) {
      if (e.is_null()) {
        found = std::nullopt;
      } else if (values_match(e, l)) {
        found = true;
        break;
      }
    }
    put(r, found);
  }
  return out;
}

}  // namespace ruvo::processor
