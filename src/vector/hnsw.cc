#include "vector/hnsw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <queue>
#include <utility>

namespace ruvo {

namespace {

// The IEEE total order as an unsigned key: -NaN < -inf < ... < -0.0 < +0.0 <
// ... < +inf < +NaN. Every comparison of distances below goes through it, so
// no sort or heap ever sees an inconsistent order, whatever the inputs.
inline uint64_t total_order_key(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

inline bool distance_less(double a, double b) { return total_order_key(a) < total_order_key(b); }

// Hits ordered by (distance, id), smaller first.
struct HitLess {
  bool operator()(const HnswHit& a, const HnswHit& b) const {
    const uint64_t ka = total_order_key(a.distance);
    const uint64_t kb = total_order_key(b.distance);
    return ka != kb ? ka < kb : a.id < b.id;
  }
};
struct HitGreater {
  bool operator()(const HnswHit& a, const HnswHit& b) const { return HitLess{}(b, a); }
};

// A set of node ids private to one search: open addressing with linear
// probing, sized for the nodes the search can reach.
class VisitedSet {
 public:
  explicit VisitedSet(size_t expected) {
    size_t capacity = 16;
    while (capacity < expected * 2) capacity *= 2;
    slots_.assign(capacity, kEmpty);
  }

  // Adds `id`; returns false when it was already there.
  bool insert(uint64_t id) {
    if (id == kEmpty) return !std::exchange(has_empty_key_, true);
    if ((size_ + 1) * 2 > slots_.size()) grow();
    return place(id);
  }

 private:
  static constexpr uint64_t kEmpty = std::numeric_limits<uint64_t>::max();

  static size_t hash(uint64_t id) {
    // Fibonacci hashing spreads consecutive row numbers over the table.
    return static_cast<size_t>(id * 0x9E3779B97F4A7C15ull);
  }

  bool place(uint64_t id) {
    const size_t mask = slots_.size() - 1;
    const int shift = std::countr_zero(slots_.size());
    size_t i = hash(id) >> (64 - shift);
    while (true) {
      if (slots_[i] == id) return false;
      if (slots_[i] == kEmpty) {
        slots_[i] = id;
        ++size_;
        return true;
      }
      i = (i + 1) & mask;
    }
  }

  void grow() {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.size() * 2, kEmpty);
    size_ = 0;
    for (uint64_t id : old) {
      if (id != kEmpty) place(id);
    }
  }

  std::vector<uint64_t> slots_;
  size_t size_ = 0;
  bool has_empty_key_ = false;
};

// Neighbours gathered for measuring in one go (distance::metric_distances).
// Gathering happens in two passes with prefetches in between, so that the
// cache misses of many neighbours overlap instead of following one another.
struct Batch {
  std::vector<uint64_t> ids;
  std::vector<const HnswNode*> nodes;
  std::vector<std::span<const double>> vectors;
  std::vector<double> distances;

  void clear() {
    ids.clear();
    nodes.clear();
    vectors.clear();
  }
  // First pass: the node of each neighbour.
  void add(uint64_t id, const HnswNode* node) {
    __builtin_prefetch(node);
    ids.push_back(id);
    nodes.push_back(node);
  }
  size_t size() const { return ids.size(); }
  // Second pass: the vectors, then the distances to `query`.
  void measure(DistanceMetric metric, std::span<const double> query,
               std::span<const double> extra = {}) {
    for (const HnswNode* node : nodes) {
      if (node == nullptr) continue;
      __builtin_prefetch(node->vector.data());
      __builtin_prefetch(node->vector.data() + 8);
    }
    for (const HnswNode* node : nodes) {
      vectors.push_back(node != nullptr ? std::span<const double>(node->vector) : extra);
    }
    distances.resize(vectors.size());
    distance::metric_distances(metric, query, vectors, distances);
  }
};

using CandidateHeap = std::priority_queue<HnswHit, std::vector<HnswHit>, HitGreater>;
using ResultHeap = std::priority_queue<HnswHit, std::vector<HnswHit>, HitLess>;

template <typename Heap>
Heap reserved_heap(size_t capacity) {
  std::vector<HnswHit> storage;
  storage.reserve(capacity);
  return Heap(typename Heap::value_compare(), std::move(storage));
}

}  // namespace

HnswIndex::HnswIndex(DistanceMetric metric) : metric_(metric) {}

void HnswIndex::clear() {
  nodes_.clear();
  slot_of_.clear();
  entry_point_.reset();
  max_level_ = 0;
}

const HnswNode* HnswIndex::find(uint64_t id) const {
  const size_t slot = slot_of_.find(id);
  return slot == IdSlotMap::kNotFound ? nullptr : &nodes_[slot];
}

HnswNode* HnswIndex::find_mutable(uint64_t id) {
  const size_t slot = slot_of_.find(id);
  return slot == IdSlotMap::kNotFound ? nullptr : &nodes_[slot];
}

void HnswIndex::store(uint64_t id, HnswNode node) {
  const size_t slot = slot_of_.find(id);
  if (slot != IdSlotMap::kNotFound) {
    nodes_[slot] = std::move(node);  // the node it replaces is dropped
    return;
  }
  slot_of_.assign(id, nodes_.size());
  nodes_.push_back(std::move(node));
}

uint64_t HnswIndex::draw_level() {
  if (nodes_.empty()) return kHighestLevel;
  rng_state_ = rng_state_ * 6364136223846793005ull + 1442695040888963407ull;
  const double u = static_cast<double>(rng_state_ >> 33) * 0x1p-31;
  const double level = std::floor(std::log(u) * -kLevelFactor);
  // u = 0 gives +inf, which saturates; everything is capped at the top level.
  if (!(level < static_cast<double>(kHighestLevel))) return kHighestLevel;
  return static_cast<uint64_t>(level);
}

uint64_t HnswIndex::greedy_closest(uint64_t entry, std::span<const double> query,
                                   size_t layer) const {
  const HnswNode* current = find(entry);
  if (current == nullptr) return entry;
  uint64_t current_id = entry;
  double best = distance(current->vector, query);
  Batch batch;
  while (true) {
    if (layer >= current->neighbours.size()) break;
    // The pass scans the list of the node it started on, even after moving.
    batch.clear();
    for (uint64_t id : current->neighbours[layer]) {
      if (const HnswNode* node = find(id)) batch.add(id, node);
    }
    batch.measure(metric_, query);
    const HnswNode* next = nullptr;
    for (size_t i = 0; i < batch.size(); ++i) {
      if (best > batch.distances[i]) {  // a NaN distance never moves the walk
        best = batch.distances[i];
        current_id = batch.ids[i];
        next = batch.nodes[i];
      }
    }
    if (next == nullptr) break;
    current = next;
  }
  return current_id;
}

std::vector<HnswHit> HnswIndex::search_layer(uint64_t entry, std::span<const double> query,
                                             size_t layer, uint64_t ef) const {
  const uint64_t breadth = std::max<uint64_t>(ef, kMinSearchBreadth);
  // The breadth may come from a caller's number (a query's top-k): reserve
  // only what the graph can fill.
  const size_t reachable = std::min<uint64_t>(breadth, nodes_.size() + 1);
  CandidateHeap candidates = reserved_heap<CandidateHeap>(reachable + 1);
  ResultHeap results = reserved_heap<ResultHeap>(reachable + 1);
  VisitedSet visited(4 * reachable);

  const HnswNode* start = find(entry);
  const double start_distance =
      start != nullptr ? distance(start->vector, query) : std::numeric_limits<double>::infinity();
  candidates.push({start_distance, entry});
  results.push({start_distance, entry});
  visited.insert(entry);
  double worst = start_distance;
  Batch batch;

  while (!candidates.empty()) {
    const HnswHit c = candidates.top();
    candidates.pop();
    if (results.size() >= breadth && c.distance > worst) break;
    const HnswNode* node = find(c.id);
    if (node == nullptr || layer >= node->neighbours.size()) continue;
    // Distances do not depend on the heaps, so the unvisited neighbours are
    // measured together first, then taken in list order.
    batch.clear();
    for (uint64_t id : node->neighbours[layer]) {
      if (!visited.insert(id)) continue;
      if (const HnswNode* neighbour = find(id)) batch.add(id, neighbour);
    }
    batch.measure(metric_, query);
    for (size_t i = 0; i < batch.size(); ++i) {
      const double d = batch.distances[i];
      const uint64_t id = batch.ids[i];
      if (worst > d || results.size() < breadth) {
        candidates.push({d, id});
        results.push({d, id});
        if (results.size() > breadth) results.pop();
        worst = results.top().distance;
      }
    }
  }

  std::vector<HnswHit> hits(results.size());
  for (size_t i = hits.size(); i-- > 0;) {
    hits[i] = results.top();
    results.pop();
  }
  if (hits.size() > ef) hits.resize(ef);
  return hits;
}

void HnswIndex::link(HnswNode& neighbour, std::span<const double> new_vector, uint64_t new_id,
                     size_t layer, size_t max_links) {
  if (neighbour.neighbours.size() <= layer) neighbour.neighbours.resize(layer + 1);
  std::vector<uint64_t>& list = neighbour.neighbours[layer];
  if (list.size() < max_links) {
    list.push_back(new_id);
    return;
  }
  // The list is full: keep the max_links closest of its members and the new
  // node. Members without a node are dropped; on equal distance the members
  // already listed stay ahead of the new node.
  Batch batch;
  for (uint64_t id : list) {
    if (const HnswNode* member = find(id)) batch.add(id, member);
  }
  batch.ids.push_back(new_id);
  batch.nodes.push_back(nullptr);  // measured from new_vector
  batch.measure(metric_, neighbour.vector, new_vector);
  std::vector<HnswHit> ranked;
  ranked.reserve(batch.size());
  for (size_t i = 0; i < batch.size(); ++i) ranked.push_back({batch.distances[i], batch.ids[i]});
  std::stable_sort(ranked.begin(), ranked.end(), [](const HnswHit& a, const HnswHit& b) {
    return distance_less(a.distance, b.distance);
  });
  list.clear();
  for (size_t i = 0; i < ranked.size() && i < max_links; ++i) list.push_back(ranked[i].id);
}

void HnswIndex::insert(std::vector<double> vector, uint64_t id) {
  const uint64_t level = draw_level();
  HnswNode node;
  node.neighbours.resize(level + 1);
  node.vector = std::move(vector);

  if (!entry_point_) {
    store(id, std::move(node));
    entry_point_ = id;
    max_level_ = level;
    return;
  }

  const std::span<const double> query(node.vector);
  uint64_t entry = *entry_point_;
  for (uint64_t layer = max_level_; layer > level; --layer) {
    entry = greedy_closest(entry, query, layer);
  }
  for (uint64_t layer = std::min(level, max_level_) + 1; layer-- > 0;) {
    entry = greedy_closest(entry, query, layer);
    std::vector<HnswHit> found = search_layer(entry, query, layer, kEfConstruction);
    const size_t max_links = layer == 0 ? kMaxNeighboursLayer0 : kMaxNeighbours;
    // search_layer returns hits in ascending total order already; the stable
    // sort by distance alone leaves that order as it is.
    std::stable_sort(found.begin(), found.end(), [](const HnswHit& a, const HnswHit& b) {
      return distance_less(a.distance, b.distance);
    });
    std::vector<uint64_t>& selected = node.neighbours[layer];
    const size_t count = std::min(max_links, found.size());
    selected.reserve(count);
    for (size_t i = 0; i < count; ++i) selected.push_back(found[i].id);
    for (uint64_t neighbour_id : selected) {
      if (HnswNode* neighbour = find_mutable(neighbour_id)) {
        link(*neighbour, query, id, layer, max_links);
      }
    }
  }

  if (level > max_level_) {
    max_level_ = level;
    entry_point_ = id;
  }
  store(id, std::move(node));
}

std::vector<HnswHit> HnswIndex::search(std::span<const double> query, uint64_t k) const {
  if (nodes_.empty() || !entry_point_ || k == 0) return {};
  uint64_t entry = *entry_point_;
  for (uint64_t layer = max_level_; layer >= 1; --layer) {
    entry = greedy_closest(entry, query, layer);
  }
  return search_layer(entry, query, 0, k);
}

}  // namespace ruvo
