/*
 * Offers community detection to Python through two functions that share one engine call,
 * louvain_communities. Each body converts its arguments through the Param constants, runs the
 * engine on the caller's edge list, turns a failed result into a Python exception and converts the
 * outcome back. The unweighted form returns the community ids alone, the weighted one pairs them
 * with the modularity. new_louvain_module binds both bodies to their specs and fills a fresh
 * module with them.
 */
#include "python/louvain.h"

#include <vector>

#include "algo/louvain.h"
#include "python/arguments.h"
#include "python/engine_result.h"
#include "python/module_setup.h"

namespace ruvo::python {

namespace {

// ---- function descriptions ---------------------------------------------------

constexpr Param<std::vector<NodePair>> kEdges{"edges"};
constexpr Param<uint64_t> kNumNodes{"num_nodes"};
constexpr Param<EdgeWeights> kWeights{"weights"};
constexpr Param<double> kMinGain{"min_gain", 0.001};
constexpr Param<uint64_t> kMaxIterations{"max_iterations", 20};

constexpr Parameter kLouvainParameters[] = {kEdges, kNumNodes};
constexpr Parameter kWeightedParameters[] = {kEdges, kNumNodes, kWeights, kMinGain, kMaxIterations};

constexpr FunctionSpec kLouvain{
    "louvain", kLouvainParameters,
    "Run Louvain community detection (unweighted).\n\n"
    "edges: (src, dst) tuples of an undirected graph over node positions\n"
    "0 .. num_nodes - 1. Pass after pass (at most 20), each node in turn moves\n"
    "to the neighbouring community with the largest modularity gain, when that gain\n"
    "exceeds 0.001 times the node's share of the total weight (its degree over\n"
    "twice the edge count); communities are not contracted.\n\n"
    "Returns one community id per node position, as floats, numbered in order of\n"
    "first appearance."};
constexpr FunctionSpec kLouvainWeighted{
    "louvain_weighted", kWeightedParameters,
    "Run weighted Louvain community detection.\n\n"
    "As louvain, with weights: a {(src, dst): float} map read in the direction\n"
    "of each adjacency entry (a missing pair weighs 1.0); min_gain: the least\n"
    "modularity gain of a move, relative to the moving node's share of the total\n"
    "weight (its weighted degree over twice the total); max_iterations: the most\n"
    "passes.\n\n"
    "Returns (community_ids, modularity)."};

// ---- bodies ------------------------------------------------------------------

PyRef louvain(PyObject*, const Arguments& args) {
  const auto edges = args.get(kEdges);
  const uint64_t num_nodes = args.get(kNumNodes);
  // The empty braces leave weights, gain and pass limit at the defaults of LouvainParams, while
  // the docstring promises 0.001 and 20: a change to either side has to be made in both.
  return to_python(value_or_fault(louvain_communities(edges, num_nodes, {})).values);
}

PyRef louvain_weighted(PyObject*, const Arguments& args) {
  const auto edges = args.get(kEdges);
  const uint64_t num_nodes = args.get(kNumNodes);
  const EdgeWeights weights = args.get(kWeights);
  // The parameters hold a pointer to the weights, not a copy, so the map must be a named local
  // that lives until the engine call returns.
  const LouvainParams params{&weights, args.get(kMinGain), args.get(kMaxIterations)};
  AlgoResult result = value_or_fault(louvain_communities(edges, num_nodes, params));
  // The lookup points into result.metrics, which stays valid when result.values is moved out
  // below. A result without the metric reports a modularity of 0.0.
  const auto modularity = result.metrics.find("modularity");
  return to_python(std::pair<std::vector<double>, double>(
      std::move(result.values), modularity == result.metrics.end() ? 0.0 : modularity->second));
}

}  // namespace

PyRef new_louvain_module() {
  // Function objects keep a pointer to their entry: the table lives for the
  // rest of the process.
  static PyMethodDef functions[] = {
      function_def<kLouvain, louvain>(),
      function_def<kLouvainWeighted, louvain_weighted>(),
  };
  PyRef module = new_submodule("louvain");
  add_functions(module.get(), functions);
  return module;
}

}  // namespace ruvo::python
