#include "storage/table/adjacency.h"

#include <algorithm>
#include <limits>
#include <type_traits>

namespace ruvo::storage {

namespace {

constexpr uint64_t kDeleted = std::numeric_limits<uint64_t>::max();
// Entries laid out together by the build, about what a core's own cache
// holds, and the most buckets of them it fills at once.
constexpr uint64_t kBucketEntries = uint64_t{1} << 15;
constexpr uint64_t kMostBuckets = 1024;

}  // namespace

AdjacentList adjacent_edges(const AdjacencyMap& map, uint64_t node) {
  const auto it = map.find(node);
  if (it == map.end()) return {};
  return std::span<const AdjacentEdge>(it->second);
}

std::vector<AdjacentEdge>& Adjacency::own_list(uint64_t node) {
  if (moved(node)) return moved_lists_[node];
  const List held = of(node);
  std::vector<AdjacentEdge>& list = moved_lists_[node];
  list.assign(held.begin(), held.end());
  if (node < array_nodes()) {
    moved_.resize(array_nodes(), false);
    moved_[node] = true;
  }
  moved_bound_ = std::max(moved_bound_, node + 1);
  return list;
}

void Adjacency::build(const std::vector<EdgeEndpoints>& edges, uint64_t EdgeEndpoints::* end,
                      uint64_t EdgeEndpoints::* other) {
  clear();
  uint64_t largest = 0;
  uint64_t live = 0;
  // The largest number an entry holds, an edge's or a neighbour's.
  uint64_t most = edges.size();
  for (const EdgeEndpoints& e : edges) {
    if (e.src == kDeleted) continue;
    largest = std::max(largest, e.*end);
    most = std::max(most, e.*other);
    ++live;
  }
  most = std::max(most, largest);
  if (live == 0) return;
  // Node numbers far beyond the edges would make the starts the cost.
  if (largest > 4 * live + 1024) {
    append(edges, 0, end, other);
    return;
  }
  // Counts at node + 1, summed into starts; each node's cursor then runs
  // from its start, leaving starts[node] at the end of the list of node,
  // which is where the list of node + 1 starts.
  std::vector<uint64_t> starts(largest + 2, 0);
  for (const EdgeEndpoints& e : edges) {
    if (e.src != kDeleted) ++starts[e.*end + 1];
  }
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  // Nodes taken together in buckets of 2^shift, as few buckets as hold
  // about kBucketEntries entries each (at most kMostBuckets of them).
  unsigned shift = 0;
  const uint64_t buckets_wanted = std::clamp<uint64_t>(live / kBucketEntries, 1, kMostBuckets);
  while ((largest >> shift) + 1 > buckets_wanted) ++shift;
  const uint64_t buckets = (largest >> shift) + 1;
  const auto fill = [&](auto& entries) {
    using Entry = typename std::remove_reference_t<decltype(entries)>::value_type;
    using Number = decltype(Entry::edge);
    entries.resize(live);
    if (buckets == 1) {
      for (uint64_t i = 0; i < edges.size(); ++i) {
        if (edges[i].src == kDeleted) continue;
        entries[starts[edges[i].*end]++] = {static_cast<Number>(edges[i].*other),
                                            static_cast<Number>(i)};
      }
      return;
    }
    // Two passes, each writing where the cache holds the lines it writes:
    // the entries go to the part of the array of their node's bucket, in
    // edge order, with their node's place in the bucket beside them (in
    // 16 bits when a bucket spans no more nodes); then each bucket's entries
    // go to their node's lists, within the bucket's part.
    const auto bucket_start = [&](uint64_t b) {
      return starts[std::min<uint64_t>(b << shift, largest + 1)];
    };
    const auto scatter = [&](auto place) {
      using Place = typename decltype(place)::value_type;
      const uint64_t mask = (uint64_t{1} << shift) - 1;
      std::vector<uint64_t> cursor(buckets);
      for (uint64_t b = 0; b < buckets; ++b) cursor[b] = bucket_start(b);
      place.resize(live);
      for (uint64_t i = 0; i < edges.size(); ++i) {
        if (edges[i].src == kDeleted) continue;
        const uint64_t node = edges[i].*end;
        const uint64_t at = cursor[node >> shift]++;
        entries[at] = {static_cast<Number>(edges[i].*other), static_cast<Number>(i)};
        place[at] = static_cast<Place>(node & mask);
      }
      std::vector<Entry> bucket;
      for (uint64_t b = 0; b < buckets; ++b) {
        const uint64_t first = bucket_start(b);
        const auto from = entries.begin() + static_cast<ptrdiff_t>(first);
        bucket.assign(from, entries.begin() + static_cast<ptrdiff_t>(bucket_start(b + 1)));
        uint64_t* const bucket_starts = &starts[b << shift];
        for (size_t k = 0; k < bucket.size(); ++k) {
          entries[bucket_starts[place[first + k]]++] = bucket[k];
        }
      }
    };
    if (shift <= 16) {
      scatter(std::vector<uint16_t>{});
    } else {
      scatter(std::vector<Number>{});
    }
  };
  if (most <= std::numeric_limits<uint32_t>::max()) {
    fill(packed_);
  } else {
    fill(entries_);
  }
  std::shift_right(starts.begin(), starts.end(), 1);
  starts[0] = 0;
  starts_ = std::move(starts);
}

void Adjacency::append(const std::vector<EdgeEndpoints>& edges, uint64_t first,
                       uint64_t EdgeEndpoints::* end, uint64_t EdgeEndpoints::* other) {
  for (uint64_t i = first; i < edges.size(); ++i) {
    if (edges[i].src != kDeleted) own_list(edges[i].*end).push_back({edges[i].*other, i});
  }
}

bool operator==(const Adjacency& a, const AdjacencyMap& b) {
  size_t nodes = 0;
  bool same = true;
  a.for_each([&](uint64_t node, Adjacency::List list) {
    ++nodes;
    const AdjacentList other = adjacent_edges(b, node);
    same = same && b.contains(node) && std::ranges::equal(list, other);
  });
  return same && nodes == b.size();
}

void Adjacency::insert(uint64_t node, AdjacentEdge entry) {
  std::vector<AdjacentEdge>& list = own_list(node);
  list.insert(std::ranges::upper_bound(list, entry.edge, {}, &AdjacentEdge::edge), entry);
}

void Adjacency::erase(uint64_t node, uint64_t edge) {
  if (!contains(node)) return;
  std::erase_if(own_list(node), [edge](const AdjacentEdge& a) { return a.edge == edge; });
}

void Adjacency::erase_gone(uint64_t node, const std::vector<bool>& gone) {
  if (!contains(node)) return;
  std::erase_if(own_list(node),
                [&gone](const AdjacentEdge& a) { return a.edge < gone.size() && gone[a.edge]; });
}

}  // namespace ruvo::storage
