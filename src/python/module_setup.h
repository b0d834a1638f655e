#pragma once

// Building blocks of the module set-up: submodules, module functions, classes
// made from type specifications once per process, and the `__all__` list that
// every addition to a module extends.

#include <Python.h>

#include <span>

#include "python/py_ref.h"

namespace ruvo::python {

// Adds `value` to `module` under the last dot-separated component of the
// value's `__name__` (a function's or class's own name, a submodule's short
// name), appending that name to the module's `__all__` first (created as an
// empty list on the first addition).
void add_to_module(PyObject* module, PyObject* value);

// A new plain module object whose `__name__` is `name`.
PyRef new_submodule(const char* name);

// Creates a function object for each entry of `functions`, bound to `module`
// (whose `__name__` becomes the function's `__module__`), and adds it to
// `module` in order. The entries must live as long as the process.
void add_functions(PyObject* module, std::span<PyMethodDef> functions);

// A class whose type object is made from a PyType_Spec the first time
// it is needed and shared for the rest of the process (also by a second
// module object). Use one static instance per class.
class LazyType {
 public:
  explicit constexpr LazyType(PyType_Spec* fn) : spec_(fn) {}
  // Borrowed reference to the type object; throws PythonError when it cannot
  // be created.
  PyTypeObject* get();

 private:
  PyType_Spec* spec_;
  PyObject* type_ = nullptr;  // one reference kept for the process
};

// A tp_new slot for classes without a constructor: raises TypeError
// "cannot create '{module}.{qualname}' instances".
PyObject* refuse_construction(PyTypeObject* type, PyObject* args, PyObject* kwargs);

}  // namespace ruvo::python
