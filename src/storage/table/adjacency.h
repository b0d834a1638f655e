#pragma once
// Adjacency: one direction of a relationship table's edges, node -> list of
// (neighbour, edge) in ascending edge order. The lists of a whole batch of
// edges are laid out one after another in one array, with the start of
// each node's list at the node's row number (built from counts: count,
// sum, fill); while every node and edge number fits 32 bits, an entry of
// the array takes 8 bytes rather than 16. A list changed afterwards edge by edge moves into a list
// of its own, read from then on in place of its part of the array; so does every list when the node
// numbers are far sparser than the edges.
//
// A node has a list once one of its edges was entered, and keeps it (empty)
// when its last edge goes, until the array is built again. Which lists
// moved is a flag per node of the array, and for the nodes past it the
// lists of their own themselves.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <unordered_map>
#include <vector>

#include "base/indexed_iterator.h"
#include "base/lazy.h"
#include "base/unset_allocator.h"
#include "storage/table/edge_ends.h"

namespace ruvo::storage {

struct AdjacentEdge {
  uint64_t neighbour;
  uint64_t edge;
  friend bool operator==(const AdjacentEdge&, const AdjacentEdge&) = default;
};
// An entry of the array while every number fits 32 bits.
struct PackedAdjacentEdge {
  uint32_t neighbour;
  uint32_t edge;
};

// A list of adjacent edges, read as AdjacentEdge values whichever way its
// entries are laid out. Valid while the lists it was taken from are
// unchanged.
class AdjacentList {
 public:
  AdjacentList() = default;
  AdjacentList(std::span<const AdjacentEdge> wide) : wide_(wide.data()), size_(wide.size()) {}
  AdjacentList(const PackedAdjacentEdge* packed, size_t size) : packed_(packed), size_(size) {}

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The entry at position i < size().
  AdjacentEdge at(size_t i) const {
    return packed_ != nullptr ? AdjacentEdge{packed_[i].neighbour, packed_[i].edge} : wide_[i];
  }
  using iterator = IndexedIterator<AdjacentList>;
  iterator begin() const { return {*this, 0}; }
  iterator end() const { return {*this, size_}; }

 private:
  const AdjacentEdge* wide_ = nullptr;
  const PackedAdjacentEdge* packed_ = nullptr;
  size_t size_ = 0;
};

// Lists by node, for a reader's own lists of a few edges.
using AdjacencyMap = std::unordered_map<uint64_t, std::vector<AdjacentEdge>>;

// The list of `node` in `map` (empty when it has none).
AdjacentList adjacent_edges(const AdjacencyMap& map, uint64_t node);

class Adjacency {
 public:
  using List = AdjacentList;

  // The list of `node` (empty when it has none).
  List of(uint64_t node) const {
    if (moved(node)) return adjacent_edges(moved_lists_, node);
    if (node + 1 >= starts_.size()) return {};
    const uint64_t first = starts_[node];
    if (!packed_.empty()) return List(packed_.data() + first, starts_[node + 1] - first);
    return List(std::span<const AdjacentEdge>(entries_).subspan(first, starts_[node + 1] - first));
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
  bool empty() const { return entries_.empty() && packed_.empty() && moved_lists_.empty(); }
  // Every node with a list lies below this.
  uint64_t node_bound() const { return std::max(array_nodes(), moved_bound_); }

  // Lays out the lists of every live edge of `edges` anew (`end` picks the
  // node, the other end is the neighbour).
  void build(const EdgeEnds& edges, uint64_t EdgeEndpoints::* end, uint64_t EdgeEndpoints::* other);
  // Enters the live edges from `first` on, each one numbered after every
  // edge listed.
  void append(const EdgeEnds& edges, uint64_t first, uint64_t EdgeEndpoints::* end,
              uint64_t EdgeEndpoints::* other);
  // Puts (neighbour, edge) into the list of `node` at its place by edge
  // number.
  void insert(uint64_t node, AdjacentEdge entry);
  // Takes `edge` out of the list of `node`.
  void erase(uint64_t node, uint64_t edge);
  // Takes every edge e with gone[e] out of the list of `node`.
  void erase_gone(uint64_t node, const std::vector<bool>& gone);
  // erase_gone of every list: one pass over the array in place, moving no
  // list out of it, then over the lists of their own.
  void erase_every_gone(const std::vector<bool>& gone);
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
  // The entries, sized and then filled whole as they are laid out: in
  // entries_ while some number does not fit 32 bits, else in packed_.
  std::vector<AdjacentEdge, UnsetAllocator<AdjacentEdge>> entries_;
  std::vector<PackedAdjacentEdge, UnsetAllocator<PackedAdjacentEdge>> packed_;
  std::vector<bool> moved_;  // node of the array -> whether its list moved
  AdjacencyMap moved_lists_;
  uint64_t moved_bound_ = 0;  // above every node with a list of its own
};

// The lists of one direction, laid out from the edges when first read, so
// that a direction no statement walks costs neither the time nor the memory
// of its lists (base/lazy.h tells how readers on several threads share the
// layout). A writer, who holds the table alone, changes the lists only once
// they are laid out (laid_out()); until then the next read lays them out
// from the edges as they are then.
class LazyAdjacency {
 public:
  LazyAdjacency(uint64_t EdgeEndpoints::* end, uint64_t EdgeEndpoints::* other)
      : end_(end), other_(other) {}

  // The lists of `edges`, laid out now unless they were.
  const Adjacency& get(const EdgeEnds& edges) const {
    return lists_.get([&](Adjacency& lists) { lists.build(edges, end_, other_); });
  }
  bool is_laid_out() const { return lists_.built(); }
  // The lists for a writer to change, none while they are not laid out.
  Adjacency* laid_out() { return lists_.if_built(); }
  // Enters the edges from `first` on into the lists when they are laid out.
  // A batch at least half the size of the edges before it drops them
  // instead, for the next read to lay out anew at no more than twice the
  // batch's cost; a smaller one moves the lists it meets into lists of
  // their own.
  void appended(const EdgeEnds& edges, uint64_t first) {
    Adjacency* lists = laid_out();
    if (lists == nullptr) return;
    if (2 * (edges.size() - first) >= first) {
      reset();
    } else {
      lists->append(edges, first, end_, other_);
    }
  }
  // Drops the lists; the next read lays them out again.
  void reset() { lists_.defer(); }

 private:
  uint64_t EdgeEndpoints::* end_;
  uint64_t EdgeEndpoints::* other_;
  Lazy<Adjacency> lists_{false};
};

}  // namespace ruvo::storage
