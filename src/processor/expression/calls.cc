// Function calls: the columnar call, the row form with the list lambdas,
// and the sequence functions.

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "function/column_kernels.h"
#include "function/value_order.h"
#include "planner/node_paths.h"
#include "planner/plan_statement.h"
#include "processor/execution_error.h"
#include "processor/expression/evaluator_internal.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;

enum class LambdaFunction : uint8_t { Filter, Transform, Reduce };

// Read in both directions: from_name recognizes a call, and name gives the spelling used in error
// texts.
inline constexpr auto kLambdaFunctions = make_enum_table<LambdaFunction>({
    {LambdaFunction::Filter, "list_filter"},
    {LambdaFunction::Transform, "list_transform"},
    {LambdaFunction::Reduce, "list_reduce"},
});

// The lambda function a call names, when one of its arguments is a lambda
// (the name compared exactly, lower case).
std::optional<LambdaFunction> lambda_function(std::string_view name,
                                              std::span<const parser::Expression> args) {
  // Looks at the direct arguments only; a lambda inside a nested call belongs to that call.
  // Without a lambda here, even list_filter goes on to the ordinary function lookup.
  const bool has_lambda = std::any_of(args.begin(), args.end(), [](const parser::Expression& e) {
    return e.kind() == parser::ExpressionKind::Lambda;
  });
  if (!has_lambda) return std::nullopt;
  return kLambdaFunctions.from_name(name);
}

// The n-th argument that is not a lambda.
const parser::Expression* plain_argument(std::span<const parser::Expression> args, size_t n) {
  // Lambdas are skipped without being counted, so the lambda may stand anywhere among the
  // arguments. For list_reduce(l, f, 0) with f a lambda, n = 1 passes l (n becomes 0), skips f and
  // returns the 0.
  for (const parser::Expression& e : args) {
    if (e.kind() == parser::ExpressionKind::Lambda) continue;
    if (n-- == 0) return &e;
  }
  // Too few plain arguments; callers turn this into their own "requires ..." error.
  return nullptr;
}

// Needs at least one lambda among the arguments, which lambda_function has established before any
// caller gets here. Further lambdas are ignored.
const pe::Lambda& first_lambda(std::span<const parser::Expression> args) {
  for (const parser::Expression& e : args) {
    if (const auto* l = e.get_if<pe::Lambda>()) return *l;
  }
  return args.front().as<pe::Lambda>();  // the caller has checked there is one
}

// A one-row chunk binding each name to its value.
DataChunk binding_chunk(std::span<const std::string> names, std::span<const Value> values) {
  // The i-th name labels the i-th value, so both spans must have the same length. Each column
  // takes the type of its own value, so the type bound to a name can differ from one list element
  // to the next.
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  for (const Value& v : values) {
    // A single value always converts to its own type.
    TypedArray column =
        values_to_array(std::span<const Value>(&v, 1), physical_type_of_value(v.kind()), 1).value();
    columns.push_back(std::move(column.array));
    types.push_back(column.physical_type);
  }
  return DataChunk(std::move(columns), std::move(types), 1)
      .with_field_names(std::vector<std::string>(names.begin(), names.end()));
}

// Evaluates a lambda body against the bindings alone: the chunk of the enclosing row is not passed
// on, so only the bound names can be found as columns. The bindings have one row, hence the answer
// is cell 0.
Result<Value, ExecutionError> body_value(const EvalContext& ctx, const parser::Expression& body,
                                         const DataChunk& bindings) {
  RUVO_ASSIGN_OR_RETURN(const ValueVector v, evaluate_to_vector(ctx, body, bindings));
  return cell_or_null(v, 0);
}

// Decides whether list_filter keeps an element. Null, floating-point numbers, text and every other
// kind besides Bool and Int64 count as false, so a body that gives Null drops its element.
bool truthy(const Value& v) {
  if (v.kind() == ValueKind::Bool) return v.as_bool();
  if (v.kind() == ValueKind::Int64) return v.as_int64() != 0;
  return false;
}

// Runs the lambda body once per list element and gathers one list per row. With the elements 1, 2,
// 3 and a body x > 1, list_filter gives [2, 3] and list_transform gives [false, true, true]. A row
// whose value is not a list, Null included, gives an empty list, whereas list_reduce gives Null
// for it.
EvalResult filter_or_transform(const EvalContext& ctx, LambdaFunction which,
                               std::span<const parser::Expression> args, const DataChunk& chunk) {
  const parser::Expression* list = plain_argument(args, 0);
  if (!list) {
    return fail(std::string(kLambdaFunctions.name(which)) + " requires a list argument");
  }
  const pe::Lambda& lambda = first_lambda(args);
  // The list argument is evaluated once for the whole chunk; only the body runs per element.
  RUVO_ASSIGN_OR_RETURN(const ValueVector lists, evaluate_to_vector(ctx, *list, chunk));
  const std::string names[] = {lambda.var_name};
  std::vector<Value> rows;
  rows.reserve(chunk.num_rows());
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    const Value v = cell_or_null(lists, r);
    std::vector<Value> items;
    if (v.kind() == ValueKind::List) {
      for (const Value& element : v.as_list()) {
        const DataChunk bindings = binding_chunk(names, std::span<const Value>(&element, 1));
        RUVO_ASSIGN_OR_RETURN(Value out, body_value(ctx, *lambda.body, bindings));
        if (which == LambdaFunction::Transform) {
          items.push_back(std::move(out));
        } else if (truthy(out)) {
          // Filtering keeps the element itself; the body's value serves only as the test.
          items.push_back(element);
        }
      }
    }
    rows.push_back(Value::make_list(std::move(items)));
  }
  // Only list_transform needs this check, since list_filter returns elements that already shared a
  // list.
  if (which == LambdaFunction::Transform) {
    // What the body gives must fit one column of lists: 1 and 'a' do not,
    // and are refused rather than read as [1, NULL].
    RUVO_ASSIGN_OR_RETURN(TypedArray fits, values_to_array(rows, PhysicalType::List,
                                                           static_cast<int64_t>(rows.size())));
    (void)fits;
  }
  return values_to_vector(rows, PhysicalType::List);
}

// Folds each row's list from left to right. With the elements 1, 2, 3, the initial value 0 and a
// body that adds accumulator and element, the accumulator goes 0, 1, 3, 6 and the row gives 6. The
// lambda's declared variable is the accumulator; the element's name is found by looking at the
// body.
EvalResult reduce(const EvalContext& ctx, std::span<const parser::Expression> args,
                  const DataChunk& chunk) {
  const parser::Expression* list = plain_argument(args, 0);
  if (!list) return fail("list_reduce requires a list argument");
  const parser::Expression* initial = plain_argument(args, 1);
  if (!initial) return fail("list_reduce requires an initial value argument");
  const pe::Lambda& lambda = first_lambda(args);
  // The element is the one variable of the body besides the accumulator.
  std::set<std::string> bound = {lambda.var_name};
  std::set<std::string> free;
  parser::collect_free_variables(*lambda.body, bound, free);
  // With two or more candidates there is no telling which one is the element, so the call is
  // refused before any argument is evaluated.
  if (free.size() > 1) {
    std::string m = "list_reduce body names more than one variable besides the accumulator '" +
                    lambda.var_name + "':";
    for (const std::string& n : free) m += " '" + n + "'";
    return fail(m);
  }
  // The accumulator comes first, matching the order of the bindings below. A body that never names
  // the element leaves one name here, and the bindings are then cut to the accumulator alone.
  std::vector<std::string> names = {lambda.var_name};
  if (!free.empty()) names.push_back(*free.begin());
  RUVO_ASSIGN_OR_RETURN(const ValueVector lists, evaluate_to_vector(ctx, *list, chunk));
  RUVO_ASSIGN_OR_RETURN(const ValueVector initials, evaluate_to_vector(ctx, *initial, chunk));
  std::vector<Value> rows;
  rows.reserve(chunk.num_rows());
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
    const Value v = cell_or_null(lists, r);
    // A Null or any other non-list value gives a Null row, and the initial value is not used.
    if (v.kind() != ValueKind::List) {
      rows.emplace_back();
      continue;
    }
    // The initial value is read per row, so it may be a column; an empty list returns it
    // unchanged.
    Value acc = cell_or_null(initials, r);
    for (const Value& element : v.as_list()) {
      // Holds a copy of the accumulator, so assigning the body's result to acc does not disturb
      // the values being read.
      const Value bindings[] = {acc, element};
      RUVO_ASSIGN_OR_RETURN(
          acc, body_value(ctx, *lambda.body,
                          binding_chunk(names, std::span<const Value>(bindings, names.size()))));
    }
    rows.push_back(std::move(acc));
  }
  // Typed by the accumulators themselves, whatever their kind.
  return values_to_vector(rows, common_physical_type(rows));
}

EvalResult lambda_call(const EvalContext& ctx, LambdaFunction which,
                       std::span<const parser::Expression> args, const DataChunk& chunk) {
  if (which == LambdaFunction::Reduce) return reduce(ctx, args, chunk);
  return filter_or_transform(ctx, which, args, chunk);
}

}  // namespace

namespace {

// The numbers of a list literal of number constants (a minus sign allowed),
// widened to binary64.
std::optional<std::vector<double>> constant_vector(const parser::Expression& e) {
  // Tested first so that only a literal list is taken as constant, not another expression that
  // happens to have a constant value.
  if (e.get_if<pe::List>() == nullptr) return std::nullopt;
  const std::optional<Value> list = planner::expression_to_value(e);
  if (!list) return std::nullopt;
  auto numbers = list->to_f64_vec();
  // An element that does not convert to a number makes the whole list unusable here, and the call
  // is left to the row form.
  if (!numbers.ok()) return std::nullopt;
  return std::move(numbers).value();
}

// A vector measure (cosine similarity, distances, inner product) whose
// arguments are list literals of numbers or properties holding lists of
// floats is computed over the columns' element buffers, with the row
// form's arithmetic; absent for any other call, which then runs row by row.
std::optional<ArrayResult> measured_column(const EvalContext& ctx, std::string_view name,
                                           std::span<const parser::Expression> args,
                                           const DataChunk& chunk) {
  // Every absent result below means "not computed here" and is not an error: the caller goes on to
  // the general path, which reports whatever is wrong with the call.
  if (args.size() != 2 || !ctx.function_registry) return std::nullopt;
  const std::optional<ScalarFunction> fn = ctx.function_registry->find_scalar(name);
  if (!fn || fn->family() != ScalarFamily::Array) return std::nullopt;
  const auto measure = column_kernels::array_vector_measure(fn->code());
  if (!measure) return std::nullopt;
  std::optional<std::vector<double>> constants[2];
  // Declared outside the loop because sides keeps raw pointers to these arrays, which must stay
  // alive until vector_measures has returned.
  TypedArray columns[2];
  column_kernels::VectorSide sides[2];
  for (size_t i = 0; i < 2; ++i) {
    if ((constants[i] = constant_vector(args[i]))) {
      sides[i].constant = *constants[i];
      continue;
    }
    // Tested before evaluating, so an argument of another kind is not evaluated here for nothing.
    if (args[i].kind() != parser::ExpressionKind::PropertyAccess) return std::nullopt;
    ArrayResult column = evaluate(ctx, args[i], chunk);
    // A failed evaluation is dropped along with its error, as is a result without an array; the
    // general path evaluates the argument again.
    if (!column.ok() || !column->array) return std::nullopt;
    columns[i] = std::move(column).value();
    sides[i].lists = columns[i].array.get();
  }
  auto out = column_kernels::vector_measures(*measure, sides[0], sides[1],
                                             static_cast<int64_t>(chunk.num_rows()));
  if (!out) return std::nullopt;
  return TypedArray{std::move(*out), PhysicalType::Double};
}

// The traversal's walk column that nodes(v) or rels(v) reads, when the chunk
// holds one for v (see planner::path_column_read).
std::optional<TypedArray> path_cells(std::string_view name,
                                     std::span<const parser::Expression> args,
                                     const DataChunk& chunk) {
  const std::optional<std::string> column = planner::path_column_read(name, args);
  if (!column) return std::nullopt;
  const std::optional<size_t> at = detail::field_position(chunk, *column);
  // The position comes from the field names, so it is also checked against the number of columns
  // before the column is read.
  if (!at || *at >= chunk.num_columns()) return std::nullopt;
  return TypedArray{chunk.column(*at), PhysicalType::List};
}

// The key of `base[key]`, which the parser writes list_extract(base,
// key + 1); none for any other call.
const parser::Expression* subscript_key(std::string_view name,
                                        std::span<const parser::Expression> args) {
  // Recognizes the shape alone: l[0] arrives as list_extract(l, 0 + 1) and yields the key 0. A
  // call written out as list_extract(l, i + 1) matches as well, while 1 + i does not, because the
  // constant must be the right operand.
  if (name != "list_extract" || args.size() != 2) return nullptr;
  const auto* add = args[1].get_if<pe::BinaryOp>();
  if (add == nullptr || add->op != parser::BinaryOperator::Add) return nullptr;
  const auto* one = add->right->get_if<pe::Constant>();
  if (one == nullptr || one->literal != parser::Literal::integer(1)) return nullptr;
  // Points into the caller's argument tree, so it is valid only as long as args is.
  return &*add->left;
}

// `base[key]`: a row whose base is a map, or a struct under a text key,
// gives the value under the key (Null when it has none); list_extract takes
// every other row (and refuses a struct under another key).
EvalResult subscript(const EvalContext& ctx, std::span<const parser::Expression> args,
                     const parser::Expression& key, const DataChunk& chunk) {
  // Works in three ways, chosen for the chunk as a whole: all bases Null gives Nulls, no map or
  // struct among them hands every row to list_extract, and otherwise each row is decided by the
  // kind of its own base.
  RUVO_ASSIGN_OR_RETURN(const ValueVector base, evaluate_to_vector(ctx, args[0], chunk));
  RUVO_ASSIGN_OR_RETURN(const ScalarFunction fn, detail::find_function(ctx, "list_extract"));
  const size_t rows = base.size();
  std::vector<Value> bases(rows);
  bool keyed = false;
  bool any = false;
  for (size_t r = 0; r < rows; ++r) {
    // An absent cell keeps the default Value, which is Null.
    if (std::optional<Value> v = base.get_value(r)) bases[r] = std::move(*v);
    // One map or struct is enough to send the whole chunk through the row-by-row part below.
    keyed = keyed || bases[r].kind() == ValueKind::Struct || bases[r].kind() == ValueKind::Map;
    any = any || !bases[r].is_null();
  }
  // Rows whose bases are all Null (a map column nobody has set) read Null
  // under any key; the key is not taken for a list index.
  if (!any) {
    const std::vector<Value> nulls(rows);
    return values_to_vector(nulls, common_physical_type(nulls));
  }
  // Evaluates args[1] as the parser wrote it, key + 1, because list_extract counts from 1: l[0]
  // asks it for element 1.
  if (!keyed) {
    std::vector<ValueVector> columns;
    columns.push_back(base.clone());
    RUVO_ASSIGN_OR_RETURN(ValueVector index, evaluate_to_vector(ctx, args[1], chunk));
    columns.push_back(std::move(index));
    RUVO_ASSIGN_OR_RETURN(const std::vector<Value> results,
                          detail::call_rows<ValueVector>(fn, "list_extract", columns, rows));
    return values_to_vector(results, common_physical_type(results));
  }
  // The bare key is evaluated here, without the added 1: a map or struct is looked up by 'a'
  // itself, and adding 1 to a text key would not give that key.
  RUVO_ASSIGN_OR_RETURN(const ValueVector keys, evaluate_to_vector(ctx, key, chunk));
  std::vector<Value> results(rows);
  for (size_t r = 0; r < rows; ++r) {
    const Value k = keys.get_value(r).value_or(Value());
    // A Null base or key leaves the row Null, without calling list_extract.
    if (bases[r].is_null() || k.is_null()) continue;
    if (bases[r].kind() == ValueKind::Map) {
      for (const MapEntry& e : bases[r].as_map()) {
        // The first entry with an equal key wins.
        if (values_equal(e.key, k)) {
          results[r] = e.value;
          break;
        }
      }
      // Leaves a map row without a matching entry as Null instead of passing the map to
      // list_extract.
      continue;
    }
    if (bases[r].kind() == ValueKind::Struct && k.kind() == ValueKind::String) {
      results[r] = bases[r].get_by_key(k.as_string());
      continue;
    }
    // Rows that are neither a map nor a struct under a text key get back the 1 that was left out
    // of the key: key 0 becomes index 1. A key that is not an integer is passed as it is, for
    // list_extract to judge.
    const std::optional<__int128> i = integer_value(k);
    const Value index = i ? Value::make_int64(static_cast<int64_t>(*i + 1)) : k;
    const std::array<Value, 2> call{bases[r], index};
    FunctionResult one = fn.evaluate(call);
    // One refused row fails the whole chunk.
    if (!one.ok()) return fail(std::move(one.error()));
    results[r] = std::move(*one);
  }
  return values_to_vector(results, common_physical_type(results));
}

}  // namespace

// The columnar form. The special cases are tried before the arguments are evaluated in general,
// since a lambda is not a value to be computed as an operand and nodes(v) or rels(v) can be read
// straight from the walk column. What is left evaluates all arguments first and then calls the
// function row by row.
ArrayResult evaluate_function_call(const EvalContext& ctx, std::string_view name,
                                   std::span<const parser::Expression> args,
                                   const DataChunk& chunk) {
  if (auto measured = measured_column(ctx, name, args, chunk)) return std::move(*measured);
  if (auto path = path_cells(name, args, chunk)) return std::move(*path);
  if (const parser::Expression* key = subscript_key(name, args)) {
    // Subscripts and lambda calls exist only in row form, so their vectors are converted to arrays
    // afterwards.
    RUVO_ASSIGN_OR_RETURN(const ValueVector v, subscript(ctx, args, *key, chunk));
    return to_typed_array(v);
  }
  if (const auto which = lambda_function(name, args)) {
    RUVO_ASSIGN_OR_RETURN(const ValueVector v, lambda_call(ctx, *which, args, chunk));
    return to_typed_array(v);
  }
  std::vector<TypedArray> columns;
  columns.reserve(args.size());
  for (const parser::Expression& a : args) {
    RUVO_ASSIGN_OR_RETURN(TypedArray c, detail::evaluate_operand(ctx, a, chunk));
    columns.push_back(std::move(c));
  }
  // A call without arguments (rand(), pi()) runs once a row.
  const size_t rows = columns.empty() ? chunk.num_rows() : detail::column_size(columns[0]);
  RUVO_ASSIGN_OR_RETURN(const ScalarFunction fn, detail::find_function(ctx, name));
  std::vector<Value> results;
  // Sequence functions need the context and not just the argument values, so they bypass
  // call_rows. Only the first argument is handed over, or null when there is none, and the result
  // is typed Int64 whatever the rows hold.
  if (fn.family() == ScalarFamily::Sequence) {
    RUVO_ASSIGN_OR_RETURN(
        results,
        detail::sequence_rows(ctx, name, fn, columns.empty() ? nullptr : &columns[0], rows));
    return values_to_array(results, PhysicalType::Int64, static_cast<int64_t>(rows));
  }
  RUVO_ASSIGN_OR_RETURN(results, detail::call_rows<TypedArray>(fn, name, columns, rows));
  return values_to_column(results);
}

// The row form of the same call, giving a ValueVector. It shares the lambda, path and subscript
// handling with evaluate_function_call but does not try the columnar vector measures.
EvalResult evaluate_named_function(const EvalContext& ctx, std::string_view name,
                                   std::span<const parser::Expression> args,
                                   const DataChunk& chunk) {
  if (const auto which = lambda_function(name, args)) return lambda_call(ctx, *which, args, chunk);
  if (auto path = path_cells(name, args, chunk)) return to_value_vector(*path);
  if (const parser::Expression* key = subscript_key(name, args)) {
    return subscript(ctx, args, *key, chunk);
  }
  // A chunk without rows skips this branch and takes the general path below.
  const bool constant_argument =
      chunk.num_rows() > 0 &&
      std::any_of(args.begin(), args.end(), [&](const parser::Expression& a) {
        return detail::is_constant_expression(ctx, a);
      });
  if (constant_argument) {
    // A constant argument is one cell the call reads in every row.
    std::vector<TypedArray> columns;
    columns.reserve(args.size());
    for (const parser::Expression& a : args) {
      // Constants stay as evaluate_operand gives them instead of being spread over the rows; the
      // other arguments are evaluated in row form and converted, so that call_rows gets one column
      // type.
      if (detail::is_constant_expression(ctx, a)) {
        RUVO_ASSIGN_OR_RETURN(TypedArray c, detail::evaluate_operand(ctx, a, chunk));
        columns.push_back(std::move(c));
      } else {
        RUVO_ASSIGN_OR_RETURN(const ValueVector v, evaluate_to_vector(ctx, a, chunk));
        columns.push_back(to_typed_array(v));
      }
    }
    // There is a first column, because a constant argument was found among args.
    const size_t rows = detail::column_size(columns[0]);
    RUVO_ASSIGN_OR_RETURN(const ScalarFunction fn, detail::find_function(ctx, name));
    // A sequence function leaves the branch here without having been called; the code below
    // evaluates its arguments again and makes the call.
    if (fn.family() != ScalarFamily::Sequence) {
      RUVO_ASSIGN_OR_RETURN(const std::vector<Value> results,
                            detail::call_rows<TypedArray>(fn, name, columns, rows));
      return values_to_vector(results, common_physical_type(results));
    }
  }
  std::vector<ValueVector> columns;
  columns.reserve(args.size());
  for (const parser::Expression& a : args) {
    RUVO_ASSIGN_OR_RETURN(ValueVector c, evaluate_to_vector(ctx, a, chunk));
    columns.push_back(std::move(c));
  }
  const size_t rows = columns.empty() ? chunk.num_rows() : columns[0].size();
  RUVO_ASSIGN_OR_RETURN(const ScalarFunction fn, detail::find_function(ctx, name));
  std::vector<Value> results;
  if (fn.family() == ScalarFamily::Sequence) {
    // Keeps the converted name column alive while sequence_rows reads it through a pointer.
    std::optional<TypedArray> names;
    if (!columns.empty()) names = to_typed_array(columns[0]);
    RUVO_ASSIGN_OR_RETURN(results,
                          detail::sequence_rows(ctx, name, fn, names ? &*names : nullptr, rows));
    return values_to_vector(results, PhysicalType::Int64);
  }
  RUVO_ASSIGN_OR_RETURN(results, detail::call_rows<ValueVector>(fn, name, columns, rows));
  return values_to_vector(results, common_physical_type(results));
}

}  // namespace ruvo::processor
