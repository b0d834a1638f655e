#pragma once

// The submodule `dream`: immutable records of a memory-consolidation cycle.
// PyDreamConfig is built from Python (19 parameters, six of them readable as
// properties); PyPhaseStats and PyDreamStats are read-only records that only
// the binding makes. Nothing in the module runs a cycle.

#include <array>
#include <cstdint>

#include "python/py_ref.h"

namespace ruvo::python {

// The counters of one phase of a cycle.
struct PhaseStats {
  uint64_t strengthened = 0;
  uint64_t weakened = 0;
  uint64_t pruned = 0;
  uint64_t bridges = 0;
  uint64_t insights = 0;
  uint64_t facts = 0;
  uint64_t synthesized = 0;
  uint64_t recomputed = 0;
};

// The phases in order: nrem, supersedes, rem, insights, afe, synthesis, dae.
inline constexpr size_t kDreamPhases = 7;

struct DreamStats {
  std::array<PhaseStats, kDreamPhases> phases;
  double duration_ms = 0;
  uint64_t dream_id = 0;
};

// Creates the submodule with PyDreamConfig, PyPhaseStats and PyDreamStats.
PyRef new_dream_module();

// A PyDreamStats holding `stats`.
PyRef new_dream_stats(const DreamStats& stats);

}  // namespace ruvo::python
