#pragma once

// The submodule `knn`: exact nearest-neighbour search over vectors held by the
// caller, and vector measures. No database or shared state is involved.

#include <Python.h>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "python/convert.h"
#include "python/py_ref.h"

namespace ruvo::python {

// Creates the submodule with its six functions, in the order
// cosine_similarity, euclidean_distance, dot_product, l2_distance, normalize,
// knn_search.
PyRef new_knn_module();

namespace knn {

// The k best (index, score) entries of `vectors` against `query`, best first
// (larger score = nearer; ties in ascending index order; NaN scores last), or
// the message of a dimension or metric error.
Result<std::vector<ScoredPair>, std::string> search(const std::vector<std::vector<double>>& vectors,
                                                    std::span<const double> query, uint64_t k,
                                                    std::string_view metric);

// v / |v| (sum of squares in index order); a zero or empty vector unchanged.
std::vector<double> normalize(std::span<const double> v);

}  // namespace knn
}  // namespace ruvo::python
