#pragma once

// HnswIndex: the in-memory navigable small-world graph in layers behind a
// vector index. Nodes are keyed by row number; the graph is never persisted
// and is rebuilt from the table by clear() and one insert() per row.
//
// The graph has no lock of its own: insert() and clear() need exclusive
// access, the searches only read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vector/distance.h"
#include "vector/id_map.h"

namespace ruvo {

struct HnswNode {
  std::vector<double> vector;
  // neighbours[k] is the node's list on layer k; a node of level L starts
  // with L + 1 empty lists. Listed ids need not have a node.
  std::vector<std::vector<uint64_t>> neighbours;
};

// One search hit: the distance to the query and the node id.
struct HnswHit {
  double distance;
  uint64_t id;
  friend bool operator==(const HnswHit&, const HnswHit&) = default;
};

class HnswIndex {
 public:
  static constexpr size_t kMaxNeighbours = 16;                 // layers 1 and up
  static constexpr size_t kMaxNeighboursLayer0 = 32;           // layer 0
  static constexpr size_t kEfConstruction = 200;               // search breadth while inserting
  static constexpr size_t kMinSearchBreadth = 50;              // smallest breadth of search_layer
  static constexpr double kLevelFactor = 0.28853900817779266;  // 1 / ln 32
  static constexpr uint64_t kHighestLevel = 32;
  static constexpr uint64_t kInitialRngState = 42;

  explicit HnswIndex(DistanceMetric metric);

  // Drops every node and empties the graph; the level generator's state and
  // the metric are kept, so a rebuild draws different levels.
  void clear();

  // Adds the node under `id` and links it. A node already stored under the
  // same id is replaced; links to that id held by other nodes stay.
  void insert(std::vector<double> vector, uint64_t id);

  // Greedy walk on one layer from `entry` towards `query`; returns the id of
  // the closest node reached (or `entry` when it has no node).
  uint64_t greedy_closest(uint64_t entry, std::span<const double> query, size_t layer) const;

  // Best-first search on one layer with breadth max(ef, 50); at most `ef`
  // hits, ascending by (distance, id) under the IEEE total order.
  std::vector<HnswHit> search_layer(uint64_t entry, std::span<const double> query, size_t layer,
                                    uint64_t ef) const;

  // The k nearest nodes to `query`, nearest first: a greedy descent to
  // layer 1, then a layer-0 search of breadth max(k, 50).
  std::vector<HnswHit> search(std::span<const double> query, uint64_t k) const;

  std::optional<uint64_t> entry_point() const { return entry_point_; }
  uint64_t max_level() const { return max_level_; }
  uint64_t rng_state() const { return rng_state_; }
  DistanceMetric metric() const { return metric_; }
  size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  // The node stored under `id`, or null.
  const HnswNode* find(uint64_t id) const;

 private:
  uint64_t draw_level();
  double distance(std::span<const double> a, std::span<const double> b) const {
    return distance::metric_distance(metric_, a, b);
  }
  void link(HnswNode& neighbour, std::span<const double> new_vector, uint64_t new_id, size_t layer,
            size_t max_links);

  HnswNode* find_mutable(uint64_t id);
  void store(uint64_t id, HnswNode node);

  std::optional<uint64_t> entry_point_;
  // The node map: nodes live in slots, found by id through slot_of_.
  std::vector<HnswNode> nodes_;
  IdSlotMap slot_of_;
  uint64_t max_level_ = 0;
  uint64_t rng_state_ = kInitialRngState;
  DistanceMetric metric_;
};

}  // namespace ruvo
