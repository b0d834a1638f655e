#include "storage/table/adjacency.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/large_pages.h"
#include "common/task_system.h"

namespace ruvo::storage {

namespace {

constexpr uint64_t kDeleted = std::numeric_limits<uint64_t>::max();
// Tables of at least this many edges are laid out in stretches side by
// side, in at most kMostParts of them (each counts its edges per node
// apart, 4 bytes a node, so while the entries number fewer than 2^32).
constexpr uint64_t kEdgesToSplit = uint64_t{1} << 18;
constexpr size_t kMostParts = 4;

// Lays out the lists of the live edges of `edges` (`live` of them, the
// largest node `largest`) into `entries` and `starts`, as build does, in
// `parts` stretches side by side; false when the pool could not run them.
template <typename Entries>
bool lay_out_in_parts(const EdgeEnds& edges, uint64_t EdgeEndpoints::* end,
                      uint64_t EdgeEndpoints::* other, uint64_t largest, uint64_t live,
                      size_t parts, Entries& entries, std::vector<uint64_t>& starts) {
  // The edges in `parts` stretches, each laid out on a thread of its own as
  // the one pass of build lays out all: each stretch counts its edges per
  // node; a node's list then holds the entries of stretch 0 first, then of
  // stretch 1, and so on, so that each list is in edge order still.
  const uint64_t n = edges.size();
  const uint64_t stretch = (n + parts - 1) / parts;
  std::vector<std::vector<uint32_t>> cursors(parts);
  const auto run = [&](const std::function<void(size_t)>& body) {
    Result<void, std::string> ran;
    tbb::this_task_arena::isolate([&] {
      ran = parallel_for(parts, 1, [&](size_t begin, size_t stop) {
        for (size_t p = begin; p < stop; ++p) body(p);
      });
    });
    return ran.ok();
  };
  const bool counted = run([&](size_t p) {
    std::vector<uint32_t>& counts = cursors[p];
    counts.assign(largest + 1, 0);
    for (uint64_t i = p * stretch; i < std::min(n, (p + 1) * stretch); ++i) {
      const uint64_t node = edges[i].*end;
      if (node != kDeleted) ++counts[node];
    }
  });
  if (!counted) return false;
  starts.assign(largest + 2, 0);
  uint64_t at = 0;
  for (uint64_t node = 0; node <= largest; ++node) {
    starts[node] = at;
    for (std::vector<uint32_t>& counts : cursors) {
      const uint64_t count = counts[node];
      counts[node] = static_cast<uint32_t>(at);
      at += count;
    }
  }
  starts[largest + 1] = at;
  using Number = decltype(entries[0].edge);
  reserve_in_large_pages(entries, live);
  entries.resize(live);
  return run([&](size_t p) {
    std::vector<uint32_t>& cursor = cursors[p];
    for (uint64_t i = p * stretch; i < std::min(n, (p + 1) * stretch); ++i) {
      const EdgeEndpoints e = edges[i];
      const uint64_t node = e.*end;
      if (node == kDeleted) continue;
      entries[cursor[node]++] = {static_cast<Number>(e.*other), static_cast<Number>(i)};
    }
  });
}

// What the lists of the live edges need: how many there are, the largest
// node with a list and the largest neighbour.
struct Extent {
  uint64_t live = 0;
  uint64_t largest = 0;
  uint64_t most = 0;
};

Extent extent_of(const EdgeEnds& edges, uint64_t EdgeEndpoints::* end,
                 uint64_t EdgeEndpoints::* other, uint64_t first, uint64_t stop) {
  Extent out;
  for (uint64_t i = first; i < stop; ++i) {
    const EdgeEndpoints e = edges[i];
    if (e.src == kDeleted) continue;
    out.largest = std::max(out.largest, e.*end);
    out.most = std::max(out.most, e.*other);
    ++out.live;
  }
  return out;
}

// extent_of every edge: a large table in stretches side by side, as its
// lists are laid out after.
Extent extent_of(const EdgeEnds& edges, uint64_t EdgeEndpoints::* end,
                 uint64_t EdgeEndpoints::* other) {
  const uint64_t n = edges.size();
  Extent whole;
  const size_t parts = n < kEdgesToSplit ? 1 : static_cast<size_t>(n / (kEdgesToSplit / 4));
  std::vector<Extent> extents(parts);
  const uint64_t stretch = (n + parts - 1) / parts;
  const auto part = [&](size_t p) {
    extents[p] =
        extent_of(edges, end, other, std::min(n, p * stretch), std::min(n, (p + 1) * stretch));
  };
  Result<void, std::string> ran = make_unexpected(std::string());
  if (parts > 1) {
    tbb::this_task_arena::isolate([&] {
      ran = parallel_for(parts, 1, [&](size_t begin, size_t stop) {
        for (size_t p = begin; p < stop; ++p) part(p);
      });
    });
  }
  if (!ran.ok()) return extent_of(edges, end, other, 0, n);
  for (const Extent& e : extents) {
    whole.live += e.live;
    whole.largest = std::max(whole.largest, e.largest);
    whole.most = std::max(whole.most, e.most);
  }
  return whole;
}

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

void Adjacency::build(const EdgeEnds& edges, uint64_t EdgeEndpoints::* end,
                      uint64_t EdgeEndpoints::* other) {
  clear();
  const Extent extent = extent_of(edges, end, other);
  const uint64_t largest = extent.largest;
  const uint64_t live = extent.live;
  // The largest number an entry holds, an edge's or a neighbour's.
  const uint64_t most = std::max({extent.most, largest, uint64_t{edges.size()}});
  if (live == 0) return;
  // Node numbers far beyond the edges would make the starts the cost.
  if (largest > 4 * live + 1024) {
    append(edges, 0, end, other);
    return;
  }
  if (edges.size() >= kEdgesToSplit && live <= std::numeric_limits<uint32_t>::max()) {
    const size_t parts = std::clamp<size_t>(
        static_cast<size_t>(tbb::this_task_arena::max_concurrency()), 1, kMostParts);
    std::vector<uint64_t> starts;
    const bool laid_out =
        parts > 1 &&
        (most <= std::numeric_limits<uint32_t>::max()
             ? lay_out_in_parts(edges, end, other, largest, live, parts, packed_, starts)
             : lay_out_in_parts(edges, end, other, largest, live, parts, entries_, starts));
    if (laid_out) {
      starts_ = std::move(starts);
      return;
    }
    clear();
  }
  // Counts at node + 1, summed into starts; each node's cursor then runs
  // from its start, leaving starts[node] at the end of the list of node,
  // which is where the list of node + 1 starts. A deleted edge has kDeleted
  // at both ends.
  std::vector<uint64_t> starts(largest + 2, 0);
  for (uint64_t i = 0; i < edges.size(); ++i) {
    const uint64_t node = edges[i].*end;
    if (node != kDeleted) ++starts[node + 1];
  }
  for (size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  // One pass in edge order: each list is filled in edge order, a hub's as
  // one stream of writes.
  const auto fill = [&](auto& entries) {
    using Number = decltype(entries[0].edge);
    reserve_in_large_pages(entries, live);
    entries.resize(live);
    for (uint64_t i = 0; i < edges.size(); ++i) {
      const EdgeEndpoints e = edges[i];
      const uint64_t node = e.*end;
      if (node == kDeleted) continue;
      entries[starts[node]++] = {static_cast<Number>(e.*other), static_cast<Number>(i)};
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

void Adjacency::append(const EdgeEnds& edges, uint64_t first, uint64_t EdgeEndpoints::* end,
                       uint64_t EdgeEndpoints::* other) {
  for (uint64_t i = first; i < edges.size(); ++i) {
    const EdgeEndpoints e = edges[i];
    if (e.src != kDeleted) own_list(e.*end).push_back({e.*other, i});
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

void Adjacency::erase_every_gone(const std::vector<bool>& gone) {
  const auto is_gone = [&gone](uint64_t edge) { return edge < gone.size() && gone[edge]; };
  // Each list of the array moves down over the entries dropped before it;
  // a node's old start is read before the node's new one is written, and
  // the next node's only after.
  const auto compact = [&](auto& entries) {
    if (entries.empty()) return;
    uint64_t kept = 0;
    for (uint64_t node = 0; node + 1 < starts_.size(); ++node) {
      const uint64_t first = starts_[node];
      const uint64_t end = starts_[node + 1];
      starts_[node] = kept;
      for (uint64_t i = first; i < end; ++i) {
        if (!is_gone(entries[i].edge)) entries[kept++] = entries[i];
      }
    }
    starts_.back() = kept;
    entries.resize(kept);
  };
  compact(packed_);
  compact(entries_);
  for (auto& [node, list] : moved_lists_) {
    std::erase_if(list, [&](const AdjacentEdge& a) { return is_gone(a.edge); });
  }
}

}  // namespace ruvo::storage
