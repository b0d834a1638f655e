/*
 * Exposes three C++ records to Python as types built from slot tables. A config is made by calling
 * its class, which runs config_new over the parameter table; the phase and cycle records refuse
 * such calls and come from new_instance on the C++ side. Reading a property runs a getter that
 * copies a field out, and the properties have no setter, so Python cannot change a record through
 * them. The type objects are shared between the module set-up and the code that makes instances.
 */
#include "python/dream.h"

#include <string>

#include "base/float_format.h"
#include "python/arguments.h"
#include "python/convert.h"
#include "python/instance.h"
#include "python/module_setup.h"

namespace ruvo::python {

namespace {

// config_new fills this by position, so the field order has to match its list of reads.
// Neighbouring fields often share a type, and swapping two of them would still compile while
// storing values under the wrong names.
struct DreamConfig {
  uint64_t max_memories;
  double sample_recent_pct;
  double sample_random_old_pct;
  double sample_low_salience_pct;
  double decay;
  double threshold;
  uint64_t max_hops;
  uint64_t k_per_seed;
  double prune_threshold;
  uint64_t insight_min_community_size;
  double louvain_resolution;
  uint64_t max_bridge_nodes;
  bool enable_nrem;
  bool enable_supersedes;
  bool enable_rem;
  bool enable_insights;
  bool enable_afe;
  bool enable_synthesis;
  bool enable_dae;
};

// Each constant ties a Python argument name to its default, and serves both in the signature table
// and as the key for args.get, so the two cannot drift apart. PyDreamConfig() therefore stores
// max_memories 200 and decay 0.85.
constexpr Param<uint64_t> kMaxMemories{"max_memories", 200};
// The three sampling defaults add up to 1.0 (0.6 + 0.2 + 0.2). config_new stores the shares as
// received and does not rescale them.
constexpr Param<double> kSampleRecentPct{"sample_recent_pct", 0.6};
constexpr Param<double> kSampleRandomOldPct{"sample_random_old_pct", 0.2};
constexpr Param<double> kSampleLowSaliencePct{"sample_low_salience_pct", 0.2};
constexpr Param<double> kDecay{"decay", 0.85};
constexpr Param<double> kThreshold{"threshold", 0.01};
constexpr Param<uint64_t> kMaxHops{"max_hops", 1};
constexpr Param<uint64_t> kKPerSeed{"k_per_seed", 20};
constexpr Param<double> kPruneThreshold{"prune_threshold", 0.01};
constexpr Param<uint64_t> kInsightMinCommunitySize{"insight_min_community_size", 3};
constexpr Param<double> kLouvainResolution{"louvain_resolution", 1.0};
constexpr Param<uint64_t> kMaxBridgeNodes{"max_bridge_nodes", 10};
constexpr Param<bool> kEnableNrem{"enable_nrem", true};
constexpr Param<bool> kEnableSupersedes{"enable_supersedes", true};
constexpr Param<bool> kEnableRem{"enable_rem", true};
constexpr Param<bool> kEnableInsights{"enable_insights", true};
constexpr Param<bool> kEnableAfe{"enable_afe", true};
constexpr Param<bool> kEnableSynthesis{"enable_synthesis", true};
constexpr Param<bool> kEnableDae{"enable_dae", true};

// The order here is the order of the Python signature. A new parameter needs an entry here, a
// field in DreamConfig and a read in config_new, at the same position in all three.
constexpr Parameter kConfigParameters[] = {kMaxMemories,
                                           kSampleRecentPct,
                                           kSampleRandomOldPct,
                                           kSampleLowSaliencePct,
                                           kDecay,
                                           kThreshold,
                                           kMaxHops,
                                           kKPerSeed,
                                           kPruneThreshold,
                                           kInsightMinCommunitySize,
                                           kLouvainResolution,
                                           kMaxBridgeNodes,
                                           kEnableNrem,
                                           kEnableSupersedes,
                                           kEnableRem,
                                           kEnableInsights,
                                           kEnableAfe,
                                           kEnableSynthesis,
                                           kEnableDae};
constexpr FunctionSpec kConfigNew{"PyDreamConfig", kConfigParameters,
                                  "Python-visible dream configuration."};

// Braces matter here: C++ evaluates a braced list from left to right, while the arguments of an
// ordinary call have no fixed order. With two bad arguments, the earlier one is thus the one
// reported.
PyRef config_new(PyTypeObject* type, const Arguments& args) {
  // Read in signature order: the first argument that fails decides.
  DreamConfig config{args.get(kMaxMemories),
                     args.get(kSampleRecentPct),
                     args.get(kSampleRandomOldPct),
                     args.get(kSampleLowSaliencePct),
                     args.get(kDecay),
                     args.get(kThreshold),
                     args.get(kMaxHops),
                     args.get(kKPerSeed),
                     args.get(kPruneThreshold),
                     args.get(kInsightMinCommunitySize),
                     args.get(kLouvainResolution),
                     args.get(kMaxBridgeNodes),
                     args.get(kEnableNrem),
                     args.get(kEnableSupersedes),
                     args.get(kEnableRem),
                     args.get(kEnableInsights),
                     args.get(kEnableAfe),
                     args.get(kEnableSynthesis),
                     args.get(kEnableDae)};
  // Passing on the received type, not config_type, lets a Python subclass get an instance of
  // itself.
  return new_instance<DreamConfig>(type, config);
}

// A read-only property: a copy of one field of the record.
template <typename T, auto Field>
PyObject* field_getter(PyObject* self, void*) {
  // The interpreter calls this through a C function pointer, so a C++ exception must not leave it.
  // guard ends the call with null instead, which tells the interpreter that an exception is
  // pending.
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    return to_python(Instance<T>::value_of(self).*Field).release();
  });
}

// The getter is chosen at compile time by the field pointer, so the closure slot stays null. The
// entry keeps the name pointer without copying the text, so the name must be a string that lives
// as long as the type, such as a literal.
template <typename T, auto Field>
PyGetSetDef property(const char* name) {
  return {name, &field_getter<T, Field>, nullptr, nullptr, nullptr};
}

// Shows two of the 19 fields, so configs that differ elsewhere, say in max_hops, print alike.
PyObject* config_repr(PyObject* self) {
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    const DreamConfig& config = Instance<DreamConfig>::value_of(self);
    std::string text =
        "PyDreamConfig(max_memories=" + std::to_string(config.max_memories) + ", decay=";
    append_f64_display(text, config.decay);
    text += ")";
    return to_python(text).release();
  });
}

// The type's descriptors keep pointing into this table, hence its static storage. The entry of
// nulls marks the end; without it the interpreter would read past the array.
PyGetSetDef config_properties[] = {
    property<DreamConfig, &DreamConfig::max_memories>("max_memories"),
    property<DreamConfig, &DreamConfig::decay>("decay"),
    property<DreamConfig, &DreamConfig::threshold>("threshold"),
    property<DreamConfig, &DreamConfig::max_hops>("max_hops"),
    property<DreamConfig, &DreamConfig::k_per_seed>("k_per_seed"),
    property<DreamConfig, &DreamConfig::prune_threshold>("prune_threshold"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot config_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&constructor_entry<kConfigNew, config_new>)},
    {Py_tp_doc, const_cast<char*>(docstring_of<kConfigNew>())},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<DreamConfig>)},
    {Py_tp_repr, reinterpret_cast<void*>(&config_repr)},
    {Py_tp_getset, config_properties},
    {0, nullptr},
};
// The basic size must be that of Instance<DreamConfig>, because new_instance and instance_dealloc
// cast the allocated memory to that layout.
PyType_Spec config_spec = {"ruvo.dream.PyDreamConfig", sizeof(Instance<DreamConfig>), 0,
                           Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, config_slots};

PyGetSetDef phase_properties[] = {
    property<PhaseStats, &PhaseStats::strengthened>("strengthened"),
    property<PhaseStats, &PhaseStats::weakened>("weakened"),
    property<PhaseStats, &PhaseStats::pruned>("pruned"),
    property<PhaseStats, &PhaseStats::bridges>("bridges"),
    property<PhaseStats, &PhaseStats::insights>("insights"),
    property<PhaseStats, &PhaseStats::facts>("facts"),
    property<PhaseStats, &PhaseStats::synthesized>("synthesized"),
    property<PhaseStats, &PhaseStats::recomputed>("recomputed"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
// Calling the class from Python reaches refuse_construction. new_instance goes straight to the
// type's allocation slot, so the binding can still make instances.
PyType_Slot phase_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {Py_tp_doc, const_cast<char*>("Python-visible dream phase statistics.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<PhaseStats>)},
    {Py_tp_getset, phase_properties},
    {0, nullptr},
};
// Without Py_TPFLAGS_BASETYPE, Python code cannot subclass this type, unlike PyDreamConfig.
PyType_Spec phase_spec = {"ruvo.dream.PyPhaseStats", sizeof(Instance<PhaseStats>), 0,
                          Py_TPFLAGS_DEFAULT, phase_slots};
// Defined ahead of the other two lazy types because phase_getter below needs it.
LazyType phase_type(&phase_spec);

// A phase property: a new PyPhaseStats holding a copy of the phase.
template <size_t Phase>
PyObject* phase_getter(PyObject* self, void*) {
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    // The index is not checked at run time; it stays in range because the table below uses 0 to 6
    // and phases has 7 elements.
    const PhaseStats& phase = Instance<DreamStats>::value_of(self).phases[Phase];
    // Reading the same property twice gives two distinct objects, so stats.rem is stats.rem is
    // False in Python. The copy also stays usable after the stats object is gone.
    return new_instance<PhaseStats>(phase_type.get(), phase).release();
  });
}

template <size_t Phase>
PyGetSetDef phase_property(const char* name) {
  return {name, &phase_getter<Phase>, nullptr, nullptr, nullptr};
}

PyObject* stats_repr(PyObject* self) {
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    const DreamStats& stats = Instance<DreamStats>::value_of(self);
    return to_python("PyDreamStats(dream_id=" + std::to_string(stats.dream_id) + ")").release();
  });
}

// The numbers bind Python names to positions in DreamStats::phases. Reordering the phases means
// changing this table together with the code that fills the array, or counters appear under
// another phase's name.
PyGetSetDef stats_properties[] = {
    phase_property<0>("nrem"),
    phase_property<1>("supersedes"),
    phase_property<2>("rem"),
    phase_property<3>("insights"),
    phase_property<4>("afe"),
    phase_property<5>("synthesis"),
    phase_property<6>("dae"),
    property<DreamStats, &DreamStats::duration_ms>("duration_ms"),
    property<DreamStats, &DreamStats::dream_id>("dream_id"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyType_Slot stats_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&refuse_construction)},
    {Py_tp_doc, const_cast<char*>("Python-visible dream cycle statistics.")},
    {Py_tp_dealloc, reinterpret_cast<void*>(&instance_dealloc<DreamStats>)},
    {Py_tp_repr, reinterpret_cast<void*>(&stats_repr)},
    {Py_tp_getset, stats_properties},
    {0, nullptr},
};
PyType_Spec stats_spec = {"ruvo.dream.PyDreamStats", sizeof(Instance<DreamStats>), 0,
                          Py_TPFLAGS_DEFAULT, stats_slots};

LazyType config_type(&config_spec);
LazyType stats_type(&stats_spec);

}  // namespace

PyRef new_dream_module() {
  PyRef module = new_submodule("dream");
  // These are the same type objects that the getters and new_dream_stats use, so
  // isinstance(stats.nrem, dream.PyPhaseStats) holds.
  for (LazyType* type : {&config_type, &phase_type, &stats_type}) {
    add_to_module(module.get(), reinterpret_cast<PyObject*>(type->get()));
  }
  return module;
}

// The record is copied into the new object, so the caller's stats need not outlive the call.
PyRef new_dream_stats(const DreamStats& stats) {
  return new_instance<DreamStats>(stats_type.get(), stats);
}

}  // namespace ruvo::python
