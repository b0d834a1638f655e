// The extension module `ruvo`: multi-phase initialisation with exactly one
// execution slot. Importing the module only registers its classes and
// submodules; no thread starts and no file is touched.

#include <Python.h>
#include <arrow/memory_pool.h>

#include <cstdlib>

#include "python/boundary.h"
#include "python/connection.h"
#include "python/database.h"
#include "python/dream.h"
#include "python/knn.h"
#include "python/louvain.h"
#include "python/lstm.h"
#include "python/module_setup.h"
#include "python/query_result.h"
#include "python/search.h"
#include "python/spread.h"

namespace {

// The Arrow buffers of the engine come from the C library's heap: Arrow's
// default pool is otherwise an allocator that reserves a whole arena of
// address space at its first allocation, and a process under an address-space
// cap (a container, a job scheduler) would run out of it long before its
// memory. Arrow chooses its default pool once, from the environment, at the
// first request; the module makes that request with the choice set, unless
// the caller set one or Arrow has already chosen (pyarrow was used first).
constexpr const char* kArrowPoolSetting = "ARROW_DEFAULT_MEMORY_POOL";

void choose_arrow_pool() {
  if (std::getenv(kArrowPoolSetting) != nullptr) return;
  setenv(kArrowPoolSetting, "system", 1);
  (void)arrow::default_memory_pool();
  unsetenv(kArrowPoolSetting);
}

// The set-up: every step adds to the module (and to its __all__) and stops the
// import at the first failure.
int exec_ruvo(PyObject* module) {
  return ruvo::python::guard(-1, [&]() -> int {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "ruvo set-up expects a module object");
      return -1;
    }
    choose_arrow_pool();
    for (PyTypeObject* type : {ruvo::python::database_type(), ruvo::python::connection_type(),
                               ruvo::python::query_result_type()}) {
      ruvo::python::add_to_module(module, reinterpret_cast<PyObject*>(type));
    }
    ruvo::python::add_to_module(module, ruvo::python::new_knn_module().get());
    ruvo::python::add_to_module(module, ruvo::python::new_lstm_module(module).get());
    ruvo::python::add_to_module(module, ruvo::python::new_spread_module().get());
    ruvo::python::add_to_module(module, ruvo::python::new_louvain_module().get());
    ruvo::python::add_to_module(module, ruvo::python::new_search_module().get());
    ruvo::python::add_to_module(module, ruvo::python::new_dream_module().get());
    return 0;
  });
}

PyModuleDef_Slot ruvo_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_ruvo)},
    {0, nullptr},
};

PyModuleDef ruvo_module = {
    PyModuleDef_HEAD_INIT,
    "ruvo",
    "Module ruvo: an embedded property-graph database.",
    0,
    nullptr,
    ruvo_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_ruvo() { return PyModuleDef_Init(&ruvo_module); }
