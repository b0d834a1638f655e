#include "storage/table/rel_table.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "storage/storage_error.h"
#include "storage/table/column_value.h"

namespace ruvo::storage {

namespace {

StorageError edge_out_of_range(uint64_t edge) {
  return StorageError::page("Edge index " + std::to_string(edge) + " out of range");
}

}  // namespace

RelTable::RelTable(uint64_t table_id, std::string name, uint64_t src_table_id,
                   uint64_t dst_table_id, std::vector<TableColumn> columns)
    : name_(std::move(name)),
      columns_(std::move(columns)),
      properties_(columns_.size()),
      table_id_(table_id),
      src_table_id_(src_table_id),
      dst_table_id_(dst_table_id) {}

void RelTable::append(uint64_t src, uint64_t dst, std::vector<Value>& properties) {
  const uint64_t edge = edges_.size();
  try {
    edges_.push_back({src, dst});
    for (size_t c = 0; c < properties.size(); ++c) {
      properties_[c].push_back(std::move(properties[c]));
    }
    if (Adjacency* lists = forward_.laid_out()) lists->insert(src, {dst, edge});
    if (Adjacency* lists = backward_.laid_out()) lists->insert(dst, {src, edge});
  } catch (const std::bad_alloc&) {
    // Short of memory halfway, the edge is taken back out whole: its ends
    // and the properties it got; lists that may hold it are laid out again
    // at the next read.
    edges_.resize(edge);
    for (PropertyColumn& column : properties_) {
      if (column.size() > edge) column.resize(edge);
    }
    forward_.reset();
    backward_.reset();
    throw;
  }
}

void RelTable::link_edges(uint64_t first) {
  forward_.appended(edges_, first);
  backward_.appended(edges_, first);
}

void RelTable::append_deleted_edges(uint64_t count) {
  if (count == 0) return;
  edges_.resize(edges_.size() + count);
  for (PropertyColumn& column : properties_) column.resize(edges_.size());
  num_edges_ += count;
  dirty_ = true;
}

void RelTable::load_persisted_edges(EdgeEnds edges, std::vector<PropertyColumn> properties) {
  forward_.reset();
  backward_.reset();
  properties.resize(columns_.size());
  for (PropertyColumn& column : properties) column.resize(edges.size());
  edges_ = std::move(edges);
  properties_ = std::move(properties);
  num_edges_ = edges_.size();
}

Result<void, StorageError> RelTable::insert_edge(uint64_t src, uint64_t dst,
                                                 std::vector<Value> properties) {
  if (properties.size() != columns_.size()) {
    return make_unexpected(count_mismatch("C", columns_.size(), properties.size()));
  }
  RUVO_TRY(to_column_values(name_, columns_, properties));
  append(src, dst, properties);
  ++num_edges_;
  dirty_ = true;
  return {};
}

EdgeColumns edge_columns(std::vector<NewEdge> edges, size_t column_count) {
  EdgeColumns out;
  out.ends.reserve(edges.size());
  out.properties.resize(column_count);
  for (PropertyColumn& list : out.properties) list.reserve(edges.size());
  for (NewEdge& e : edges) {
    out.ends.push_back({e.src, e.dst});
    for (size_t c = 0; c < column_count; ++c)
      out.properties[c].push_back(std::move(e.properties[c]));
  }
  return out;
}

Result<uint64_t, StorageError> RelTable::insert_edges(std::vector<NewEdge> edges) {
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].properties.size() != columns_.size()) {
      return make_unexpected(count_mismatch("Rel " + std::to_string(i) + " c", columns_.size(),
                                            edges[i].properties.size()));
    }
  }
  return insert_edge_columns(edge_columns(std::move(edges), columns_.size()));
}

Result<uint64_t, StorageError> RelTable::insert_edge_columns(EdgeColumns edges) {
  const uint64_t count = edges.ends.size();
  if (count == 0) return uint64_t{0};
  if (edges.properties.size() != columns_.size()) {
    return make_unexpected(count_mismatch("Rel c", columns_.size(), edges.properties.size()));
  }
  for (const PropertyColumn& list : edges.properties) {
    if (list.size() != count) {
      return make_unexpected(count_mismatch("Rel c", count, list.size()));
    }
  }
  // Row by row, so that the first refusal is the one a row-wise batch
  // meets; a column whose values are all of the kind it stores is passed
  // over whole.
  const std::vector<std::optional<ValueKind>> kinds = stored_kinds(columns_);
  std::vector<size_t> checked;
  for (size_t c = 0; c < columns_.size(); ++c) {
    if (!edges.properties[c].stored_as(kinds[c])) checked.push_back(c);
  }
  for (uint64_t i = 0; i < count && !checked.empty(); ++i) {
    for (size_t c : checked) {
      if (edges.properties[c].is_null(i)) continue;
      Value value = edges.properties[c][i];
      if (stored_as_is(value, kinds[c])) continue;
      RUVO_TRY(to_column_value(name_, columns_[c], value));
      edges.properties[c].set(i, std::move(value));
    }
  }
  // Into an empty table the lists are taken over whole, with no second copy.
  const uint64_t first = edges_.size();
  edges_.append(edges.ends);
  edges.ends = {};
  for (size_t c = 0; c < columns_.size(); ++c)
    properties_[c].append(std::move(edges.properties[c]));
  link_edges(first);
  num_edges_ += count;
  dirty_ = true;
  return count;
}

Result<void, StorageError> RelTable::update_property(uint64_t edge, size_t column, Value value) {
  if (column >= columns_.size()) {
    return make_unexpected(
        StorageError::page("Column index " + std::to_string(column) + " out of range"));
  }
  if (edge >= properties_[column].size()) return make_unexpected(edge_out_of_range(edge));
  RUVO_TRY(to_column_value(name_, columns_[column], value));
  properties_[column].set(edge, std::move(value));
  changed_in_place(edge, static_cast<uint32_t>(column));
  return {};
}

Result<void, StorageError> RelTable::delete_edge(uint64_t edge) {
  if (edge >= edges_.size()) return make_unexpected(edge_out_of_range(edge));
  const EdgeEndpoints ends = edges_[edge];
  if (ends.src == kDeleted) return {};
  try {
    if (Adjacency* lists = forward_.laid_out()) lists->erase(ends.src, edge);
    if (Adjacency* lists = backward_.laid_out()) lists->erase(ends.dst, edge);
  } catch (const std::bad_alloc&) {
    // The edge stays; the lists, perhaps changed in one direction only, are
    // laid out again from the edges at the next read.
    forward_.reset();
    backward_.reset();
    throw;
  }
  edges_.set(edge, {kDeleted, kDeleted});
  changed_in_place(edge);
  for (PropertyColumn& list : properties_) {
    if (edge < list.size()) list.set(edge, Value());
  }
  return {};
}

Result<void, StorageError> RelTable::delete_edges(std::span<const uint64_t> edges) {
  for (uint64_t edge : edges) {
    if (edge >= edges_.size()) return make_unexpected(edge_out_of_range(edge));
  }
  // Everything the edges' removal needs is allocated before the first edge
  // goes, so that it goes whole or not at all.
  std::vector<bool> gone(edges_.size(), false);
  std::vector<uint64_t> sources;
  std::vector<uint64_t> targets;
  sources.reserve(edges.size());
  targets.reserve(edges.size());
  for (uint64_t edge : edges) {
    const EdgeEndpoints ends = edges_[edge];
    if (ends.src == kDeleted) continue;
    gone[edge] = true;
    sources.push_back(ends.src);
    targets.push_back(ends.dst);
    edges_.set(edge, {kDeleted, kDeleted});
    changed_in_place(edge);
    for (PropertyColumn& list : properties_) {
      if (edge < list.size()) list.set(edge, Value());
    }
  }
  if (sources.empty()) return {};
  for (std::vector<uint64_t>* nodes : {&sources, &targets}) {
    std::ranges::sort(*nodes);
    nodes->erase(std::unique(nodes->begin(), nodes->end()), nodes->end());
  }
  // Each direction laid out drops the edges from the lists of their ends,
  // or, when those hold many entries, from every list in one pass.
  for (auto [lazy, nodes] : {std::pair{&forward_, &sources}, std::pair{&backward_, &targets}}) {
    Adjacency* lists = lazy->laid_out();
    if (lists == nullptr) continue;
    try {
      uint64_t touched = 0;
      for (uint64_t node : *nodes) touched += lists->of(node).size();
      if (touched >= edges_.size() / 16) {
        lists->erase_every_gone(gone);
        continue;
      }
      for (uint64_t node : *nodes) lists->erase_gone(node, gone);
    } catch (const std::bad_alloc&) {
      // The lists are laid out again from the edges at the next read.
      lazy->reset();
    }
  }
  return {};
}

Result<void, StorageError> RelTable::restore_edge(uint64_t edge, uint64_t src, uint64_t dst,
                                                  std::vector<Value> properties) {
  if (edge >= edges_.size()) return make_unexpected(edge_out_of_range(edge));
  if (edges_.src(edge) != kDeleted) {
    return make_unexpected(StorageError::page("Edge " + std::to_string(edge) + " is not deleted"));
  }
  if (properties.size() != columns_.size()) {
    return make_unexpected(count_mismatch("C", columns_.size(), properties.size()));
  }
  // The steps that may run out of memory come first, the edge's ends last:
  // until they are set the edge stays deleted, and a restore that throws
  // half way may run again.
  for (size_t c = 0; c < properties.size(); ++c) {
    if (edge < properties_[c].size()) properties_[c].set(edge, std::move(properties[c]));
  }
  try {
    if (Adjacency* lists = forward_.laid_out()) lists->insert(src, {dst, edge});
    if (Adjacency* lists = backward_.laid_out()) lists->insert(dst, {src, edge});
  } catch (const std::bad_alloc&) {
    // Laid out again from the edges at the next read, this one with them.
    forward_.reset();
    backward_.reset();
  }
  edges_.set(edge, {src, dst});
  changed_in_place(edge);
  return {};
}

void RelTable::add_column(TableColumn column) {
  for (const TableColumn& existing : columns_) {
    if (same_column_name(existing.name, column.name)) return;
  }
  columns_.push_back(std::move(column));
  properties_.emplace_back(edges_.size());
  changed_everywhere();
}

bool RelTable::drop_column(size_t column) {
  if (column >= columns_.size()) return false;
  columns_.erase(columns_.begin() + static_cast<ptrdiff_t>(column));
  if (column < properties_.size()) {
    properties_.erase(properties_.begin() + static_cast<ptrdiff_t>(column));
  }
  changed_everywhere();
  return true;
}

std::vector<Value> RelTable::edge_properties(uint64_t edge) const {
  std::vector<Value> out;
  out.reserve(properties_.size());
  for (const PropertyColumn& list : properties_) {
    out.push_back(edge < list.size() ? list[edge] : Value());
  }
  return out;
}

}  // namespace ruvo::storage
