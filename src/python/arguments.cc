#include "python/arguments.h"

#include <string>
#include <vector>

namespace ruvo::python {

namespace {

std::string call_name(const FunctionSpec& fn) { return std::string(fn.name) + "()"; }

[[noreturn]] void too_many_positional(const FunctionSpec& fn, size_t given) {
  const size_t total = fn.parameters.size();
  std::string message = call_name(fn) + " takes ";
  if (fn.required == total) {
    message += std::to_string(total);
  } else {
    message += "from " + std::to_string(fn.required) + " to " + std::to_string(total);
  }
  message += " positional arguments but " + std::to_string(given) +
             (given == 1 ? " was given" : " were given");
  raise(PyExc_TypeError, message);
}

// Finds the parameter slot of a keyword, compared by exact name.
size_t find_parameter(const FunctionSpec& fn, PyObject* keyword) {
  for (size_t i = 0; i < fn.parameters.size(); ++i) {
    if (PyUnicode_CompareWithASCIIString(keyword, fn.parameters[i]) == 0) return i;
  }
  return fn.parameters.size();
}

void bind_keyword(const FunctionSpec& fn, Arguments& bound, PyObject* keyword, PyObject* value) {
  const size_t i = find_parameter(fn, keyword);
  if (i == fn.parameters.size()) {
    PyRef text = checked(PyObject_Str(keyword));
    const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), nullptr);
    if (utf8 == nullptr) throw_python_error();
    raise(PyExc_TypeError, call_name(fn) + " got an unexpected keyword argument '" + utf8 + "'");
  }
  if (bound.has(i)) {
    raise(PyExc_TypeError,
          call_name(fn) + " got multiple values for argument '" + fn.parameters[i] + "'");
  }
  bound.slot(i) = value;
}

void check_required(const FunctionSpec& fn, const Arguments& bound) {
  std::vector<const char*> missing;
  for (size_t i = 0; i < fn.required; ++i) {
    if (!bound.has(i)) missing.push_back(fn.parameters[i]);
  }
  if (missing.empty()) return;
  std::string message = call_name(fn) + " missing " + std::to_string(missing.size()) +
                        " required positional " + (missing.size() == 1 ? "argument" : "arguments") +
                        ": ";
  // 'a', 'b' and 'c'
  for (size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) message += i + 1 == missing.size() ? " and " : ", ";
    message += std::string("'") + missing[i] + "'";
  }
  raise(PyExc_TypeError, message);
}

void bind_positional(const FunctionSpec& fn, Arguments& bound, PyObject* const* args,
                     size_t nargs) {
  if (nargs > fn.parameters.size()) too_many_positional(fn, nargs);
  for (size_t i = 0; i < nargs; ++i) bound.slot(i) = args[i];
}

}  // namespace

Arguments parse_arguments(const FunctionSpec& fn, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames) {
  Arguments bound(fn);
  bind_positional(fn, bound, args, static_cast<size_t>(nargs));
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_Size(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
      bind_keyword(fn, bound, PyTuple_GetItem(kwnames, i), args[nargs + i]);
    }
  }
  check_required(fn, bound);
  return bound;
}

Arguments parse_arguments(const FunctionSpec& fn, PyObject* args, PyObject* kwargs) {
  Arguments bound(fn);
  const Py_ssize_t nargs = args != nullptr ? PyTuple_Size(args) : 0;
  if (nargs < 0) throw_python_error();
  if (static_cast<size_t>(nargs) > fn.parameters.size()) {
    too_many_positional(fn, static_cast<size_t>(nargs));
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) bound.slot(i) = PyTuple_GetItem(args, i);
  if (kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(kwargs, &pos, &key, &value)) bind_keyword(fn, bound, key, value);
  }
  check_required(fn, bound);
  return bound;
}

void note_argument_error(const char* name) {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return;
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
  if (value != nullptr && PyObject_HasAttrString(value, "add_note")) {
    const std::string note = std::string("while processing '") + name + "'";
    PyObject* result = PyObject_CallMethod(value, "add_note", "s", note.c_str());
    if (result == nullptr) {
      PyErr_Clear();
    } else {
      Py_DECREF(result);
    }
  }
  PyErr_Restore(type, value, traceback);
}

}  // namespace ruvo::python
