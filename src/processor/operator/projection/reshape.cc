// Limit, Flatten, Partitioner and Unwind: the members of the projection
// family that reshape the stream of chunks.

#include <arrow/api.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <type_traits>
#include <variant>

#include "base/allocation.h"
#include "function/list_helpers.h"
#include "processor/execution_error.h"
#include "processor/expression/evaluator_internal.h"
#include "processor/expression/expression_evaluator.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/projection/projection_family.h"
#include "processor/operator_run.h"
#include "processor/partitioner.h"

namespace ruvo::processor {
namespace {

namespace pe = parser::expr;

// The rows [start, start + count) of a chunk as a chunk of their own.
Result<DataChunk, ExecutionError> window_of(const DataChunk& chunk, uint64_t start,
                                            uint64_t count) {
  std::vector<uint64_t> rows(count);
  for (uint64_t i = 0; i < count; ++i) rows[i] = start + i;
  auto gathered = gather_rows({chunk}, rows, chunk.field_names());
  if (!gathered.ok()) return make_unexpected(ExecutionError::other(gathered.error()));
  if (chunk.num_columns() == 0) {
    return DataChunk({}, {}, count).with_field_names(chunk.field_names());
  }
  return std::move(gathered).value();
}

// A list literal whose elements are all constants (nested lists and maps of
// constants included), as a value.
std::optional<Value> constant_value(const parser::Expression& expr) {
  switch (expr.kind()) {
    case parser::ExpressionKind::Constant:
      return detail::literal_value(expr.as<pe::Constant>().literal);
    case parser::ExpressionKind::List: {
      std::vector<Value> items;
      for (const parser::Expression& item : expr.as<pe::List>().items) {
        std::optional<Value> v = constant_value(item);
        if (!v) return std::nullopt;
        items.push_back(std::move(*v));
      }
      return Value::make_list(std::move(items));
    }
    case parser::ExpressionKind::Map: {
      std::vector<MapEntry> entries;
      for (const auto& [key, value] : expr.as<pe::Map>().entries) {
        std::optional<Value> v = constant_value(value);
        if (!v) return std::nullopt;
        entries.push_back({Value::make_string(key), std::move(*v)});
      }
      return Value::make_map(std::move(entries));
    }
    default:
      return std::nullopt;
  }
}

// A list the statement kept as a reference to its values, read as the
// value its literal evaluates to; none for any other expression.
std::optional<Value> kept_list(const parser::Expression& expr,
                               const parser::ParameterMap* parameters) {
  const auto* reference = expr.get_if<pe::Parameter>();
  if (reference == nullptr || parameters == nullptr) return std::nullopt;
  const auto it = parameters->find(reference->name);
  if (it == parameters->end()) return std::nullopt;
  return parser::unwound_value(*it->second);
}

// The elements a row's value unwinds to.
std::vector<Value> elements_of(Value value) {
  if (value.is_null()) return {};
  if (value.kind() == ValueKind::List) return std::move(value.mutable_list());
  std::vector<Value> one;
  one.push_back(std::move(value));
  return one;
}

// The element column: the type of the non-Null elements, Double for Int64
// and Double ones (Any when all are Null).
Result<TypedArray, ExecutionError> element_column(std::span<const Value> elements) {
  const bool all_null =
      std::all_of(elements.begin(), elements.end(), [](const Value& v) { return v.is_null(); });
  const PhysicalType type = all_null ? PhysicalType::Any : common_physical_type(elements);
  auto column = values_to_array(elements, type, static_cast<int64_t>(elements.size()));
  if (!column.ok()) return make_unexpected(ExecutionError::other(column.error().to_string()));
  return std::move(column).value();
}

// The builder of one field of a uniform run of structs (below), by the
// kind of the field's values.
using FieldBuilder = std::variant<arrow::Int64Builder, arrow::DoubleBuilder, arrow::StringBuilder,
                                  arrow::BooleanBuilder>;

std::optional<FieldBuilder> field_builder(ValueKind kind) {
  switch (kind) {
    case ValueKind::Int64:
      return FieldBuilder(std::in_place_type<arrow::Int64Builder>);
    case ValueKind::Double:
      return FieldBuilder(std::in_place_type<arrow::DoubleBuilder>);
    case ValueKind::String:
      return FieldBuilder(std::in_place_type<arrow::StringBuilder>);
    case ValueKind::Bool:
      return FieldBuilder(std::in_place_type<arrow::BooleanBuilder>);
    default:
      return std::nullopt;
  }
}

// Appends a field's value; a builder of fixed-width values has room for
// every item reserved, a text builder grows its bytes as needed.
bool append_field(arrow::Int64Builder& b, const Value& v) {
  b.UnsafeAppend(v.as_int64());
  return true;
}
bool append_field(arrow::DoubleBuilder& b, const Value& v) {
  b.UnsafeAppend(v.as_double());
  return true;
}
bool append_field(arrow::BooleanBuilder& b, const Value& v) {
  b.UnsafeAppend(v.as_bool());
  return true;
}
bool append_field(arrow::StringBuilder& b, const Value& v) {
  return b.Append(std::string_view(v.as_string())).ok();
}

// The most bytes a text field's builder reserves before it is filled.
constexpr int64_t kTextStart = int64_t{1} << 26;

// The struct column of structs that all have the same fields (names and
// order, no name twice), each field holding values of one kind, Int64,
// Double, String or Bool, in every struct and no Null: the array
// values_to_array builds for them, made field by field in one pass over
// the run. Such a run loses no value on the way, so its cells are not read
// back. None for any other run.
std::optional<TypedArray> uniform_struct_column(std::span<const Value> items) {
  if (items.empty() || items.front().kind() != ValueKind::Struct) return std::nullopt;
  const std::vector<StructField>& first = items.front().as_struct();
  if (first.empty()) return std::nullopt;
  const auto count = static_cast<int64_t>(items.size());
  std::vector<FieldBuilder> builders;
  builders.reserve(first.size());
  for (size_t f = 0; f < first.size(); ++f) {
    std::optional<FieldBuilder> builder = field_builder(first[f].value.kind());
    if (!builder) return std::nullopt;
    for (size_t g = 0; g < f; ++g) {
      if (first[g].name == first[f].name) return std::nullopt;
    }
    const bool reserved = std::visit(
        [&](auto& b) {
          if (!b.Reserve(count).ok()) return false;
          if constexpr (std::is_same_v<std::decay_t<decltype(b)>, arrow::StringBuilder>) {
            // As many bytes as the first text has in every row, to start
            // (at most kTextStart: a long first text says little of the rest).
            const auto bytes = static_cast<int64_t>(first[f].value.as_string().size());
            if (!b.ReserveData(std::min(bytes * count, kTextStart)).ok()) return false;
          }
          return true;
        },
        *builder);
    if (!reserved) return std::nullopt;
    builders.push_back(std::move(*builder));
  }
  for (const Value& item : items) {
    if (item.kind() != ValueKind::Struct) return std::nullopt;
    const std::vector<StructField>& fields = item.as_struct();
    if (fields.size() != first.size()) return std::nullopt;
    for (size_t f = 0; f < fields.size(); ++f) {
      if (fields[f].value.kind() != first[f].value.kind() || fields[f].name != first[f].name) {
        return std::nullopt;
      }
      const Value& value = fields[f].value;
      if (!std::visit([&](auto& b) { return append_field(b, value); }, builders[f])) {
        return std::nullopt;
      }
    }
  }
  arrow::FieldVector fields;
  std::vector<std::shared_ptr<arrow::ArrayData>> children;
  for (size_t f = 0; f < first.size(); ++f) {
    std::shared_ptr<arrow::Array> child;
    if (!std::visit([&](auto& b) { return b.Finish(&child).ok(); }, builders[f])) {
      return std::nullopt;
    }
    fields.push_back(arrow::field(first[f].name, child->type()));
    children.push_back(child->data());
  }
  auto data =
      arrow::ArrayData::Make(arrow::struct_(std::move(fields)), count, {nullptr}, children, 0);
  return TypedArray{arrow::MakeArray(data), PhysicalType::Struct};
}

// The element column of a kept parameter list of dicts, built from the
// parameter's own items: when every item is a struct or Null (one struct at
// least) and the list is one kept_list reads. Its column is the one
// kept_list's value gives (that value differs only in holding maps where
// the list holds structs, and both build the same struct array), without
// the copy. None otherwise, also when the column cannot be built: the value
// road then gives the column or the refusal.
std::optional<TypedArray> kept_struct_column(const parser::Expression& expr,
                                             const parser::ParameterMap* parameters) {
  const auto* reference = expr.get_if<pe::Parameter>();
  if (reference == nullptr || parameters == nullptr) return std::nullopt;
  const auto it = parameters->find(reference->name);
  if (it == parameters->end() || it->second->kind() != ValueKind::List) return std::nullopt;
  const std::vector<Value>& items = it->second->as_list();
  bool any = false;
  for (const Value& item : items) {
    if (item.kind() == ValueKind::Struct) {
      any = true;
    } else if (!item.is_null()) {
      return std::nullopt;
    }
  }
  // The statement kept only lists unwound_value reads (execution_context.h).
  if (!any) return std::nullopt;
  if (std::optional<TypedArray> uniform = uniform_struct_column(items)) return uniform;
  auto column = element_column(items);
  if (!column.ok()) return std::nullopt;
  return std::move(column).value();
}

// Row `row` of `chunk` repeated once per element, then the element column.
Result<DataChunk, ExecutionError> unwound_row(const DataChunk& chunk, uint64_t row,
                                              const TypedArray& elements,
                                              const std::string& variable) {
  const std::vector<uint64_t> repeated(static_cast<size_t>(elements.length()), row);
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  for (size_t c = 0; c < chunk.num_columns(); ++c) {
    auto column = take_rows(*chunk.column(c), repeated);
    if (!column.ok()) return make_unexpected(ExecutionError::other(column.error()));
    columns.push_back(std::move(column).value());
    types.push_back(c < chunk.column_types().size() ? chunk.column_types()[c] : PhysicalType::Any);
  }
  columns.push_back(elements.array);
  types.push_back(elements.physical_type);
  std::vector<std::string> names = chunk.field_names();
  names.push_back(variable);
  return DataChunk(std::move(columns), std::move(types)).with_field_names(std::move(names));
}

// The Int64 arguments of a call in every row: absent unless each argument
// column is an Int64 array without nulls.
std::optional<std::vector<const int64_t*>> int64_arguments(std::span<const TypedArray> columns,
                                                           int64_t rows) {
  std::vector<const int64_t*> out;
  for (const TypedArray& c : columns) {
    if (c.physical_type != PhysicalType::Int64 || !c.array ||
        c.array->type_id() != arrow::Type::INT64 || c.array->null_count() > 0 ||
        c.array->length() < rows) {
      return std::nullopt;
    }
    out.push_back(static_cast<const arrow::Int64Array&>(*c.array).raw_values());
  }
  return out;
}

struct RangeBounds {
  int64_t start = 0;
  int64_t step = 1;
  uint64_t count = 0;
};

// What UNWIND takes apart in the rows of a chunk: the list column of its
// expression, or, for the built-in range() over Int64 arguments, one Int64
// element column per row, built without a list of Values.
using UnwoundLists = std::variant<TypedArray, std::vector<TypedArray>>;

// The element columns of range(start, stop, step) per row; absent when a row
// would take another road through the function (a zero step, a list too
// long), which the list column then takes, texts included.
std::optional<std::vector<TypedArray>> range_elements(std::span<const int64_t* const> values,
                                                      int64_t rows) {
  const size_t n = values.size();
  std::vector<RangeBounds> bounds(static_cast<size_t>(rows));
  for (int64_t r = 0; r < rows; ++r) {
    RangeBounds& b = bounds[static_cast<size_t>(r)];
    b.start = n > 1 ? values[0][r] : 0;
    const int64_t stop = n > 1 ? values[1][r] : values[0][r];
    b.step = n > 2 ? values[2][r] : 1;
    if (b.step == 0) return std::nullopt;
    b.count = range_count(b.start, stop, b.step);
    if (b.count > kMaxListLength) return std::nullopt;
  }
  std::vector<TypedArray> out;
  out.reserve(bounds.size());
  for (const RangeBounds& b : bounds) {
    const auto count = static_cast<int64_t>(b.count);
    std::shared_ptr<arrow::Buffer> data =
        allocated(arrow::AllocateBuffer(count * static_cast<int64_t>(sizeof(int64_t))));
    auto* cells = reinterpret_cast<int64_t*>(data->mutable_data());
    // Unsigned steps, as the function builds its list.
    uint64_t v = static_cast<uint64_t>(b.start);
    for (int64_t i = 0; i < count; ++i, v += static_cast<uint64_t>(b.step)) {
      cells[i] = static_cast<int64_t>(v);
    }
    out.push_back(TypedArray{std::make_shared<arrow::Int64Array>(count, std::move(data)),
                             PhysicalType::Int64});
  }
  return out;
}

// The expression over a chunk. A call of the built-in range() has its
// arguments evaluated once, as any call does; a function of another name
// or body, or a lambda argument, is left to the evaluator.
Result<UnwoundLists, ExecutionError> unwound_lists(const EvalContext& ctx,
                                                   const parser::Expression& expr,
                                                   const DataChunk& chunk) {
  const auto* call = expr.get_if<pe::FunctionCall>();
  const bool range_call =
      call != nullptr && !call->args.empty() && ctx.function_registry &&
      std::none_of(
          call->args.begin(), call->args.end(),
          [](const parser::Expression& a) { return a.kind() == parser::ExpressionKind::Lambda; }) &&
      ctx.function_registry->find_scalar(call->name) ==
          std::optional<ScalarFunction>(ScalarFunction::builtin(ScalarFamily::List, kRangeCode));
  if (!range_call) {
    RUVO_ASSIGN_OR_RETURN(TypedArray lists, evaluate(ctx, expr, chunk));
    return UnwoundLists(std::move(lists));
  }
  std::vector<TypedArray> args;
  args.reserve(call->args.size());
  for (const parser::Expression& a : call->args) {
    RUVO_ASSIGN_OR_RETURN(TypedArray c, evaluate(ctx, a, chunk));
    args.push_back(std::move(c));
  }
  const size_t rows = detail::column_size(args[0]);
  if (const auto values = int64_arguments(args, static_cast<int64_t>(rows))) {
    if (auto elements = range_elements(*values, static_cast<int64_t>(rows))) {
      return UnwoundLists(std::move(*elements));
    }
  }
  // The rest of a call, as the evaluator makes it.
  const ScalarFunction fn = ScalarFunction::builtin(ScalarFamily::List, kRangeCode);
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> results,
                        detail::call_rows<TypedArray>(fn, call->name, args, rows));
  RUVO_ASSIGN_OR_RETURN(TypedArray lists, values_to_column(results));
  return UnwoundLists(std::move(lists));
}

}  // namespace

ChunksResult execute_limit(const planner::LogicalLimit& limit, std::vector<DataChunk> input) {
  std::vector<DataChunk> out;
  uint64_t position = 0;
  uint64_t remaining = limit.limit;
  for (DataChunk& chunk : input) {
    if (remaining == 0) break;
    const uint64_t n = chunk.num_rows();
    const uint64_t end = position + n;
    if (limit.offset < end) {
      const uint64_t start = limit.offset > position ? limit.offset - position : 0;
      const uint64_t take = std::min(n - start, remaining);
      if (start < n) {
        remaining -= take;
        if (position >= limit.offset && take == n) {
          out.push_back(std::move(chunk));
        } else {
          RUVO_ASSIGN_OR_RETURN(DataChunk window, window_of(chunk, start, take));
          out.push_back(std::move(window));
        }
      }
    }
    position = end;
  }
  return out;
}

ChunksResult execute_flatten(const planner::LogicalFlatten& flatten, std::vector<DataChunk> input,
                             OperatorContext& context) {
  if (flatten.children.empty()) return input;
  return run_inner_plan(context.execution_context, flatten.children, false);
}

ChunksResult execute_partitioner(const planner::LogicalPartitioner& partitioner,
                                 std::vector<DataChunk> input, OperatorContext& context) {
  std::vector<DataChunk> partitions = partition_chunks(input, kPartitionBatchRows);
  input.clear();
  std::vector<DataChunk> out;
  for (DataChunk& partition : partitions) {
    std::vector<DataChunk> part;
    part.push_back(std::move(partition));
    RUVO_ASSIGN_OR_RETURN(
        std::vector<DataChunk> produced,
        run_inner_plan_on(context.execution_context, partitioner.children, false, std::move(part)));
    for (DataChunk& chunk : produced) out.push_back(std::move(chunk));
  }
  return out;
}

ChunksResult execute_unwind(const planner::LogicalUnwind& unwind, std::vector<DataChunk> input,
                            OperatorContext& context) {
  std::vector<DataChunk> out;
  // No chunk is no row to unwind for: a plan starts from the one empty row,
  // so an input without chunks is what an earlier clause left (UNWIND []).
  if (input.empty()) return out;
  const parser::ParameterMap* parameters = context.execution_context.parameters;
  std::optional<Value> literal = constant_value(unwind.expression);
  std::optional<TypedArray> kept;
  if (!literal) kept = kept_struct_column(unwind.expression, parameters);
  if (!literal && !kept) literal = kept_list(unwind.expression, parameters);
  if (literal || kept) {
    if (!kept) {
      std::vector<Value> elements = elements_of(std::move(*literal));
      if (elements.empty()) return out;
      RUVO_ASSIGN_OR_RETURN(kept, element_column(elements));
    }
    const TypedArray& column = *kept;
    for (const DataChunk& chunk : input) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        RUVO_ASSIGN_OR_RETURN(DataChunk row, unwound_row(chunk, r, column, unwind.variable));
        out.push_back(std::move(row));
      }
    }
    return out;
  }
  const std::optional<EvalContext> ctx = context.eval_context();
  if (!ctx) {
    return make_unexpected(
        ExecutionError::other("No function registry available for UNWIND expression"));
  }
  for (const DataChunk& chunk : input) {
    RUVO_ASSIGN_OR_RETURN(UnwoundLists unwound, unwound_lists(*ctx, unwind.expression, chunk));
    if (const auto* ranges = std::get_if<std::vector<TypedArray>>(&unwound)) {
      for (uint64_t r = 0; r < chunk.num_rows() && r < ranges->size(); ++r) {
        const TypedArray& column = (*ranges)[r];
        if (column.length() == 0) continue;
        RUVO_ASSIGN_OR_RETURN(DataChunk row, unwound_row(chunk, r, column, unwind.variable));
        out.push_back(std::move(row));
      }
      continue;
    }
    const TypedArray& lists = std::get<TypedArray>(unwound);
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      std::vector<Value> elements = elements_of(cell_or_null(lists, static_cast<int64_t>(r)));
      if (elements.empty()) continue;
      RUVO_ASSIGN_OR_RETURN(TypedArray column, element_column(elements));
      RUVO_ASSIGN_OR_RETURN(DataChunk row, unwound_row(chunk, r, column, unwind.variable));
      out.push_back(std::move(row));
    }
  }
  return out;
}

}  // namespace ruvo::processor
