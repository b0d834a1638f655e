#pragma once

// Weights of directed node pairs. A weight is looked up in the direction of
// travel: the pair (a, b) weighs what goes from a to b; a missing pair weighs
// 1.0. An edge weighted only as (src, dst) therefore weighs 1.0 from dst to src.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <utility>

namespace ruvo {

struct NodePairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& p) const {
    return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};

using EdgeWeights = std::unordered_map<std::pair<uint64_t, uint64_t>, double, NodePairHash>;

// The weight of travel from `a` to `b`.
inline double edge_weight(const EdgeWeights& weights, uint64_t a, uint64_t b) {
  const auto it = weights.find({a, b});
  return it == weights.end() ? 1.0 : it->second;
}

}  // namespace ruvo
