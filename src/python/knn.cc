#include "python/knn.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "python/arguments.h"
#include "python/error.h"
#include "python/module_setup.h"
#include "vector/distance.h"

namespace ruvo::python {

namespace knn {

namespace {

using Vec = std::span<const double>;
using Score = double (*)(Vec query, Vec vector);

double cosine_score(Vec q, Vec x) {
  const distance::DotAndNorms s = distance::dot_and_norms(q, x);
  if (s.na == 0.0 || s.nb == 0.0) return 0.0;
  return s.dot / (std::sqrt(s.na) * std::sqrt(s.nb));
}

double dot_score(Vec q, Vec x) { return distance::dot(q, x); }

// The negated Euclidean distance (not squared): -0.0 for an exact match.
double euclidean_score(Vec q, Vec x) { return -std::sqrt(distance::squared_l2(q, x)); }

Score score_for(std::string_view metric) {
  if (metric == "cosine") return cosine_score;
  if (metric == "dot") return dot_score;
  if (metric == "euclidean" || metric == "l2") return euclidean_score;
  return nullptr;
}

// Best first: a higher score, NaN below every number, then the lower index.
// A strict weak order for every input, so no sort or selection can misbehave.
bool better(const ScoredPair& a, const ScoredPair& b) {
  const bool a_nan = std::isnan(a.second);
  const bool b_nan = std::isnan(b.second);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan && a.second != b.second) return a.second > b.second;
  return a.first < b.first;
}

}  // namespace

Result<std::vector<ScoredPair>, std::string> search(const std::vector<std::vector<double>>& vectors,
                                                    Vec query, uint64_t k,
                                                    std::string_view metric) {
  if (vectors.empty()) return std::vector<ScoredPair>{};
  if (query.size() != vectors.front().size()) {
    return make_unexpected("query dimension " + std::to_string(query.size()) +
                           " != vector dimension " + std::to_string(vectors.front().size()));
  }
  const Score score = score_for(metric);
  if (score == nullptr) {
    return make_unexpected("Unknown metric: " + std::string(metric) +
                           ". Use 'cosine', 'euclidean', 'l2', or 'dot'.");
  }
  std::vector<ScoredPair> entries;
  entries.reserve(vectors.size());
  for (size_t i = 0; i < vectors.size(); ++i) entries.emplace_back(i, score(query, vectors[i]));

  // k is the caller's number: keep at most what the input holds.
  const size_t keep = static_cast<size_t>(std::min<uint64_t>(k, entries.size()));
  if (keep == 0) return std::vector<ScoredPair>{};
  if (keep == 1) {
    return std::vector<ScoredPair>{*std::min_element(entries.begin(), entries.end(), better)};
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

}  // namespace knn

namespace {

// ---- function descriptions ---------------------------------------------------

constexpr const char* kPairParameters[] = {"a", "b"};
constexpr const char* kNormalizeParameters[] = {"v"};
constexpr const char* kKnnSearchParameters[] = {"vectors", "query", "k", "metric"};

constexpr FunctionSpec kCosineSimilarity{
    "cosine_similarity", kPairParameters, 2,
    RUVO_DOCSTRING("cosine_similarity(a, b)", "Cosine similarity between two vectors.")};
constexpr FunctionSpec kEuclideanDistance{
    "euclidean_distance", kPairParameters, 2,
    RUVO_DOCSTRING("euclidean_distance(a, b)", "Euclidean distance between two vectors.")};
constexpr FunctionSpec kDotProduct{
    "dot_product", kPairParameters, 2,
    RUVO_DOCSTRING("dot_product(a, b)", "Dot product of two vectors.")};
constexpr FunctionSpec kL2Distance{
    "l2_distance", kPairParameters, 2,
    RUVO_DOCSTRING("l2_distance(a, b)",
                   "L2 (euclidean) distance between two vectors.\n\n"
                   "The squared distance: the sum of squared differences, without a root.")};
constexpr FunctionSpec kNormalize{
    "normalize", kNormalizeParameters, 1,
    RUVO_DOCSTRING("normalize(v)", "Normalize a vector to unit length.")};
constexpr FunctionSpec kKnnSearch{
    "knn_search", kKnnSearchParameters, 3,
    RUVO_DOCSTRING("knn_search(vectors, query, k, metric=\"cosine\")",
                   "Brute-force kNN search over a set of vectors.\n\n"
                   "Returns `k` closest `(index, score)` pairs sorted by descending score.\n\n"
                   "Metrics:\n"
                   "    cosine     cosine similarity (default)\n"
                   "    euclidean  negated Euclidean distance\n"
                   "    l2         negated Euclidean distance\n"
                   "    dot        dot product")};

// ---- bodies ------------------------------------------------------------------

struct VectorPair {
  std::vector<double> a;
  std::vector<double> b;
};

VectorPair vector_pair(const Arguments& args) {
  VectorPair pair;
  pair.a = args.convert(0, extract_f64_list);
  pair.b = args.convert(1, extract_f64_list);
  return pair;
}

PyRef cosine_similarity(PyObject*, const Arguments& args) {
  const VectorPair p = vector_pair(args);
  if (p.a.size() != p.b.size()) {
    raise(PyExc_ValueError, "vector dimensions differ: " + std::to_string(p.a.size()) + " vs " +
                                std::to_string(p.b.size()));
  }
  const distance::DotAndNorms s = distance::dot_and_norms(p.a, p.b);
  if (s.na == 0.0 || s.nb == 0.0) return f64_to_py(0.0);
  return f64_to_py(s.dot / (std::sqrt(s.na) * std::sqrt(s.nb)));
}

PyRef euclidean_distance(PyObject*, const Arguments& args) {
  const VectorPair p = vector_pair(args);
  return f64_to_py(std::sqrt(distance::squared_l2(p.a, p.b)));
}

PyRef dot_product(PyObject*, const Arguments& args) {
  const VectorPair p = vector_pair(args);
  return f64_to_py(distance::dot(p.a, p.b));
}

PyRef l2_distance(PyObject*, const Arguments& args) {
  const VectorPair p = vector_pair(args);
  return f64_to_py(distance::squared_l2(p.a, p.b));
}

PyRef normalize(PyObject*, const Arguments& args) {
  const std::vector<double> v = args.convert(0, extract_f64_list);
  return f64_list_to_py(knn::normalize(v));
}

PyRef knn_search(PyObject*, const Arguments& args) {
  const auto vectors = args.convert(0, extract_f64_matrix);
  const auto query = args.convert(1, extract_f64_list);
  const uint64_t k = args.convert(2, extract_u64);
  const std::string metric = args.has(3) ? args.convert(3, extract_string) : "cosine";
  auto result = knn::search(vectors, query, k, metric);
  if (!result.ok()) raise(PyExc_ValueError, result.error());
  return scored_pairs_to_py(*result);
}

}  // namespace

PyRef new_knn_module() {
  // Function objects keep a pointer to their entry: the table lives for the
  // rest of the process.
  static PyMethodDef functions[] = {
      function_def<kCosineSimilarity, cosine_similarity>(),
      function_def<kEuclideanDistance, euclidean_distance>(),
      function_def<kDotProduct, dot_product>(),
      function_def<kL2Distance, l2_distance>(),
      function_def<kNormalize, normalize>(),
      function_def<kKnnSearch, knn_search>(),
  };
  PyRef module = new_submodule("knn");
  add_functions(module.get(), functions);
  return module;
}

}  // namespace ruvo::python
