#pragma once

// Exact (brute-force) nearest neighbours over vectors held by the caller, and
// the unit-length scaling of one vector. Nothing is indexed or kept: every
// call scores its inputs from scratch with the sums of distance.h.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "vector/distance.h"

namespace ruvo::knn {

// (position in the input, score); a larger score is nearer.
using ScoredIndex = std::pair<uint64_t, double>;

// The min(k, |vectors|) best entries of `vectors` against `query`, best
// first: ties in ascending position, NaN scores after every number. Scores by
// metric name: "cosine" the cosine similarity, "dot" the dot product,
// "euclidean" and "l2" the negated Euclidean distance (not squared).
//
// No vectors: an empty answer, whatever the query or metric. Otherwise the
// query's length is checked against the first vector's ("query dimension {}
// != vector dimension {}") before the metric's name ("Unknown metric: {}.
// Use 'cosine', 'euclidean', 'l2', or 'dot'."); later vectors of another
// length score by the length rule of distance.h.
Result<std::vector<ScoredIndex>, std::string> search(
    std::span<const std::span<const double>> vectors, std::span<const double> query, uint64_t k,
    std::string_view metric);
// The same over vectors held as separate arrays.
Result<std::vector<ScoredIndex>, std::string> search(std::span<const std::vector<double>> vectors,
                                                     std::span<const double> query, uint64_t k,
                                                     std::string_view metric);

// The same over the rows of one array.
Result<std::vector<ScoredIndex>, std::string> search(const distance::RowMajor& vectors,
                                                     std::span<const double> query, uint64_t k,
                                                     std::string_view metric);

// v / sqrt(sum of squares), the squares added in index order; a zero or
// empty vector comes back unchanged.
std::vector<double> normalize(std::span<const double> v);

}  // namespace ruvo::knn
