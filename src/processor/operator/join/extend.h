#pragma once

// Extend: the single hop from a node variable the input binds, over one
// relationship table, to the neighbouring nodes of a destination node table.
//
// Every input row whose bound-node cell holds an Int64 row offset yields
// one row per relationship touching that node in the requested direction
// (LeftToRight: the forward list, RightToLeft: the backward list, Both: the
// forward list then the backward one, so a self-loop comes twice), skipping
// neighbours at or past the destination table's row count and, under a
// full-text restriction, neighbours the search did not select. Matches keep
// input-row order, then adjacency-list order. Each input chunk gives one
// output chunk: the input columns, the relationship's property columns
// ("{rel}.{column}", rel being the relationship variable or else the table
// name), the destination's property columns ("{dst}.{column}") and the
// destination's row offset "{dst}._id" (Int64). A chunk whose rows find no
// match gives a chunk without rows under those columns, so that the
// operators after it (an optional match's padding with nulls) know them; a
// chunk without rows gives the empty chunk, and input of only such chunks
// is returned as it is (nothing is looked up). Without a destination table name
// (the far node has no label) the table at the relationship's far end is
// reached: its source table for RightToLeft, else its destination table.
//
// With needed-field references (a top-level Extend whose following
// operators could be analysed) only the needed columns are emitted, the
// offset column always; without them every column is emitted and each
// input chunk may produce at most max_extend_rows() rows.
//
// Tables are read in place under their read guards, one table at a time:
// the relationship table while matching every chunk and gathering its
// properties, then the destination table while gathering its properties;
// only the columns that are emitted are read. A run over at least as many
// bound rows as the adjacency map holds nodes looks the lists up through a
// table of list pointers by offset, built once per run. When the next
// operator is an Aggregate without keys whose every call is count(*) (and
// references are given), only the row count of each output chunk is read:
// the chunks carry it without columns, and the matches are counted, not
// built. Property values keep their stored kind: each
// column takes the physical type the scans give it, and a value that type
// cannot hold fails the operator instead of coming out null.

#include <arrow/api.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "processor/expression/typed_array.h"
#include "processor/operator_run.h"
#include "storage/table/property_column.h"

namespace ruvo::processor {

// The Extend routine of the Update family.
ChunksResult run_extend(const OperatorRun& run, std::vector<DataChunk> input);

// Whether a column of that name is needed by operators reading `refs`: it
// is listed in `fields`; or it is "{var}.{rest}" with var in `vars` or rest
// "id" or "_id"; or it has no '.' and is in `vars` or is "_id".
bool needs_field(const ExpressionReferences& refs, std::string_view name);

// The row cap of one input chunk of an Extend without references:
// RUVO_MAX_EXTEND_ROWS as read at the first call in the process ('+'?
// followed by decimal digits, fitting 64 bits), else 5000000.
uint64_t max_extend_rows();

// The column holding a node variable's row offset: the first field named
// "{var}._id", else the first named `var`, else the first named "{var}.id".
std::optional<size_t> find_node_id_column(const DataChunk& chunk, std::string_view var);

// The chunk's field names as a bracketed list of quoted strings.
std::string field_list_text(const DataChunk& chunk);

// The output name of input column `column`: its field name, or
// "field_{column}" when the chunk has fewer names.
std::string input_field_name(const DataChunk& chunk, size_t column);

namespace extend_detail {

// The field name of property `name` of variable `prefix`: "prefix.name".
inline std::string dotted(std::string_view prefix, std::string_view name) {
  std::string out(prefix);
  out += '.';
  out += name;
  return out;
}

// A column of `n` cells where at(i) is the stored value of cell i (a
// pointer, or a storage::StoredValue; none for a null cell). Values of the
// type's own kind are written straight into the array; any other run goes
// through values_to_array's conversions.
template <typename At>
ArrayResult values_column(size_t n, PhysicalType type, const At& at) {
  const auto native = [&]<typename Builder>(
                          Builder builder, ValueKind kind,
                          auto read) -> std::optional<std::shared_ptr<arrow::Array>> {
    if (!builder.Reserve(static_cast<int64_t>(n)).ok()) return std::nullopt;
    for (size_t i = 0; i < n; ++i) {
      const auto v = at(i);
      if (v == nullptr || v->is_null()) {
        builder.UnsafeAppendNull();
      } else if (v->kind() == kind) {
        builder.UnsafeAppend(read(*v));
      } else {
        return std::nullopt;
      }
    }
    std::shared_ptr<arrow::Array> out;
    if (!builder.Finish(&out).ok()) return std::nullopt;
    return out;
  };
  std::optional<std::shared_ptr<arrow::Array>> fast;
  switch (type) {
    case PhysicalType::Int64:
      fast = native(arrow::Int64Builder(), ValueKind::Int64,
                    [](const Value& v) { return v.as_int64(); });
      break;
    case PhysicalType::Int32:
      fast = native(arrow::Int32Builder(), ValueKind::Int32,
                    [](const Value& v) { return v.as_int32(); });
      break;
    case PhysicalType::Double:
      fast = native(arrow::DoubleBuilder(), ValueKind::Double,
                    [](const Value& v) { return v.as_double(); });
      break;
    case PhysicalType::Float:
      fast = native(arrow::FloatBuilder(), ValueKind::Float,
                    [](const Value& v) { return v.as_float(); });
      break;
    case PhysicalType::Bool:
      fast = native(arrow::BooleanBuilder(), ValueKind::Bool,
                    [](const Value& v) { return v.as_bool(); });
      break;
    default:
      break;
  }
  if (fast) return TypedArray{std::move(*fast), type};
  std::vector<Value> values;
  values.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const auto v = at(i);
    values.push_back(v != nullptr ? *v : Value());
  }
  return values_to_array(values, type, static_cast<int64_t>(n));
}

// An Int64 column of the values, Null where `valid` (when given) is false.
std::shared_ptr<arrow::Array> int64_column(std::vector<int64_t> values,
                                           const std::vector<bool>* valid = nullptr);

// The values of a relationship property column at the edges, copied from
// its words when they are all of the kind the physical type holds (Int64 or
// Double) or Null; none otherwise.
std::optional<TypedArray> plain_edge_column(const storage::PropertyColumn& column,
                                            PhysicalType type, std::span<const uint64_t> edges);

// The input's columns at the given rows (a row may repeat), with their own
// types.
Result<std::vector<std::shared_ptr<arrow::Array>>, ExecutionError> take_input_columns(
    const DataChunk& chunk, const std::vector<size_t>& columns, std::span<const uint64_t> rows);

}  // namespace extend_detail

}  // namespace ruvo::processor
