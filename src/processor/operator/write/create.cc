#include "processor/operator/write/create.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "processor/expression/typed_array.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_value.h"
#include "processor/operator/write/row_writes.h"

namespace ruvo::processor {
namespace {

ExecutionError failure(std::string text) { return ExecutionError::other(text); }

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

// The property values of the rows of a chunk. A property whose expression
// reads nothing of the row is computed once, at its first use, and copied
// to every row after: its value (or failure) is the same in every row.
class PropertyValues {
 public:
  PropertyValues(const parser::PropertyList& properties, std::vector<std::optional<size_t>> at,
                 size_t width)
      : properties_(properties), at_(std::move(at)), width_(width), fixed_(properties.size()) {
    for (size_t p = 0; p < properties.size(); ++p) {
      reads_row_.push_back(at_[p].has_value() && reads_row(properties[p].second));
    }
  }

  // Nulls, then each property's value at its column (a later one wins).
  Result<std::vector<Value>, ExecutionError> row(const DataChunk& chunk, uint64_t row) {
    std::vector<Value> values(width_);
    for (size_t p = 0; p < properties_.size(); ++p) {
      if (!at_[p]) continue;
      if (reads_row_[p]) {
        RUVO_ASSIGN_OR_RETURN(values[*at_[p]],
                              evaluate_row_value(properties_[p].second, chunk, row));
        continue;
      }
      if (!fixed_[p]) fixed_[p] = evaluate_row_value(properties_[p].second, chunk, row);
      if (!fixed_[p]->ok()) return make_unexpected(fixed_[p]->error());
      values[*at_[p]] = **fixed_[p];
    }
    return values;
  }

 private:
  const parser::PropertyList& properties_;
  std::vector<std::optional<size_t>> at_;
  size_t width_;
  std::vector<bool> reads_row_;
  std::vector<std::optional<ValueResult>> fixed_;
};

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
    arrays.push_back(std::move(*column));
    types.push_back(first.column_types()[c]);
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
  PropertyValues values_of(op.properties, property_columns(op.properties, columns), columns.size());
  std::vector<uint64_t> ids;
  std::vector<std::vector<Value>> kept(columns.size());
  RowWrites writes(target);
  auto insert_failed = [&](uint64_t r, const std::string& error) {
    return make_unexpected(failure("INSERT NODE row " + std::to_string(r) + " failed in '" +
                                   target.table_name + "': " + error));
  };
  for (const DataChunk& chunk : input) {
    // The rows of the chunk are computed first and inserted as one batch;
    // a row whose values fail ends the chunk there, after the rows before
    // it went in. A refused batch changed nothing: its rows are computed
    // again (to the same values) and inserted one by one, which stops at
    // the first failing row with its text, after the rows before it, as a
    // row-by-row insert would.
    std::vector<std::vector<Value>> rows;
    std::optional<ExecutionError> value_failure;
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      auto values = values_of.row(chunk, r);
      if (!values.ok()) {
        value_failure = std::move(values).error();
        break;
      }
      rows.push_back(std::move(*values));
    }
    const uint64_t count = rows.size();
    keep_values(kept, rows);
    auto first = count == 0 ? Result<uint64_t, std::string>(uint64_t{0})
                            : writes.insert_nodes(**table, std::move(rows));
    if (first.ok()) {
      for (uint64_t i = 0; i < count; ++i) ids.push_back(*first + i);
    } else {
      for (uint64_t r = 0; r < count; ++r) {
        RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, values_of.row(chunk, r));
        auto row = writes.insert_node(**table, std::move(values));
        if (!row.ok()) return insert_failed(r, row.error());
        ids.push_back(*row);
      }
    }
    if (value_failure) return make_unexpected(std::move(*value_failure));
  }
  if (ids.empty()) return no_columns();

  DataChunk id_column = id_chunk(ids);
  std::vector<std::shared_ptr<arrow::Array>> arrays = id_column.columns();
  std::vector<PhysicalType> types = id_column.column_types();
  std::vector<std::string> names = id_column.field_names();
  append_value_columns(arrays, types, names, columns, kept, op.out_var_name);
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
  PropertyValues values_of(op.properties, property_columns(op.properties, columns), columns.size());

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
      RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, values_of.row(chunk, r));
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
