#include "processor/operator/write/set.h"

#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "processor/expression/expression_evaluator.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_value.h"
#include "processor/operator/write/row_writes.h"
#include "storage/table/column_value.h"

namespace ruvo::processor {
namespace {

std::string missing_text(const SetOp& op) {
  return std::string(op.is_node ? "Node" : "Rel") + " table '" + op.target.table_name +
         "' not found for SET";
}

// The table's columns and, for the ids, the row image with the carried
// input columns; taken under a read guard released on return.
struct Image {
  std::vector<storage::TableColumn> columns;
  DataChunk chunk;
  // What the image's names of the table's columns begin with: "{var}.",
  // or nothing.
  std::string prefix{};
};

// The table's columns and their cells for the ids.
Result<Image, ExecutionError> after_image(const SetOp& op, const CollectedIds& ids) {
  Image image;
  Result<DataChunk, std::string> chunk = make_unexpected(std::string());
  if (op.is_node) {
    auto table = op.target.storage->node_table_by_name(op.target.table_name);
    if (!table) return make_unexpected(failure(missing_text(op)));
    image.columns = (*table)->columns();
    chunk = read_rows_chunk(image.columns, ids.ids, node_value_reader(**table));
  } else {
    auto table = op.target.storage->rel_table_by_name(op.target.table_name);
    if (!table) return make_unexpected(failure(missing_text(op)));
    image.columns = (*table)->columns();
    chunk = read_rows_chunk(image.columns, ids.ids, rel_value_reader(**table));
  }
  if (!chunk.ok()) return make_unexpected(failure(chunk.error()));
  image.chunk = std::move(*chunk);
  return image;
}

// The variable whose columns the image holds: the set's own, else the one
// it reads as, else that of the input's first id field "{var}._id".
std::string image_variable(const SetOp& op, const std::vector<DataChunk>& input) {
  if (!op.variable.empty()) return op.variable;
  if (!op.reads_as.empty()) return op.reads_as;
  for (const DataChunk& chunk : input) {
    if (chunk.num_columns() == 0) continue;
    const std::optional<size_t> f = id_field(chunk);
    if (!f || *f >= chunk.field_names().size()) return {};
    const std::string_view name = chunk.field_names()[*f];
    constexpr std::string_view kSuffix = "._id";
    if (!name.ends_with(kSuffix)) return {};
    return std::string(name.substr(0, name.size() - kSuffix.size()));
  }
  return {};
}

// The image with the carried input columns, which the values read. The
// image's columns are the variable's "{var}.{col}", as everywhere else, so
// that another variable's property or an alias of the same name is not
// taken for one of them.
Result<Image, ExecutionError> row_image(const SetOp& op, const CollectedIds& ids,
                                        const std::vector<DataChunk>& input) {
  RUVO_ASSIGN_OR_RETURN(Image image, after_image(op, ids));
  if (const std::string variable = image_variable(op, input); !variable.empty()) {
    image.prefix = variable + ".";
    std::vector<std::string> names = image.chunk.field_names();
    for (std::string& name : names) name = variable + "." + name;
    image.chunk = std::move(image.chunk).with_field_names(std::move(names));
  }
  if (auto carried = carry_input_columns(image.chunk, input, ids.positions, op.variable);
      !carried.ok()) {
    return make_unexpected(failure(carried.error()));
  }
  return image;
}

// The column an item writes: the first of its name, else the planner's.
size_t item_column(const planner::SetItem& item, const std::vector<storage::TableColumn>& columns) {
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].name == item.column_name) return c;
  }
  return static_cast<size_t>(item.column_idx);
}

// The value as the column stores it, or the table's refusal; nothing is
// written before every value of the statement passed.
Result<Value, ExecutionError> stored_form(Value value, const std::string& table,
                                          const storage::TableColumn& column) {
  if (auto converted = storage::to_column_value(table, column, value); !converted) {
    return make_unexpected(failure(converted.error().to_string()));
  }
  return value;
}

// Every item's value for every row of `chunk`, rows of the image.
Result<std::vector<std::vector<Value>>, ExecutionError> evaluate_rows(const SetOp& op,
                                                                      const Image& image,
                                                                      const DataChunk& chunk) {
  std::vector<std::vector<Value>> out;
  // The operator's evaluation services; a record made without them (but
  // with a registry) evaluates with the registry alone.
  std::optional<EvalContext> own;
  const EvalContext* ctx = op.target.evaluation();
  if (ctx == nullptr && op.function_registry) {
    own.emplace();
    own->function_registry = op.function_registry;
    ctx = &*own;
  }
  for (const planner::SetItem& item : op.items) {
    std::vector<Value> values(chunk.num_rows());
    if (ctx) {
      auto column = evaluate(*ctx, item.value, chunk);
      if (!column.ok()) return make_unexpected(failure(column.error().to_string()));
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        values[r] = column->get_value(static_cast<int64_t>(r)).value_or(Value());
      }
    } else {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        RUVO_ASSIGN_OR_RETURN(values[r], evaluate_row_value(item.value, chunk, r));
      }
    }
    const size_t c = item_column(item, image.columns);
    if (c < image.columns.size()) {
      for (Value& v : values) {
        RUVO_ASSIGN_OR_RETURN(v, stored_form(std::move(v), op.target.table_name, image.columns[c]));
      }
    }
    out.push_back(std::move(values));
  }
  return out;
}

// The rows of the image cut into runs in which no id repeats: a row whose
// id an earlier row of its run holds opens the next run. The ends of the
// runs, in order.
std::vector<size_t> runs_of_distinct_ids(const std::vector<uint64_t>& ids) {
  std::vector<size_t> ends;
  std::unordered_set<uint64_t> seen;
  for (size_t r = 0; r < ids.size(); ++r) {
    if (seen.insert(ids[r]).second) continue;
    ends.push_back(r);
    seen.clear();
    seen.insert(ids[r]);
  }
  ends.push_back(ids.size());
  return ends;
}

// The image's rows [begin, end), with the cells of the columns the items
// write replaced, for each row, by the value an earlier row gave its id.
Result<DataChunk, ExecutionError> run_rows(
    const SetOp& op, const Image& image, const std::vector<uint64_t>& ids, size_t begin, size_t end,
    const std::unordered_map<uint64_t, std::vector<std::optional<Value>>>& given) {
  std::vector<uint64_t> rows(end - begin);
  for (size_t r = begin; r < end; ++r) rows[r - begin] = r;
  const DataChunk& chunk = image.chunk;
  const std::vector<std::string>& names = chunk.field_names();
  std::vector<std::shared_ptr<arrow::Array>> columns;
  std::vector<PhysicalType> types = chunk.column_types();
  for (size_t c = 0; c < chunk.num_columns(); ++c) {
    auto taken = take_rows(*chunk.column(c), rows);
    if (!taken.ok()) return make_unexpected(failure(taken.error()));
    // The item that writes this column, if one does.
    std::optional<size_t> item;
    for (size_t i = 0; i < op.items.size() && c < names.size(); ++i) {
      const size_t written = item_column(op.items[i], image.columns);
      if (written < image.columns.size() &&
          names[c] == image.prefix + image.columns[written].name) {
        item = i;
      }
    }
    if (item) {
      std::vector<Value> values(rows.size());
      for (size_t r = 0; r < rows.size(); ++r) {
        const auto at = given.find(ids[rows[r]]);
        if (at != given.end() && at->second[*item]) {
          values[r] = *at->second[*item];
        } else {
          values[r] = chunk.get_value(c, rows[r]).value_or(Value());
        }
      }
      auto array = values_to_array(values, types[c], static_cast<int64_t>(values.size()));
      if (!array.ok()) return make_unexpected(array.error());
      taken = std::move(array->array);
    }
    columns.push_back(std::move(*taken));
  }
  return DataChunk(std::move(columns), std::move(types), rows.size())
      .with_field_names(std::vector<std::string>(names));
}

// Every item's value for every row of the before image. Rows are set in
// order: a row reads the values the rows before it gave its own node or
// relationship (SET d.v = d.v + x adds every row's x), the items of one
// row all read the values before that row.
Result<std::vector<std::vector<Value>>, ExecutionError> evaluate_items(
    const SetOp& op, const Image& image, const std::vector<uint64_t>& ids) {
  const std::vector<size_t> ends = runs_of_distinct_ids(ids);
  if (ends.size() == 1) return evaluate_rows(op, image, image.chunk);
  std::vector<std::vector<Value>> out(op.items.size(), std::vector<Value>(ids.size()));
  std::unordered_map<uint64_t, std::vector<std::optional<Value>>> given;
  size_t begin = 0;
  for (const size_t end : ends) {
    RUVO_ASSIGN_OR_RETURN(DataChunk rows, run_rows(op, image, ids, begin, end, given));
    RUVO_ASSIGN_OR_RETURN(auto values, evaluate_rows(op, image, rows));
    for (size_t r = begin; r < end; ++r) {
      std::vector<std::optional<Value>>& own = given[ids[r]];
      own.resize(op.items.size());
      for (size_t i = 0; i < op.items.size(); ++i) {
        out[i][r] = values[i][r - begin];
        own[i] = out[i][r];
      }
    }
    begin = end;
  }
  return out;
}

template <typename Table, typename Update>
Result<uint64_t, ExecutionError> write_items(const SetOp& op, Table& table, uint64_t rows,
                                             const std::vector<uint64_t>& ids,
                                             std::vector<std::vector<Value>>& values,
                                             Update update) {
  uint64_t count = 0;
  for (size_t i = 0; i < op.items.size(); ++i) {
    const size_t column = item_column(op.items[i], table.columns());
    for (size_t m = 0; m < ids.size(); ++m) {
      auto written = update(table, ids[m], column, values[i][m]);
      if (written.ok()) {
        ++count;
        continue;
      }
      // Rows and columns the table does not have are skipped; a refusal
      // of a row it has fails the statement.
      if (ids[m] >= rows || column >= table.columns().size()) continue;
      return make_unexpected(failure("SET of '" + table.columns()[column].name + "' in '" +
                                     op.target.table_name + "' failed: " + written.error()));
    }
  }
  return count;
}

Result<uint64_t, ExecutionError> write_phase(const SetOp& op, const std::vector<uint64_t>& ids,
                                             std::vector<std::vector<Value>>& values) {
  RowWrites writes(op.target);
  if (op.is_node) {
    auto table = op.target.storage->node_table_by_name_mut(op.target.table_name);
    if (!table) return make_unexpected(failure(missing_text(op)));
    return write_items(op, **table, (*table)->num_rows(), ids, values,
                       [&](storage::NodeTable& t, uint64_t id, size_t c, const Value& v) {
                         return writes.update_node(t, id, c, v);
                       });
  }
  auto table = op.target.storage->rel_table_by_name_mut(op.target.table_name);
  if (!table) return make_unexpected(failure(missing_text(op)));
  return write_items(op, **table, (*table)->num_edges(), ids, values,
                     [&](storage::RelTable& t, uint64_t id, size_t c, const Value& v) {
                       return writes.update_edge(t, id, c, v);
                     });
}

DataChunk count_chunk(int64_t count, uint64_t rows) {
  std::vector<Value> values(rows, Value::make_int64(count));
  auto array = values_to_array(values, PhysicalType::Int64, static_cast<int64_t>(rows));
  return DataChunk({array->array}, {PhysicalType::Int64}, rows);
}

// The phases before the after image: the number of successful updates.
Result<uint64_t, ExecutionError> set_rows(const SetOp& op, const CollectedIds& ids,
                                          const std::vector<DataChunk>& input) {
  RUVO_ASSIGN_OR_RETURN(Image before, row_image(op, ids, input));
  RUVO_ASSIGN_OR_RETURN(auto values, evaluate_items(op, before, ids.ids));
  return write_phase(op, ids.ids, values);
}

}  // namespace

Result<void, ExecutionError> apply_set(const SetOp& op, const std::vector<DataChunk>& input) {
  RUVO_ASSIGN_OR_RETURN(const CollectedIds ids, collect_ids(input, op.variable, op.bare_ids));
  if (ids.ids.empty()) return {};
  RUVO_TRY(set_rows(op, ids, input));
  return {};
}

ChunksResult execute_set(const SetOp& op, std::vector<DataChunk> input) {
  RUVO_ASSIGN_OR_RETURN(const CollectedIds ids, collect_ids(input, op.variable, op.bare_ids));
  std::vector<DataChunk> out;
  if (ids.ids.empty()) {
    if (op.emit_count) out.push_back(count_chunk(0, 1));
    return out;
  }
  RUVO_ASSIGN_OR_RETURN(const uint64_t count, set_rows(op, ids, input));
  RUVO_ASSIGN_OR_RETURN(Image after, after_image(op, ids));
  auto rows = rows_with_variable(input, ids.positions, op.variable, after.chunk, ids.ids);
  if (!rows.ok()) return make_unexpected(failure(rows.error()));
  if (!op.emit_count) {
    out.push_back(std::move(*rows));
    return out;
  }
  DataChunk counts = count_chunk(static_cast<int64_t>(count), ids.ids.size());
  for (size_t c = 0; c < rows->num_columns(); ++c) {
    counts = with_column(std::move(counts), rows->column(c), rows->column_types()[c],
                         rows->field_names()[c]);
  }
  out.push_back(std::move(counts));
  return out;
}

Result<void, ExecutionError> apply_set_to_edges(const std::string& edge_var,
                                                const std::vector<SetOp>& sets,
                                                std::span<const uint64_t> ids) {
  if (sets.empty()) return {};
  const DataChunk chunk = id_chunk(ids, edge_var + "._id");
  for (const SetOp& set : sets) {
    std::vector<DataChunk> input;
    input.push_back(chunk.clone());
    RUVO_TRY(apply_set(set, input));
  }
  return {};
}

}  // namespace ruvo::processor
