#include "vector/hnsw.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "base/thread_cache.h"

namespace ruvo {

namespace {

// The IEEE total order as an unsigned key: -NaN < -inf < ... < -0.0 < +0.0 <
// ... < +inf < +NaN. Every ordering of distances below goes through it, so
// no sort or heap ever sees an inconsistent order, whatever the inputs.
inline uint64_t total_order_key(double d) {
  const uint64_t bits = std::bit_cast<uint64_t>(d);
  return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// The distance of a key, bit for bit.
inline double distance_of_key(uint64_t key) {
  return std::bit_cast<double>((key >> 63) != 0 ? key & ~(uint64_t{1} << 63) : ~key);
}

// Binary heaps in the layout of std::push_heap (the greatest under `less` at
// the front), with the one step std lacks: replacing the front by a new
// entry moves it down once, where a pop and a push would move twice. Under a
// strict total order the entries a heap holds, its front and the order
// std::sort_heap gives do not depend on how the entries got there.
template <typename T, typename Less>
void heap_push(std::vector<T>& heap, const T& value, Less less) {
  size_t hole = heap.size();
  heap.push_back(value);
  while (hole > 0) {
    const size_t parent = (hole - 1) / 2;
    if (!less(heap[parent], value)) break;
    heap[hole] = heap[parent];
    hole = parent;
  }
  heap[hole] = value;
}

// Puts `value` where the front was and restores the heap.
template <typename T, typename Less>
void heap_replace_front(std::vector<T>& heap, const T& value, Less less) {
  const size_t n = heap.size();
  size_t hole = 0;
  for (;;) {
    size_t child = 2 * hole + 1;
    if (child >= n) break;
    if (child + 1 < n && less(heap[child], heap[child + 1])) ++child;
    if (!less(value, heap[child])) break;
    heap[hole] = heap[child];
    hole = child;
  }
  heap[hole] = value;
}

template <typename T, typename Less>
void heap_pop_front(std::vector<T>& heap, Less less) {
  const T last = heap.back();
  heap.pop_back();
  if (!heap.empty()) heap_replace_front(heap, last, less);
}

}  // namespace

// An entry of the search heaps, ordered by (distance, id). Equal distances
// are rare, so the id is read from the slot's record only to break a tie.
struct HnswIndex::Candidate {
  uint64_t key;  // total_order_key(distance)
  Slot slot;

  double distance() const { return distance_of_key(key); }

  struct Closer {
    const HnswIndex* index;
    bool operator()(const Candidate& a, const Candidate& b) const {
      return a.key != b.key ? a.key < b.key : index->id_of(a.slot) < index->id_of(b.slot);
    }
  };
  struct Farther {
    const HnswIndex* index;
    bool operator()(const Candidate& a, const Candidate& b) const { return Closer{index}(b, a); }
  };
};

// A candidate for a neighbour list: its distance to the list's owner and its
// vector (which for the node being inserted is not stored yet), with its
// single-precision copy when the insert measures in single precision.
struct HnswIndex::Pick {
  uint64_t key;  // total_order_key(distance)
  double distance;
  Slot slot;
  std::span<const double> vector;
  const float* approx = nullptr;
  bool marked = false;  // kept for diversity
};

// Picks a list has kept so far, as the diversity rule measures against them.
struct HnswIndex::Kept {
  std::vector<std::span<const double>> vectors;
  std::vector<const float*> approx;

  void clear() {
    vectors.clear();
    approx.clear();
  }
  void push(const Pick& pick) {
    vectors.push_back(pick.vector);
    approx.push_back(pick.approx);
  }
  size_t size() const { return vectors.size(); }
};

struct HnswIndex::Scratch {
  // visited[s] == generation marks slot s as visited by the current search.
  std::vector<uint32_t> visited;
  uint32_t generation = 0;
  std::vector<Candidate> candidates;  // least first (a heap)
  std::vector<Candidate> results;     // greatest first (a heap)
  std::vector<Candidate> found;       // the last search's hits, ascending
  std::vector<Pick> picks;            // candidates of a neighbour list
  Kept kept;                          // the picks kept so far
  Kept gained;                        // those of them that gained a mark
  std::vector<Slot> batch;            // slots measured together
  std::vector<std::span<const double>> vectors;
  std::vector<const double*> rows;        // their vectors, when in records
  std::vector<const float*> approx_rows;  // their single-precision copies
  std::vector<float> approx_distances;
  // The query of search() or the node being inserted, as they are measured
  // with.
  std::vector<float> approx_query;
  std::vector<double> distances;

  // Room for `slots` stored slots and the one being inserted, which lists
  // may hold before it is stored.
  void start_search(size_t slots) {
    if (visited.size() < slots + 1) visited.resize(slots + 1, 0);
    if (++generation == 0) {  // wrapped: forget every old mark
      std::fill(visited.begin(), visited.end(), 0);
      generation = 1;
    }
  }
  // Marks `s`; false when it was marked already.
  bool visit(Slot s) { return std::exchange(visited[s], generation) != generation; }
};

namespace {}  // namespace

std::vector<HnswHit> HnswIndex::hits_of(const std::vector<Candidate>& found) const {
  std::vector<HnswHit> hits;
  hits.reserve(found.size());
  for (const Candidate& c : found) hits.push_back({c.distance(), id_of(c.slot)});
  return hits;
}

HnswIndex::Scratch& HnswIndex::scratch() {
  static ThreadCache<Scratch> buffers;
  return buffers.get();
}

HnswIndex::HnswIndex(DistanceMetric metric) : metric_(metric) {}

void HnswIndex::clear() {
  count_ = 0;
  slot_of_.clear();
  nodes_.clear();
  lines_per_node_ = 0;
  dim_ = 0;
  spilled_.clear();
  spill_values_.clear();
  upper_.clear();
  upper_distances_.clear();
  exact_ = true;
  approx_fits_ = true;
  retired_.clear();
  retired_count_ = 0;
  entry_point_.reset();
  entry_slot_ = 0;
  max_level_ = 0;
}

std::optional<HnswNode> HnswIndex::find(uint64_t id) const {
  const size_t slot = slot_of_.find(id);
  if (slot == IdSlotMap::kNotFound) return std::nullopt;
  const Slot s = static_cast<Slot>(slot);
  HnswNode node;
  const std::span<const double> v = vector_of(s);
  node.vector.assign(v.begin(), v.end());
  node.neighbours.resize(layers_of(s));
  for (size_t layer = 0; layer < node.neighbours.size(); ++layer) {
    for (Slot member : members(s, layer)) node.neighbours[layer].push_back(id_of(member));
  }
  return node;
}

uint64_t HnswIndex::draw_level() {
  if (count_ == 0) return kHighestLevel;
  rng_state_ = rng_state_ * 6364136223846793005ull + 1442695040888963407ull;
  const double u = static_cast<double>(rng_state_ >> 33) * 0x1p-31;
  const double level = std::floor(std::log(u) * -kLevelFactor);
  // u = 0 gives +inf, which saturates; everything is capped at the top level.
  if (!(level < static_cast<double>(kHighestLevel))) return kHighestLevel;
  return static_cast<uint64_t>(level);
}

double HnswIndex::distance_to(Slot s, const Query& query) const {
  if (query.approx == nullptr) return distance(vector_of(s), query.values);
  const float* row = approx_vector(s);
  float d = 0.0f;
  distance::approx_distances(metric_, {query.approx, dim_}, {&row, 1}, {&d, 1});
  return d;
}

void HnswIndex::measure(const Query& q, Scratch& s) const {
  const size_t count = s.batch.size();
  s.distances.resize(count);
  const std::span<double> out(s.distances);
  if (q.approx != nullptr) {
    // Single-precision copies (only made while every vector lies in its
    // record): all are asked for, then measured.
    s.approx_rows.resize(count);
    s.approx_distances.resize(count);
    for (size_t i = 0; i < count; ++i) {
      const float* row = approx_vector(s.batch[i]);
      s.approx_rows[i] = row;
      for (size_t at = 0; at < dim_; at += sizeof(Line) / sizeof(float)) {
        __builtin_prefetch(row + at);
      }
    }
    distance::approx_distances(metric_, {q.approx, dim_}, s.approx_rows, s.approx_distances);
    for (size_t i = 0; i < count; ++i) out[i] = s.approx_distances[i];
    return;
  }
  const std::span<const double> query = q.values;
  if (uniform() && query.size() == dim_) {
    // The vectors lie in the records: all are asked for, then measured, so
    // that their loads overlap.
    s.rows.resize(count);
    for (size_t i = 0; i < count; ++i) {
      s.rows[i] = inline_vector(s.batch[i]);
      prefetch_vector(s.batch[i], dim_);
    }
    distance::metric_distances(metric_, query, s.rows, out);
    return;
  }
  s.vectors.clear();
  for (Slot slot : s.batch) s.vectors.push_back(vector_of(slot));
  distance::metric_distances(metric_, query, s.vectors, out);
}

HnswIndex::Slot HnswIndex::greedy_slot(Slot entry, const Query& query, size_t layer,
                                       Scratch& s) const {
  Slot current = entry;
  double best = distance_to(current, query);
  while (has_layer(current, layer)) {
    // The pass scans the list of the node it started on, even after moving.
    s.batch.clear();
    for (Slot member : members(current, layer)) {
      if (member < count_) s.batch.push_back(member);
    }
    if (s.batch.empty()) break;
    measure(query, s);
    const Slot start = current;
    for (size_t i = 0; i < s.batch.size(); ++i) {
      if (best > s.distances[i]) {  // a NaN distance never moves the walk
        best = s.distances[i];
        current = s.batch[i];
      }
    }
    if (current == start) break;
  }
  return current;
}

void HnswIndex::search_slots(Slot entry, const Query& query, size_t layer, uint64_t ef, Scratch& s,
                             bool live_only) const {
  const uint64_t breadth = std::max<uint64_t>(ef, kMinSearchBreadth);
  s.start_search(count_);
  s.candidates.clear();
  s.results.clear();
  const Candidate::Closer closer{this};
  const Candidate::Farther farther{this};
  const double start_distance = distance_to(entry, query);
  const Candidate start{total_order_key(start_distance), entry};
  s.candidates.push_back(start);
  const bool start_counts = !live_only || !is_retired(entry);
  if (start_counts) s.results.push_back(start);
  s.visit(entry);
  // While no hit is held, every neighbour is taken up.
  double worst = start_counts ? start_distance : std::numeric_limits<double>::infinity();

  // The candidate being expanded stays at the front of its heap until the
  // first neighbour taken up replaces it, or it is popped when none is.
  while (!s.candidates.empty()) {
    const Candidate c = s.candidates.front();
    if (s.results.size() >= breadth && c.distance() > worst) break;  // NaN never stops
    bool expanded = false;
    if (has_layer(c.slot, layer)) {
      // Distances do not depend on the heaps, so the unvisited neighbours
      // are measured together first, then taken in list order. A slot not
      // yet stored (the node being inserted) has no node and is skipped.
      const std::span<const Slot> list = members(c.slot, layer);
      for (Slot x : list) __builtin_prefetch(&s.visited[x]);
      s.batch.resize(list.size());
      size_t fresh = 0;
      for (Slot x : list) {
        s.batch[fresh] = x;
        fresh += static_cast<size_t>(s.visit(x) & (x < count_));
      }
      s.batch.resize(fresh);
      if (fresh > 0) measure(query, s);
      for (size_t i = 0; i < fresh; ++i) {
        const double d = s.distances[i];
        if (!(worst > d || s.results.size() < breadth)) continue;
        const Candidate next{total_order_key(d), s.batch[i]};
        if (layer == 0) {  // its list is read when it is taken from the heap
          const std::byte* list0 = record(next.slot);
          __builtin_prefetch(list0);
          __builtin_prefetch(list0 + sizeof(Line));
          __builtin_prefetch(list0 + 2 * sizeof(Line));
        }
        if (expanded) {
          heap_push(s.candidates, next, farther);
        } else {
          heap_replace_front(s.candidates, next, farther);
          expanded = true;
        }
        // Once the results are full, a neighbour is taken only when closer
        // than the farthest, which it replaces. A retired one is only
        // walked through.
        if (live_only && is_retired(next.slot)) continue;
        if (s.results.size() < breadth) {
          heap_push(s.results, next, closer);
        } else {
          heap_replace_front(s.results, next, closer);
        }
        worst = s.results.front().distance();
      }
    }
    if (!expanded) heap_pop_front(s.candidates, farther);
  }

  // The results are a heap under `closer`, a total order: sorting the heap
  // gives the order a full sort gives.
  std::sort_heap(s.results.begin(), s.results.end(), closer);
  if (s.results.size() > ef) s.results.resize(ef);
  std::swap(s.found, s.results);
}

uint64_t HnswIndex::greedy_closest(uint64_t entry, std::span<const double> query,
                                   size_t layer) const {
  const size_t slot = slot_of_.find(entry);
  if (slot == IdSlotMap::kNotFound) return entry;
  return id_of(greedy_slot(static_cast<Slot>(slot), Query{query}, layer, scratch()));
}

std::vector<HnswHit> HnswIndex::search_layer(uint64_t entry, std::span<const double> query,
                                             size_t layer, uint64_t ef) const {
  const size_t slot = slot_of_.find(entry);
  if (slot == IdSlotMap::kNotFound) {
    return {HnswHit{std::numeric_limits<double>::infinity(), entry}};
  }
  Scratch& s = scratch();
  search_slots(static_cast<Slot>(slot), Query{query}, layer, ef, s);
  return hits_of(s.found);
}

std::vector<HnswHit> HnswIndex::search(std::span<const double> query, uint64_t k) const {
  if (count_ == 0 || !entry_point_ || k == 0) return {};
  Scratch& s = scratch();
  // The walk measures in single precision while every vector has the
  // query's length, lies in its record and, like the query, fits a float.
  Query q{query};
  if (uniform() && approx_fits_ && query.size() == dim_) {
    s.approx_query.resize(dim_);
    if (distance::to_approx(metric_, query, s.approx_query.data()))
      q.approx = s.approx_query.data();
  }
  Slot entry = entry_slot_;
  for (uint64_t layer = max_level_; layer >= 1; --layer) entry = greedy_slot(entry, q, layer, s);
  search_slots(entry, q, 0, k, s, retired_count_ != 0);
  if (q.approx == nullptr) return hits_of(s.found);
  // The hits, measured again from the stored vectors and ordered by those
  // distances.
  for (Candidate& c : s.found) c.key = total_order_key(distance(vector_of(c.slot), query));
  std::sort(s.found.begin(), s.found.end(), Candidate::Closer{this});
  return hits_of(s.found);
}

namespace {

// Whether `pick` is closer to the owner than to every pick of `kept`,
// measured as the pick is (in single precision when it has a copy in it) in
// runs that start at four and double (the first ones decide most) and
// stopping at the first that is closer (a NaN distance keeps nothing).
template <typename Pick, typename Kept>
bool closer_to_owner(DistanceMetric metric, const Pick& pick, const Kept& kept) {
  constexpr size_t kFirstRun = 4;
  constexpr size_t kLongestRun = 32;
  double d[kLongestRun];
  float approx[kLongestRun];
  size_t run = kFirstRun;
  for (size_t from = 0; from < kept.size(); from += run, run = std::min(2 * run, kLongestRun)) {
    const size_t n = std::min(run, kept.size() - from);
    if (pick.approx != nullptr) {
      distance::approx_distances(metric, {pick.approx, pick.vector.size()},
                                 std::span(kept.approx).subspan(from, n), {approx, n});
      std::copy_n(approx, n, d);
    } else {
      distance::metric_distances(metric, pick.vector, std::span(kept.vectors).subspan(from, n),
                                 {d, n});
    }
    for (size_t j = 0; j < n; ++j) {
      if (!(pick.distance < d[j])) return false;
    }
  }
  return true;
}

}  // namespace

size_t HnswIndex::choose_neighbours(std::span<Pick> picks, size_t max_links) const {
  Scratch& s = scratch();
  s.kept.clear();
  // Nearest first, a pick is kept when it is closer to the owner than to
  // every pick kept before it.
  for (size_t i = 0; i < picks.size() && s.kept.size() < max_links; ++i) {
    if (i + 1 < picks.size()) {
      const Pick& next = picks[i + 1];
      if (next.approx != nullptr) {
        prefetch_vector(std::span(next.approx, next.vector.size()));
      } else {
        prefetch_vector(next.vector);
      }
    }
    picks[i].marked = closer_to_owner(metric_, picks[i], s.kept);
    if (picks[i].marked) s.kept.push(picks[i]);
  }
  // The places left go to the nearest picks passed over.
  size_t count = s.kept.size();
  size_t kept = 0;
  for (size_t i = 0; i < picks.size(); ++i) {
    if (picks[i].marked || count < max_links) {
      count += picks[i].marked ? 0 : 1;
      picks[kept++] = picks[i];
    }
  }
  return kept;
}

void HnswIndex::mark_diverse(std::span<Pick> picks) const {
  Scratch& s = scratch();
  s.kept.clear();
  for (Pick& pick : picks) {
    pick.marked = closer_to_owner(metric_, pick, s.kept);
    if (pick.marked) s.kept.push(pick);
  }
}

void HnswIndex::mark_inserted(std::span<Pick> picks, size_t at) const {
  Scratch& s = scratch();
  s.kept.clear();
  for (size_t i = 0; i < at; ++i) {
    if (picks[i].marked) s.kept.push(picks[i]);
  }
  picks[at].marked = closer_to_owner(metric_, picks[at], s.kept);
  if (!picks[at].marked) return;  // an unmarked pick decides no other mark
  s.kept.push(picks[at]);
  // A pick after it had its mark against the picks marked before it then;
  // `gained` holds those marked now and not then. While no mark has been
  // lost, one unmarked then stays unmarked: what it was not closer to is
  // still there. One marked then was closer to the owner than to every pick
  // it was measured against, so only the gained ones are left to measure.
  s.gained.clear();
  s.gained.push(picks[at]);
  bool lost = false;
  for (size_t i = at + 1; i < picks.size(); ++i) {
    Pick& pick = picks[i];
    const bool was = pick.marked;
    if (was) {
      pick.marked = closer_to_owner(metric_, pick, s.gained);
      lost = lost || !pick.marked;
    } else if (lost) {
      pick.marked = closer_to_owner(metric_, pick, s.kept);
      if (pick.marked) s.gained.push(pick);
    }
    if (pick.marked) s.kept.push(pick);
  }
}

HnswIndex::ListRef HnswIndex::list_ref(Slot s, size_t layer) {
  if (layer == 0) {
    Slot* header = reinterpret_cast<Slot*>(record(s) + kListAt);
    return {header, header + kHeader, reinterpret_cast<double*>(record(s) + kDistancesAt)};
  }
  const size_t at = upper_of(s).first + layer - 1;
  Slot* header = &upper_[at * kLinksUpper];
  return {header, header + kHeader, &upper_distances_[at * kMaxNeighbours]};
}

void HnswIndex::resize_upper(Slot s, size_t count) {
  const UpperLists old = upper_of(s);
  if (count <= old.count) {
    upper_of(s).count = static_cast<uint32_t>(count);
    return;
  }
  const size_t first = upper_.size() / kLinksUpper;
  upper_.resize(upper_.size() + count * kLinksUpper, 0);
  upper_distances_.resize(upper_distances_.size() + count * kMaxNeighbours, 0.0);
  std::copy_n(upper_.begin() + static_cast<ptrdiff_t>(old.first * kLinksUpper),
              old.count * kLinksUpper,
              upper_.begin() + static_cast<ptrdiff_t>(first * kLinksUpper));
  std::copy_n(upper_distances_.begin() + static_cast<ptrdiff_t>(old.first * kMaxNeighbours),
              old.count * kMaxNeighbours,
              upper_distances_.begin() + static_cast<ptrdiff_t>(first * kMaxNeighbours));
  upper_of(s) = {static_cast<uint32_t>(first), static_cast<uint32_t>(count)};
}

HnswIndex::Query HnswIndex::insert_query(std::span<const double> vector, Scratch& s) const {
  Query q{vector};
  if (!uniform() || !approx_fits_ || vector.size() != dim_) return q;
  s.approx_query.resize(dim_);
  if (distance::to_approx(metric_, vector, s.approx_query.data())) q.approx = s.approx_query.data();
  return q;
}

[[gnu::always_inline]] inline HnswIndex::Pick HnswIndex::pick_of(Slot slot, double distance,
                                                                 const Query& node) const {
  return {total_order_key(distance), distance, slot, vector_of(slot),
          node.approx != nullptr ? approx_vector(slot) : nullptr};
}

void HnswIndex::link(Slot neighbour, const Query& node, double new_distance, Slot new_slot,
                     size_t layer, size_t max_links, Scratch& s) {
  if (!has_layer(neighbour, layer)) resize_upper(neighbour, layer);
  const ListRef list = list_ref(neighbour, layer);
  const size_t length = list.header[0] & kLengthMask;
  if (length < max_links) {
    list.slots[length] = new_slot;  // no duplicate check
    if (exact_) list.distances[length] = new_distance;
    list.header[0] = static_cast<Slot>(length + 1);  // an appended member has no mark
    return;
  }
  // The list is full: its members that have a node and the new node compete
  // for the places, ranked by distance to the neighbour; on equal distance
  // the members already listed stay ahead of the new node. Exactly one of
  // them loses its place: the farthest of those without a diversity mark,
  // or the farthest of all when every one is marked. (This is the choice of
  // choose_neighbours for M + 1 candidates: an unmarked pick never decides
  // another's mark, so leaving one out changes no mark.)
  const bool marked = exact_ && (list.header[0] & kMarked) != 0;
  s.picks.clear();
  if (exact_) {
    for (size_t i = 0; i < length; ++i) {
      const Slot member = list.slots[i];
      if (member >= count_) continue;
      s.picks.push_back(pick_of(member, list.distances[i], node));
      s.picks.back().marked = marked && ((list.header[1] >> i) & 1) != 0;
    }
  } else {
    s.batch.clear();
    for (size_t i = 0; i < length; ++i) {
      if (list.slots[i] < count_) s.batch.push_back(list.slots[i]);
    }
    measure({vector_of(neighbour), node.approx != nullptr ? approx_vector(neighbour) : nullptr}, s);
    for (size_t i = 0; i < s.batch.size(); ++i) {
      s.picks.push_back(pick_of(s.batch[i], s.distances[i], node));
    }
  }
  const Pick fresh{total_order_key(new_distance), new_distance, new_slot, node.values, node.approx};
  size_t from = 0;
  if (marked && s.picks.size() == length) {
    // Marked members are ascending already: only the new node and those
    // after it need marks.
    auto at = std::upper_bound(s.picks.begin(), s.picks.end(), fresh,
                               [](const Pick& a, const Pick& b) { return a.key < b.key; });
    from = static_cast<size_t>(at - s.picks.begin());
    s.picks.insert(at, fresh);
    mark_inserted(s.picks, from);
  } else {
    s.picks.push_back(fresh);
    std::stable_sort(s.picks.begin(), s.picks.end(),
                     [](const Pick& a, const Pick& b) { return a.key < b.key; });
    mark_diverse(s.picks);
  }
  size_t drop = s.picks.size();  // none while they fit
  if (s.picks.size() > max_links) {
    drop = s.picks.size() - 1;
    for (size_t i = s.picks.size(); i-- > 0;) {
      if (!s.picks[i].marked) {
        drop = i;
        break;
      }
    }
  }
  size_t count = 0;
  Slot marks = 0;
  for (size_t i = 0; i < s.picks.size(); ++i) {
    if (i == drop) continue;
    list.slots[count] = s.picks[i].slot;
    list.distances[count] = s.picks[i].distance;
    if (s.picks[i].marked) marks |= Slot{1} << count;
    ++count;
  }
  list.header[0] = static_cast<Slot>(count) | (exact_ ? kMarked : 0);
  list.header[1] = marks;
}

void HnswIndex::store(Slot slot, uint64_t id, std::span<const double> vector,
                      const std::vector<OwnList>& lists) {
  if (count_ == 0) {
    dim_ = vector.size();
    const auto lines = [](size_t bytes) { return (bytes + sizeof(Line) - 1) / sizeof(Line); };
    vector_at_ = kVectorAt + lines(dim_ * sizeof(float)) * sizeof(Line);
    lines_per_node_ = vector_at_ / sizeof(Line) + lines(dim_ * sizeof(double));
  }
  const bool fresh = slot == count_;
  if (fresh) {
    ++count_;
    slot_of_.assign(id, slot);
    nodes_.resize(count_ * lines_per_node_, Line{});
    *reinterpret_cast<uint64_t*>(record(slot) + kIdAt) = id;
    if (!uniform()) spilled_.push_back({kInline, 0});
    if (!retired_.empty()) retired_.push_back(0);
  } else {
    // Other nodes' distances to this slot and their marks no longer hold.
    exact_ = false;
  }
  if (vector.size() == dim_) {
    std::copy(vector.begin(), vector.end(), reinterpret_cast<double*>(record(slot) + vector_at_));
    approx_fits_ =
        distance::to_approx(metric_, vector, reinterpret_cast<float*>(record(slot) + kVectorAt)) &&
        approx_fits_;
    if (!uniform()) spilled_[slot] = {kInline, 0};
  } else {
    // A replaced vector's elements stay unused until the graph is cleared.
    if (uniform()) spilled_.assign(count_, Spill{kInline, 0});
    spilled_[slot] = {spill_values_.size(), vector.size()};
    spill_values_.insert(spill_values_.end(), vector.begin(), vector.end());
  }
  // The node's lists replace whatever the slot held.
  resize_upper(slot, lists.size() - 1);
  const UpperLists upper = upper_of(slot);
  std::fill_n(upper_.begin() + static_cast<ptrdiff_t>(upper.first * kLinksUpper),
              upper.count * kLinksUpper, 0);
  std::fill_n(upper_distances_.begin() + static_cast<ptrdiff_t>(upper.first * kMaxNeighbours),
              upper.count * kMaxNeighbours, 0.0);
  for (size_t layer = 0; layer < lists.size(); ++layer) {
    const OwnList& own = lists[layer];
    const ListRef list = list_ref(slot, layer);
    list.header[0] = static_cast<Slot>(own.slots.size()) | (own.marked && exact_ ? kMarked : 0);
    list.header[1] = own.marks;
    std::copy(own.slots.begin(), own.slots.end(), list.slots);
    std::copy(own.distances.begin(), own.distances.end(), list.distances);
  }
}

void HnswIndex::insert(std::span<const double> vector, uint64_t id) {
  const uint64_t level = draw_level();
  std::vector<OwnList> lists(level + 1);
  const size_t existing = slot_of_.find(id);
  const Slot slot = static_cast<Slot>(existing != IdSlotMap::kNotFound ? existing : count_);

  if (!entry_point_) {
    store(slot, id, vector, lists);
    entry_point_ = id;
    entry_slot_ = slot;
    max_level_ = level;
    return;
  }

  Scratch& s = scratch();
  const Query q = insert_query(vector, s);
  // A vector of another length or beyond the range of float turns the
  // inserts to double for good: the distances and marks kept beside the
  // lists, measured in single precision, no longer rank the same.
  if (q.approx == nullptr && uniform() && approx_fits_) exact_ = false;
  Slot entry = entry_slot_;
  for (uint64_t layer = max_level_; layer > level; --layer) entry = greedy_slot(entry, q, layer, s);
  for (uint64_t layer = std::min(level, max_level_) + 1; layer-- > 0;) {
    entry = greedy_slot(entry, q, layer, s);
    // The hits come ascending by (distance, id) in the total order, so they
    // are already sorted by distance.
    search_slots(entry, q, layer, kEfConstruction, s);
    const size_t max_links = layer == 0 ? kMaxNeighboursLayer0 : kMaxNeighbours;
    OwnList& own = lists[layer];
    if (s.found.size() <= max_links) {
      for (const Candidate& c : s.found) {
        own.slots.push_back(c.slot);
        own.distances.push_back(c.distance());
      }
    } else {
      s.picks.clear();
      for (const Candidate& c : s.found) s.picks.push_back(pick_of(c.slot, c.distance(), q));
      const size_t count = choose_neighbours(s.picks, max_links);
      for (size_t i = 0; i < count; ++i) {
        own.slots.push_back(s.picks[i].slot);
        own.distances.push_back(s.picks[i].distance);
        if (s.picks[i].marked) own.marks |= Slot{1} << i;
      }
      own.marked = true;
    }
    if (layer == 0) {
      // The neighbours' lists and distances, asked for together so that
      // their loads overlap.
      for (Slot n : own.slots) {
        const std::byte* r = record(n);
        for (size_t at = 0; at < kVectorAt; at += sizeof(Line)) __builtin_prefetch(r + at);
      }
    }
    for (size_t i = 0; i < own.slots.size(); ++i) {
      link(own.slots[i], q, own.distances[i], slot, layer, max_links, s);
    }
  }

  if (level > max_level_) {
    max_level_ = level;
    entry_point_ = id;
    entry_slot_ = slot;
  }
  store(slot, id, vector, lists);
}

bool HnswIndex::holds(uint64_t id, std::span<const double> vector) const {
  const size_t slot = slot_of_.find(id);
  if (slot == IdSlotMap::kNotFound) return false;
  const std::span<const double> stored = vector_of(static_cast<Slot>(slot));
  // Compared bit for bit: -0.0 and NaN payloads are kept as given.
  return stored.size() == vector.size() &&
         std::equal(stored.begin(), stored.end(), vector.begin(), [](double a, double b) {
           return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
         });
}

void HnswIndex::remove(uint64_t id) {
  const size_t slot = slot_of_.find(id);
  if (slot == IdSlotMap::kNotFound) return;
  if (retired_.empty()) retired_.assign(count_, 0);
  retired_[slot] = 1;
  ++retired_count_;
  slot_of_.assign(id, IdSlotMap::kNotFound);
}

void HnswIndex::put(std::span<const double> vector, uint64_t id) {
  if (holds(id, vector)) return;
  // A new node rather than a replaced one keeps the distances beside the
  // other nodes' lists exact.
  remove(id);
  insert(vector, id);
}

}  // namespace ruvo
