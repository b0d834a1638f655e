#include "algo/csr_graph.h"

#include <new>
#include <stdexcept>

namespace ruvo {

std::string IndexOutOfBounds::to_string() const {
  return "index out of bounds: the len is " + std::to_string(len) + " but the index is " +
         std::to_string(index);
}

std::span<const CsrSlot> CsrGraph::neighbors(uint64_t v) const {
  if (v >= num_nodes()) {
    throw std::out_of_range(IndexOutOfBounds{num_nodes(), v}.to_string());
  }
  const uint64_t begin = offsets_[v];
  const uint64_t end = offsets_[v + 1];
  if (begin > end || end > slots_.size()) {
    throw std::out_of_range(IndexOutOfBounds{slots_.size(), end}.to_string());
  }
  return std::span<const CsrSlot>(slots_).subspan(begin, end - begin);
}

template <typename EdgeAt>
Result<CsrGraph, IndexOutOfBounds> CsrGraph::build_with(size_t count, EdgeAt&& edge_at,
                                                        uint64_t num_nodes) {
  // num_nodes comes from the caller: one more offset than nodes must still be
  // a size a vector can hold (else it is an allocation failure, never a wrap).
  if (num_nodes >= std::vector<uint64_t>().max_size()) throw std::bad_alloc();
  CsrGraph graph;
  std::vector<uint64_t>& offsets = graph.offsets_;
  // Degree pass: offsets[v + 1] counts the entries of v.
  offsets.assign(num_nodes + 1, 0);
  for (size_t i = 0; i < count; ++i) {
    const CsrEdge e = edge_at(i);
    if (e.src >= num_nodes) return make_unexpected(IndexOutOfBounds{num_nodes, e.src});
    ++offsets[e.src + 1];
    if (e.dst >= num_nodes) return make_unexpected(IndexOutOfBounds{num_nodes, e.dst});
    ++offsets[e.dst + 1];
  }
  for (uint64_t v = 0; v < num_nodes; ++v) offsets[v + 1] += offsets[v];

  // Fill pass: `cursor[v]` is the next free entry of v.
  std::vector<CsrSlot>& slots = graph.slots_;
  slots.resize(offsets[num_nodes]);
  std::vector<uint64_t> cursor(offsets.begin(), offsets.end() - 1);
  for (size_t i = 0; i < count; ++i) {
    const CsrEdge e = edge_at(i);
    slots[cursor[e.src]++] = {e.edge_id, e.table_id, e.dst};
    slots[cursor[e.dst]++] = {e.edge_id, e.table_id, e.src};
  }
  return graph;
}

Result<CsrGraph, IndexOutOfBounds> CsrGraph::build(std::span<const CsrEdge> edges,
                                                   uint64_t num_nodes) {
  return build_with(edges.size(), [&](size_t i) { return edges[i]; }, num_nodes);
}

Result<CsrGraph, IndexOutOfBounds> build_csr_from_pairs(std::span<const NodePair> pairs,
                                                        uint64_t num_nodes) {
  return CsrGraph::build_with(
      pairs.size(), [&](size_t i) { return CsrEdge{pairs[i].first, pairs[i].second, i, 0}; },
      num_nodes);
}

}  // namespace ruvo
