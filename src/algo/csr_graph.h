#pragma once

// CsrGraph: an undirected graph over dense node positions 0 .. n-1, held as a
// compressed adjacency: `offsets` (n + 1 entries) and `slots`, where the
// entries of node v are slots[offsets[v] .. offsets[v+1]].
//
// Invariants:
//   - every edge gives exactly two entries: one in the range of `src` whose
//     neighbour is `dst`, one in the range of `dst` whose neighbour is `src`
//     (a self-loop gives its node two consecutive entries);
//   - within a node's range, entries follow the order of the input edges;
//   - duplicate edges stay, each with its own entries;
//   - offsets[0] = 0 and offsets[n] = slots.size().

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ruvo {

// A (source, destination) pair of node positions.
using NodePair = std::pair<uint64_t, uint64_t>;

// An input edge.
struct CsrEdge {
  uint64_t src;
  uint64_t dst;
  uint64_t edge_id;   // position of the edge in the list it came from
  uint64_t table_id;  // relationship table of a stored edge; 0 for given edges
  friend bool operator==(const CsrEdge&, const CsrEdge&) = default;
};

// One adjacency entry.
struct CsrSlot {
  uint64_t edge_id;
  uint64_t table_id;
  uint64_t neighbor;
  friend bool operator==(const CsrSlot&, const CsrSlot&) = default;
};

// An index past the end of a range: the graph build's failure for an edge
// endpoint that is not below the node count. Reaching it from outside input
// is a fault of the caller.
struct IndexOutOfBounds {
  uint64_t len;
  uint64_t index;
  std::string to_string() const;
};

class CsrGraph {
 public:
  CsrGraph() : offsets_{0} {}

  uint64_t num_nodes() const { return offsets_.size() - 1; }
  const std::vector<uint64_t>& offsets() const { return offsets_; }
  const std::vector<CsrSlot>& slots() const { return slots_; }

  // The entries of node `v`. Checked: a `v` without a range is a fault and
  // throws std::out_of_range rather than reading outside the arrays.
  std::span<const CsrSlot> neighbors(uint64_t v) const;

  // Builds the graph in two passes over `edges` (degrees, then entries).
  // Fails on the first endpoint, in edge order and `src` before `dst`, that
  // is not below `num_nodes`; nothing is built then.
  static Result<CsrGraph, IndexOutOfBounds> build(std::span<const CsrEdge> edges,
                                                  uint64_t num_nodes);

 private:
  friend Result<CsrGraph, IndexOutOfBounds> build_csr_from_pairs(std::span<const NodePair>,
                                                                 uint64_t);

  // The build over `count` edges, edge i given by `edge_at(i)`, so that a
  // list of pairs needs no copy as CsrEdge records.
  template <typename EdgeAt>
  static Result<CsrGraph, IndexOutOfBounds> build_with(size_t count, EdgeAt&& edge_at,
                                                       uint64_t num_nodes);

  std::vector<uint64_t> offsets_;
  std::vector<CsrSlot> slots_;
};

inline Result<CsrGraph, IndexOutOfBounds> build_csr(std::span<const CsrEdge> edges,
                                                    uint64_t num_nodes) {
  return CsrGraph::build(edges, num_nodes);
}

// Pair i becomes the edge {src, dst, edge_id = i, table_id = 0}.
Result<CsrGraph, IndexOutOfBounds> build_csr_from_pairs(std::span<const NodePair> pairs,
                                                        uint64_t num_nodes);

}  // namespace ruvo
