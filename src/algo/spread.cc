/*
 * Runs a breadth-first spread: run() seeds the first frontier, calls step() once per hop and swaps
 * the produced frontier in, then filters, ranks and resets. The per-node arrays are shared by
 * successive runs, so the cleanup at the end of one run is what the next relies on. The two free
 * functions build the graph, then drive one Spreader.
 */
#include "algo/spread.h"

#include <algorithm>
#include <unordered_map>

namespace ruvo {

Spreader::Spreader(const CsrGraph& graph)
    : graph_(graph),
      activation_(graph.num_nodes(), 0.0),
      first_hop_(graph.num_nodes(), kUnreached),
      incoming_(graph.num_nodes(), 0.0),
      arrived_(graph.num_nodes(), 0) {}

void Spreader::step(uint64_t hop, const SpreadParams& params) {
  const uint64_t n = graph_.num_nodes();
  arrivals_.clear();
  for (const auto& [u, unused] : frontier_) {
    // The current activation of u counts, not the value it arrived with.
    const double from = activation_[u];
    for (const CsrSlot& slot : graph_.neighbors(u)) {
      const uint64_t v = slot.neighbor;
      if (v >= n) continue;
      // Equality with hop must pass. Self-loops and links within the frontier stop here, since
      // their target has an earlier hop.
      if (first_hop_[v] != kUnreached && first_hop_[v] < hop) continue;
      const double value = params.weights != nullptr
                               ? edge_weight(*params.weights, u, v) * from * params.decay
                               : from * params.decay;
      // A NaN value passes this test (and later fails the result filter).
      if (params.threshold > value) continue;
      if (!arrived_[v]) {
        arrived_[v] = 1;
        arrivals_.push_back(v);
      }
      incoming_[v] += value;
    }
  }
  // Ascending order here fixes the order in which the next hop adds its floating-point sums.
  std::sort(arrivals_.begin(), arrivals_.end());
  next_.clear();
  for (const uint64_t v : arrivals_) {
    activation_[v] += incoming_[v];
    if (first_hop_[v] == kUnreached) {
      first_hop_[v] = hop;
      reached_.push_back(v);
    }
    if (first_hop_[v] == hop) next_.emplace_back(v, incoming_[v]);
    incoming_[v] = 0.0;
    arrived_[v] = 0;
  }
}

std::vector<SpreadHit> Spreader::run(std::span<const SpreadSeed> seeds, const SpreadParams& params,
                                     size_t keep) {
  const uint64_t n = graph_.num_nodes();
  reached_.clear();
  frontier_.clear();
  for (const auto& [v, a] : seeds) {
    // Written as a negation so that a NaN activation is refused too.
    if (v >= n || !(a > 0.0)) continue;
    activation_[v] = a;
    // Must be tested before the hop is set to 0, or the node would miss reached_ and never be
    // reset.
    if (first_hop_[v] == kUnreached) reached_.push_back(v);
    first_hop_[v] = 0;
    frontier_.emplace_back(v, a);
  }
  for (uint64_t hop = 1; hop <= params.max_hops && !frontier_.empty(); ++hop) {
    step(hop, params);
    frontier_.swap(next_);
  }

  std::sort(reached_.begin(), reached_.end());
  std::vector<SpreadHit> hits;
  for (const uint64_t v : reached_) {
    if (first_hop_[v] <= params.max_hops && activation_[v] >= params.threshold) {
      hits.push_back({v, activation_[v], first_hop_[v]});
    }
    // Reset even nodes left out of the hits, since they too were written.
    activation_[v] = 0.0;
    first_hop_[v] = kUnreached;
  }
  // No activation in `hits` is NaN: NaN fails the threshold test above.
  std::stable_sort(hits.begin(), hits.end(), [](const SpreadHit& a, const SpreadHit& b) {
    return a.activation > b.activation;
  });
  if (hits.size() > keep) hits.resize(keep);
  return hits;
}

Result<std::vector<SpreadHit>, IndexOutOfBounds> run_spread_activation(
    std::span<const NodePair> edges, uint64_t num_nodes, std::span<const SpreadSeed> seeds,
    const SpreadParams& params) {
  RUVO_ASSIGN_OR_RETURN(const CsrGraph graph, build_csr_from_pairs(edges, num_nodes));
  if (num_nodes == 0 || seeds.empty()) return std::vector<SpreadHit>{};
  return Spreader(graph).run(seeds, params);
}

Result<BatchSpread, IndexOutOfBounds> run_batch_spread(std::span<const NodePair> edges,
                                                       uint64_t num_nodes,
                                                       std::span<const uint64_t> start_ids,
                                                       uint64_t depth, double decay,
                                                       double threshold, uint64_t k_per_seed) {
  BatchSpread out;
  if (start_ids.empty() || num_nodes == 0 || edges.empty()) return out;
  RUVO_ASSIGN_OR_RETURN(const CsrGraph graph, build_csr_from_pairs(edges, num_nodes));
  Spreader spreader(graph);
  // No weights are given, so each entry weighs 1.0.
  const SpreadParams params{decay, threshold, depth};
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(k_per_seed, SIZE_MAX));
  std::unordered_map<uint64_t, size_t> entry_of;
  for (const uint64_t s : start_ids) {
    const SpreadSeed seed{s, 1.0};
    std::vector<SpreadHit> hits = spreader.run({&seed, 1}, params, keep);
    const auto [it, added] = entry_of.try_emplace(s, out.size());
    // The index is taken before the append. For start ids 4, 7, 4 the third run overwrites entry
    // 0. An id beyond the graph still gets an entry, with no hits.
    if (added) {
      out.emplace_back(s, std::move(hits));
    } else {
      out[it->second].second = std::move(hits);
    }
  }
  return out;
}

}  // namespace ruvo
