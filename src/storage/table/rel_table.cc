#include "storage/table/rel_table.h"

#include <algorithm>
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

StorageError count_mismatch(const std::string& prefix, size_t expected, size_t got) {
  return StorageError::page(prefix + "olumn count mismatch: expected " + std::to_string(expected) +
                            " values, got " + std::to_string(got));
}

// Removes the pair of `edge` from the list of `node`, keeping the order.
void unlink(AdjacencyMap& map, uint64_t node, uint64_t edge) {
  auto it = map.find(node);
  if (it == map.end()) return;
  std::erase_if(it->second, [edge](const AdjacentEdge& a) { return a.edge == edge; });
}

// Puts (neighbour, edge) into the list of `node` at its place by edge number.
void relink(AdjacencyMap& map, uint64_t node, uint64_t neighbour, uint64_t edge) {
  std::vector<AdjacentEdge>& list = map[node];
  auto at = std::ranges::upper_bound(list, edge, {}, &AdjacentEdge::edge);
  list.insert(at, AdjacentEdge{neighbour, edge});
}

// Appends each (node, pair) to the list of its node, the pairs of a node in
// the order given. The pairs are grouped by node first (their edge numbers
// rise in the order given, so sorting by node and edge keeps that order):
// each node is then looked up once and its list grown once, where a batch
// taken pair by pair meets a node's list at a random place of memory for
// every pair.
void link_all(AdjacencyMap& map, std::vector<std::pair<uint64_t, AdjacentEdge>>& pairs) {
  std::ranges::sort(pairs, [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.edge < b.second.edge;
  });
  size_t nodes = 0;
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i == 0 || pairs[i].first != pairs[i - 1].first) ++nodes;
  }
  map.reserve(map.size() + nodes);
  for (size_t i = 0; i < pairs.size();) {
    size_t end = i + 1;
    while (end < pairs.size() && pairs[end].first == pairs[i].first) ++end;
    std::vector<AdjacentEdge>& list = map[pairs[i].first];
    list.reserve(list.size() + (end - i));
    for (; i < end; ++i) list.push_back(pairs[i].second);
  }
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
  edges_.push_back({src, dst});
  forward_[src].push_back({dst, edge});
  backward_[dst].push_back({src, edge});
  for (size_t c = 0; c < properties.size(); ++c) properties_[c].push_back(std::move(properties[c]));
}

void RelTable::link_edges(uint64_t first) {
  std::vector<std::pair<uint64_t, AdjacentEdge>> pairs;
  pairs.reserve(edges_.size() - first);
  for (uint64_t e = first; e < edges_.size(); ++e) {
    if (edges_[e].src != kDeleted) pairs.push_back({edges_[e].src, {edges_[e].dst, e}});
  }
  link_all(forward_, pairs);
  pairs.clear();
  for (uint64_t e = first; e < edges_.size(); ++e) {
    if (edges_[e].src != kDeleted) pairs.push_back({edges_[e].dst, {edges_[e].src, e}});
  }
  link_all(backward_, pairs);
}

void RelTable::append_deleted_edges(uint64_t count) {
  if (count == 0) return;
  edges_.resize(edges_.size() + count, {kDeleted, kDeleted});
  for (std::vector<Value>& column : properties_) column.resize(edges_.size());
  num_edges_ += count;
  dirty_ = true;
}

void RelTable::load_persisted_edges(std::vector<EdgeEndpoints> edges,
                                    std::vector<std::vector<Value>> properties) {
  forward_.clear();
  backward_.clear();
  properties.resize(columns_.size());
  for (std::vector<Value>& column : properties) column.resize(edges.size());
  edges_ = std::move(edges);
  link_edges(0);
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

Result<uint64_t, StorageError> RelTable::insert_edges(std::vector<NewEdge> edges) {
  if (edges.empty()) return uint64_t{0};
  const std::vector<std::optional<ValueKind>> kinds = stored_kinds(columns_);
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].properties.size() != columns_.size()) {
      return make_unexpected(count_mismatch("Rel " + std::to_string(i) + " c", columns_.size(),
                                            edges[i].properties.size()));
    }
    RUVO_TRY(to_column_values(name_, columns_, kinds, edges[i].properties));
  }
  const uint64_t first = edges_.size();
  edges_.reserve(edges_.size() + edges.size());
  for (std::vector<Value>& list : properties_) list.reserve(list.size() + edges.size());
  for (NewEdge& e : edges) {
    edges_.push_back({e.src, e.dst});
    for (size_t c = 0; c < e.properties.size(); ++c) {
      properties_[c].push_back(std::move(e.properties[c]));
    }
  }
  link_edges(first);
  num_edges_ += edges.size();
  dirty_ = true;
  return static_cast<uint64_t>(edges.size());
}

Result<void, StorageError> RelTable::update_property(uint64_t edge, size_t column, Value value) {
  if (column >= columns_.size()) {
    return make_unexpected(
        StorageError::page("Column index " + std::to_string(column) + " out of range"));
  }
  if (edge >= properties_[column].size()) return make_unexpected(edge_out_of_range(edge));
  RUVO_TRY(to_column_value(name_, columns_[column], value));
  properties_[column][edge] = std::move(value);
  dirty_ = true;
  return {};
}

Result<void, StorageError> RelTable::delete_edge(uint64_t edge) {
  if (edge >= edges_.size()) return make_unexpected(edge_out_of_range(edge));
  const EdgeEndpoints ends = edges_[edge];
  if (ends.src == kDeleted) return {};
  unlink(forward_, ends.src, edge);
  unlink(backward_, ends.dst, edge);
  edges_[edge] = {kDeleted, kDeleted};
  dirty_ = true;
  for (std::vector<Value>& list : properties_) {
    if (edge < list.size()) list[edge] = Value();
  }
  return {};
}

Result<void, StorageError> RelTable::restore_edge(uint64_t edge, uint64_t src, uint64_t dst,
                                                  std::vector<Value> properties) {
  if (edge >= edges_.size()) return make_unexpected(edge_out_of_range(edge));
  if (edges_[edge].src != kDeleted) {
    return make_unexpected(StorageError::page("Edge " + std::to_string(edge) + " is not deleted"));
  }
  if (properties.size() != columns_.size()) {
    return make_unexpected(count_mismatch("C", columns_.size(), properties.size()));
  }
  edges_[edge] = {src, dst};
  relink(forward_, src, dst, edge);
  relink(backward_, dst, src, edge);
  for (size_t c = 0; c < properties.size(); ++c) {
    if (edge < properties_[c].size()) properties_[c][edge] = std::move(properties[c]);
  }
  dirty_ = true;
  return {};
}

void RelTable::add_column(TableColumn column) {
  for (const TableColumn& existing : columns_) {
    if (same_column_name(existing.name, column.name)) return;
  }
  columns_.push_back(std::move(column));
  properties_.emplace_back(edges_.size());
  dirty_ = true;
}

bool RelTable::drop_column(size_t column) {
  if (column >= columns_.size()) return false;
  columns_.erase(columns_.begin() + static_cast<ptrdiff_t>(column));
  if (column < properties_.size()) {
    properties_.erase(properties_.begin() + static_cast<ptrdiff_t>(column));
  }
  dirty_ = true;
  return true;
}

std::vector<Value> RelTable::edge_properties(uint64_t edge) const {
  std::vector<Value> out;
  out.reserve(properties_.size());
  for (const std::vector<Value>& list : properties_) {
    out.push_back(edge < list.size() ? list[edge] : Value());
  }
  return out;
}

}  // namespace ruvo::storage
