#pragma once

// The boundary between the interpreter and the engine. Engine code reports
// errors as values; anything thrown inside a call (a fault) is caught here and
// raised in Python as the fault exception instead of ending the process.

#include <Python.h>

#include <exception>
#include <type_traits>

namespace ruvo::python {

// The fault exception class: created once per process, derived directly from
// BaseException so that `except Exception` does not swallow it. Returns null
// with a Python error set when it cannot be created.
PyObject* fault_exception_type();

// Sets the fault exception for the exception currently being handled.
void raise_fault(std::exception_ptr fault);

// Runs `body` and converts a thrown fault into the fault exception. `failure`
// is what the interpreter expects on error (nullptr, -1).
template <typename Body, typename Failure>
auto guard(Failure failure, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    raise_fault(std::current_exception());
    return failure;
  }
}

}  // namespace ruvo::python
