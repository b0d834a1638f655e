#include "processor/operator/write/delete.h"

#include <arrow/api.h>

#include <algorithm>
#include <bit>
#include <utility>
#include <vector>

#include "processor/expression/typed_array.h"
#include "processor/operator/write/row_image.h"
#include "processor/operator/write/row_writes.h"
#include "processor/operator/write/skip.h"

namespace ruvo::processor {
namespace {

using storage::Adjacency;
using storage::RelTable;

bool has_edges(const Adjacency& lists, uint64_t node) { return !lists.of(node).empty(); }

// One bit per number below a bound, read off in ascending order.
struct Bits {
  std::vector<uint64_t> words;
  explicit Bits(uint64_t bound) : words((bound + 63) / 64, 0) {}
  void set(uint64_t i) {
    if (i / 64 >= words.size()) words.resize(i / 64 + 1, 0);
    words[i / 64] |= uint64_t{1} << (i % 64);
  }
  bool has(uint64_t i) const {
    return i / 64 < words.size() && ((words[i / 64] >> (i % 64)) & 1) != 0;
  }
  void append_to(std::vector<uint64_t>& out) const {
    for (size_t w = 0; w < words.size(); ++w) {
      for (uint64_t bits = words[w]; bits != 0; bits &= bits - 1) {
        out.push_back(w * 64 + static_cast<uint64_t>(std::countr_zero(bits)));
      }
    }
  }
};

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

// A node with an edge another running transaction has written (appended,
// changed or deleted) is that transaction's to settle first: deleting it
// would leave the edge dangling, or its undo would bring the edge back to a
// deleted node.
Result<void, ExecutionError> check_held_edges(const DeleteOp& op,
                                              const std::vector<uint64_t>& ids) {
  if (op.target.writer == nullptr) return {};
  const auto rels = op.target.storage->rel_tables().collect_refs();
  for (uint64_t id : ids) {
    for (const auto& entry : rels) {
      if (auto free = op.target.writer->check_attached_edges(*entry.value, op.target.table_id, id);
          !free.ok()) {
        return make_unexpected(failure("DELETE in '" + op.target.table_name +
                                       "' failed: " + free.error().to_string()));
      }
    }
  }
  return {};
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

// The edges of `rel` attached to the nodes `ids` of `node_table`, ascending
// and each once (a self-loop, or an edge between two of the nodes, too).
// The lists of each direction read are those laid out by now; where one is
// not, a single pass over the edges against the nodes marked in a bitmap
// finds them, and lays no list out.
std::vector<uint64_t> attached_edges(const RelTable& rel, uint64_t node_table,
                                     const std::vector<uint64_t>& ids) {
  const bool starts = rel.src_table_id() == node_table;
  const bool ends = rel.dst_table_id() == node_table;
  std::vector<uint64_t> out;
  if ((!starts || rel.laid_out(true)) && (!ends || rel.laid_out(false))) {
    // Marked in a bitmap of the table's edges, then read off in order: a
    // sort of every listing costs more once the edges are many.
    Bits edges(rel.num_edges());
    uint64_t listed = 0;
    auto mark = [&](const Adjacency& lists, uint64_t node) {
      for (const storage::AdjacentEdge& e : lists.of(node)) {
        edges.set(e.edge);
        ++listed;
      }
    };
    for (uint64_t id : ids) {
      if (starts) mark(rel.forward(), id);
      if (ends) mark(rel.backward(), id);
    }
    out.reserve(listed);
    edges.append_to(out);
    return out;
  }
  Bits marked(ids.empty() ? 0 : *std::ranges::max_element(ids) + 1);
  for (uint64_t id : ids) marked.set(id);
  rel.for_each_live_edge([&](uint64_t edge, uint64_t src, uint64_t dst) {
    if ((starts && marked.has(src)) || (ends && marked.has(dst))) out.push_back(edge);
  });
  return out;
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
      // Without a transaction writer the records are made here, every
      // listing of the forward, then of the backward lists; a writer logs
      // each deletion itself.
      if (op.target.writer != nullptr) continue;
      for (uint64_t id : ids) {
        for (uint64_t edge : attached_edges(rel, node_table, id)) {
          writes.log_edge_delete(rel.table_id(), edge);
        }
      }
    }
  }
  // Every attached edge of a table goes at once: its lists are rewritten once,
  // not once per edge (a hub's list would be walked for each of its edges).
  for (uint64_t rel_id : rel_ids) {
    auto rel = op.target.storage->rel_tables().get_mut(rel_id);
    if (!rel) continue;
    const std::vector<uint64_t> edges = attached_edges(**rel, node_table, ids);
    if (auto gone = writes.delete_logged_edges(**rel, edges); !gone.ok()) {
      return make_unexpected(failure("DETACH DELETE of the edges of '" + (*rel)->name() +
                                     "' failed: " + gone.error()));
    }
  }
  return {};
}

template <typename Table, typename Delete>
Result<uint64_t, ExecutionError> delete_rows(const DeleteOp& op, RowWrites& writes, Table& table,
                                             uint64_t rows, const std::vector<uint64_t>& ids,
                                             WriteSet& deleted, Delete remove) {
  std::vector<uint64_t> held;
  held.reserve(ids.size());
  for (uint64_t id : ids) {
    if (id < rows) held.push_back(id);
  }
  if (auto locked = writes.lock_rows(op.target.table_id, held); !locked.ok()) {
    return make_unexpected(
        failure("DELETE in '" + op.target.table_name + "' failed: " + locked.error()));
  }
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

// The nodes of `ids` through the transaction writer: the ids the table
// holds go in one batch (locked in input order, so that a conflict names
// the first row it meets; each deleted once), each counted as a deletion of its
// own as delete_rows counts it; the others are skipped.
Result<uint64_t, ExecutionError> delete_nodes(const DeleteOp& op, storage::NodeTable& table,
                                              const std::vector<uint64_t>& ids, RowWrites& writes,
                                              WriteSet& deleted) {
  std::vector<uint64_t> rows;
  rows.reserve(ids.size());
  for (uint64_t id : ids) {
    if (id < table.num_rows()) rows.push_back(id);
  }
  const uint64_t count = rows.size();
  for (uint64_t row : rows) deleted.emplace_back(op.target.table_id, row);
  if (auto gone = writes.delete_nodes(table, rows); !gone.ok()) {
    return make_unexpected(
        failure("DELETE in '" + op.target.table_name + "' failed: " + gone.error()));
  }
  return count;
}

// The relationships of `ids` through the transaction writer: the ids the
// table holds go at once (its lists rewritten once), each counted as a
// deletion of its own as delete_rows counts it; the others are skipped.
Result<uint64_t, ExecutionError> delete_edges(const DeleteOp& op, RelTable& table,
                                              const std::vector<uint64_t>& ids, RowWrites& writes,
                                              WriteSet& deleted) {
  std::vector<uint64_t> edges;
  edges.reserve(ids.size());
  for (uint64_t id : ids) {
    if (id < table.num_edges()) edges.push_back(id);
  }
  const uint64_t count = edges.size();
  for (uint64_t edge : edges) deleted.emplace_back(op.target.table_id, edge);
  std::ranges::sort(edges);
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  if (auto gone = writes.delete_logged_edges(table, edges); !gone.ok()) {
    return make_unexpected(
        failure("DELETE in '" + op.target.table_name + "' failed: " + gone.error()));
  }
  return count;
}

DataChunk count_column(uint64_t count, uint64_t rows) {
  std::vector<Value> counts(rows, Value::make_int64(static_cast<int64_t>(count)));
  auto column = values_to_array(counts, PhysicalType::Int64, static_cast<int64_t>(rows));
  // Named (with an empty name) so that the fields of a chunk joined to it
  // stay beside their own columns.
  return DataChunk({column->array}, {PhysicalType::Int64}, rows).with_field_names({""});
}

// Whether a field holds the deleted variable or one of its columns.
bool names_deleted(const DeleteOp& op, const std::string& field) {
  if (op.variable.empty()) return false;
  if (op.bare_ids && field == "_id") return true;
  return field == op.variable ||
         (field.size() > op.variable.size() && field.starts_with(op.variable) &&
          field[op.variable.size()] == '.');
}

// Per input chunk with rows that named an id: the count, then those rows'
// fields, so that the clauses after the DELETE (another DELETE, a MATCH)
// read the rows' other variables; the deleted variable's fields hold Nulls.
ChunksResult counted_rows(const DeleteOp& op, const std::vector<DataChunk>& input,
                          const CollectedIds& collected, uint64_t count) {
  std::vector<DataChunk> out;
  size_t j = 0;
  while (j < collected.positions.size()) {
    const uint64_t k = collected.positions[j].first;
    std::vector<uint64_t> rows;
    for (; j < collected.positions.size() && collected.positions[j].first == k; ++j) {
      rows.push_back(collected.positions[j].second);
    }
    RUVO_ASSIGN_OR_RETURN(const DataChunk taken, chunk_rows(input[k], rows));
    DataChunk chunk = count_column(count, rows.size());
    const std::vector<std::string>& names = taken.field_names();
    for (size_t c = 0; c < taken.num_columns() && c < names.size(); ++c) {
      std::shared_ptr<arrow::Array> column = taken.column(c);
      if (names_deleted(op, names[c])) {
        auto nulls = arrow::MakeArrayOfNull(column->type(), column->length());
        if (!nulls.ok()) return make_unexpected(failure(nulls.status().ToString()));
        column = *nulls;
      }
      chunk = with_column(std::move(chunk), std::move(column), taken.column_types()[c], names[c]);
    }
    out.push_back(std::move(chunk));
  }
  return out;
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
    RUVO_TRY(check_held_edges(op, ids));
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
    if (op.target.writer != nullptr) {
      RUVO_ASSIGN_OR_RETURN(count, delete_nodes(op, **table, ids, writes, deleted));
    } else {
      RUVO_ASSIGN_OR_RETURN(count, delete_rows(op, writes, **table, (*table)->num_rows(), ids,
                                               deleted, [&](storage::NodeTable& t, uint64_t id) {
                                                 return writes.delete_node(t, id);
                                               }));
    }
  } else {
    auto table = op.target.storage->rel_table_by_name_mut(op.target.table_name);
    if (!table) {
      return make_unexpected(
          failure("Rel table '" + op.target.table_name + "' not found for DELETE"));
    }
    if (op.target.writer != nullptr) {
      RUVO_ASSIGN_OR_RETURN(count, delete_edges(op, **table, ids, writes, deleted));
    } else {
      RUVO_ASSIGN_OR_RETURN(
          count, delete_rows(op, writes, **table, (*table)->num_edges(), ids, deleted,
                             [&](RelTable& t, uint64_t id) { return writes.delete_edge(t, id); }));
    }
  }
  if (collected.positions.empty()) {
    std::vector<DataChunk> out;
    out.push_back(count_column(count, count));
    return out;
  }
  return counted_rows(op, input, collected, count);
}

}  // namespace ruvo::processor
