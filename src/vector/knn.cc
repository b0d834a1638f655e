#include "vector/knn.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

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

// The scores of a block of vectors (a span of them or rows of one array),
// each bit for bit the one-vector score: cosine_similarity(query, x),
// dot(query, x), or -sqrt(squared_l2(query, x)) (-0.0 for an exact match).
// Negating the Dot and Euclidean distances is exact, and both distances are
// symmetric term by term.
template <typename Block>
void score_block(Scoring scoring, Vec query, const Block& block, std::span<DotAndNorms> sums,
                 std::span<double> out) {
  switch (scoring) {
    case Scoring::Cosine:
      distance::dot_and_norms_many(query, block, sums);
      for (size_t i = 0; i < out.size(); ++i) out[i] = distance::cosine_similarity(sums[i]);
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

// The search over `count` vectors whose first has `length` elements;
// block(from, n) is the block of vectors from .. from + n - 1, scored by
// score_block.
template <typename BlockAt>
Result<std::vector<ScoredIndex>, std::string> search_blocks(size_t count, size_t length,
                                                            BlockAt block, Vec query, uint64_t k,
                                                            std::string_view metric) {
  if (count == 0) return std::vector<ScoredIndex>{};
  if (query.size() != length) {
    return make_unexpected("query dimension " + std::to_string(query.size()) +
                           " != vector dimension " + std::to_string(length));
  }
  const std::optional<Scoring> scoring = scoring_for(metric);
  if (!scoring) {
    return make_unexpected("Unknown metric: " + std::string(metric) +
                           ". Use 'cosine', 'euclidean', 'l2', or 'dot'.");
  }
  // k is the caller's number: keep at most what the input holds.
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(k, count));
  if (keep == 0) return std::vector<ScoredIndex>{};

  // The best `keep` so far as a heap whose top is the worst of them; a
  // candidate enters only when it is better than that top.
  std::vector<ScoredIndex> kept;
  kept.reserve(keep);
  // No score is below it until the heap is full; then the worst kept score
  // (NaN when that is NaN, which no comparison passes).
  double floor = -std::numeric_limits<double>::infinity();
  std::array<DotAndNorms, kBlock> sums;
  std::array<double, kBlock> scores;
  for (size_t from = 0; from < count; from += kBlock) {
    const size_t n = std::min(kBlock, count - from);
    score_block(*scoring, query, block(from, n), std::span(sums).first(n),
                std::span(scores).first(n));
    for (size_t j = 0; j < n; ++j) {
      // Below the worst kept score (both numbers): never better, the common
      // case once the heap is full.
      if (scores[j] < floor) continue;
      const ScoredIndex entry{from + j, scores[j]};
      if (kept.size() < keep) {
        kept.push_back(entry);
        std::push_heap(kept.begin(), kept.end(), better);
      } else if (better(entry, kept.front())) {
        std::pop_heap(kept.begin(), kept.end(), better);
        kept.back() = entry;
        std::push_heap(kept.begin(), kept.end(), better);
      } else {
        continue;
      }
      if (kept.size() == keep) floor = kept.front().second;
    }
  }
  std::sort_heap(kept.begin(), kept.end(), better);
  return kept;
}

// Every vector must have the query's length: one of another length has no
// score (0.0 would rank it as an exact match under the distances).
template <typename Vectors>
std::optional<std::string> length_mismatch(const Vectors& vectors, Vec query) {
  for (const auto& v : vectors) {
    if (v.size() != query.size()) {
      return "query dimension " + std::to_string(query.size()) + " != vector dimension " +
             std::to_string(v.size());
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<ScoredIndex>, std::string> search(std::span<const Vec> vectors, Vec query,
                                                     uint64_t k, std::string_view metric) {
  if (auto mismatch = length_mismatch(vectors, query)) return make_unexpected(*mismatch);
  const size_t length = vectors.empty() ? 0 : vectors.front().size();
  return search_blocks(
      vectors.size(), length, [&](size_t from, size_t n) { return vectors.subspan(from, n); },
      query, k, metric);
}

Result<std::vector<ScoredIndex>, std::string> search(std::span<const std::vector<double>> vectors,
                                                     Vec query, uint64_t k,
                                                     std::string_view metric) {
  if (auto mismatch = length_mismatch(vectors, query)) return make_unexpected(*mismatch);
  const size_t length = vectors.empty() ? 0 : vectors.front().size();
  std::array<Vec, kBlock> views;
  return search_blocks(
      vectors.size(), length,
      [&](size_t from, size_t n) {
        for (size_t j = 0; j < n; ++j) views[j] = vectors[from + j];
        return std::span<const Vec>(views.data(), n);
      },
      query, k, metric);
}

Result<std::vector<ScoredIndex>, std::string> search(const distance::RowMajor& vectors, Vec query,
                                                     uint64_t k, std::string_view metric) {
  return search_blocks(
      vectors.rows, vectors.cols,
      [&](size_t from, size_t n) {
        return distance::RowMajor{vectors.data + from * vectors.cols, n, vectors.cols};
      },
      query, k, metric);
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
