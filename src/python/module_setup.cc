/*
 * Puts functions, classes and submodules into Python modules while keeping __all__ in step.
 * Additions go through add_to_module, which derives the attribute name from the object itself, and
 * add_functions feeds it one new function object at a time. LazyType creates a class at its first
 * request and then hands out the same one. Failures of the Python API leave as C++ exceptions,
 * except in refuse_construction, which the interpreter calls directly.
 */
#include "python/module_setup.h"

#include <string>

#include "python/boundary.h"
#include "python/error.h"

namespace ruvo::python {

namespace {

// The list `module.__all__`, created empty when the module has none yet.
PyRef all_list(PyObject* module) {
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (all != nullptr) return PyRef::steal(all);
  // Just a missing attribute means that there is no list yet. Another error, such as one raised by
  // a module's own attribute lookup, is passed on rather than hidden by a new list.
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw_python_error();
  PyErr_Clear();
  PyRef list = created(PyList_New(0));
  check_status(PyObject_SetAttrString(module, "__all__", list.get()));
  return list;
}

// The text of attribute `name` of `obj`, or "<unknown>" when it cannot be read.
std::string attribute_text(PyObject* obj, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(obj, name));
  if (value && PyUnicode_Check(value.get())) {
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(value.get(), nullptr)) return utf8;
  }
  // Errors are dropped because the text goes into another error's message, which should be the one
  // the caller sees.
  PyErr_Clear();
  return "<unknown>";
}

}  // namespace

void add_to_module(PyObject* module, PyObject* value) {
  PyRef full_name = checked(PyObject_GetAttrString(value, "__name__"));
  if (!PyUnicode_Check(full_name.get())) raise(PyExc_TypeError, "__name__ must be a str");
  const char* utf8 = PyUnicode_AsUTF8AndSize(full_name.get(), nullptr);
  if (utf8 == nullptr) throw_python_error();
  std::string name(utf8);
  // "ruvo.lstm" becomes "lstm"; a name without a dot, such as "louvain", stays whole.
  if (const size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(0, dot + 1);

  PyRef all = all_list(module);
  PyRef name_object = created(PyUnicode_FromStringAndSize(name.data(), name.size()));
  if (PyList_Append(all.get(), name_object.get()) < 0) {
    PyErr_Clear();
    throw_fault("cannot append '" + name + "' to __all__");
  }
  check_status(PyObject_SetAttr(module, name_object.get(), value));
}

PyRef new_submodule(const char* name) { return checked(PyModule_New(name)); }

void add_functions(PyObject* module, std::span<PyMethodDef> functions) {
  PyRef module_name = checked(PyObject_GetAttrString(module, "__name__"));
  for (PyMethodDef& def : functions) {
    // The function object keeps the address of def, which is why the loop goes by reference: a
    // copy would be gone after the iteration.
    PyRef function = checked(PyCFunction_NewEx(&def, module, module_name.get()));
    add_to_module(module, function.get());
  }
}

// The released reference is kept for good, which makes the borrowed result valid for later
// callers. If creation throws, type_ stays null and the next call tries again.
PyTypeObject* LazyType::get() {
  // Guarded by the interpreter lock, which every caller holds.
  if (type_ == nullptr) type_ = checked(PyType_FromSpec(spec_)).release();
  return reinterpret_cast<PyTypeObject*>(type_);
}

// For LstmCell the message reads "cannot create 'ruvo.lstm.LstmCell' instances". The error is set
// and null returned, as a tp_new slot must do, instead of throwing into the interpreter.
PyObject* refuse_construction(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* as_object = reinterpret_cast<PyObject*>(type);
  const std::string message = "cannot create '" + attribute_text(as_object, "__module__") + "." +
                              attribute_text(as_object, "__qualname__") + "' instances";
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

}  // namespace ruvo::python
