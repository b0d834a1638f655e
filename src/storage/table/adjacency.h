#pragma once
// Adjacency: one direction of a relationship table's edges, node -> list of
// (neighbour, edge) in ascending edge order. The lists of a whole batch of
// edges are laid out one after another in one array, with the start of
// each node's list at the node's row number (built from counts: count,
// sum, fill). A list changed afterwards edge by edge moves into a list of
// its own, read from then on in place of its part of the array; so does
// every list when the node numbers are far sparser than the edges.
//
// A node has a list once one of its edges was entered, and keeps it (empty)
// when its last edge goes, until the array is built again. Which lists
// moved is a flag per node of the array, and for the nodes past it the
// lists of their own themselves.

#include <algorithm>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace ruvo::storage {

struct AdjacentEdge {
  uint64_t neighbour;
  uint64_t edge;
  friend bool operator==(const AdjacentEdge&, const AdjacentEdge&) = default;
};
// Lists by node, for a reader's own lists of a few edges.
using AdjacencyMap = std::unordered_map<uint64_t, std::vector<AdjacentEdge>>;

// The list of `node` in `map` (empty when it has none).
std::span<const AdjacentEdge> adjacent_edges(const AdjacencyMap& map, uint64_t node);

struct EdgeEndpoints {
  uint64_t src;
  uint64_t dst;
  friend bool operator==(const EdgeEndpoints&, const EdgeEndpoints&) = default;
};

class Adjacency {
 public:
  using List = std::span<const AdjacentEdge>;

  // The list of `node` (empty when it has none).
  List of(uint64_t node) const {
    if (moved(node)) return adjacent_edges(moved_lists_, node);
    if (node + 1 >= starts_.size()) return {};
    return List(entries_.data() + starts_[node], entries_.data() + starts_[node + 1]);
  }
  bool contains(uint64_t node) const {
    return moved(node) || (node + 1 < starts_.size() && starts_[node] != starts_[node + 1]);
  }
  // A copy of the list of `node`.
  std::vector<AdjacentEdge> at(uint64_t node) const {
    const List list = of(node);
    return {list.begin(), list.end()};
  }
  // Calls f(node, list) for every node with a list, ascending by node for
  // the array and then in no set order for the lists of their own.
  template <typename F>
  void for_each(F&& f) const {
    for (uint64_t node = 0; node + 1 < starts_.size(); ++node) {
      if (starts_[node] != starts_[node + 1] && !moved(node)) f(node, of(node));
    }
    for (const auto& [node, list] : moved_lists_) f(node, List(list));
  }
  bool empty() const { return entries_.empty() && moved_lists_.empty(); }
  // Every node with a list lies below this.
  uint64_t node_bound() const { return std::max(array_nodes(), moved_bound_); }

  // Lays out the lists of every live edge of `edges` anew (`end` picks the
  // node, the other end is the neighbour).
  void build(const std::vector<EdgeEndpoints>& edges, uint64_t EdgeEndpoints::*end,
             uint64_t EdgeEndpoints::*other);
  // Enters the live edges from `first` on, each one numbered after every
  // edge listed.
  void append(const std::vector<EdgeEndpoints>& edges, uint64_t first, uint64_t EdgeEndpoints::*end,
              uint64_t EdgeEndpoints::*other);
  // Puts (neighbour, edge) into the list of `node` at its place by edge
  // number.
  void insert(uint64_t node, AdjacentEdge entry);
  // Takes `edge` out of the list of `node`.
  void erase(uint64_t node, uint64_t edge);
  void clear() { *this = Adjacency(); }

  // The same lists for the same nodes.
  friend bool operator==(const Adjacency& a, const AdjacencyMap& b);

 private:
  uint64_t array_nodes() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  bool moved(uint64_t node) const {
    if (node < moved_.size()) return moved_[node];
    return node >= array_nodes() && !moved_lists_.empty() && moved_lists_.contains(node);
  }
  // The list of `node` as a list of its own (made from its part of the
  // array on first use).
  std::vector<AdjacentEdge>& own_list(uint64_t node);

  std::vector<uint64_t> starts_;  // node -> first entry; one more at the end
  std::vector<AdjacentEdge> entries_;
  std::vector<bool> moved_;  // node of the array -> whether its list moved
  AdjacencyMap moved_lists_;
  uint64_t moved_bound_ = 0;  // above every node with a list of its own
};

}  // namespace ruvo::storage
