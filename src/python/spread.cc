/*
 * Makes spread activation over a graph callable from Python, once from a set of weighted seeds and
 * once separately from many start positions. Both bodies read their arguments through the
 * parameter descriptions, run the algorithm on C++ copies and unwrap its result with
 * value_or_fault before building Python objects. Reached nodes of either function leave through
 * the one tuple conversion below, so their shape is the same.
 */
#include "python/spread.h"

#include <optional>
#include <vector>

#include "algo/spread.h"
#include "python/arguments.h"
#include "python/engine_result.h"
#include "python/module_setup.h"

namespace ruvo::python {

// A reached node is the tuple (node, activation, hop).
template <>
struct ToPython<SpreadHit> {
  // The order of this tuple is what callers unpack and what both help texts promise. Lists of hits
  // convert through it too.
  static PyRef convert(const SpreadHit& hit) {
    return to_python(std::tuple<uint64_t, double, uint64_t>(hit.node, hit.activation, hit.hop));
  }
};

namespace {

// ---- function descriptions ---------------------------------------------------

constexpr Param<std::vector<NodePair>> kEdges{"edges"};
constexpr Param<uint64_t> kNumNodes{"num_nodes"};
constexpr Param<std::vector<SpreadSeed>> kSeeds{"seeds"};
// A description carries one default, so the two functions have separate ones under the same Python
// name "decay": 0.5 here and 0.85 for the batch.
constexpr Param<double> kSeedDecay{"decay", 0.5};
constexpr Param<double> kThreshold{"threshold", 0.01};
constexpr Param<uint64_t> kMaxHops{"max_hops", 3};
constexpr Param<std::optional<EdgeWeights>> kWeights{"weights", kNone};
constexpr Param<std::vector<uint64_t>> kStartIds{"start_ids"};
constexpr Param<uint64_t> kDepth{"depth", 1};
constexpr Param<double> kBatchDecay{"decay", 0.85};
constexpr Param<uint64_t> kKPerSeed{"k_per_seed", 20};

constexpr Parameter kSpreadParameters[] = {kEdges,     kNumNodes, kSeeds,  kSeedDecay,
                                           kThreshold, kMaxHops,  kWeights};
constexpr Parameter kBatchParameters[] = {kEdges,      kNumNodes,  kStartIds, kDepth,
                                          kBatchDecay, kThreshold, kKPerSeed};

// With the defaults and weights of 1.0, a seed of 1.0 gives 0.5, 0.25 and 0.125 at hops 1 to 3.
// That is still above 0.01, so max_hops ends the spread; threshold alone would end it at hop 7,
// where 0.0078 is left.
constexpr FunctionSpec kSpreadActivation{
    "spread_activation", kSpreadParameters,
    "Run spread activation on a graph.\n\n"
    "edges: (src, dst) tuples of an undirected graph over node positions\n"
    "0 .. num_nodes - 1. seeds: (node_position, initial_activation) tuples.\n"
    "At each hop, up to max_hops, every node reached at the previous hop passes\n"
    "weight * activation * decay to each neighbour not reached before, unless\n"
    "that is below threshold. weights: an optional {(src, dst): float} map, read\n"
    "in the direction of travel (a missing pair weighs 1.0).\n\n"
    "Returns (node_position, activation_score, hop_reached) tuples of the nodes\n"
    "whose activation is at least threshold, by descending activation."};
constexpr FunctionSpec kBatchSpread{
    "batch_spread", kBatchParameters,
    "Run batch spread activation on a graph.\n\n"
    "Builds the compressed adjacency of edges once, then spreads from every\n"
    "start position on its own (activation 1.0, up to depth hops, decay and\n"
    "threshold as in spread_activation).\n\n"
    "Returns a dict from each start position to its k_per_seed best\n"
    "(node_position, activation, hop) tuples."};

// ---- bodies ------------------------------------------------------------------

PyRef spread_activation(PyObject*, const Arguments& args) {
  const auto edges = args.get(kEdges);
  const uint64_t num_nodes = args.get(kNumNodes);
  const auto seeds = args.get(kSeeds);
  SpreadParams params{args.get(kSeedDecay), args.get(kThreshold), args.get(kMaxHops)};
  const auto weights = args.get(kWeights);
  // params holds a pointer into the local weights, which must therefore outlive the run below.
  // When None was given, the pointer keeps the default of SpreadParams.
  if (weights) params.weights = &*weights;
  return to_python(value_or_fault(run_spread_activation(edges, num_nodes, seeds, params)));
}

PyRef batch_spread(PyObject*, const Arguments& args) {
  const auto edges = args.get(kEdges);
  const uint64_t num_nodes = args.get(kNumNodes);
  const auto start_ids = args.get(kStartIds);
  const uint64_t depth = args.get(kDepth);
  const double decay = args.get(kBatchDecay);
  const double threshold = args.get(kThreshold);
  const uint64_t k_per_seed = args.get(kKPerSeed);
  const BatchSpread batch = value_or_fault(
      run_batch_spread(edges, num_nodes, start_ids, depth, decay, threshold, k_per_seed));
  PyRef dict = created(PyDict_New());
  // One dict entry per start position, its hits converted to a list of tuples.
  for (const auto& [seed, hits] : batch) {
    detail::dict_set(dict.get(), to_python(seed), to_python(hits));
  }
  return dict;
}

}  // namespace

// Registers both functions from one static table, each entry pairing a description with its body.
PyRef new_spread_module() {
  // Function objects keep a pointer to their entry: the table lives for the
  // rest of the process.
  static PyMethodDef functions[] = {
      function_def<kSpreadActivation, spread_activation>(),
      function_def<kBatchSpread, batch_spread>(),
  };
  PyRef module = new_submodule("spread");
  add_functions(module.get(), functions);
  return module;
}

}  // namespace ruvo::python
