#include "algo/louvain.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace ruvo {

namespace {

constexpr const char* kAlgorithm = "louvain";
constexpr uint64_t kNone = std::numeric_limits<uint64_t>::max();

// The local-moving state over one graph. Community ids are node positions.
class LocalMoving {
 public:
  LocalMoving(const CsrGraph& graph, const EdgeWeights* weights)
      : offsets_(graph.offsets()), n_(graph.num_nodes()) {
    // Each pass walks every entry: keep only the neighbours (and weights),
    // contiguous, instead of the whole adjacency entries.
    neighbor_.reserve(graph.slots().size());
    for (uint64_t u = 0; u < n_; ++u) {
      for (const CsrSlot& slot : graph.neighbors(u)) neighbor_.push_back(slot.neighbor);
    }
    // The weight of every entry, looked up once in the direction of the entry
    // (node -> neighbour).
    if (weights != nullptr && !weights->empty()) {
      slot_weight_.resize(neighbor_.size());
      for (uint64_t u = 0; u < n_; ++u) {
        for (uint64_t i = offsets_[u]; i < offsets_[u + 1]; ++i) {
          slot_weight_[i] = edge_weight(*weights, u, neighbor_[i]);
        }
      }
    }
    degree_.assign(n_, 0.0);
    self_loops_.assign(n_, 0.0);
    double total = 0.0;
    for (uint64_t u = 0; u < n_; ++u) {
      for_each_entry(u, [&](uint64_t v, double w) {
        degree_[u] += w;
        if (v == u) self_loops_[u] += w;
      });
      total += degree_[u];
    }
    m_ = total / 2.0;
  }

  double total_weight() const { return m_; }

  void run(double min_gain, uint64_t max_iterations) {
    community_.resize(n_);
    for (uint64_t u = 0; u < n_; ++u) community_[u] = u;
    sigma_tot_ = degree_;
    // A self-loop lies inside whatever community its node is in.
    sigma_in_ = self_loops_;
    links_.assign(n_, Link{});
    touched_.reserve(16);
    bool improved = true;
    for (uint64_t pass = 1; improved && pass <= max_iterations; ++pass) {
      improved = false;
      for (uint64_t u = 0; u < n_; ++u) improved |= move_node(u, min_gain);
    }
  }

  double modularity() const {
    const double two_m = 2.0 * m_;
    std::vector<uint8_t> seen(n_, 0);
    double q = 0.0;
    for (uint64_t u = 0; u < n_; ++u) {
      const uint64_t c = community_[u];
      if (seen[c]) continue;
      seen[c] = 1;
      const double share = sigma_tot_[c] / two_m;
      q += sigma_in_[c] / two_m - share * share;
    }
    return q;
  }

  // Community ids renumbered by first appearance among node positions.
  std::vector<double> renumbered() const {
    std::vector<uint64_t> id_of(n_, kNone);
    std::vector<double> values(n_);
    uint64_t next = 0;
    for (uint64_t u = 0; u < n_; ++u) {
      uint64_t& id = id_of[community_[u]];
      if (id == kNone) id = next++;
      values[u] = static_cast<double>(id);
    }
    return values;
  }

 private:
  // Calls fn(neighbour, weight) for each entry of u, in slot order.
  template <typename Fn>
  void for_each_entry(uint64_t u, Fn&& fn) const {
    const uint64_t end = offsets_[u + 1];
    for (uint64_t i = offsets_[u]; i < end; ++i) {
      const uint64_t v = neighbor_[i];
      if (v >= n_) continue;
      fn(v, slot_weight_.empty() ? 1.0 : slot_weight_[i]);
    }
  }

  // Scans u's neighbourhood against the current partition and moves u at
  // once to the community of the largest gain above the bar, if any; returns
  // whether u moved. Each move raises the modularity by its gain.
  bool move_node(uint64_t u, double min_gain) {
    const uint64_t own = community_[u];
    ++visit_;  // a fresh stamp: links of other stamps count as 0.0
    touched_.clear();
    for_each_entry(u, [&](uint64_t v, double w) {
      // A self-loop moves with its node: it links u to no community.
      if (v == u) return;
      const uint64_t c = community_[v];
      Link& link = links_[c];
      if (link.stamp != visit_) {
        link = {visit_, 0.0};
        touched_.push_back(c);
      }
      link.weight += w;
    });
    std::sort(touched_.begin(), touched_.end());
    const double links_own = links_[own].stamp == visit_ ? links_[own].weight : 0.0;
    const double k = degree_[u];
    uint64_t best = own;
    // A move's gain is of the order of the node's share k / 2m of the total
    // weight, so min_gain is taken relative to that share: an absolute bar
    // would stop every node of a large graph from ever moving.
    double best_gain = min_gain * k / (2.0 * m_);
    for (const uint64_t c : touched_) {
      if (c == own) continue;
      const double gain = (links_[c].weight - links_own) / m_ +
                          ((sigma_tot_[own] - sigma_tot_[c] - k) * k) / (2.0 * m_ * m_);
      // Strictly greater: ties keep the lower id; a NaN gain never wins.
      if (gain > best_gain) {
        best = c;
        best_gain = gain;
      }
    }
    if (best == own) return false;
    // The scan's sums are u's weight into its old and new community; u's
    // self-loops leave the one and join the other with it.
    sigma_in_[own] -= 2.0 * links_own + self_loops_[u];
    sigma_tot_[own] -= k;
    sigma_in_[best] += 2.0 * links_[best].weight + self_loops_[u];
    sigma_tot_[best] += k;
    community_[u] = best;
    return true;
  }

  // The graph's offsets: the entries of u are [offsets_[u], offsets_[u + 1]).
  const std::vector<uint64_t>& offsets_;
  const uint64_t n_;
  std::vector<uint64_t> neighbor_;   // the neighbour of each entry
  std::vector<double> slot_weight_;  // empty: every entry weighs 1.0
  std::vector<double> degree_;
  // The weight of each node's entries to itself (both entries of a self-loop).
  std::vector<double> self_loops_;
  double m_ = 0.0;
  std::vector<uint64_t> community_;
  std::vector<double> sigma_tot_;
  std::vector<double> sigma_in_;  // counted from both ends
  // The weight from the node being scanned to each community; it counts only
  // where its stamp is the current visit's, so nothing is cleared between nodes.
  struct Link {
    uint64_t stamp = 0;
    double weight = 0.0;
  };
  std::vector<Link> links_;
  uint64_t visit_ = 0;
  std::vector<uint64_t> touched_;
};

}  // namespace

AlgoResult louvain_on_graph(const CsrGraph& graph, const LouvainParams& params) {
  const uint64_t n = graph.num_nodes();
  if (n == 0) return {kAlgorithm, {}, {}};
  LocalMoving state(graph, params.weights);
  if (state.total_weight() == 0.0) return {kAlgorithm, std::vector<double>(n, 0.0), {}};
  state.run(params.min_gain, params.max_iterations);
  return {kAlgorithm, state.renumbered(), {{"modularity", state.modularity()}}};
}

Result<AlgoResult, IndexOutOfBounds> louvain_communities(std::span<const NodePair> edges,
                                                         uint64_t num_nodes,
                                                         const LouvainParams& params) {
  RUVO_ASSIGN_OR_RETURN(const CsrGraph graph, build_csr_from_pairs(edges, num_nodes));
  return louvain_on_graph(graph, params);
}

}  // namespace ruvo
