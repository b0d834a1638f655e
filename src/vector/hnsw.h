#pragma once

// HnswIndex: the in-memory navigable small-world graph in layers behind a
// vector index. Nodes are keyed by row number. The graph follows its rows:
// put() gives a row a new vector and remove() takes a row out. A node taken
// out (or left by put() for a new one) is retired: it stays in the graph as
// a waypoint that walks pass through, but no search() returns it and find()
// no longer sees it. to_bytes() and from_bytes() carry the whole graph to a
// file and back.
//
// Neighbour choice: a node's list on a layer holds at most M ids (32 on
// layer 0, 16 above). While the candidates for a list fit, the list is simply
// the candidates nearest first. When they overflow (a new node's search found
// more than M, or a full list receives the new node), the list is chosen by
// diversity: candidates are taken nearest first, and one is kept only if it
// is closer to the list's owner than to every candidate kept before it; the
// places left are filled with the nearest candidates passed over, so the list
// stays full. Kept ids stay in the candidates' order. This keeps links that
// lead out of dense clusters, without which a search cannot reach most of
// the graph.
//
// Layout: nodes live in dense slots, and a slot's neighbour lists hold slots
// (resolved from ids once, when linked). Each slot owns one record of whole
// cache lines in a single array: its id, where its lists on the higher
// layers lie (in one array shared by all slots), its layer-0 list and that
// list's distances, then, from the next line boundary, its vector. A search
// that measures a neighbour thus reads lines that lie together, and one that
// takes the neighbour up later finds its list beside them. The vector is
// kept twice: first in single precision (scaled to unit length for Cosine),
// which search() measures with, then as stored. A query thus reads half the
// lines per neighbour; its hits are measured again from the stored vectors,
// so the distances it returns are exact. Inserts measure in single precision
// too (the search for neighbours, the diversity rule and the distances kept
// beside the lists) while every vector, the new one included, has one length
// and fits a float; otherwise in double, and the graph then measures its
// lists afresh. Growing one array
// of records (rather than one array per part) also leaves no outgrown blocks
// of the parts behind in the heap. Vectors of another length than the first one
// stored live apart (rare: such vectors are at distance +0.0 from everything
// of other lengths). Each search marks visited slots with a per-thread
// generation stamp and reuses per-thread buffers, so it allocates nothing
// per step.
//
// The graph has no lock of its own: insert() and clear() need exclusive
// access, the searches only read and may run on several threads at once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vector/distance.h"
#include "vector/id_map.h"
#include "vector/large_page_allocator.h"

namespace ruvo {

// A copy of one node, for inspection.
struct HnswNode {
  std::vector<double> vector;
  // neighbours[k] is the node's list on layer k, as ids; a node of level L
  // has at least L + 1 lists.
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

  // Drops every node and empties the graph, keeping its capacity; the level
  // generator's state and the metric are kept, so a rebuild draws different
  // levels.
  void clear();

  // Adds the node under `id` and links it. A node already stored under the
  // same id is replaced (vector and lists); links to that id held by other
  // nodes stay.
  void insert(std::span<const double> vector, uint64_t id);
  void insert(const std::vector<double>& vector, uint64_t id) {
    insert(std::span<const double>(vector), id);
  }

  // Makes `vector` the one the graph answers for `id`: nothing when the
  // live node of `id` holds exactly that vector; otherwise the node of `id`
  // (if any) is retired and a new one inserted.
  void put(std::span<const double> vector, uint64_t id);
  // Retires the node of `id`, if there is one.
  void remove(uint64_t id);
  // Whether `id` has a live node holding exactly `vector`.
  bool holds(uint64_t id, std::span<const double> vector) const;
  // Calls f(id, vector) for every live node, in slot order.
  template <typename F>
  void for_each_node(F&& f) const {
    for (Slot s = 0; s < count_; ++s) {
      if (!is_retired(s)) f(id_of(s), vector_of(s));
    }
  }
  // How many retired nodes the graph still holds.
  size_t retired() const { return retired_count_; }

  // The whole graph as bytes, and back. from_bytes() refuses (none) bytes
  // that are not what to_bytes() writes for some graph of that metric:
  // every size and every slot a list names is checked before it is used.
  std::vector<uint8_t> to_bytes() const;
  static std::optional<HnswIndex> from_bytes(std::span<const uint8_t> bytes, DistanceMetric metric);

  // Greedy walk on one layer from `entry` towards `query`; returns the id of
  // the closest node reached (or `entry` when it has no node).
  uint64_t greedy_closest(uint64_t entry, std::span<const double> query, size_t layer) const;

  // Best-first search on one layer with breadth max(ef, 50); at most `ef`
  // hits, ascending by (distance, id) under the IEEE total order. An entry
  // without a node is returned alone, at distance +inf.
  std::vector<HnswHit> search_layer(uint64_t entry, std::span<const double> query, size_t layer,
                                    uint64_t ef) const;

  // The k nearest nodes to `query`, nearest first: a greedy descent to
  // layer 1, then a layer-0 search of breadth max(k, 50).
  std::vector<HnswHit> search(std::span<const double> query, uint64_t k) const;

  std::optional<uint64_t> entry_point() const { return entry_point_; }
  uint64_t max_level() const { return max_level_; }
  uint64_t rng_state() const { return rng_state_; }
  DistanceMetric metric() const { return metric_; }
  // Live nodes.
  size_t size() const { return count_ - retired_count_; }
  bool empty() const { return size() == 0; }
  // A copy of the node stored under `id`, if there is one.
  std::optional<HnswNode> find(uint64_t id) const;

 private:
  using Slot = uint32_t;
  // A neighbour list is a header of two words, then room for M slots: the
  // first word holds the length and the kMarked flag, the second the
  // diversity marks (bit i: member i was kept as closer to the owner than to
  // every marked member before it). Beside each list lie the members'
  // distances to the owner. Marks exist (kMarked) only on lists chosen for
  // diversity; appending to a list drops them.
  static constexpr size_t kHeader = 2;
  static constexpr Slot kMarked = Slot{1} << 31;
  static constexpr Slot kLengthMask = kMarked - 1;
  static constexpr size_t kLinks0 = kHeader + kMaxNeighboursLayer0;
  static constexpr size_t kLinksUpper = kHeader + kMaxNeighbours;

  struct Candidate;
  struct Pick;
  struct Kept;
  struct Scratch;
  // A neighbour list of the node being inserted, before it is stored.
  struct OwnList {
    std::vector<Slot> slots;
    std::vector<double> distances;
    Slot marks = 0;
    bool marked = false;
  };
  // What a walk measures against: the query as given and, when the walk
  // measures in single precision, its copy as approx_distances takes it.
  struct Query {
    std::span<const double> values;
    const float* approx = nullptr;
  };
  // A stored list, for changing it.
  struct ListRef {
    Slot* header;
    Slot* slots;
    double* distances;
  };
  // The buffers of the calling thread, reused by every search and insert.
  static Scratch& scratch();

  uint64_t draw_level();
  double distance(std::span<const double> a, std::span<const double> b) const {
    return distance::metric_distance(metric_, a, b);
  }

  // A slot's record: bytes [0, 8) its id, [8, 16) where its lists on the
  // layers above 0 lie (UpperLists), [16, 152) its layer-0 list (header and
  // kMaxNeighboursLayer0 members), [152, 408) the members' distances to the
  // slot's vector, and from kVectorAt its vector in single precision (dim_
  // elements), then from vector_at_ its vector (dim_ elements) unless that
  // lives apart.
  struct alignas(64) Line {
    std::byte bytes[64];
  };
  static constexpr size_t kIdAt = 0;
  static constexpr size_t kUpperAt = 8;
  static constexpr size_t kListAt = 16;
  static constexpr size_t kDistancesAt = kListAt + kLinks0 * sizeof(Slot);
  static constexpr size_t kVectorAt = 448;
  static_assert(kDistancesAt % alignof(double) == 0);
  static_assert(kDistancesAt + kMaxNeighboursLayer0 * sizeof(double) <= kVectorAt);
  static_assert(kVectorAt % sizeof(Line) == 0);
  // A vector stored apart: where it starts in spill_values_ and its length.
  struct Spill {
    size_t offset;
    size_t length;
  };
  static constexpr size_t kInline = static_cast<size_t>(-1);

  const std::byte* record(Slot s) const {
    return nodes_.data()->bytes + s * lines_per_node_ * sizeof(Line);
  }
  std::byte* record(Slot s) { return nodes_.data()->bytes + s * lines_per_node_ * sizeof(Line); }
  uint64_t id_of(Slot s) const { return *reinterpret_cast<const uint64_t*>(record(s) + kIdAt); }
  const double* inline_vector(Slot s) const {
    return reinterpret_cast<const double*>(record(s) + vector_at_);
  }
  const float* approx_vector(Slot s) const {
    return reinterpret_cast<const float*>(record(s) + kVectorAt);
  }
  // Whether every stored vector has length dim_ and lies in its record.
  bool uniform() const { return spilled_.empty(); }
  std::span<const double> vector_of(Slot s) const {
    if (uniform() || spilled_[s].offset == kInline) return {inline_vector(s), dim_};
    return {spill_values_.data() + spilled_[s].offset, spilled_[s].length};
  }
  // The lists of a slot on layers 1 .. count: those of layer k start at
  // upper_[(first + k - 1) * kLinksUpper], their distances at
  // upper_distances_[(first + k - 1) * kMaxNeighbours].
  struct UpperLists {
    uint32_t first;
    uint32_t count;
  };
  const UpperLists& upper_of(Slot s) const {
    return *reinterpret_cast<const UpperLists*>(record(s) + kUpperAt);
  }
  UpperLists& upper_of(Slot s) { return *reinterpret_cast<UpperLists*>(record(s) + kUpperAt); }
  static_assert(kUpperAt + sizeof(UpperLists) <= kListAt);
  // Gives `s` `count` layers above 0. The lists it keeps keep their members;
  // added ones are empty. Moves every list of `s` above layer 0 when it
  // grows (the old place stays unused until the graph is cleared).
  void resize_upper(Slot s, size_t count);
  size_t layers_of(Slot s) const { return 1 + upper_of(s).count; }
  bool has_layer(Slot s, size_t layer) const { return layer == 0 || layer < layers_of(s); }
  // The header of the list of `s` on `layer` (which `s` has).
  const Slot* header_of(Slot s, size_t layer) const {
    return layer == 0 ? reinterpret_cast<const Slot*>(record(s) + kListAt)
                      : &upper_[(upper_of(s).first + layer - 1) * kLinksUpper];
  }
  // The members of that list.
  std::span<const Slot> members(Slot s, size_t layer) const {
    const Slot* header = header_of(s, layer);
    return {header + kHeader, header[0] & kLengthMask};
  }
  ListRef list_ref(Slot s, size_t layer);

  // The distance of the vector of `s` to `query`, in single precision when
  // the query has a copy in it.
  double distance_to(Slot s, const Query& query) const;
  Slot greedy_slot(Slot entry, const Query& query, size_t layer, Scratch& scratch) const;
  // Fills scratch.found with the hits of a search from `entry`, ascending;
  // with `live_only`, retired slots are walked through but never hits.
  void search_slots(Slot entry, const Query& query, size_t layer, uint64_t ef, Scratch& scratch,
                    bool live_only = false) const;
  bool is_retired(Slot s) const { return !retired_.empty() && retired_[s] != 0; }
  // Chooses at most `max_links` of `picks` (ascending by distance to the
  // list's owner) as described above, marking those kept for diversity: the
  // chosen ones move to the front in their order; returns how many.
  size_t choose_neighbours(std::span<Pick> picks, size_t max_links) const;
  // Marks `picks` (ascending by distance to the owner) by the rule of the
  // diversity marks.
  void mark_diverse(std::span<Pick> picks) const;
  // The same when the marks of every pick but picks[at] (just inserted) were
  // made by that rule without it: measures only what the new pick can
  // change.
  void mark_inserted(std::span<Pick> picks, size_t at) const;
  // Measures the distance of every slot in scratch.batch to `query` into
  // scratch.distances.
  void measure(const Query& query, Scratch& scratch) const;
  // Asks for the cache lines of the vector of `s`, or of `v`.
  void prefetch_vector(Slot s, size_t length) const {
    prefetch_vector(std::span(inline_vector(s), length));
  }
  template <typename T>
  static void prefetch_vector(std::span<const T> v) {
    constexpr size_t kLine = sizeof(Line) / sizeof(T);
    for (size_t i = 0; i < v.size(); i += kLine) __builtin_prefetch(v.data() + i);
  }
  // The node being inserted as its walks measure it: with its
  // single-precision copy (in scratch.approx_query) while the graph measures
  // in single precision.
  Query insert_query(std::span<const double> vector, Scratch& scratch) const;
  // A pick for the list of `slot`, measured the way `node` is.
  Pick pick_of(Slot slot, double distance, const Query& node) const;
  std::vector<HnswHit> hits_of(const std::vector<Candidate>& found) const;
  // Offers the new node (`node`, as insert_query gives it) to the list of
  // `neighbour` on `layer`; `new_distance` is the distance between the two
  // (the same either way round, and already measured by the search that
  // found the neighbour).
  void link(Slot neighbour, const Query& node, double new_distance, Slot new_slot, size_t layer,
            size_t max_links, Scratch& scratch);
  void store(Slot slot, uint64_t id, std::span<const double> vector,
             const std::vector<OwnList>& lists);

  std::optional<uint64_t> entry_point_;
  Slot entry_slot_ = 0;
  uint64_t max_level_ = 0;
  uint64_t rng_state_ = kInitialRngState;
  DistanceMetric metric_;

  size_t count_ = 0;                                   // slots in use
  IdSlotMap slot_of_;                                  // id -> slot
  std::vector<Line, LargePageAllocator<Line>> nodes_;  // slot -> its record (lines_per_node_ lines)
  size_t lines_per_node_ = 0;
  size_t vector_at_ = kVectorAt;  // where the stored vector starts in a record
  // The length of the vectors kept in the records: that of the first one
  // stored since the graph was last cleared.
  size_t dim_ = 0;
  // slot -> where its vector lives: empty while every vector lies in its
  // record, then one entry per slot.
  std::vector<Spill> spilled_;
  std::vector<double> spill_values_;     // the vectors stored apart
  std::vector<Slot> upper_;              // lists on layers 1.. (kLinksUpper each), by UpperLists
  std::vector<double> upper_distances_;  // their distances (kMaxNeighbours each)
  // Whether the distances beside the lists and the marks are those of the
  // stored vectors, as inserts measure them: true until a node is replaced
  // (its vector changes under links that others hold) or inserts turn from
  // single precision to double, then the lists are measured afresh.
  bool exact_ = true;
  // Whether every vector stored since the graph was last cleared kept its
  // finite elements finite in single precision.
  bool approx_fits_ = true;
  // slot -> 1 when retired: empty while no slot is, then one entry per slot.
  std::vector<uint8_t> retired_;
  size_t retired_count_ = 0;
};

}  // namespace ruvo
