#pragma once

// Engine results at the binding: a body takes the value of a Result, or
// raises its error as the Python exception the function specifies, in one
// line per step:
//
//   auto hits = value_or_raise(PyExc_ValueError, knn::search(...));
//   auto graph = value_or_fault(build_graph(...));  // a fault, not an error
//
// The message is the error itself when it is a string, else its to_string().

#include <Python.h>

#include <string>
#include <type_traits>
#include <utility>

#include "base/result.h"
#include "python/boundary.h"
#include "python/error.h"

namespace ruvo::python {

template <typename E>
std::string error_message(const E& error) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(error);
  } else {
    return error.to_string();
  }
}

// The value of `result`, or raises `type` (PyExc_ValueError, ...) with the
// error's message. For Result<void, E> it only checks.
template <typename T, typename E>
T value_or_raise(PyObject* type, Result<T, E> result) {
  if (!result.ok()) raise(type, error_message(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

// The value of `result`, or its error raised as the binding's fault
// exception (an index out of range, a broken invariant of the engine).
template <typename T, typename E>
T value_or_fault(Result<T, E> result) {
  if (!result.ok()) throw_fault(error_message(result.error()));
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

}  // namespace ruvo::python
