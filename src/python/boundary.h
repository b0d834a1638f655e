#pragma once

// The boundary between the interpreter and the engine. Every entry point that
// the interpreter calls runs its body through guard():
//   - a PythonError (a Python exception is pending) becomes the interpreter's
//     failure value;
//   - out of memory becomes MemoryError;
//   - anything else thrown (a fault: an index out of range, a failed internal
//     assertion) is raised as the fault exception, carrying the fault's text,
//     and the process goes on.

#include <Python.h>

#include <exception>
#include <string>

#include "common/task_system.h"
#include "python/error.h"
#include "python/py_ref.h"

namespace ruvo::python {

// The fault exception class: created once per process, derived directly from
// BaseException so that `except Exception` does not swallow it, and not an
// attribute of the module. Returns null with a Python error set when it
// cannot be created.
PyObject* fault_exception_type();

// Sets the Python exception for a C++ exception caught at the boundary.
void raise_fault(std::exception_ptr fault);

// A fault inside the binding itself (the interpreter failed to create an
// object, an invariant broke): thrown as a C++ exception, raised in Python as
// the fault exception.
[[noreturn]] void throw_fault(const std::string& message);

// Takes over a new reference to an object the interpreter was asked to create
// (a list, float, tuple, ...). Failure to create it for lack of memory is
// std::bad_alloc; any other failure is a fault of the binding.
PyRef created(PyObject* obj);

// Runs `body` and converts what it throws as described above. `failure` is
// what the interpreter expects on error (nullptr, -1).
// A thread whose C++ runtime state cannot be had fails with MemoryError
// before the body runs: the body's first exception would end the process.
template <typename Failure, typename Body>
auto guard(Failure failure, Body&& body) noexcept -> decltype(body()) {
  if (!claim_runtime_thread_locals()) {
    PyErr_NoMemory();
    return failure;
  }
  try {
    return body();
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "error return without exception set");
    }
    return failure;
  } catch (...) {
    raise_fault(std::current_exception());
    return failure;
  }
}

// For destructors and other calls that cannot raise: runs `body`, and reports
// an error or fault through the interpreter's hook for unraisable exceptions
// with `context` as the object concerned (pass a live object, never one being
// destroyed). An exception that was already pending (a destructor running
// while an exception propagates) is left pending, untouched.
template <typename Body>
void guard_unraisable(PyObject* context, Body&& body) noexcept {
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  try {
    body();
  } catch (const PythonError&) {
  } catch (...) {
    raise_fault(std::current_exception());
  }
  if (PyErr_Occurred()) PyErr_WriteUnraisable(context);
  PyErr_Restore(type, value, traceback);
}

}  // namespace ruvo::python
