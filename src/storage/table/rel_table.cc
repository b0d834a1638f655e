#include "storage/table/rel_table.h"

#include <algorithm>
#include <iterator>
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

// Appends each live edge from `first` on to the list of its node (`end`
// picks the node, the other end is the neighbour), in edge order. The edges
// of a node are counted first: each node is then looked up once and its
// list grown once, where a batch taken edge by edge meets a node's list at a
// random place of memory for every edge. Nodes are row numbers, so a count
// per row up to the largest fits in a list; when the largest is far beyond
// the batch the counts are kept per node met, sorted.
void link_all(AdjacencyMap& map, const std::vector<EdgeEndpoints>& edges, uint64_t first,
              uint64_t EdgeEndpoints::*end, uint64_t EdgeEndpoints::*other) {
  constexpr uint64_t kDeleted = RelTable::kDeleted;
  uint64_t largest = 0;
  uint64_t live = 0;
  for (uint64_t e = first; e < edges.size(); ++e) {
    if (edges[e].src == kDeleted) continue;
    largest = std::max(largest, edges[e].*end);
    ++live;
  }
  if (live == 0) return;
  if (largest <= 4 * live + 1024) {
    std::vector<uint32_t> counts(largest + 1, 0);
    size_t nodes = 0;
    for (uint64_t e = first; e < edges.size(); ++e) {
      if (edges[e].src != kDeleted && counts[edges[e].*end]++ == 0) ++nodes;
    }
    // Each list is grown to its new size at once; the edges are then
    // written through a cursor per node, with no list to look at on the way.
    map.reserve(map.size() + nodes);
    std::vector<AdjacentEdge*> cursors(largest + 1, nullptr);
    for (uint64_t node = 0; node <= largest; ++node) {
      if (counts[node] == 0) continue;
      std::vector<AdjacentEdge>& list = map[node];
      const size_t held = list.size();
      list.resize(held + counts[node]);
      cursors[node] = list.data() + held;
    }
    for (uint64_t e = first; e < edges.size(); ++e) {
      if (edges[e].src != kDeleted) *cursors[edges[e].*end]++ = {edges[e].*other, e};
    }
    return;
  }
  std::vector<std::pair<uint64_t, AdjacentEdge>> pairs;
  pairs.reserve(live);
  for (uint64_t e = first; e < edges.size(); ++e) {
    if (edges[e].src != kDeleted) pairs.push_back({edges[e].*end, {edges[e].*other, e}});
  }
  std::ranges::stable_sort(pairs, {}, &std::pair<uint64_t, AdjacentEdge>::first);
  for (size_t i = 0; i < pairs.size();) {
    size_t stop = i + 1;
    while (stop < pairs.size() && pairs[stop].first == pairs[i].first) ++stop;
    std::vector<AdjacentEdge>& list = map[pairs[i].first];
    list.reserve(list.size() + (stop - i));
    for (; i < stop; ++i) list.push_back(pairs[i].second);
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
  link_all(forward_, edges_, first, &EdgeEndpoints::src, &EdgeEndpoints::dst);
  link_all(backward_, edges_, first, &EdgeEndpoints::dst, &EdgeEndpoints::src);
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

EdgeColumns edge_columns(std::vector<NewEdge> edges, size_t column_count) {
  EdgeColumns out;
  out.ends.reserve(edges.size());
  out.properties.resize(column_count);
  for (std::vector<Value>& list : out.properties) list.reserve(edges.size());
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
  for (const std::vector<Value>& list : edges.properties) {
    if (list.size() != count) {
      return make_unexpected(count_mismatch("Rel c", count, list.size()));
    }
  }
  // Row by row, so that the first refusal is the one a row-wise batch meets.
  const std::vector<std::optional<ValueKind>> kinds = stored_kinds(columns_);
  for (uint64_t i = 0; i < count; ++i) {
    for (size_t c = 0; c < columns_.size(); ++c) {
      Value& value = edges.properties[c][i];
      if (stored_as_is(value, kinds[c])) continue;
      RUVO_TRY(to_column_value(name_, columns_[c], value));
    }
  }
  // Into an empty table the lists are taken over whole, with no second copy.
  const uint64_t first = edges_.size();
  if (edges_.empty()) {
    edges_ = std::move(edges.ends);
  } else {
    edges_.insert(edges_.end(), edges.ends.begin(), edges.ends.end());
  }
  for (size_t c = 0; c < columns_.size(); ++c) {
    std::vector<Value>& list = properties_[c];
    if (list.empty()) {
      list = std::move(edges.properties[c]);
      continue;
    }
    list.reserve(list.size() + count);
    std::ranges::move(edges.properties[c], std::back_inserter(list));
  }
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
