#include "processor/operator/write/delete.h"

#include <utility>

#include "processor/expression/typed_array.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_writes.h"

namespace ruvo::processor {
namespace {

using storage::Adjacency;
using storage::RelTable;

bool has_edges(const Adjacency& lists, uint64_t node) { return !lists.of(node).empty(); }

// The edges listed under the node: forward when the relationship starts in
// the node's table, then backward when it ends there.
std::vector<uint64_t> attached_edges(const RelTable& rel, uint64_t node_table, uint64_t node) {
  std::vector<uint64_t> out;
  auto add = [&](const Adjacency& lists) {
    for (const storage::AdjacentEdge& e : lists.of(node)) out.push_back(e.edge);
  };
  if (rel.src_table_id() == node_table) add(rel.forward());
  if (rel.dst_table_id() == node_table) add(rel.backward());
  return out;
}

std::vector<DataChunk> emptied(std::vector<DataChunk> input) {
  std::vector<DataChunk> out;
  for (DataChunk& chunk : input) {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    for (const auto& column : chunk.columns()) columns.push_back(column->Slice(0, 0));
    out.push_back(DataChunk(std::move(columns), chunk.column_types(), 0)
                      .with_field_names(chunk.field_names()));
  }
  return out;
}

Result<void, ExecutionError> check_no_incident_edges(const DeleteOp& op,
                                                     const std::vector<uint64_t>& ids) {
  const auto rels = op.target.storage->rel_tables().collect_refs();
  for (uint64_t id : ids) {
    for (const auto& entry : rels) {
      const RelTable& rel = *entry.value;
      if ((rel.src_table_id() == op.target.table_id && has_edges(rel.forward(), id)) ||
          (rel.dst_table_id() == op.target.table_id && has_edges(rel.backward(), id))) {
        return make_unexpected(failure("Cannot delete node " + std::to_string(id) +
                                       " because it has incident edges (use DETACH DELETE)"));
      }
    }
  }
  return {};
}

Result<void, ExecutionError> detach(const DeleteOp& op, const std::vector<uint64_t>& ids,
                                    RowWrites& writes) {
  const uint64_t node_table = op.target.table_id;
  std::vector<uint64_t> rel_ids;
  {
    const auto rels = op.target.storage->rel_tables().collect_refs();
    for (const auto& entry : rels) {
      const RelTable& rel = *entry.value;
      if (rel.src_table_id() != node_table && rel.dst_table_id() != node_table) continue;
      rel_ids.push_back(*entry.key);
      for (uint64_t id : ids) {
        for (uint64_t edge : attached_edges(rel, node_table, id)) {
          writes.log_edge_delete(rel.table_id(), edge);
        }
      }
    }
  }
  for (uint64_t id : ids) {
    for (uint64_t rel_id : rel_ids) {
      auto rel = op.target.storage->rel_tables().get_mut(rel_id);
      if (!rel) continue;
      for (uint64_t edge : attached_edges(**rel, node_table, id)) {
        // A self-loop is listed twice; its second deletion finds it gone.
        if (auto gone = writes.delete_edge(**rel, edge, false); !gone.ok()) {
          return make_unexpected(failure("DETACH DELETE of edge " + std::to_string(edge) + " in '" +
                                         (*rel)->name() + "' failed: " + gone.error()));
        }
      }
    }
  }
  return {};
}

template <typename Table, typename Delete>
Result<uint64_t, ExecutionError> delete_rows(const DeleteOp& op, Table& table, uint64_t rows,
                                             const std::vector<uint64_t>& ids, WriteSet& deleted,
                                             Delete remove) {
  uint64_t count = 0;
  for (uint64_t id : ids) {
    auto gone = remove(table, id);
    if (gone.ok()) {
      ++count;
      deleted.emplace_back(op.target.table_id, id);
    } else if (id < rows) {
      return make_unexpected(
          failure("DELETE in '" + op.target.table_name + "' failed: " + gone.error()));
    }
  }
  return count;
}

}  // namespace

ChunksResult execute_delete(const DeleteOp& op, std::vector<DataChunk> input, WriteSet& deleted) {
  std::vector<uint64_t> ids = op.row_ids;
  RUVO_ASSIGN_OR_RETURN(const CollectedIds collected, collect_ids(input, op.variable, op.bare_ids));
  ids.insert(ids.end(), collected.ids.begin(), collected.ids.end());
  if (ids.empty()) return emptied(std::move(input));

  RowWrites writes(op.target);
  uint64_t count = 0;
  if (op.is_node) {
    if (op.detach) {
      RUVO_TRY(detach(op, ids, writes));
    } else {
      RUVO_TRY(check_no_incident_edges(op, ids));
    }
    auto table = op.target.storage->node_table_by_name_mut(op.target.table_name);
    if (!table) {
      return make_unexpected(
          failure("Node table '" + op.target.table_name + "' not found for DELETE"));
    }
    RUVO_ASSIGN_OR_RETURN(count, delete_rows(op, **table, (*table)->num_rows(), ids, deleted,
                                             [&](storage::NodeTable& t, uint64_t id) {
                                               return writes.delete_node(t, id);
                                             }));
  } else {
    auto table = op.target.storage->rel_table_by_name_mut(op.target.table_name);
    if (!table) {
      return make_unexpected(
          failure("Rel table '" + op.target.table_name + "' not found for DELETE"));
    }
    RUVO_ASSIGN_OR_RETURN(
        count, delete_rows(op, **table, (*table)->num_edges(), ids, deleted,
                           [&](RelTable& t, uint64_t id) { return writes.delete_edge(t, id); }));
  }
  std::vector<Value> counts(count, Value::make_int64(static_cast<int64_t>(count)));
  RUVO_ASSIGN_OR_RETURN(TypedArray column,
                        values_to_array(counts, PhysicalType::Int64, static_cast<int64_t>(count)));
  std::vector<DataChunk> out;
  out.push_back(DataChunk({column.array}, {PhysicalType::Int64}, count));
  return out;
}

}  // namespace ruvo::processor
