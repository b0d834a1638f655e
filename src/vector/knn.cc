#include "vector/knn.h"

#include <algorithm>
#include <cmath>

#include "vector/distance.h"

namespace ruvo::knn {

namespace {

using Vec = std::span<const double>;
using Score = double (*)(Vec query, Vec vector);

double cosine_score(Vec q, Vec x) { return distance::cosine_similarity(q, x); }
double dot_score(Vec q, Vec x) { return distance::dot(q, x); }
// -0.0 for an exact match.
double euclidean_score(Vec q, Vec x) { return -std::sqrt(distance::squared_l2(q, x)); }

Score score_for(std::string_view metric) {
  if (metric == "cosine") return cosine_score;
  if (metric == "dot") return dot_score;
  if (metric == "euclidean" || metric == "l2") return euclidean_score;
  return nullptr;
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

}  // namespace

Result<std::vector<ScoredIndex>, std::string> search(std::span<const std::vector<double>> vectors,
                                                     Vec query, uint64_t k,
                                                     std::string_view metric) {
  if (vectors.empty()) return std::vector<ScoredIndex>{};
  if (query.size() != vectors.front().size()) {
    return make_unexpected("query dimension " + std::to_string(query.size()) +
                           " != vector dimension " + std::to_string(vectors.front().size()));
  }
  const Score score = score_for(metric);
  if (score == nullptr) {
    return make_unexpected("Unknown metric: " + std::string(metric) +
                           ". Use 'cosine', 'euclidean', 'l2', or 'dot'.");
  }
  std::vector<ScoredIndex> entries;
  entries.reserve(vectors.size());
  for (size_t i = 0; i < vectors.size(); ++i) entries.emplace_back(i, score(query, vectors[i]));

  // k is the caller's number: keep at most what the input holds.
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(k, entries.size()));
  if (keep == 0) return std::vector<ScoredIndex>{};
  if (keep == 1) {
    return std::vector<ScoredIndex>{*std::min_element(entries.begin(), entries.end(), better)};
  }
  if (keep < entries.size()) {
    std::nth_element(entries.begin(), entries.begin() + static_cast<ptrdiff_t>(keep - 1),
                     entries.end(), better);
    entries.resize(keep);
  }
  // Entries were scored in index order, so sorting by (score, index) is the
  // stable sort by score.
  std::sort(entries.begin(), entries.end(), better);
  return entries;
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
