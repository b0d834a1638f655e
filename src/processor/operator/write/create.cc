#include "processor/operator/write/create.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "catalog/serial_sequence.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_value.h"
#include "processor/operator/write/row_writes.h"

namespace ruvo::processor {
namespace {

bool all_empty(const std::vector<DataChunk>& input) {
  return !input.empty() && std::all_of(input.begin(), input.end(),
                                       [](const DataChunk& c) { return c.num_rows() == 0; });
}

std::vector<DataChunk> no_columns() {
  std::vector<DataChunk> out;
  out.push_back(empty_chunk());
  return out;
}

// For each property, the position of the first column of its name (none
// when no column has it).
std::vector<std::optional<size_t>> property_columns(
    const parser::PropertyList& properties, const std::vector<storage::TableColumn>& columns) {
  std::vector<std::optional<size_t>> out;
  for (const auto& [name, expr] : properties) {
    std::optional<size_t> at;
    for (size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].name == name) {
        at = c;
        break;
      }
    }
    out.push_back(at);
  }
  return out;
}

// The property values of the rows of a chunk, evaluated column by column:
// for each table column the values of the last property set at it (Null
// without one), over the rows before the first row whose values fail, with
// that row's failure (its first failing property's, as a row-by-row
// evaluation meets it).
struct ChunkValues {
  std::vector<RowValues> columns;
  uint64_t rows = 0;
  std::optional<ExecutionError> failure;

  std::vector<Value> row(uint64_t r) const {
    std::vector<Value> values;
    values.reserve(columns.size());
    for (const RowValues& c : columns) values.push_back(c.at(r));
    return values;
  }
  // The rows as a column batch, the values copied column by column.
  storage::ColumnBatch batch() const {
    storage::ColumnBatch out(columns.size());
    out.append_rows(rows, [&](size_t c, uint64_t first, uint64_t n, std::vector<Value>& to) {
      columns[c].append(first, n, to);
    });
    return out;
  }
};

class PropertyValues {
 public:
  PropertyValues(const parser::PropertyList& properties, std::vector<std::optional<size_t>> at,
                 size_t width, const EvalContext* eval)
      : properties_(properties), at_(std::move(at)), width_(width), eval_(eval) {}

  ChunkValues chunk(const DataChunk& chunk) const {
    ChunkValues out;
    out.rows = chunk.num_rows();
    std::vector<std::optional<RowValues>> columns(width_);
    for (size_t p = 0; p < properties_.size(); ++p) {
      if (!at_[p]) continue;
      EvaluatedRows v = evaluate_write_values(eval_, properties_[p].second, chunk, out.rows);
      // The earliest failing row, and in it the first failing property.
      if (v.failure && (!out.failure || v.failure->row < out.rows)) {
        out.rows = v.failure->row;
        out.failure = std::move(v.failure->error);
      }
      columns[*at_[p]] = std::move(v.values);
    }
    out.columns.reserve(width_);
    for (std::optional<RowValues>& c : columns) {
      out.columns.push_back(c ? std::move(*c) : RowValues::constant(Value(), out.rows));
    }
    return out;
  }

 private:
  const parser::PropertyList& properties_;
  std::vector<std::optional<size_t>> at_;
  size_t width_;
  const EvalContext* eval_;
};

// The SERIAL columns no property sets.
std::vector<size_t> unset_serial_columns(const std::vector<storage::TableColumn>& columns,
                                         const std::vector<std::optional<size_t>>& at) {
  std::vector<bool> set(columns.size(), false);
  for (const std::optional<size_t>& c : at) {
    if (c) set[*c] = true;
  }
  std::vector<size_t> out;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].logical_type == LogicalType::Serial && !set[c]) out.push_back(c);
  }
  return out;
}

// Each row of the chunk takes the next value of the sequence of each SERIAL
// column no property sets, in row order, as the statement-level CREATE
// fills them. Without a sequence service the columns stay Null (and a key
// column refuses the row).
Result<void, ExecutionError> fill_serials(const WriteTarget& target,
                                          const std::vector<storage::TableColumn>& columns,
                                          const std::vector<size_t>& serials, ChunkValues& values) {
  const EvalContext* eval = target.evaluation();
  if (serials.empty() || values.rows == 0 || eval == nullptr || !eval->sequence_callback) {
    return {};
  }
  for (size_t c : serials) {
    const std::string name = serial_sequence_name(target.table_name, columns[c].name);
    std::vector<Value> numbers;
    numbers.reserve(values.rows);
    for (uint64_t r = 0; r < values.rows; ++r) {
      RUVO_ASSIGN_OR_RETURN(const int64_t next, (*eval->sequence_callback)(name, SequenceOp::Next));
      numbers.push_back(Value::make_int64(next));
    }
    values.columns[c] = RowValues::values(std::move(numbers));
  }
  return {};
}

// Whether `array` is a column of `type` as values_to_array builds it from
// its cells: a scalar array of the type's own kind without nulls.
bool native_array(const arrow::Array& array, PhysicalType type) {
  switch (array.type_id()) {
    case arrow::Type::INT64:
    case arrow::Type::DOUBLE:
    case arrow::Type::STRING:
    case arrow::Type::BOOL:
      return array.null_count() == 0 && physical_type_of_arrow(*array.type()) == type;
    default:
      return false;
  }
}

// The column of `type` holding the first `rows` values of `values` without
// a Value a row: an Int64 array or an evaluated array of the type's own
// kind as it is, one native value repeated; none for any other shape or
// type.
std::shared_ptr<arrow::Array> direct_array(const RowValues& values, uint64_t rows,
                                           PhysicalType type) {
  const auto n = static_cast<int64_t>(rows);
  if (const auto& ints = values.int64_array(); ints && type == PhysicalType::Int64) {
    return ints->length() == n ? ints : ints->Slice(0, n);
  }
  if (const auto& cells = values.cell_array(); cells && native_array(*cells, type)) {
    return cells->length() == n ? cells : cells->Slice(0, n);
  }
  const Value* c = values.constant_value();
  if (c == nullptr) return nullptr;
  const bool native = (type == PhysicalType::Int64 && c->kind() == ValueKind::Int64) ||
                      (type == PhysicalType::String && c->kind() == ValueKind::String) ||
                      (type == PhysicalType::Double && c->kind() == ValueKind::Double) ||
                      (type == PhysicalType::Bool && c->kind() == ValueKind::Bool);
  if (!native) return nullptr;
  auto one = values_to_array(std::span<const Value>(c, 1), type, 1);
  if (!one.ok()) return nullptr;
  auto scalar = one->array->GetScalar(0);
  if (!scalar.ok()) return nullptr;
  auto repeated = arrow::MakeArrayFromScalar(**scalar, n);
  return repeated.ok() ? *repeated : nullptr;
}

// The column of one table column over the parts (each a chunk's values and
// its row count): built straight from the parts' arrays when each has one
// and their types agree, else from the values as a whole, as
// values_to_array makes it; absent when the type cannot hold them.
std::shared_ptr<arrow::Array> output_column(
    const std::vector<std::pair<const RowValues*, uint64_t>>& parts, PhysicalType type) {
  arrow::ArrayVector arrays;
  for (const auto& [values, rows] : parts) {
    if (rows == 0) continue;
    std::shared_ptr<arrow::Array> a = direct_array(*values, rows, type);
    if (!a || (!arrays.empty() && !a->type()->Equals(*arrays.front()->type()))) {
      arrays.clear();
      break;
    }
    arrays.push_back(std::move(a));
  }
  if (arrays.size() == 1) return arrays.front();
  if (!arrays.empty()) {
    auto joined = arrow::Concatenate(arrays);
    if (joined.ok()) return *joined;
  }
  std::vector<Value> all;
  for (const auto& [values, rows] : parts) {
    for (uint64_t r = 0; r < rows; ++r) all.push_back(values->at(r));
  }
  auto array = values_to_array(all, type, static_cast<int64_t>(all.size()));
  if (!array.ok()) return nullptr;
  return std::move(array->array);
}

// Appends, for each table column, the column of the kept values (one list
// per column) under "{var}.{column}"; a column whose values its type cannot
// hold is left out.
void append_value_columns(std::vector<std::shared_ptr<arrow::Array>>& arrays,
                          std::vector<PhysicalType>& types, std::vector<std::string>& names,
                          const std::vector<storage::TableColumn>& columns,
                          const std::vector<std::vector<Value>>& kept, const std::string& var) {
  for (size_t c = 0; c < columns.size() && c < kept.size(); ++c) {
    const PhysicalType type = physical_type_of_logical(columns[c].logical_type);
    auto array = values_to_array(kept[c], type, static_cast<int64_t>(kept[c].size()));
    if (!array.ok()) continue;
    arrays.push_back(std::move(array->array));
    types.push_back(type);
    names.push_back(var + "." + columns[c].name);
  }
}

// Copies each row's values to the end of the list of its column.
void keep_values(std::vector<std::vector<Value>>& kept,
                 const std::vector<std::vector<Value>>& rows) {
  for (size_t c = 0; c < kept.size(); ++c) {
    kept[c].reserve(kept[c].size() + rows.size());
    for (const std::vector<Value>& row : rows) kept[c].push_back(row[c]);
  }
}

// Appends the input's named columns, all chunks concatenated (one output
// row per input row, in order), after the operator's own columns; a column
// whose name is already out, or that cannot be joined across the chunks,
// is left out.
void append_input_columns(std::vector<std::shared_ptr<arrow::Array>>& arrays,
                          std::vector<PhysicalType>& types, std::vector<std::string>& names,
                          const std::vector<DataChunk>& input) {
  if (input.empty()) return;
  const DataChunk& first = input.front();
  const size_t own = names.size();
  for (size_t c = 0; c < first.num_columns() && c < first.field_names().size(); ++c) {
    const std::string& name = first.field_names()[c];
    if (name.empty() ||
        std::find(names.begin(), names.begin() + own, name) != names.begin() + own) {
      continue;
    }
    auto column = concatenated_column(input, c);
    if (!column.ok()) continue;
    arrays.push_back(std::move(column->array));
    types.push_back(column->physical_type);
    names.push_back(name);
  }
}

}  // namespace

ChunksResult execute_create_node(const CreateNodeOp& op, std::vector<DataChunk> input) {
  if (all_empty(input)) return no_columns();
  const WriteTarget& target = op.target;
  auto table = target.storage->node_table_by_name_mut(target.table_name);
  if (!table)
    return make_unexpected(failure("Node table '" + target.table_name + "' not found for INSERT"));
  if (input.empty()) input.push_back(unit_chunk());

  const std::vector<storage::TableColumn>& columns = (*table)->columns();
  std::vector<std::optional<size_t>> at = property_columns(op.properties, columns);
  const std::vector<size_t> serials = unset_serial_columns(columns, at);
  PropertyValues values_of(op.properties, std::move(at), columns.size(), target.evaluation());
  std::vector<uint64_t> ids;
  std::vector<ChunkValues> kept;
  RowWrites writes(target);
  auto insert_failed = [&](uint64_t r, const std::string& error) {
    return make_unexpected(failure("INSERT NODE row " + std::to_string(r) + " failed in '" +
                                   target.table_name + "': " + error));
  };
  for (const DataChunk& chunk : input) {
    // The rows of the chunk are computed first and inserted as one batch;
    // a row whose values fail ends the chunk there, after the rows before
    // it went in. A refused batch changed nothing: its rows are inserted
    // one by one, which stops at the first failing row with its text,
    // after the rows before it, as a row-by-row insert would.
    ChunkValues values = values_of.chunk(chunk);
    if (auto filled = fill_serials(target, columns, serials, values); !filled.ok()) {
      return make_unexpected(std::move(filled).error());
    }
    const uint64_t count = values.rows;
    auto first = count == 0 ? Result<uint64_t, std::string>(uint64_t{0})
                            : writes.insert_node_columns(**table, values.batch());
    if (first.ok()) {
      for (uint64_t i = 0; i < count; ++i) ids.push_back(*first + i);
    } else {
      for (uint64_t r = 0; r < count; ++r) {
        auto row = writes.insert_node(**table, values.row(r));
        if (!row.ok()) return insert_failed(r, row.error());
        ids.push_back(*row);
      }
    }
    if (values.failure) return make_unexpected(std::move(*values.failure));
    kept.push_back(std::move(values));
  }
  if (ids.empty()) return no_columns();

  DataChunk id_column = id_chunk(ids);
  std::vector<std::shared_ptr<arrow::Array>> arrays = id_column.columns();
  std::vector<PhysicalType> types = id_column.column_types();
  std::vector<std::string> names = id_column.field_names();
  for (size_t c = 0; c < columns.size(); ++c) {
    std::vector<std::pair<const RowValues*, uint64_t>> parts;
    for (const ChunkValues& v : kept) parts.emplace_back(&v.columns[c], v.rows);
    const PhysicalType type = physical_type_of_logical(columns[c].logical_type);
    std::shared_ptr<arrow::Array> array = output_column(parts, type);
    if (!array) continue;
    arrays.push_back(std::move(array));
    types.push_back(type);
    names.push_back(op.out_var_name + "." + columns[c].name);
  }
  // The new node's own id under its variable: a later CREATE of a
  // relationship finds its endpoint there, never in a key property.
  if (!op.out_var_name.empty()) {
    arrays.push_back(arrays.front());
    types.push_back(types.front());
    names.push_back(op.out_var_name + "._id");
  }
  // The input row goes on with its new node: variables bound before the
  // CREATE stay readable after it.
  append_input_columns(arrays, types, names, input);
  std::vector<DataChunk> out;
  out.push_back(DataChunk(std::move(arrays), std::move(types), ids.size())
                    .with_field_names(std::move(names)));
  return out;
}

namespace {

// The endpoint column of a variable: "{v}._id", "{v}", "{v}.id", "{v}.ID",
// each compared exactly over every field, then "{v}.id" ignoring ASCII case.
std::optional<size_t> endpoint_column(const std::vector<std::string>& names, const std::string& v) {
  for (const std::string& wanted : {v + "._id", v, v + ".id", v + ".ID"}) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] == wanted) return i;
    }
  }
  const std::string id = v + ".id";
  for (size_t i = 0; i < names.size(); ++i) {
    if (storage::same_column_name(names[i], id)) return i;
  }
  return std::nullopt;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + names[i] + "\"";
  }
  return out + "]";
}

}  // namespace

ChunksResult execute_create_rel(const CreateRelOp& op, std::vector<DataChunk> input) {
  const WriteTarget& target = op.target;
  auto table = target.storage->rel_table_by_name_mut(target.table_name);
  if (!table)
    return make_unexpected(failure("Rel table '" + target.table_name + "' not found for INSERT"));
  if (input.empty() || all_empty(input)) return no_columns();

  const std::vector<std::string> first_names = input.front().field_names();
  std::vector<PhysicalType> first_types = input.front().column_types();
  first_types.resize(first_names.size(), PhysicalType::Any);
  const std::vector<storage::TableColumn>& columns = (*table)->columns();
  PropertyValues values_of(op.properties, property_columns(op.properties, columns), columns.size(),
                           target.evaluation());

  std::vector<storage::NewEdge> edges;
  std::vector<std::vector<Value>> properties;
  std::vector<std::vector<Value>> input_rows;
  for (const DataChunk& chunk : input) {
    const auto src = endpoint_column(chunk.field_names(), op.src_node_name);
    if (!src) {
      return make_unexpected(failure("Source node variable " + op.src_node_name +
                                     " not found (fields: " + quoted_list(chunk.field_names()) +
                                     ")"));
    }
    const auto dst = endpoint_column(chunk.field_names(), op.dst_node_name);
    if (!dst) {
      return make_unexpected(failure("Destination node variable " + op.dst_node_name +
                                     " not found (fields: " + quoted_list(chunk.field_names()) +
                                     ")"));
    }
    if (*src >= chunk.num_columns() || *dst >= chunk.num_columns()) {
      return make_unexpected(failure("Src/Dst node column index out of bounds in INSERT REL"));
    }
    const ChunkValues chunk_values = values_of.chunk(chunk);
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      // An endpoint that is not a node row number makes no edge: it would
      // otherwise attach the edge to whatever node has row 0.
      const std::optional<int64_t> s = chunk.get_i64(*src, r);
      const std::optional<int64_t> d = chunk.get_i64(*dst, r);
      if (!s || !d || *s < 0 || *d < 0) {
        const std::string& var = !s || *s < 0 ? op.src_node_name : op.dst_node_name;
        return make_unexpected(failure("CREATE relationship: node variable " + var +
                                       " is not bound to a node in row " + std::to_string(r)));
      }
      if (r >= chunk_values.rows) return make_unexpected(*chunk_values.failure);
      std::vector<Value> values = chunk_values.row(r);
      properties.push_back(values);
      edges.push_back(storage::NewEdge{static_cast<uint64_t>(*s), static_cast<uint64_t>(*d),
                                       std::move(values)});
      std::vector<Value> row(first_names.size());
      for (size_t c = 0; c < row.size() && c < chunk.num_columns(); ++c) {
        row[c] = chunk.get_value(c, r).value_or(Value());
      }
      input_rows.push_back(std::move(row));
    }
  }

  const size_t count = edges.size();
  RowWrites writes(target);
  auto first = writes.insert_edges(**table, std::move(edges));
  if (!first.ok()) return make_unexpected(failure("BatchInsert rel error: " + first.error()));

  std::vector<uint64_t> ids(count);
  for (size_t i = 0; i < count; ++i) ids[i] = *first + i;
  DataChunk id_column = id_chunk(ids);
  std::vector<std::shared_ptr<arrow::Array>> arrays = id_column.columns();
  std::vector<PhysicalType> types = id_column.column_types();
  std::vector<std::string> names = id_column.field_names();
  std::vector<Value> values(count);
  for (size_t c = 0; c < first_names.size(); ++c) {
    for (size_t r = 0; r < count; ++r) values[r] = input_rows[r][c];
    auto array = values_to_array(values, first_types[c], static_cast<int64_t>(count));
    if (!array.ok()) continue;
    arrays.push_back(std::move(array->array));
    types.push_back(first_types[c]);
    names.push_back(first_names[c]);
  }
  std::vector<std::vector<Value>> kept(columns.size());
  keep_values(kept, properties);
  append_value_columns(arrays, types, names, columns, kept, op.out_var_name);
  std::vector<DataChunk> out;
  out.push_back(
      DataChunk(std::move(arrays), std::move(types), count).with_field_names(std::move(names)));
  return out;
}

}  // namespace ruvo::processor
