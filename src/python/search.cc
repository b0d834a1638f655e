/*
 * Makes rank fusion callable from Python. Each body reads its arguments into C++ values through
 * the shared parameter descriptions, hands the ranked lists to the fusion templates or
 * hybrid_fuse, and turns the fused items into a list of dicts in the order they come back. The
 * recall function differs in that it first gathers its lists by calling back into Python, once per
 * query, and drops ordinary failures of those calls. The bodies keep nothing between calls; the
 * one lasting object is the static function table behind the module.
 */
#include "python/search.h"

#include <string>
#include <vector>

#include "python/arguments.h"
#include "python/module_setup.h"
#include "search/hybrid.h"
#include "search/rrf.h"

namespace ruvo::python {

// A ranked item is an (id, score) tuple.
template <>
struct Converter<RankedItem> {
  // Goes through the pair converter. The specialization has to stand before the first use that
  // needs it, because the parameter descriptions below read whole lists of RankedItem.
  static RankedItem convert(PyObject* obj) {
    const auto [id, score] = from_python<std::pair<uint64_t, double>>(obj);
    return {id, score};
  }
};

namespace {

using RankedList = std::vector<RankedItem>;

// ---- function descriptions ---------------------------------------------------

constexpr Param<std::vector<RankedList>> kSets{"sets"};
constexpr Param<std::vector<double>> kWeights{"weights"};
// Shared by three functions, so a new default changes all of them, and their help texts state 60
// as well. The hybrid search does not take it.
constexpr Param<uint64_t> kK{"k", 60, "..."};
constexpr Param<uint64_t> kLimit{"limit", 20};
constexpr Param<RankedList> kVectorResults{"vector_results"};
constexpr Param<RankedList> kFtsResults{"fts_results"};
constexpr Param<std::vector<std::string>> kQueries{"queries"};
constexpr Param<PyObject*> kSearchFn{"search_fn"};

constexpr Parameter kRrfParameters[] = {kSets, kK, kLimit};
constexpr Parameter kHybridParameters[] = {kVectorResults, kFtsResults, kLimit};
constexpr Parameter kWeightedParameters[] = {kSets, kWeights, kK, kLimit};
constexpr Parameter kRecallParameters[] = {kQueries, kSearchFn, kK, kLimit};

// With k = 60, an id ranked first in one list and third in another scores 1/61 + 1/63, about
// 0.0323, ahead of an id that is first in a single list with 1/61, about 0.0164.
constexpr FunctionSpec kRrfFuse{
    "rrf_fuse", kRrfParameters,
    "Reciprocal Rank Fusion: merge N ranked result lists.\n\n"
    "sets: a list of ranked lists of (id, score) tuples, best first. Only the rank\n"
    "of an item counts: each occurrence adds 1 / (k + rank), rank counted from 1.\n"
    "k: the fusion constant (default 60). limit: the most results (default 20).\n\n"
    "Returns a list of {\"id\", \"score\"} dicts by descending fused score."};
constexpr FunctionSpec kHybridSearch{
    "hybrid_search_py", kHybridParameters,
    "Hybrid search: fuse vector results and FTS results via RRF.\n\n"
    "vector_results: (id, score) tuples from a vector search, best first.\n"
    "fts_results: (id, score) tuples from a full-text search, best first.\n"
    "limit: the most results (default 20).\n\n"
    "Returns a list of {\"id\", \"score\", \"channel\"} dicts by descending RRF score\n"
    "(k = 60); the channel is \"vector\" for every id the vector search found, else\n"
    "\"fts\"."};
constexpr FunctionSpec kWeightedRrfFuse{
    "weighted_rrf_fuse_py", kWeightedParameters,
    "Weighted RRF: fuse N ranked result lists with per-channel weights.\n\n"
    "Each occurrence of an item adds weight / (k + rank), rank counted from 1,\n"
    "with the weight of its list. sets: ranked lists of (id, score) tuples;\n"
    "weights: one number per list; k: the fusion constant (default 60);\n"
    "limit: the most results (default 20).\n\n"
    "Returns a list of {\"id\", \"score\"} dicts by descending fused score."};
constexpr FunctionSpec kMultiPerspectiveRecall{
    "multi_perspective_recall", kRecallParameters,
    "Multi-perspective recall: run N search queries and fuse results via RRF.\n\n"
    "queries: the query strings. search_fn: called as search_fn(query) once per\n"
    "query, in order; it returns (id, score) tuples, best first. A query whose\n"
    "call raises an Exception or returns anything else contributes nothing.\n"
    "k: the fusion constant (default 60). limit: the most results (default 20).\n\n"
    "Returns a list of {\"id\", \"score\"} dicts by descending RRF score."};

// ---- results -----------------------------------------------------------------

// Sets dict[key] = value; a failed insertion ends the call with the
// interpreter's exception.
void set_item(PyObject* dict, const char* key, const PyRef& value) {
  // PyDict_SetItemString takes a reference of its own, so the caller's PyRef still releases the
  // one it holds.
  if (PyDict_SetItemString(dict, key, value.get()) < 0) throw_python_error();
}

PyRef fused_dict(uint64_t id, double score) {
  PyRef dict = created(PyDict_New());
  set_item(dict.get(), "id", to_python(id));
  set_item(dict.get(), "score", to_python(score));
  return dict;
}

PyRef fused_list(const std::vector<Fused<RankedItem>>& fused) {
  std::vector<PyRef> dicts;
  dicts.reserve(fused.size());
  // The score written is the fused one; the score the caller gave with the item is not returned.
  for (const auto& f : fused) dicts.push_back(fused_dict(f.item.id, f.score));
  return to_python(dicts);
}

// ---- bodies ------------------------------------------------------------------

PyRef rrf_fuse(PyObject*, const Arguments& args) {
  const auto sets = args.get(kSets);
  const double k = static_cast<double>(args.get(kK));
  const uint64_t limit = args.get(kLimit);
  return fused_list(rrf_fuse_lists<RankedItem>(sets, k, limit));
}

PyRef weighted_rrf_fuse(PyObject*, const Arguments& args) {
  // Not const, unlike in rrf_fuse, so that the lists can be moved out below instead of copied.
  auto sets = args.get(kSets);
  const auto weights = args.get(kWeights);
  const double k = static_cast<double>(args.get(kK));
  const uint64_t limit = args.get(kLimit);
  // Must come before the pairing: the loop runs over sets and reads weights[i], so too few weights
  // would read past the end and surplus ones would be dropped unnoticed.
  if (sets.size() != weights.size()) {
    raise(PyExc_ValueError, "sets and weights must have the same length");
  }
  std::vector<WeightedList<RankedItem>> lists;
  lists.reserve(sets.size());
  for (size_t i = 0; i < sets.size(); ++i) lists.push_back({std::move(sets[i]), weights[i]});
  return fused_list(weighted_rrf_fuse_lists<RankedItem>(lists, k, limit));
}

PyRef hybrid_search(PyObject*, const Arguments& args) {
  const auto vector_results = args.get(kVectorResults);
  const auto fts_results = args.get(kFtsResults);
  const uint64_t limit = args.get(kLimit);
  std::vector<PyRef> dicts;
  // No k is passed on, so the constant for this search is set in hybrid_fuse and not by kK.
  for (const auto& f : hybrid_fuse(vector_results, fts_results, limit)) {
    PyRef dict = fused_dict(f.item.id, f.score);
    set_item(dict.get(), "channel", to_python(std::string(f.item.channel)));
    dicts.push_back(std::move(dict));
  }
  return to_python(dicts);
}

// Leaves a pending ordinary exception (an Exception) cleared and returns
// normally; anything else pending (KeyboardInterrupt, SystemExit, the fault
// exception) keeps propagating.
void discard_ordinary_exception() {
  // PyErr_ExceptionMatches needs a pending exception, so this may be called only right after a
  // Python call or conversion has failed.
  if (!PyErr_ExceptionMatches(PyExc_Exception)) throw_python_error();
  PyErr_Clear();
}

// The list search_fn gives for `query`, or an empty list when the call raises
// an ordinary exception or returns something that is not a ranked list.
RankedList ranked_list_for(PyObject* search_fn, const std::string& query) {
  // Made outside the try block below: failing to build the query string ends the whole recall
  // instead of counting as an empty answer. The explicit length keeps zero bytes inside the query.
  PyRef text =
      created(PyUnicode_FromStringAndSize(query.data(), static_cast<Py_ssize_t>(query.size())));
  PyRef answer = PyRef::steal(PyObject_CallFunctionObjArgs(search_fn, text.get(), nullptr));
  if (!answer) {
    discard_ordinary_exception();
    return {};
  }
  try {
    // The list converts as a whole or not at all: one item that is not an (id, score) pair drops
    // the entire answer for this query.
    return from_python<RankedList>(answer.get());
  } catch (const PythonError&) {
    discard_ordinary_exception();
    return {};
  }
}

PyRef multi_perspective_recall(PyObject*, const Arguments& args) {
  const auto queries = args.get(kQueries);
  const PyRef search_fn = PyRef::borrow(args.get(kSearchFn));
  const double k = static_cast<double>(args.get(kK));
  const uint64_t limit = args.get(kLimit);
  std::vector<RankedList> lists;
  lists.reserve(queries.size());
  for (const std::string& query : queries) {
    // A failed query still adds a list, an empty one, which leaves the scores from the other lists
    // as they are. Queries are not made unique, so the same one given twice is called twice and
    // its items count twice.
    lists.push_back(ranked_list_for(search_fn.get(), query));
  }
  return fused_list(rrf_fuse_lists<RankedItem>(lists, k, limit));
}

}  // namespace

// Each table entry ties a description to its body at compile time. A new function needs a
// FunctionSpec, a body with the same signature as the others, and an entry here.
PyRef new_search_module() {
  // Function objects keep a pointer to their entry: the table lives for the
  // rest of the process.
  static PyMethodDef functions[] = {
      function_def<kRrfFuse, rrf_fuse>(),
      function_def<kHybridSearch, hybrid_search>(),
      function_def<kWeightedRrfFuse, weighted_rrf_fuse>(),
      function_def<kMultiPerspectiveRecall, multi_perspective_recall>(),
  };
  PyRef module = new_submodule("search");
  add_functions(module.get(), functions);
  return module;
}

}  // namespace ruvo::python
