// What every Aggregate path shares: group keys, results built per group
// and the output chunks made from them.

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "processor/chunk_helpers.h"
#include "processor/execution_error.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/aggregate/aggregate_internal.h"

namespace ruvo::processor::aggregate_detail {
namespace {

constexpr uint64_t kChunkRows = 2048;

bool is_list(const Value& v) { return v.kind() == ValueKind::List; }

// Rows [start, start + rows) of a result column as an Arrow column.
Result<TypedArray, ExecutionError> output_slice(const OutputColumn& column, size_t start,
                                                size_t rows) {
  if (column.array) {
    return TypedArray{column.array->Slice(static_cast<int64_t>(start), static_cast<int64_t>(rows)),
                      column.type};
  }
  return values_to_column(std::span<const Value>(column.values.data() + start, rows));
}

}  // namespace

Value cell(const DataChunk& chunk, size_t column, uint64_t row) {
  std::optional<Value> v = chunk.get_value(column, row);
  return v ? std::move(*v) : Value();
}

Value key_cell(Value v) {
  if (v.kind() == ValueKind::Double && std::isnan(v.as_double())) {
    return Value::make_double(std::numeric_limits<double>::quiet_NaN());
  }
  if (v.kind() == ValueKind::Float && std::isnan(v.as_float())) {
    return Value::make_float(std::numeric_limits<float>::quiet_NaN());
  }
  return v;
}

Value group_key(const DataChunk& chunk, size_t num_keys, uint64_t row) {
  if (num_keys == 0) return Value();
  if (num_keys == 1) return key_cell(cell(chunk, 0, row));
  std::vector<Value> parts;
  parts.reserve(num_keys);
  for (size_t k = 0; k < num_keys; ++k) parts.push_back(key_cell(cell(chunk, k, row)));
  return Value::make_list(std::move(parts));
}

// Key equality: Value equality, except that a Double or Float equals only
// one of its kind of the same sign and value, and every NaN equals every
// NaN (they make one group), inside Lists too.
bool key_equal(const Value& a, const Value& b) {
  if (a.kind() == b.kind() && (a.kind() == ValueKind::Double || a.kind() == ValueKind::Float)) {
    const double x = a.kind() == ValueKind::Double ? a.as_double() : a.as_float();
    const double y = b.kind() == ValueKind::Double ? b.as_double() : b.as_float();
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) && std::isnan(y);
    return x == y && std::signbit(x) == std::signbit(y);
  }
  if (a.kind() == ValueKind::List && b.kind() == ValueKind::List) {
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!key_equal(x[i], y[i])) return false;
    }
    return true;
  }
  return a == b;
}

// The groups' keys as key columns; several keys come as one List per group.
std::vector<OutputColumn> key_columns(std::vector<Value> keys, size_t num_keys) {
  std::vector<OutputColumn> out(num_keys);
  if (num_keys == 1) {
    out[0].values = std::move(keys);
    return out;
  }
  for (OutputColumn& column : out) column.values.reserve(keys.size());
  for (Value& key : keys) {
    if (num_keys == 0) break;
    const std::vector<Value>& parts = key.as_list();
    for (size_t k = 0; k < num_keys; ++k) out[k].values.push_back(parts[k]);
  }
  return out;
}

// Results from the groups' keys and their per-call values.
Results results_of(std::vector<Value> keys, std::vector<std::vector<Value>> values, size_t num_keys,
                   size_t num_calls) {
  Results out;
  out.groups = keys.size();
  out.columns = key_columns(std::move(keys), num_keys);
  for (size_t i = 0; i < num_calls; ++i) {
    OutputColumn column;
    column.values.reserve(values.size());
    for (std::vector<Value>& group : values) column.values.push_back(std::move(group[i]));
    out.columns.push_back(std::move(column));
  }
  return out;
}

// A column of Int64 numbers without nulls.
Result<OutputColumn, ExecutionError> int64_output(const std::vector<int64_t>& numbers) {
  arrow::Int64Builder builder;
  if (!builder.AppendValues(numbers).ok()) return fail("Cannot build a result column");
  arrow::Result<std::shared_ptr<arrow::Array>> array = builder.Finish();
  if (!array.ok()) return fail(array.status().ToString());
  return OutputColumn{std::move(*array), PhysicalType::Int64, {}};
}

std::vector<Accumulator> fresh_accumulators(const std::vector<PreparedCall>& calls) {
  std::vector<Accumulator> out;
  out.reserve(calls.size());
  for (const PreparedCall& c : calls) out.emplace_back(c.fn);
  return out;
}

Result<std::vector<Value>, ExecutionError> finalize_all(const std::vector<Accumulator>& accs) {
  std::vector<Value> out;
  out.reserve(accs.size());
  for (const Accumulator& a : accs) {
    Result<Value, std::string> v = a.finalize();
    if (!v) return fail(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

Result<void, ExecutionError> fold(Accumulator& acc, const Value& v) {
  Result<void, std::string> r = acc.update(v);
  if (!r) return fail(r.error());
  return {};
}

Result<void, ExecutionError> fold_column(Accumulator& acc, const arrow::Array& column) {
  Result<void, std::string> r = acc.update_column(column);
  if (!r) return fail(r.error());
  return {};
}

// The key columns then the result columns, in 2048-row chunks, or in one
// chunk when some result is a List.
ChunksResult emit(const Results& results, size_t num_keys, size_t num_calls) {
  const size_t n = results.groups;
  if (n == 0) {
    if (num_keys > 0 || num_calls == 0) return std::vector<DataChunk>{empty_chunk()};
    return std::vector<DataChunk>{};
  }
  const bool any_list = std::any_of(
      results.columns.begin(), results.columns.end(),
      [](const OutputColumn& c) { return std::any_of(c.values.begin(), c.values.end(), is_list); });
  const size_t chunk_rows = any_list ? n : kChunkRows;
  std::vector<DataChunk> out;
  for (size_t start = 0; start < n; start += chunk_rows) {
    const size_t rows = std::min(n - start, chunk_rows);
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    for (const OutputColumn& column : results.columns) {
      RUVO_ASSIGN_OR_RETURN(TypedArray slice, output_slice(column, start, rows));
      columns.push_back(std::move(slice.array));
      types.push_back(slice.physical_type);
    }
    out.emplace_back(std::move(columns), std::move(types), rows);
  }
  return out;
}

}  // namespace ruvo::processor::aggregate_detail
