#include "vector/knn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "vector/distance.h"

namespace ruvo::knn {

namespace {

using Vec = std::span<const double>;
using distance::DotAndNorms;

enum class Scoring { Cosine, Dot, Euclidean };

std::optional<Scoring> scoring_for(std::string_view metric) {
  if (metric == "cosine") return Scoring::Cosine;
  if (metric == "dot") return Scoring::Dot;
  if (metric == "euclidean" || metric == "l2") return Scoring::Euclidean;
  return std::nullopt;
}

// The scores of a block of vectors, each bit for bit the one-vector score:
// cosine_similarity(query, x), dot(query, x), or -sqrt(squared_l2(query, x))
// (-0.0 for an exact match). Negating the Dot and Euclidean distances is
// exact, and both distances are symmetric term by term.
void score_block(Scoring scoring, Vec query, std::span<const Vec> block,
                 std::span<DotAndNorms> sums, std::span<double> out) {
  switch (scoring) {
    case Scoring::Cosine:
      distance::dot_and_norms_many(query, block, sums);
      for (size_t i = 0; i < block.size(); ++i) out[i] = distance::cosine_similarity(sums[i]);
      return;
    case Scoring::Dot:
      distance::metric_distances(DistanceMetric::Dot, query, block, out);
      break;
    case Scoring::Euclidean:
      distance::metric_distances(DistanceMetric::Euclidean, query, block, out);
      break;
  }
  for (double& x : out) x = -x;
}

// Best first: a higher score, NaN below every number, then the lower index.
// A strict weak order for every input, so no sort or selection can misbehave.
bool better(const ScoredIndex& a, const ScoredIndex& b) {
  const bool a_nan = std::isnan(a.second);
  const bool b_nan = std::isnan(b.second);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.second != b.second) return a.second > b.second;
  return a.first < b.first;
}

// Vectors scored per block: small enough for the scores to stay in cache.
constexpr size_t kBlock = 256;

}  // namespace

Result<std::vector<ScoredIndex>, std::string> search(std::span<const Vec> vectors, Vec query,
                                                     uint64_t k, std::string_view metric) {
  if (vectors.empty()) return std::vector<ScoredIndex>{};
  if (query.size() != vectors.front().size()) {
    return make_unexpected("query dimension " + std::to_string(query.size()) +
                           " != vector dimension " + std::to_string(vectors.front().size()));
  }
  const std::optional<Scoring> scoring = scoring_for(metric);
  if (!scoring) {
    return make_unexpected("Unknown metric: " + std::string(metric) +
                           ". Use 'cosine', 'euclidean', 'l2', or 'dot'.");
  }
  // k is the caller's number: keep at most what the input holds.
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(k, vectors.size()));
  if (keep == 0) return std::vector<ScoredIndex>{};

  // The best `keep` so far as a heap whose top is the worst of them; a
  // candidate enters only when it is better than that top.
  std::vector<ScoredIndex> kept;
  kept.reserve(keep);
  std::array<DotAndNorms, kBlock> sums;
  std::array<double, kBlock> scores;
  for (size_t from = 0; from < vectors.size(); from += kBlock) {
    const size_t count = std::min(kBlock, vectors.size() - from);
    score_block(*scoring, query, vectors.subspan(from, count), std::span(sums).first(count),
                std::span(scores).first(count));
    for (size_t j = 0; j < count; ++j) {
      const ScoredIndex entry{from + j, scores[j]};
      if (kept.size() < keep) {
        kept.push_back(entry);
        std::push_heap(kept.begin(), kept.end(), better);
      } else if (better(entry, kept.front())) {
        std::pop_heap(kept.begin(), kept.end(), better);
        kept.back() = entry;
        std::push_heap(kept.begin(), kept.end(), better);
      }
    }
  }
  std::sort_heap(kept.begin(), kept.end(), better);
  return kept;
}

Result<std::vector<ScoredIndex>, std::string> search(std::span<const std::vector<double>> vectors,
                                                     Vec query, uint64_t k,
                                                     std::string_view metric) {
  const std::vector<Vec> views(vectors.begin(), vectors.end());
  return search(std::span<const Vec>(views), query, k, metric);
}

std::vector<double> normalize(Vec v) {
  double s = 0.0;
  for (double x : v) s += x * x;
  std::vector<double> out(v.begin(), v.end());
  if (s == 0.0) return out;
  const double norm = std::sqrt(s);
  for (double& x : out) x /= norm;
  return out;
}

}  // namespace ruvo::knn
