#pragma once

// Conversions of Python arguments into plain values, and builders of Python
// results. A conversion that fails leaves the interpreter's exception pending
// and throws PythonError; Arguments::convert adds the note naming the
// parameter. A builder whose object the interpreter cannot create throws a
// fault (see boundary.h).

#include <Python.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "python/py_ref.h"

namespace ruvo::python {

// ---- scalars ---------------------------------------------------------------

// An int, or any object with __index__, from 0 to 2^64-1. TypeError for other
// objects, OverflowError for a negative or too large value (the interpreter's).
uint64_t extract_u64(PyObject* obj);

// Whatever the interpreter converts to a float (float, int, __float__).
double extract_f64(PyObject* obj);

// A str (or subclass) as UTF-8; TypeError "'{}' object is not an instance of
// 'str'" for anything else.
std::string extract_string(PyObject* obj);

// Exactly True or False, or a NumPy boolean scalar; nothing else (not 0/1).
bool extract_flag(PyObject* obj);

// A dict (or subclass), borrowed back; TypeError otherwise.
PyObject* extract_dict(PyObject* obj);

// ---- sequences -------------------------------------------------------------

// A sequence of floats. A str is refused (it would be a sequence of
// characters); so is every object that is not a sequence.
std::vector<double> extract_f64_list(PyObject* obj);

// A sequence of sequences of floats.
std::vector<std::vector<double>> extract_f64_matrix(PyObject* obj);

using IdPair = std::pair<uint64_t, uint64_t>;
using ScoredPair = std::pair<uint64_t, double>;

struct IdPairHash {
  size_t operator()(const IdPair& p) const {
    return std::hash<uint64_t>()(p.first * 0x9E3779B97F4A7C15ull ^ p.second);
  }
};
using EdgeWeights = std::unordered_map<IdPair, double, IdPairHash>;

// A sequence of (id, score) tuples.
std::vector<ScoredPair> extract_scored_pairs(PyObject* obj);
// The argument "sets": a sequence of sequences of (id, score) tuples; noted
// with "sets" on failure.
std::vector<std::vector<ScoredPair>> extract_scored_pair_lists(PyObject* obj);
// A tuple of exactly two unsigned integers.
IdPair extract_id_pair(PyObject* obj);
// The argument "edges": a sequence of (source, target) tuples; noted with
// "edges" on failure.
std::vector<IdPair> extract_edge_list(PyObject* obj);
// A dict {(src, dst): weight}.
EdgeWeights extract_edge_weights(PyObject* obj);
// The argument "weights": absent (null) or None gives no map; noted with
// "weights" on failure.
std::optional<EdgeWeights> extract_optional_edge_weights(PyObject* obj);

// ---- results ---------------------------------------------------------------

PyRef f64_to_py(double value);
PyRef u64_to_py(uint64_t value);
PyRef f64_list_to_py(const std::vector<double>& values);
// [(index, score), ...] as a list of (int, float) tuples.
PyRef scored_pairs_to_py(const std::vector<ScoredPair>& pairs);
using Triple = std::tuple<uint64_t, double, uint64_t>;
// [(int, float, int), ...]
PyRef triples_to_py(const std::vector<Triple>& triples);
// {int: [(int, float, int), ...]}, keys in the map's iteration order.
PyRef triple_map_to_py(const std::unordered_map<uint64_t, std::vector<Triple>>& map);
// A list holding the given objects in order; it takes the references over.
PyRef object_list_to_py(std::vector<PyRef> objects);

}  // namespace ruvo::python
