#pragma once

// Louvain community detection, local moving only: in repeated passes every
// node may move to the neighbouring community with the largest modularity
// gain, when that gain exceeds `min_gain` times the node's share of the total
// weight (its degree k over 2m). Communities are never contracted into a smaller
// graph; the result is the partition reached when a pass moves nothing or
// after `max_iterations` passes.
//
// Within a pass the nodes are visited in ascending order and each move is
// applied as soon as it is chosen, so every node decides against the
// partition left by the nodes before it and no pass lowers the modularity.
// Among equal gains the lowest community id wins. A self-loop counts twice in
// its node's degree and lies inside whichever community the node is in.

#include <cstdint>
#include <span>

#include "algo/algo_result.h"
#include "algo/csr_graph.h"
#include "algo/edge_weights.h"
#include "base/result.h"

namespace ruvo {

struct LouvainParams {
  const EdgeWeights* weights = nullptr;  // null or empty: every entry weighs 1.0
  double min_gain = 0.001;
  uint64_t max_iterations = 20;
};

// values[u] is the community of node u, numbered 0, 1, 2, ... in the order
// communities first appear among node positions; metrics["modularity"] is
// the partition's modularity, absent when the graph has no nodes or a total
// weight of exactly 0 (then every node is in community 0).
AlgoResult louvain_on_graph(const CsrGraph& graph, const LouvainParams& params);

// Builds the graph of `edges` and runs louvain_on_graph on it.
Result<AlgoResult, IndexOutOfBounds> louvain_communities(std::span<const NodePair> edges,
                                                         uint64_t num_nodes,
                                                         const LouvainParams& params);

}  // namespace ruvo
