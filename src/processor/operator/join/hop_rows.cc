/*
 * Builds the rows that stand for a hop's output once its counts and totals are known per node.
 * rows_with_values asks a callback for each node's values, keeps the input rows it accepts and has
 * rows_with_columns append the values as Int64 columns. one_group_per_node can turn such rows
 * straight into grouped output by renaming those columns, provided no node occurs twice. The two
 * steps agree on the columns only through the names call_field gives. An empty optional means the
 * rows could not be built this way, whereas an empty vector is a valid result without rows.
 */
#include <arrow/api.h>

#include <algorithm>
#include <numeric>
#include <ranges>
#include <set>
#include <string>
#include <utility>

#include "planner/aggregate_names.h"
#include "processor/operator/join/extend.h"
#include "processor/operator/join/extend_aggregate.h"
#include "processor/operator/join/hop_bound_rows.h"
#include "processor/spread_fields.h"

// The rows the fused hops hand the Aggregate: input rows with their own
// counts and totals, or one row per node.

namespace ruvo::processor {

namespace hop_detail {

namespace pe = parser::expr;
using parser::Expression;

std::string call_field(size_t i) { return "__hop_total_" + std::to_string(i); }

// Chunks that are empty or keep no row add nothing to the output, so its chunks need not line up
// with those of the input.
std::optional<std::vector<DataChunk>> rows_with_values(const std::vector<DataChunk>& input,
                                                       const std::string& bound_var, bool nulls,
                                                       size_t calls, const RowValues& fill) {
  std::vector<DataChunk> chunks;
  std::vector<std::optional<Value>> row_values(calls);
  for (const DataChunk& chunk : input) {
    if (chunk.num_rows() == 0) continue;
    std::vector<uint64_t> rows;
    std::vector<std::vector<int64_t>> values(calls);
    std::vector<std::vector<bool>> valid(calls);
    bool fits = true;
    const bool bound = for_each_bound(chunk, bound_var, nulls, [&](uint64_t row, uint64_t node) {
      if (!fill(node, row_values)) return;
      rows.push_back(row);
      for (size_t i = 0; i < calls; ++i) {
        const std::optional<Value>& v = row_values[i];
        // A total column holds only Int64 or Null. A missing value or one of another kind, such as
        // a Double, clears fits for the rest of the chunk, and the whole call then returns none.
        fits = fits && v && (v->is_null() || v->kind() == ValueKind::Int64);
        // Testing fits first keeps a missing v from being dereferenced. The 0 stored for a Null is
        // filler that keeps values and flags equally long.
        const bool has = fits && !v->is_null();
        values[i].push_back(has ? v->as_int64() : 0);
        valid[i].push_back(has);
      }
    });
    if (!bound || !fits) return std::nullopt;
    if (rows.empty()) continue;
    std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> totals;
    for (size_t i = 0; i < calls; ++i) {
      totals.emplace_back(call_field(i),
                          extend_detail::int64_column(std::move(values[i]), &valid[i]));
    }
    std::optional<DataChunk> out = rows_with_columns(chunk, rows, std::move(totals));
    if (!out) return std::nullopt;
    chunks.push_back(std::move(*out));
  }
  return chunks;
}

// Each array in extra must hold one Int64 per entry of rows, in the same order; it is tagged Int64
// without a check.
std::optional<DataChunk> rows_with_columns(
    const DataChunk& chunk, const std::vector<uint64_t>& rows,
    std::vector<std::pair<std::string, std::shared_ptr<arrow::Array>>> extra) {
  std::vector<size_t> columns(chunk.num_columns());
  std::iota(columns.begin(), columns.end(), size_t{0});
  // Every row once, in order: the chunk's own columns.
  const bool whole = rows.size() == chunk.num_rows() &&
                     std::ranges::equal(rows, std::views::iota(uint64_t{0}, rows.size()));
  // Equal length alone would not prove the identity case: rows {0, 0, 2} of a three-row chunk
  // still need a take. The identity case shares the chunk's arrays.
  Result<std::vector<std::shared_ptr<arrow::Array>>, ExecutionError> taken =
      whole ? chunk.columns() : extend_detail::take_input_columns(chunk, columns, rows);
  if (!taken) return std::nullopt;
  std::vector<PhysicalType> types = chunk.column_types();
  std::vector<std::string> names;
  for (size_t c = 0; c < chunk.num_columns(); ++c) names.push_back(input_field_name(chunk, c));
  for (auto& [name, column] : extra) {
    taken->push_back(std::move(column));
    types.push_back(PhysicalType::Int64);
    names.push_back(std::move(name));
  }
  return DataChunk(std::move(*taken), std::move(types), rows.size())
      .with_field_names(std::move(names));
}

std::optional<std::vector<DataChunk>> one_group_per_node(const planner::LogicalAggregate& agg,
                                                         const std::string& bound_var,
                                                         const std::vector<DataChunk>& rows) {
  // The node's row number tells the rows apart; no property is compared.
  const auto* key =
      agg.group_by.size() == 1 ? agg.group_by.front().get_if<pe::Variable>() : nullptr;
  if (key == nullptr || key->name != bound_var) return std::nullopt;
  uint64_t total = 0;
  for (const DataChunk& chunk : rows) total += chunk.num_rows();
  // Row numbers are dense: one flag per row of the node table.
  const uint64_t most = 8 * total + (uint64_t{1} << 20);
  // The bound keeps the flags in proportion to the input: 100 rows allow 800 + 1048576 = 1049376
  // of them. A larger node number counts as not distinct.
  std::vector<bool> seen;
  bool distinct = true;
  const auto first_time = [&](uint64_t, uint64_t node) {
    // The callback has no way to end the walk, so after a failure it skips the remaining nodes and
    // the loop below returns none.
    distinct = distinct && node < most;
    if (!distinct) return;
    if (node >= seen.size()) seen.resize(std::max<uint64_t>(node + 1, 2 * seen.size()));
    distinct = !seen[node];
    seen[node] = true;
  };
  // The flags span all chunks, so a node repeated in a later chunk is caught too.
  for (const DataChunk& chunk : rows) {
    if (!for_each_bound(chunk, bound_var, true, first_time) || !distinct) {
      return std::nullopt;
    }
  }
  const std::vector<std::string> calls = planner::aggregate_output_names(agg.aggregates);
  std::vector<DataChunk> out;
  for (const DataChunk& chunk : rows) {
    const std::vector<std::string> fields = chunk.field_names();
    std::vector<size_t> picked = spread_fields(bound_var, fields);
    if (picked.empty()) return std::nullopt;
    std::vector<std::string> names;
    for (const size_t f : picked) names.push_back(fields[f]);
    // The node's own fields come first, then call i's total under its output name; a chunk lacking
    // any total column ends the attempt.
    for (size_t i = 0; i < calls.size(); ++i) {
      const std::optional<size_t> f = find_field_index(call_field(i), fields);
      if (!f) return std::nullopt;
      picked.push_back(*f);
      names.push_back(calls[i]);
    }
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    for (const size_t f : picked) {
      // With one row per group there is nothing to add up, so the arrays are shared as they are.
      columns.push_back(chunk.column(f));
      types.push_back(chunk.column_types()[f]);
    }
    out.push_back(DataChunk(std::move(columns), std::move(types), chunk.num_rows())
                      .with_field_names(std::move(names)));
  }
  return out;
}

// True when there are no group keys or vars is empty. The sets are fresh for each key, so names
// gathered from one do not affect the next.
bool keys_read_none_of(const planner::LogicalAggregate& agg, const std::set<std::string>& vars) {
  return std::ranges::all_of(agg.group_by, [&](const Expression& key) {
    std::set<std::string> bound;
    std::set<std::string> free;
    parser::collect_free_variables(key, bound, free);
    return std::ranges::none_of(vars, [&](const std::string& v) { return free.contains(v); });
  });
}

}  // namespace hop_detail

}  // namespace ruvo::processor
