/*
 * Turns the node list in each row into extra columns, chunk by chunk. For a chunk, last_node is
 * first applied to every row, and the resulting list of optional row numbers is shared by all
 * property requests; each request then builds whole columns from it in row order. The finished
 * columns are collected on the side and joined to the chunk's own only after every request has
 * succeeded, so an error never yields a half-widened chunk.
 */
#include "processor/operator/scan/path_probe.h"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "processor/execution_error.h"
#include "processor/operator/scan/column_read.h"
#include "processor/operator_run.h"

namespace ruvo::processor {

namespace {

// The node a row's node list ends with: the last element of a non-empty List
// when it is an Int64.
std::optional<int64_t> last_node(const DataChunk& chunk, size_t column, uint64_t row) {
  const std::optional<Value> cell = chunk.get_value(column, row);
  if (!cell || cell->kind() != ValueKind::List || cell->as_list().empty()) return std::nullopt;
  // Only the last element's kind is tested: a list such as ['x', 7] still gives 7.
  const Value& last = cell->as_list().back();
  if (last.kind() != ValueKind::Int64) return std::nullopt;
  return last.as_int64();
}

// Keeps a name with its values until the chunk is rebuilt, because skipped tables and properties
// mean that the request alone does not tell a new column's position.
struct NewColumn {
  std::string name;
  TypedArray values;
};

// The requested properties of one table for every row of the chunk.
Result<void, ExecutionError> probe_table(const storage::StorageManager& storage,
                                         const UnseenRows* unseen,
                                         const planner::PathPropertyEntry& request,
                                         const DataChunk& chunk,
                                         const std::vector<std::optional<int64_t>>& nodes,
                                         std::vector<NewColumn>& out) {
  const auto& [table_name, wanted, properties] = request;
  if (!wanted) return {};
  // The guard is held until the function returns; t and the name views in positions point into the
  // table behind it.
  std::optional<storage::NodeTableMap::ReadGuard> table = storage.node_table_by_name(table_name);
  if (!table) return {};
  const storage::NodeTable& t = **table;
  // Column names to positions; of two columns of one name the later wins.
  std::map<std::string_view, size_t> positions;
  for (size_t c = 0; c < t.columns().size(); ++c) positions[t.columns()[c].name] = c;
  const UnseenRows::RowImages images = node_images(unseen, t);
  for (const std::string& property : properties) {
    auto found = positions.find(property);
    if (found == positions.end()) continue;
    std::vector<Value> values;
    values.reserve(chunk.num_rows());
    for (const std::optional<int64_t>& node : nodes) {
      // The sign is tested before the cast, since -1 as uint64_t would become a huge row number.
      // An absent or negative node gives an empty StoredValue, which turns into Null below, so the
      // column keeps one value per row.
      const storage::StoredValue v =
          node && *node >= 0
              ? node_value_as_read(t, static_cast<uint64_t>(*node), found->second, &images)
              : storage::StoredValue();
      values.push_back(v != nullptr ? *v : Value::null());
    }
    const LogicalType declared = t.columns()[found->second].logical_type;
    // The type comes from the column's declaration and not from the values, so a column of nothing
    // but Nulls is typed like any other.
    RUVO_ASSIGN_OR_RETURN(TypedArray column, values_to_array(values, scan_physical_type(declared),
                                                             static_cast<int64_t>(values.size())));
    RUVO_ASSIGN_OR_RETURN(column, as_declared_maps(std::move(column), t.columns()[found->second]));
    out.push_back({property, std::move(column)});
  }
  return {};
}

Result<DataChunk, ExecutionError> probe_chunk(const planner::LogicalPathPropertyProbe& probe,
                                              const storage::StorageManager& storage,
                                              const UnseenRows* unseen, DataChunk chunk) {
  const size_t column = static_cast<size_t>(probe.node_ids_col_idx);
  if (chunk.num_rows() == 0 || column >= chunk.num_columns()) return chunk;
  std::vector<std::optional<int64_t>> nodes;
  nodes.reserve(chunk.num_rows());
  for (uint64_t r = 0; r < chunk.num_rows(); ++r) nodes.push_back(last_node(chunk, column, r));
  std::vector<NewColumn> added;
  for (const planner::PathPropertyEntry& request : probe.properties) {
    RUVO_TRY(probe_table(storage, unseen, request, chunk, nodes, added));
  }
  std::vector<std::shared_ptr<arrow::Array>> columns = chunk.columns();
  std::vector<PhysicalType> types = chunk.column_types();
  // With 3 columns but only 1 name, the list is padded to 3 so that the first added name lands at
  // index 3, next to its array, and not at index 1.
  std::vector<std::string> names = chunk.field_names();
  // Each new name stands beside its own column.
  if (names.size() < columns.size()) names.resize(columns.size());
  for (NewColumn& c : added) {
    columns.push_back(std::move(c.values.array));
    types.push_back(c.values.physical_type);
    names.push_back(std::move(c.name));
  }
  DataChunk out = DataChunk(std::move(columns), std::move(types), chunk.num_rows())
                      .with_field_names(std::move(names));
  // The result is a new DataChunk, so the auxiliary data has to be carried over explicitly.
  out.set_aux(chunk.aux());
  return out;
}

}  // namespace

Result<std::vector<DataChunk>, ExecutionError> path_property_probe(
    const planner::LogicalPathPropertyProbe& probe, const OperatorContext& context,
    std::vector<DataChunk> input) {
  if (!context.storage) {
    return make_unexpected(ExecutionError::other("table catalog required for PathPropertyProbe"));
  }
  if (!probe.children.empty()) {
    // With a child plan, its rows replace whatever input was passed in.
    RUVO_ASSIGN_OR_RETURN(input, run_inner_plan(context.execution_context, probe.children, false));
  }
  std::vector<DataChunk> out;
  out.reserve(input.size());
  for (DataChunk& chunk : input) {
    RUVO_ASSIGN_OR_RETURN(
        DataChunk probed,
        probe_chunk(probe, *context.storage, context.unseen_rows.get(), std::move(chunk)));
    out.push_back(std::move(probed));
  }
  return out;
}

}  // namespace ruvo::processor
