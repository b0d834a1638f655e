// The extension module `ruvo`: multi-phase initialisation with exactly one
// execution slot. Importing the module only registers its classes and
// submodules; no thread starts and no file is touched.

#include <Python.h>

#include "python/boundary.h"

namespace {

int exec_ruvo(PyObject* module) {
  return ruvo::python::guard(-1, [&]() -> int {
    if (!PyModule_Check(module)) {
      PyErr_SetString(PyExc_TypeError, "ruvo set-up expects a module object");
      return -1;
    }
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
