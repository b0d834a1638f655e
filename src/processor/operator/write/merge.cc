#include "processor/operator/write/merge.h"

#include <arrow/api.h>

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

#include "common/arrow_vector.h"
#include "processor/operator/column_position.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_value.h"
#include "processor/operator/write/row_writes.h"
#include "processor/operator/write/skip.h"
#include "storage/table/column_value.h"

namespace ruvo::processor {
namespace {

// The first property of each column, by position (none: no property).
std::vector<std::optional<size_t>> first_property_of_columns(
    const parser::PropertyList& properties, const std::vector<storage::TableColumn>& columns) {
  std::vector<std::optional<size_t>> out(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    for (size_t p = 0; p < properties.size() && !out[c]; ++p) {
      if (properties[p].first == columns[c].name) out[c] = p;
    }
  }
  return out;
}

// Merged rows and the input rows that merged them, in input order.
struct RowList {
  std::vector<uint64_t> ids;
  std::vector<RowPosition> positions;
  void add(uint64_t id, RowPosition at) {
    ids.push_back(id);
    positions.push_back(at);
  }
  void reserve(size_t n) {
    ids.reserve(n);
    positions.reserve(n);
  }
};

struct Lists {
  RowList matched;
  RowList created;
  RowList merged;
};

// A looked-up value as the column stores it, so that it meets the stored
// one; a value the column refuses fails the statement.
Result<void, ExecutionError> as_stored(const storage::NodeTable& table, size_t column,
                                       Value& value) {
  if (auto converted = storage::to_column_value(table.name(), table.columns()[column], value);
      !converted) {
    return make_unexpected(failure(converted.error().to_string()));
  }
  return {};
}

ExecutionError conflict(const MergeOp& op, const TransactionError& e) {
  return failure("MERGE of '" + op.target.table_name + "' failed: " + e.to_string());
}

// The row holding the key as the statement reads it: a committed row or
// one of its own transaction. A key another running transaction holds, or
// a row it has written, fails the statement (see TableWriter::find_key).
Result<std::optional<uint64_t>, ExecutionError> find_by_key(const MergeOp& op,
                                                            const storage::NodeTable& table,
                                                            const Value& key) {
  if (op.target.writer == nullptr) return table.find_key(key);
  auto found = op.target.writer->find_key(table, key);
  if (!found.ok()) return make_unexpected(conflict(op, found.error()));
  return *found;
}

// The first row whose value in `column` equals `value`, as the statement
// reads the rows. A row another running transaction has written (appended,
// changed or deleted) that holds the value, now or as committed, fails the
// statement, as a key it holds does.
Result<std::optional<uint64_t>, ExecutionError> find_by_value(const MergeOp& op,
                                                              const storage::NodeTable& table,
                                                              size_t column, const Value& value) {
  const transaction::TableWriter* writer = op.target.writer;
  const bool others = writer != nullptr && writer->manager.others_running();
  const UnseenRows::RowImages images =
      others ? node_images(op.target.unseen_rows.get(), table) : UnseenRows::RowImages();
  for (uint64_t row = 0; row < table.num_rows(); ++row) {
    const storage::StoredValue stored = table.get_value(row, column);
    const bool holds = stored != nullptr && stored->eq(value);
    if (others) {
      if (auto free = writer->check_row(table.table_id(), row); !free.ok()) {
        const auto image = images.find(row);
        const bool held_value = image != images.end() && column < image->second.values.size() &&
                                image->second.values[column] &&
                                image->second.values[column]->eq(value);
        if (holds || held_value) return make_unexpected(conflict(op, free.error()));
        continue;
      }
    }
    if (holds) return std::optional<uint64_t>(row);
  }
  return std::optional<uint64_t>();
}

Result<std::optional<uint64_t>, ExecutionError> find_node(
    const MergeOp& op, const storage::NodeTable& table,
    const std::vector<std::optional<size_t>>& by_column, const DataChunk& chunk, uint64_t r) {
  const size_t key = table.primary_key_index();
  if (key != storage::NodeTable::kNoPrimaryKey && by_column[key]) {
    RUVO_ASSIGN_OR_RETURN(Value value,
                          evaluate_write_value(op.target.evaluation(),
                                               op.properties[*by_column[key]].second, chunk, r));
    RUVO_TRY(as_stored(table, key, value));
    return find_by_key(op, table, value);
  }
  if (op.properties.empty()) return std::optional<uint64_t>();
  const auto column = column_position(table.columns(), op.properties.front().first);
  if (!column) return std::optional<uint64_t>();
  RUVO_ASSIGN_OR_RETURN(Value value, evaluate_write_value(op.target.evaluation(),
                                                          op.properties.front().second, chunk, r));
  RUVO_TRY(as_stored(table, *column, value));
  return find_by_value(op, table, *column, value);
}

Result<uint64_t, ExecutionError> create_node(const MergeOp& op, storage::NodeTable& table,
                                             const std::vector<std::optional<size_t>>& by_column,
                                             const DataChunk& chunk, uint64_t r,
                                             RowWrites& writes) {
  const std::vector<storage::TableColumn>& columns = table.columns();
  std::vector<Value> values(columns.size());
  for (size_t c = 0; c < columns.size(); ++c) {
    if (by_column[c]) {
      RUVO_ASSIGN_OR_RETURN(values[c],
                            evaluate_write_value(op.target.evaluation(),
                                                 op.properties[*by_column[c]].second, chunk, r));
    } else if (columns[c].is_primary_key) {
      return make_unexpected(
          failure("MERGE CREATE requires primary key '" + columns[c].name + "'"));
    }
  }
  auto row = writes.insert_node(table, std::move(values));
  if (!row.ok()) return make_unexpected(failure("MERGE CREATE failed: " + row.error()));
  return *row;
}

// The assignments of ON MATCH or ON CREATE over the rows they apply to: the
// ids, the input rows that merged them and, with a variable, the merged
// node's columns as "{variable}.{column}", so that an assignment reads the
// node it changes.
Result<void, ExecutionError> run_sets(const MergeOp& op, const std::vector<SetOp>& sets,
                                      const std::vector<DataChunk>& input, const RowList& rows) {
  if (rows.ids.empty() || sets.empty()) return {};
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks,
                        ids_with_input_rows(input, rows.ids, rows.positions, "_id"));
  if (!op.variable.empty()) {
    auto table = op.target.storage->node_table_by_name(op.target.table_name);
    if (!table) {
      return make_unexpected(
          failure("Node table '" + op.target.table_name + "' not found for MERGE"));
    }
    auto image =
        read_rows_chunk((*table)->columns(), rows.ids, node_value_reader(**table, rows.ids.size()));
    if (!image.ok()) return make_unexpected(failure(image.error()));
    uint64_t first = 0;
    for (DataChunk& chunk : chunks) {
      std::vector<uint64_t> taken(chunk.num_rows());
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) taken[r] = first + r;
      first += chunk.num_rows();
      RUVO_ASSIGN_OR_RETURN(DataChunk part, chunk_rows(*image, taken));
      chunk = with_variable_columns(chunk, part, op.variable);
    }
  }
  for (const SetOp& set : sets) RUVO_TRY(apply_set(set, chunks));
  return {};
}

// The column a property access `v.key` reads in every row of `chunk`, when
// it can be read straight from the array: no field is named "v.key", the
// first field named "v" is a struct array that its cells are read from by
// their own type, and the struct's first field named `key` holds no nested
// values. Reading row r of it gives what evaluate_row_value gives: Null for
// a null struct or a null field, else the field's cell.
struct FieldColumn {
  const arrow::StructArray* parent = nullptr;
  std::shared_ptr<arrow::Array> child;

  Value at(uint64_t row) const {
    const auto r = static_cast<int64_t>(row);
    if (parent->IsNull(r)) return Value();
    if (child->type_id() == arrow::Type::INT64) {
      if (r >= child->length() || child->IsNull(r)) return Value();
      return Value::make_int64(static_cast<const arrow::Int64Array&>(*child).Value(r));
    }
    return arrow_vector::array_value(*child, r).value_or(Value());
  }
};

std::optional<FieldColumn> field_column(const parser::Expression& expr, const DataChunk& chunk) {
  const auto* access = expr.get_if<parser::expr::PropertyAccess>();
  if (access == nullptr) return std::nullopt;
  const auto* var = access->object->get_if<parser::expr::Variable>();
  if (var == nullptr) return std::nullopt;
  const std::vector<std::string>& names = chunk.field_names();
  const std::string dotted = var->name + "." + access->key;
  if (std::find(names.begin(), names.end(), dotted) != names.end()) return std::nullopt;
  const auto at = std::find(names.begin(), names.end(), var->name);
  if (at == names.end()) return std::nullopt;
  const auto c = static_cast<size_t>(at - names.begin());
  if (c >= chunk.num_columns() || chunk.column(c) == nullptr) return std::nullopt;
  const PhysicalType type =
      c < chunk.column_types().size() ? chunk.column_types()[c] : PhysicalType::Any;
  if (type != PhysicalType::Struct && type != PhysicalType::Any) return std::nullopt;
  const auto& array = chunk.column(c);
  if (array->type_id() != arrow::Type::STRUCT ||
      array->length() < static_cast<int64_t>(chunk.num_rows())) {
    return std::nullopt;
  }
  const auto& st = static_cast<const arrow::StructArray&>(*array);
  const auto& st_type = static_cast<const arrow::StructType&>(*st.type());
  for (int f = 0; f < st_type.num_fields(); ++f) {
    if (st_type.field(f)->name() != access->key) continue;
    const arrow::DataType& field_type = *st_type.field(f)->type();
    if (arrow::is_nested(field_type.id()) || field_type.id() == arrow::Type::EXTENSION) {
      return std::nullopt;
    }
    return FieldColumn{&st, st.field(f)};
  }
  return std::nullopt;
}

// The value of `expr` in rows `rows` of `chunk` (every row when empty), as
// evaluate_write_values gives it; a failure fails them all.
Result<std::vector<Value>, ExecutionError> values_of_rows(const EvalContext* eval,
                                                          const parser::Expression& expr,
                                                          const DataChunk& chunk,
                                                          std::span<const uint64_t> rows) {
  const uint64_t n = rows.empty() ? chunk.num_rows() : rows.size();
  std::vector<Value> out;
  out.reserve(n);
  const std::optional<FieldColumn> column = field_column(expr, chunk);
  std::optional<RowValues> all;
  if (!column) {
    EvaluatedRows v = evaluate_write_values(eval, expr, chunk, chunk.num_rows());
    if (v.failure) return make_unexpected(std::move(v.failure->error));
    all = std::move(v.values);
  }
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t r = rows.empty() ? i : rows[i];
    out.push_back(column ? column->at(r) : all->at(r));
  }
  return out;
}

// MERGE on the key column in batches: every key is looked up at once, the
// nodes of the keys not found are inserted as one batch (a key repeated in
// the input is created at its first row and matched by the rows after it),
// so the lists come out as the row-by-row merge makes them. Taken when the
// key column holds Int64s and every key is a non-Null Int64 (whose display texts are equal exactly
// when the integers are); false, with nothing written, when it does not apply or anything fails:
// evaluating a value or the batch insert. The row-by-row merge then runs and meets the failure in
// its own order.
bool merge_keyed_batch(const MergeOp& op, storage::NodeTable& table,
                       const std::vector<std::optional<size_t>>& by_column,
                       const std::vector<DataChunk>& input, RowWrites& writes, Lists& lists) {
  const size_t key_column = table.primary_key_index();
  const LogicalType key_type = table.columns()[key_column].logical_type;
  if (key_type != LogicalType::Int64 && key_type != LogicalType::Serial) return false;
  const parser::Expression& key_expr = op.properties[*by_column[key_column]].second;
  uint64_t rows = 0;
  for (const DataChunk& chunk : input) rows += chunk.num_rows();
  std::vector<Value> keys;
  std::vector<RowPosition> positions;
  keys.reserve(rows);
  positions.reserve(rows);
  for (uint64_t i = 0; i < input.size(); ++i) {
    auto values = values_of_rows(op.target.evaluation(), key_expr, input[i], {});
    if (!values.ok()) return false;
    for (uint64_t r = 0; r < values->size(); ++r) {
      if ((*values)[r].kind() != ValueKind::Int64) return false;
      keys.push_back(std::move((*values)[r]));
      positions.push_back({i, r});
    }
  }
  std::vector<std::optional<uint64_t>> found(keys.size());
  table.find_keys(keys, found);
  // Keys other running transactions hold are met row by row, which fails
  // at the first of them.
  if (op.target.writer != nullptr && op.target.writer->manager.others_running()) {
    for (const Value& key : keys) {
      if (!op.target.writer->find_key(table, key).ok()) return false;
    }
  }

  // Each row not found: the index of the new node its key makes.
  constexpr uint64_t kFound = std::numeric_limits<uint64_t>::max();
  std::vector<uint64_t> created_as(keys.size(), kFound);
  std::vector<bool> first_of_key(keys.size(), false);
  std::unordered_map<int64_t, uint64_t> new_keys;
  new_keys.reserve(static_cast<size_t>(
      std::count_if(found.begin(), found.end(), [](const auto& f) { return !f; })));
  // Per chunk, the rows that create a node, in order.
  std::vector<std::vector<uint64_t>> creating(input.size());
  for (size_t j = 0; j < keys.size(); ++j) {
    if (found[j]) continue;
    const auto [it, fresh] = new_keys.try_emplace(keys[j].as_int64(), new_keys.size());
    created_as[j] = it->second;
    first_of_key[j] = fresh;
    if (fresh) creating[positions[j].first].push_back(positions[j].second);
  }

  if (!new_keys.empty()) {
    const size_t count = new_keys.size();
    const std::vector<storage::TableColumn>& columns = table.columns();
    // The new nodes' values, column by column, chunk by chunk.
    std::vector<std::vector<Value>> values(columns.size());
    for (size_t c = 0; c < columns.size(); ++c) {
      if (!by_column[c]) {
        values[c].resize(count);
        continue;
      }
      const parser::Expression& expr = op.properties[*by_column[c]].second;
      values[c].reserve(count);
      for (uint64_t i = 0; i < input.size(); ++i) {
        if (creating[i].empty()) continue;
        auto column = values_of_rows(op.target.evaluation(), expr, input[i], creating[i]);
        if (!column.ok()) return false;
        std::move(column->begin(), column->end(), std::back_inserter(values[c]));
      }
    }
    storage::ColumnBatch batch(columns.size());
    batch.append_rows(count, [&](size_t c, uint64_t done, uint64_t take, std::vector<Value>& to) {
      const auto from = values[c].begin() + static_cast<std::ptrdiff_t>(done);
      std::move(from, from + static_cast<std::ptrdiff_t>(take), std::back_inserter(to));
    });
    auto first = writes.insert_node_columns(table, std::move(batch));
    if (!first.ok()) return false;
    for (uint64_t& at : created_as) {
      if (at != kFound) at += *first;
    }
  }
  lists.matched.reserve(keys.size());
  lists.created.reserve(new_keys.size());
  lists.merged.reserve(keys.size());
  for (size_t j = 0; j < keys.size(); ++j) {
    const uint64_t row = found[j] ? *found[j] : created_as[j];
    if (found[j] || !first_of_key[j]) {
      lists.matched.add(row, positions[j]);
    } else {
      lists.created.add(row, positions[j]);
    }
    lists.merged.add(row, positions[j]);
  }
  return true;
}
}  // namespace

Result<std::vector<DataChunk>, ExecutionError> ids_with_input_rows(
    const std::vector<DataChunk>& input, std::span<const uint64_t> ids,
    std::span<const RowPosition> positions, const std::string& id_name) {
  std::vector<DataChunk> out;
  size_t j = 0;
  while (j < ids.size()) {
    const uint64_t chunk = positions[j].first;
    std::vector<uint64_t> rows;
    const size_t first = j;
    for (; j < ids.size() && positions[j].first == chunk; ++j) rows.push_back(positions[j].second);
    RUVO_ASSIGN_OR_RETURN(DataChunk taken, chunk_rows(input[chunk], rows));
    const DataChunk id_column = id_chunk(ids.subspan(first, j - first), id_name);
    std::vector<std::shared_ptr<arrow::Array>> columns = id_column.columns();
    std::vector<PhysicalType> types = id_column.column_types();
    std::vector<std::string> names = id_column.field_names();
    std::vector<std::string> input_names = taken.field_names();
    input_names.resize(taken.num_columns());
    columns.insert(columns.end(), taken.columns().begin(), taken.columns().end());
    types.insert(types.end(), taken.column_types().begin(), taken.column_types().end());
    names.insert(names.end(), input_names.begin(), input_names.end());
    out.push_back(DataChunk(std::move(columns), std::move(types), rows.size())
                      .with_field_names(std::move(names)));
  }
  return out;
}

ChunksResult execute_merge(const MergeOp& op, std::vector<DataChunk> input) {
  const WriteTarget& target = op.target;
  if (!input.empty() && std::all_of(input.begin(), input.end(),
                                    [](const DataChunk& c) { return c.num_rows() == 0; })) {
    std::vector<DataChunk> out;
    out.push_back(empty_chunk());
    return out;
  }
  if (!target.storage->node_table_by_name(target.table_name)) {
    return make_unexpected(failure("Table '" + target.table_name + "' not found for MERGE"));
  }
  // Without chunks one stand-alone row is merged; it carries nothing.
  if (input.empty()) input.push_back(unit_chunk());

  Lists lists;
  {
    // The table is held for writing while the rows are merged and let go
    // before the assignments, which take it themselves.
    auto table = target.storage->node_table_by_name_mut(target.table_name);
    if (!table) return make_unexpected(failure("Table '" + target.table_name + "' not found"));
    const auto by_column = first_property_of_columns(op.properties, (*table)->columns());
    RowWrites writes(target);
    const size_t key = (*table)->primary_key_index();
    const bool batched = key != storage::NodeTable::kNoPrimaryKey && by_column[key] &&
                         merge_keyed_batch(op, **table, by_column, input, writes, lists);
    for (uint64_t i = 0; i < input.size() && !batched; ++i) {
      const DataChunk& chunk = input[i];
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        RUVO_ASSIGN_OR_RETURN(const std::optional<uint64_t> found,
                              find_node(op, **table, by_column, chunk, r));
        const RowPosition at{i, r};
        uint64_t row = 0;
        if (found) {
          row = *found;
          lists.matched.add(row, at);
        } else {
          RUVO_ASSIGN_OR_RETURN(row, create_node(op, **table, by_column, chunk, r, writes));
          lists.created.add(row, at);
        }
        lists.merged.add(row, at);
      }
    }
  }
  // A node created for one row and matched by later rows of the same input
  // takes its ON CREATE assignments before their ON MATCH ones, as a merge
  // row by row gives it.
  RUVO_TRY(run_sets(op, op.on_create, input, lists.created));
  RUVO_TRY(run_sets(op, op.on_match, input, lists.matched));

  std::vector<DataChunk> out;
  if (lists.merged.ids.empty()) {
    out.push_back(empty_chunk());
    return out;
  }
  auto table = target.storage->node_table_by_name(target.table_name);
  if (!table) {
    return make_unexpected(failure("Node table '" + target.table_name + "' not found for MERGE"));
  }
  auto image = read_rows_chunk((*table)->columns(), lists.merged.ids,
                               node_value_reader(**table, lists.merged.ids.size()));
  if (!image.ok()) return make_unexpected(failure(image.error()));
  if (!op.variable.empty()) {
    auto rows =
        rows_with_variable(input, lists.merged.positions, op.variable, *image, lists.merged.ids);
    if (!rows.ok()) return make_unexpected(failure(rows.error()));
    out.push_back(std::move(*rows));
    return out;
  }
  if (auto carried = carry_input_columns(*image, input, lists.merged.positions); !carried.ok()) {
    return make_unexpected(failure(carried.error()));
  }
  out.push_back(with_column(std::move(*image), id_chunk(lists.merged.ids).column(0),
                            PhysicalType::Int64, "_id"));
  return out;
}

std::vector<SetOp> merge_set_ops(const OperatorContext& context,
                                 const std::vector<planner::LogicalSet>& sets) {
  std::vector<SetOp> out;
  for (const planner::LogicalSet& s : sets) {
    out.push_back(SetOp{.target = WriteTarget::of(context, s.table_name, s.table_id),
                        .items = s.items,
                        .function_registry = context.function_registry,
                        .is_node = s.is_node,
                        .reads_as = s.variable});
  }
  return out;
}

ChunksResult run_merge(const OperatorRun& run, std::vector<DataChunk> input) {
  // A MERGE after clauses that found no row merges nothing; one that
  // starts its plan merges once.
  if (run.after_operator && input.empty()) return std::vector<DataChunk>{empty_chunk()};
  const auto& p = run.op.as<planner::LogicalMerge>();
  const MergeOp op{WriteTarget::of(run.context, p.table_name, p.table_id), p.properties,
                   merge_set_ops(run.context, p.on_match), merge_set_ops(run.context, p.on_create),
                   p.variable};
  return execute_merge(op, std::move(input));
}

}  // namespace ruvo::processor
