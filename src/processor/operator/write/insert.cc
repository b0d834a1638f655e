/*
 * Writes the plan's literal rows into the table found by name and answers with a count. Both
 * operators send their writes through a RowWrites on the target and turn relationship rows into
 * edges with the same helper; they part in how they treat a refusal, which INSERT absorbs into a
 * lower count and batch insert returns as an error.
 */
#include "processor/operator/write/insert.h"

#include <optional>
#include <utility>

#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_writes.h"

namespace ruvo::processor {
namespace {

// The sign is tested before the cast, since -1 would otherwise turn into the row number
// 18446744073709551615. Whether the row exists is not checked here.
std::optional<uint64_t> node_row(const Value& v) {
  if (v.kind() != ValueKind::Int64 || v.as_int64() < 0) return std::nullopt;
  return static_cast<uint64_t>(v.as_int64());
}

// The edge of a relationship row; none for a row that names no two nodes.
std::optional<storage::NewEdge> edge_of(const std::vector<Value>& row) {
  // Also keeps begin() + 2 below within the row: two values give an edge without properties, and
  // [3, 7, 20] gives an edge from 3 to 7 with the one property 20.
  if (row.size() < 2) return std::nullopt;
  const auto src = node_row(row[0]);
  const auto dst = node_row(row[1]);
  if (!src || !dst) return std::nullopt;
  return storage::NewEdge{*src, *dst, std::vector<Value>(row.begin() + 2, row.end())};
}

}  // namespace

// The chunk is rebuilt from the columns and types alone, which leaves the field name behind.
std::vector<DataChunk> count_chunks(uint64_t count) {
  const uint64_t value = count;
  DataChunk ids = id_chunk(std::span<const uint64_t>(&value, 1));
  std::vector<DataChunk> out;
  out.emplace_back(ids.columns(), ids.column_types(), 1);
  return out;
}

ChunksResult run_insert(const OperatorRun& run, std::vector<DataChunk>) {
  const auto& p = run.op.as<planner::LogicalInsert>();
  if (!run.context.storage) {
    return make_unexpected(failure("No table catalog available for INSERT"));
  }
  const WriteTarget target = WriteTarget::of(run.context, p.table_name, p.table_id);
  RowWrites writes(target);
  if (auto rel = run.context.storage->rel_table_by_name_mut(p.table_name)) {
    std::vector<storage::NewEdge> edges;
    for (const std::vector<Value>& row : p.values) {
      if (auto edge = edge_of(row)) edges.push_back(std::move(*edge));
    }
    if (edges.empty()) return count_chunks(0);
    // Taken before the move, after which the size of the list no longer tells how many edges were
    // sent.
    const uint64_t count = edges.size();
    if (!writes.insert_edges(**rel, std::move(edges)).ok()) return count_chunks(0);
    return count_chunks(count);
  }
  auto node = run.context.storage->node_table_by_name_mut(p.table_name);
  if (!node) return make_unexpected(failure("Table '" + p.table_name + "' not found for INSERT"));
  uint64_t count = 0;
  for (const std::vector<Value>& row : p.values) {
    // Each row is a call of its own, so a refusal costs that row alone: three rows with the second
    // refused answer 2.
    if (writes.insert_node(**node, row).ok()) ++count;
  }
  return count_chunks(count);
}

ChunksResult run_batch_insert(const OperatorRun& run, std::vector<DataChunk>) {
  const auto& p = run.op.as<planner::LogicalBatchInsert>();
  if (p.rows.empty()) return count_chunks(0);
  const WriteTarget target = WriteTarget::of(run.context, p.table_name, p.table_id);
  RowWrites writes(target);
  if (auto node = run.context.storage->node_table_by_name_mut(p.table_name)) {
    const uint64_t count = p.rows.size();
    auto first = writes.insert_nodes(**node, p.rows);
    if (!first.ok()) return make_unexpected(failure("BatchInsert node error: " + first.error()));
    return count_chunks(count);
  }
  if (auto rel = run.context.storage->rel_table_by_name_mut(p.table_name)) {
    std::vector<storage::NewEdge> edges;
    // Every row is converted before the write below, so a bad row anywhere returns with no edge
    // inserted. The row number in the error counts from 0.
    for (size_t i = 0; i < p.rows.size(); ++i) {
      auto edge = edge_of(p.rows[i]);
      if (!edge) {
        return make_unexpected(failure("BatchInsert rel error: row " + std::to_string(i) +
                                       " does not name a source and a destination node"));
      }
      edges.push_back(std::move(*edge));
    }
    const uint64_t count = edges.size();
    auto first = writes.insert_edges(**rel, std::move(edges));
    if (!first.ok()) return make_unexpected(failure("BatchInsert rel error: " + first.error()));
    return count_chunks(count);
  }
  return make_unexpected(
      failure("Table '" + p.table_name + "' not found in storage catalog for BatchInsert"));
}

}  // namespace ruvo::processor
