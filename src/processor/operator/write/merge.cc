#include "processor/operator/write/merge.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "processor/operator/write/column_position.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_value.h"
#include "processor/operator/write/row_writes.h"
#include "processor/operator/write/skip.h"

namespace ruvo::processor {
namespace {

ExecutionError failure(std::string text) { return ExecutionError::other(text); }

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
};

struct Lists {
  RowList matched;
  RowList created;
  RowList merged;
};

Result<std::optional<uint64_t>, ExecutionError> find_node(
    const MergeOp& op, const storage::NodeTable& table,
    const std::vector<std::optional<size_t>>& by_column, const DataChunk& chunk, uint64_t r) {
  const size_t key = table.primary_key_index();
  if (key != storage::NodeTable::kNoPrimaryKey && by_column[key]) {
    RUVO_ASSIGN_OR_RETURN(const Value value,
                          evaluate_row_value(op.properties[*by_column[key]].second, chunk, r));
    return table.find_key(value);
  }
  if (op.properties.empty()) return std::optional<uint64_t>();
  const auto column = column_position(table.columns(), op.properties.front().first);
  if (!column) return std::optional<uint64_t>();
  RUVO_ASSIGN_OR_RETURN(const Value value,
                        evaluate_row_value(op.properties.front().second, chunk, r));
  for (uint64_t row = 0; row < table.num_rows(); ++row) {
    const Value* stored = table.get_value(row, *column);
    if (stored != nullptr && stored->eq(value)) return std::optional<uint64_t>(row);
  }
  return std::optional<uint64_t>();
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
                            evaluate_row_value(op.properties[*by_column[c]].second, chunk, r));
    } else if (columns[c].is_primary_key) {
      return make_unexpected(
          failure("MERGE CREATE requires primary key '" + columns[c].name + "'"));
    }
  }
  auto row = writes.insert_node(table, std::move(values));
  if (!row.ok()) return make_unexpected(failure("MERGE CREATE failed: " + row.error()));
  return *row;
}

Result<void, ExecutionError> run_sets(const std::vector<SetOp>& sets,
                                      const std::vector<DataChunk>& input, const RowList& rows) {
  if (rows.ids.empty() || sets.empty()) return {};
  RUVO_ASSIGN_OR_RETURN(std::vector<DataChunk> chunks,
                        ids_with_input_rows(input, rows.ids, rows.positions, "_id"));
  for (const SetOp& set : sets) RUVO_TRY(execute_set(set, chunks));
  return {};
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
    for (uint64_t i = 0; i < input.size(); ++i) {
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
  RUVO_TRY(run_sets(op.on_match, input, lists.matched));
  RUVO_TRY(run_sets(op.on_create, input, lists.created));

  std::vector<DataChunk> out;
  if (lists.merged.ids.empty()) {
    out.push_back(empty_chunk());
    return out;
  }
  auto table = target.storage->node_table_by_name(target.table_name);
  if (!table) {
    return make_unexpected(failure("Node table '" + target.table_name + "' not found for MERGE"));
  }
  auto image = read_rows_chunk((*table)->columns(), lists.merged.ids, node_value_reader(**table));
  if (!image.ok()) return make_unexpected(failure(image.error()));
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
    out.push_back(SetOp{WriteTarget::of(context, s.table_name, s.table_id), s.items,
                        context.function_registry, s.is_node, false});
  }
  return out;
}

ChunksResult run_merge(const OperatorRun& run, std::vector<DataChunk> input) {
  const auto& p = run.op.as<planner::LogicalMerge>();
  const MergeOp op{WriteTarget::of(run.context, p.table_name, p.table_id), p.properties,
                   merge_set_ops(run.context, p.on_match), merge_set_ops(run.context, p.on_create)};
  return execute_merge(op, std::move(input));
}

}  // namespace ruvo::processor
