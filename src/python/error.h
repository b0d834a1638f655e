#pragma once

// PythonError: thrown inside the binding when a Python exception has been set
// in the interpreter and the call is to fail with it. The boundary (guard())
// turns it into the interpreter's failure return; nothing else catches it.

#include <Python.h>

#include <string>

#include "python/py_ref.h"

namespace ruvo::python {

struct PythonError {};

// Throws PythonError for the exception the interpreter has pending.
[[noreturn]] inline void throw_python_error() { throw PythonError{}; }

// Sets `type` with `message` and throws PythonError. The whole message is
// kept, also past a NUL byte that a caller's text may carry (a metric name
// such as "co\0sine" is quoted in full).
[[noreturn]] inline void raise(PyObject* type, const std::string& message) {
  PyObject* text =
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) throw PythonError{};  // the interpreter's own error is pending
  PyErr_SetObject(type, text);
  Py_DECREF(text);
  throw PythonError{};
}

// Takes over a new reference returned by an interpreter call that reports
// failure with null and a pending exception.
inline PyRef checked(PyObject* obj) {
  if (obj == nullptr) throw_python_error();
  return PyRef::steal(obj);
}

// Checks the status of an interpreter call that returns -1 on failure.
inline void check_status(int status) {
  if (status < 0) throw_python_error();
}

}  // namespace ruvo::python
