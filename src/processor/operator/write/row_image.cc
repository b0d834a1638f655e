/*
 * Finds the rows a write works on and builds the chunks that show them afterwards. collect_ids
 * turns input cells into ids with parallel row positions; read_rows_chunk reads table columns for
 * such ids through a ValueReader, so node and relationship tables share one path.
 * carry_input_columns and rows_with_variable then use the positions to bring the input's own
 * columns along. Ids, positions and image rows have to line up index by index, since nothing here
 * matches them up again.
 */
#include "processor/operator/write/row_image.h"

#include <arrow/api.h>

#include <algorithm>
#include <memory>

#include "common/value_vector.h"
#include "processor/chunk_helpers.h"
#include "processor/expression/typed_array.h"

namespace ruvo::processor {

// The dot is part of the suffix, so "a._id" counts and "a_id" does not.
bool is_id_field(std::string_view name) { return name == "_id" || name.ends_with("._id"); }

std::optional<size_t> id_field(const DataChunk& chunk) {
  const std::vector<std::string>& names = chunk.field_names();
  for (size_t i = 0; i < names.size(); ++i) {
    if (is_id_field(names[i])) return i;
  }
  return std::nullopt;
}

Result<CollectedIds, ExecutionError> collect_ids(const std::vector<DataChunk>& input,
                                                 std::string_view variable, bool bare_ids) {
  CollectedIds out;
  // Stays empty without a variable, which is what selects the id_field fallback in the loop below.
  const std::string named = variable.empty() ? std::string()
                            : bare_ids       ? std::string("_id")
                                             : std::string(variable) + "._id";
  for (uint64_t k = 0; k < input.size(); ++k) {
    const DataChunk& chunk = input[k];
    // Without this the column 0 fallback would point at a column that does not exist.
    if (chunk.num_columns() == 0) continue;
    size_t column = 0;
    if (named.empty()) {
      column = id_field(chunk).value_or(0);
    } else {
      const std::vector<std::string>& names = chunk.field_names();
      const auto it = std::find(names.begin(), names.end(), named);
      if (it == names.end()) {
        // A chunk without rows has no ids to miss, so a missing column there is no error.
        if (chunk.num_rows() == 0) continue;
        return make_unexpected(ExecutionError::other("No id column '" + named + "' for variable '" +
                                                     std::string(variable) + "' in the input"));
      }
      column = static_cast<size_t>(it - names.begin());
    }
    for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
      const std::optional<int64_t> id = chunk.get_i64(column, r);
      // Skipped rows leave no gap: cells 5, Null, 5 in chunk 0 give ids {5, 5} and positions {(0,
      // 0), (0, 2)}. An index into ids is therefore not an input row number; positions gives that.
      if (!id) continue;
      out.ids.push_back(static_cast<uint64_t>(*id));
      out.positions.emplace_back(k, r);
    }
  }
  return out;
}

ValueReader node_value_reader(const storage::NodeTable& table, size_t rows) {
  if (rows <= storage::NodeTable::kFewCells) {
    // The readers hold the table by reference, so the table has to outlive the returned function.
    return [&table](uint64_t id, size_t column) { return table.peek_value(id, column); };
  }
  return [&table](uint64_t id, size_t column) { return table.get_value(id, column); };
}

ValueReader rel_value_reader(const storage::RelTable& table) {
  // The table keeps no Value per edge: each value read is made.
  return [&table](uint64_t id, size_t column) -> storage::StoredValue {
    // The column is tested first because the second test indexes with it. An id past the column's
    // end, which includes a negative Int64 cast to unsigned, reads as no value.
    if (column >= table.properties().size() || id >= table.properties()[column].size()) {
      return {};
    }
    return storage::StoredValue(table.properties()[column][id]);
  };
}

namespace {

// The Int64 column of the cells when values_to_array would build it as it
// is: every cell Null or an Int64, at least one not Null. None otherwise.
std::shared_ptr<arrow::Array> int64_cells_array(std::span<const storage::StoredValue> cells) {
  arrow::Int64Builder builder;
  // The reservation covers one slot per cell, which the unchecked appends below rely on.
  if (!builder.Reserve(static_cast<int64_t>(cells.size())).ok()) return nullptr;
  bool any = false;
  for (const storage::StoredValue& v : cells) {
    if (v == nullptr || v->is_null()) {
      builder.UnsafeAppendNull();
    } else if (v->kind() == ValueKind::Int64) {
      builder.UnsafeAppend(v->as_int64());
      any = true;
    } else {
      return nullptr;
    }
  }
  std::shared_ptr<arrow::Array> out;
  // A column of nothing but Null cells, or no cells at all, is left to values_to_array, as is a
  // failed build.
  if (!any || !builder.Finish(&out).ok()) return nullptr;
  return out;
}

}  // namespace

Result<DataChunk, std::string> read_rows_chunk(const std::vector<storage::TableColumn>& columns,
                                               std::span<const uint64_t> ids,
                                               const ValueReader& reader) {
  std::vector<std::shared_ptr<arrow::Array>> arrays;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  // Shared by the columns of the loop below; each pass overwrites the slots it reads, so nothing
  // of the previous column survives.
  std::vector<storage::StoredValue> cells(ids.size());
  std::vector<Value> values;
  for (size_t c = 0; c < columns.size(); ++c) {
    for (size_t i = 0; i < ids.size(); ++i) cells[i] = reader(ids[i], c);
    const PhysicalType type = physical_type_of_logical(columns[c].logical_type);
    std::shared_ptr<arrow::Array> array;
    if (type == PhysicalType::Int64) array = int64_cells_array(cells);
    // Reached by the other types and by an Int64 column that the quick build turned down, for
    // instance because a cell holds a different kind. The physical type passed on stays the
    // declared one.
    if (array == nullptr) {
      values.resize(ids.size());
      for (size_t i = 0; i < ids.size(); ++i) values[i] = cells[i] ? *cells[i] : Value();
      auto built = values_to_array(values, type, static_cast<int64_t>(ids.size()));
      if (!built.ok()) return make_unexpected(built.error().to_string());
      array = std::move(built->array);
    }
    arrays.push_back(std::move(array));
    types.push_back(type);
    names.push_back(columns[c].name);
  }
  // The row count is given explicitly, so a table without columns still yields one row per id.
  return DataChunk(std::move(arrays), std::move(types), ids.size())
      .with_field_names(std::move(names));
}

namespace {

bool excluded(std::string_view name, const std::vector<std::string>& target_names,
              std::string_view variable) {
  // The ids of other variables stay, so that a later SET or DELETE of one of
  // them still finds its rows.
  if (is_id_field(name)) {
    // The name is known to end in "._id" here, and 4 is the length of that suffix. With variable
    // "a", "a._id" has 1 + 4 characters and starts with "a", so it is left out; "b._id" fails the
    // prefix test and "ab._id" the length test, so both are carried.
    return variable.empty() || name == "_id" ||
           (name.size() == variable.size() + 4 && name.starts_with(variable));
  }
  auto named = [&](std::string_view n) {
    return std::find(target_names.begin(), target_names.end(), n) != target_names.end();
  };
  if (named(name)) return true;
  // A qualified input field gives way to a bare target field: "b.age" is left out when the target
  // has "age". The reverse does not hold, so a target field "b.age" does not keep out "age".
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && named(name.substr(dot + 1));
}

}  // namespace

namespace {

// The cells of a field of a single input chunk at the positions, taken
// from its array as they are, when that gives the column the cell values
// would build: every carried cell lies in that chunk, and its first
// non-Null cell is of the kind its column type holds. None otherwise.
std::optional<Result<std::shared_ptr<arrow::Array>, std::string>> taken_column(
    const std::vector<DataChunk>& input, std::span<const RowPosition> positions,
    const std::string& name, PhysicalType type) {
  // With one chunk the row number alone identifies a cell, so the chunk half of the positions can
  // be dropped below.
  if (input.size() != 1) return std::nullopt;
  const DataChunk& chunk = input.front();
  const auto& names = chunk.field_names();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  const size_t f = static_cast<size_t>(it - names.begin());
  if (f >= chunk.num_columns() || f >= chunk.column_types().size() ||
      chunk.column_types()[f] != type) {
    return std::nullopt;
  }
  std::vector<uint64_t> rows(positions.size());
  bool kind_checked = false;
  for (size_t j = 0; j < positions.size(); ++j) {
    rows[j] = positions[j].second;
    if (kind_checked) continue;
    const std::optional<Value> value = chunk.get_value(f, rows[j]);
    if (value && !value->is_null()) {
      // The cell by cell path names its column type after the first non-Null value, so taking the
      // array is equivalent only when that type agrees with the declared one. If the carried cells
      // are all Null, that path falls back to the declared type as well, so no check is needed.
      if (physical_type_of_value(value->kind()) != type) return std::nullopt;
      kind_checked = true;
    }
  }
  return take_rows(*chunk.column(f), rows);
}

}  // namespace

Result<void, std::string> carry_input_columns(DataChunk& target,
                                              const std::vector<DataChunk>& input,
                                              std::span<const RowPosition> positions,
                                              std::string_view variable) {
  // The carried names in order, with the type of the chunk that first
  // carried each.
  std::vector<std::string> carried;
  std::vector<PhysicalType> first_types;
  std::vector<std::string> seen = target.field_names();
  for (const DataChunk& chunk : input) {
    // Names are tested against a snapshot from before this chunk, so fields of one chunk do not
    // push each other out. If the target has no "age", a chunk with "age" and "b.age" carries
    // both; a later chunk's "c.age" is then left out because "age" has been seen.
    const std::vector<std::string> before = seen;
    for (size_t f = 0; f < chunk.field_names().size() && f < chunk.num_columns(); ++f) {
      const std::string& name = chunk.field_names()[f];
      if (excluded(name, before, variable)) continue;
      // The snapshot does not know this chunk's own names, so a name repeated within the chunk is
      // caught here.
      if (std::find(carried.begin(), carried.end(), name) != carried.end()) continue;
      carried.push_back(name);
      first_types.push_back(f < chunk.column_types().size() ? chunk.column_types()[f]
                                                            : PhysicalType::Any);
      seen.push_back(name);
    }
  }
  // The target is moved from until the end, so after an error its contents are not to be used;
  // rows_with_variable returns at once in that case.
  DataChunk out = std::move(target);
  std::vector<Value> values(positions.size());
  for (size_t k = 0; k < carried.size(); ++k) {
    if (auto taken = taken_column(input, positions, carried[k], first_types[k])) {
      if (!taken->ok()) return make_unexpected(taken->error());
      out = with_column(std::move(out), std::move(**taken), first_types[k], carried[k]);
      continue;
    }
    std::optional<PhysicalType> type;
    for (size_t j = 0; j < positions.size(); ++j) {
      const DataChunk& chunk = input[positions[j].first];
      const auto& names = chunk.field_names();
      const auto it = std::find(names.begin(), names.end(), carried[k]);
      // The vector is reused for each carried column, so the slot is cleared before a chunk
      // without this field skips the rest.
      values[j] = Value();
      if (it == names.end()) continue;
      const size_t f = static_cast<size_t>(it - names.begin());
      values[j] = chunk.get_value(f, positions[j].second).value_or(Value());
      if (!type && !values[j].is_null()) type = physical_type_of_value(values[j].kind());
    }
    // The first non-Null value decides the type, because chunks may declare different types for
    // the same name; the declared type of the first chunk with the field serves only when no value
    // does.
    const PhysicalType column_type = type.value_or(first_types[k]);
    auto array = values_to_array(values, column_type, static_cast<int64_t>(positions.size()));
    if (!array.ok()) return make_unexpected(array.error().to_string());
    out = with_column(std::move(out), std::move(array->array), column_type, carried[k]);
  }
  target = std::move(out);
  return {};
}

DataChunk id_chunk(std::span<const uint64_t> ids, std::string name) {
  ValueVector vector(PhysicalType::Int64, ids.size());
  for (size_t i = 0; i < ids.size(); ++i) vector.set_i64(i, static_cast<int64_t>(ids[i]));
  return DataChunk({vector.to_arrow_array().first}, {PhysicalType::Int64}, ids.size())
      .with_field_names({std::move(name)});
}

DataChunk with_column(DataChunk chunk, std::shared_ptr<arrow::Array> column, PhysicalType type,
                      std::string name) {
  const uint64_t rows = chunk.num_rows();
  std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
  std::vector<PhysicalType> types = chunk.column_types();
  std::vector<std::string> names = chunk.field_names();
  // A chunk may have fewer or more names than columns. Without the resize the new name could land
  // beside another column.
  names.resize(columns.size());
  columns.push_back(std::move(column));
  types.push_back(type);
  names.push_back(std::move(name));
  return DataChunk(std::move(columns), std::move(types), rows).with_field_names(std::move(names));
}

// Works by exact full name: for variable "a" and an image column "age", only "a.age" is replaced,
// while "age" and "b.age" stay. Replaced columns move to the end, in image order. The image needs
// as many rows as the chunk, since the arrays are put side by side as they are.
DataChunk with_variable_columns(const DataChunk& chunk, const DataChunk& image,
                                const std::string& variable) {
  const std::string prefix = variable.empty() ? std::string() : variable + ".";
  std::vector<std::string> own;
  for (const std::string& column : image.field_names()) own.push_back(prefix + column);
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types;
  std::vector<std::string> names;
  for (size_t c = 0; c < chunk.num_columns() && c < chunk.field_names().size(); ++c) {
    const std::string& name = chunk.field_names()[c];
    if (std::find(own.begin(), own.end(), name) != own.end()) continue;
    columns.push_back(chunk.column(c));
    types.push_back(chunk.column_types()[c]);
    names.push_back(name);
  }
  for (size_t c = 0; c < image.num_columns() && c < own.size(); ++c) {
    columns.push_back(image.column(c));
    types.push_back(image.column_types()[c]);
    names.push_back(own[c]);
  }
  return DataChunk(std::move(columns), std::move(types), chunk.num_rows())
      .with_field_names(std::move(names));
}

Result<DataChunk, std::string> rows_with_variable(const std::vector<DataChunk>& input,
                                                  std::span<const RowPosition> positions,
                                                  const std::string& variable,
                                                  const DataChunk& image,
                                                  std::span<const uint64_t> ids) {
  // Starts with no columns but with the final row count, so the input's fields meet no target
  // names and only the id fields are held back. The count also survives when nothing is carried.
  DataChunk carried({}, {}, positions.size());
  RUVO_TRY(carry_input_columns(carried, input, positions, variable));
  DataChunk out = with_variable_columns(carried, image, variable);
  const DataChunk id_column = id_chunk(ids);
  if (!variable.empty()) {
    out = with_column(std::move(out), id_column.column(0), PhysicalType::Int64, variable + "._id");
  }
  // Other variables' ids may stand earlier among the carried columns, so id_field on this result
  // can find one of those. Reading this write's ids takes collect_ids with the variable, by its
  // own name or with bare_ids.
  return with_column(std::move(out), id_column.column(0), PhysicalType::Int64, "_id");
}

}  // namespace ruvo::processor
