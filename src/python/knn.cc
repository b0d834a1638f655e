/*
 * Binds vector measures and a brute-force search to Python. Each function pairs a constexpr
 * description of its parameters with a body that reads the arguments, calls the distance or knn
 * code and converts the result. The four two-vector measures share one parameter table and one
 * reader, vector_pair, which rejects unequal lengths before any arithmetic. No data is carried
 * from one call to the next.
 */
#include "python/knn.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "python/arguments.h"
#include "python/engine_result.h"
#include "python/module_setup.h"
#include "python/vector_rows.h"
#include "vector/distance.h"
#include "vector/knn.h"

namespace ruvo::python {

namespace {

using Vector = std::vector<double>;

// ---- function descriptions ---------------------------------------------------

constexpr Param<Vector> kA{"a"};
constexpr Param<Vector> kB{"b"};
constexpr Param<Vector> kV{"v"};
constexpr Param<VectorRows> kVectors{"vectors"};
constexpr Param<Vector> kQuery{"query"};
constexpr Param<uint64_t> kK{"k"};
// The name is handed to knn::search as given; an error returned from there reaches Python as a
// ValueError.
constexpr Param<std::string> kMetric{"metric", "cosine"};

constexpr Parameter kPairParameters[] = {kA, kB};
constexpr Parameter kNormalizeParameters[] = {kV};
constexpr Parameter kKnnSearchParameters[] = {kVectors, kQuery, kK, kMetric};

constexpr FunctionSpec kCosineSimilarity{"cosine_similarity", kPairParameters,
                                         "Cosine similarity between two vectors."};
constexpr FunctionSpec kEuclideanDistance{"euclidean_distance", kPairParameters,
                                          "Euclidean distance between two vectors."};
constexpr FunctionSpec kDotProduct{"dot_product", kPairParameters, "Dot product of two vectors."};
constexpr FunctionSpec kL2Distance{
    "l2_distance", kPairParameters,
    "L2 (euclidean) distance between two vectors.\n\n"
    "The squared distance: the sum of squared differences, without a root."};
constexpr FunctionSpec kNormalize{"normalize", kNormalizeParameters,
                                  "Normalize a vector to unit length."};
constexpr FunctionSpec kKnnSearch{
    "knn_search", kKnnSearchParameters,
    "Brute-force kNN search over a set of vectors.\n\n"
    "Returns `k` closest `(index, score)` pairs sorted by descending score.\n\n"
    "vectors: a sequence of vectors, or a 2-D float64 or float32 array (any\n"
    "object with the buffer protocol; a C-ordered float64 one is read in place).\n\n"
    "Metrics:\n"
    "    cosine     cosine similarity (default)\n"
    "    euclidean  negated Euclidean distance\n"
    "    l2         negated Euclidean distance\n"
    "    dot        dot product"};

// ---- bodies ------------------------------------------------------------------

struct VectorPair {
  // Both vectors have the same length once vector_pair has returned, which the measures below rely
  // on.
  Vector a;
  Vector b;
};

// Vectors of two lengths have no distance or product: each function
// refuses them (a score of 0.0 would pass for an exact match).
VectorPair vector_pair(const Arguments& args) {
  VectorPair pair;
  pair.a = args.get(kA);
  pair.b = args.get(kB);
  // Lengths 3 and 2 raise "vector dimensions differ: 3 vs 2". Two empty vectors count as equal and
  // pass.
  if (pair.a.size() != pair.b.size()) {
    raise(PyExc_ValueError, "vector dimensions differ: " + std::to_string(pair.a.size()) + " vs " +
                                std::to_string(pair.b.size()));
  }
  return pair;
}

PyRef cosine_similarity(PyObject*, const Arguments& args) {
  const VectorPair p = vector_pair(args);
  return to_python(distance::cosine_similarity(p.a, p.b));
}

PyRef euclidean_distance(PyObject*, const Arguments& args) {
  const VectorPair p = vector_pair(args);
  // For (0, 0) and (3, 4) the squared sum is 25 and this returns 5, whereas l2_distance returns
  // 25.
  return to_python(std::sqrt(distance::squared_l2(p.a, p.b)));
}

PyRef dot_product(PyObject*, const Arguments& args) {
  const VectorPair p = vector_pair(args);
  return to_python(distance::dot(p.a, p.b));
}

// Differs from the "l2" metric of knn_search, documented as the negated distance with the root
// taken, so the two results are not interchangeable.
PyRef l2_distance(PyObject*, const Arguments& args) {
  const VectorPair p = vector_pair(args);
  return to_python(distance::squared_l2(p.a, p.b));
}

PyRef normalize(PyObject*, const Arguments& args) {
  return to_python(knn::normalize(args.get(kV)));
}

PyRef knn_search(PyObject*, const Arguments& args) {
  // Kept in a local for the whole call, since the search works on what matrix() or lists() gives
  // access to.
  const auto vectors = args.get(kVectors);
  const auto query = args.get(kQuery);
  const uint64_t k = args.get(kK);
  const std::string metric = args.get(kMetric);
  // A non-null matrix() selects the overload for a 2-D array; otherwise the vectors are searched
  // as separate lists. Both overloads must return the same Result type for the conditional to
  // compile.
  auto found = vectors.matrix() != nullptr ? knn::search(*vectors.matrix(), query, k, metric)
                                           : knn::search(vectors.lists(), query, k, metric);
  // The error check comes before the conversion, so a failed search raises without building a
  // Python list.
  return to_python(value_or_raise(PyExc_ValueError, std::move(found)));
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
  // The table is complete before the module exists, and its order is the order in which the
  // functions are added.
  PyRef module = new_submodule("knn");
  add_functions(module.get(), functions);
  return module;
}

}  // namespace ruvo::python
