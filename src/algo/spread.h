#pragma once

// Spread activation over an undirected CsrGraph. Seeds start with their given
// activation at hop 0; at each hop every node of the frontier passes
// weight(u, v) * activation[u] * decay to each neighbour v not reached at an
// earlier hop, unless that value is below the threshold. A node's activation
// is what it was seeded with, or the sum of what arrived at the hop that first
// reached it: activation flows strictly outward, and nothing comes back.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "algo/csr_graph.h"
#include "algo/edge_weights.h"
#include "base/result.h"

namespace ruvo {

// A reached node: its total activation and the hop that first reached it.
struct SpreadHit {
  uint64_t node;
  double activation;
  uint64_t hop;
  friend bool operator==(const SpreadHit&, const SpreadHit&) = default;
};

// A seed: a node position and its initial activation.
using SpreadSeed = std::pair<uint64_t, double>;

struct SpreadParams {
  double decay;
  double threshold;
  uint64_t max_hops;
  const EdgeWeights* weights = nullptr;  // null: every weight is 1.0
};

// Runs spreads over one graph. The per-node arrays are allocated once and
// cleared after each run only where the run wrote, so many runs over one
// graph cost what they traverse.
class Spreader {
 public:
  explicit Spreader(const CsrGraph& graph);

  // The nodes with first hop <= max_hops and activation >= threshold, by
  // descending activation (equal activations in ascending node order), cut to
  // the first `keep`. A seed beyond the graph or with an activation that is
  // not above 0 is ignored; a node seeded twice keeps the later activation and
  // stands twice in the first frontier.
  std::vector<SpreadHit> run(std::span<const SpreadSeed> seeds, const SpreadParams& params,
                             size_t keep = std::numeric_limits<size_t>::max());

 private:
  static constexpr uint64_t kUnreached = std::numeric_limits<uint64_t>::max();

  // Adds the hop-`hop` arrivals from `frontier_` to `next_`, in ascending node order.
  void step(uint64_t hop, const SpreadParams& params);

  const CsrGraph& graph_;
  std::vector<double> activation_;   // 0.0 outside a run
  std::vector<uint64_t> first_hop_;  // kUnreached outside a run
  std::vector<double> incoming_;     // 0.0 outside a hop
  std::vector<uint8_t> arrived_;     // 0 outside a hop
  std::vector<uint64_t> reached_;    // nodes whose first hop this run has set
  std::vector<uint64_t> arrivals_;   // nodes with incoming activation this hop
  std::vector<SpreadSeed> frontier_;
  std::vector<SpreadSeed> next_;
};

// One spread from weighted seeds over the graph of `edges` (always built, so a
// bad endpoint fails even without seeds). Empty when num_nodes is 0 or there
// are no seeds.
Result<std::vector<SpreadHit>, IndexOutOfBounds> run_spread_activation(
    std::span<const NodePair> edges, uint64_t num_nodes, std::span<const SpreadSeed> seeds,
    const SpreadParams& params);

// One spread per start id (activation 1.0) over one shared graph, each cut to
// its best `k_per_seed`. Entries in the order in which start ids first appear
// (a repeated id keeps its place and its last run). Empty, with no graph built,
// when there are no start ids, no nodes or no edges.
using BatchSpread = std::vector<std::pair<uint64_t, std::vector<SpreadHit>>>;
Result<BatchSpread, IndexOutOfBounds> run_batch_spread(std::span<const NodePair> edges,
                                                       uint64_t num_nodes,
                                                       std::span<const uint64_t> start_ids,
                                                       uint64_t depth, double decay,
                                                       double threshold, uint64_t k_per_seed);

}  // namespace ruvo
