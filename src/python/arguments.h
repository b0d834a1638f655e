#pragma once

// Table-driven description of a Python-facing callable and the binding of its
// call arguments. One FunctionSpec gives the name, the parameter names, how
// many of them are required, and the docstring, which begins with the text
// signature ("name(a, b=1)\n--\n\n...") so that inspect.signature works.
// Every parameter may be passed by position or by keyword.

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <utility>

#include "python/boundary.h"
#include "python/error.h"
#include "python/py_ref.h"

namespace ruvo::python {

// Builds a docstring from a text signature and a description at compile time.
#define RUVO_DOCSTRING(signature, description) signature "\n--\n\n" description

struct FunctionSpec {
  const char* name;                         // as Python sees it, e.g. "knn_search"
  std::span<const char* const> parameters;  // in signature order
  size_t required;                          // the first `required` have no default
  const char* docstring;                    // RUVO_DOCSTRING(...)
};

// The most parameters any callable of the module has.
inline constexpr size_t kMaxParameters = 24;

// The arguments of one call, bound to parameter slots. A slot is null when
// the argument was left out (it then takes its default). Objects are
// borrowed from the call, which outlives this record.
class Arguments {
 public:
  explicit Arguments(const FunctionSpec& fn) : spec_(&fn) { slots_.fill(nullptr); }

  const FunctionSpec& fn() const { return *spec_; }
  PyObject* operator[](size_t i) const { return slots_[i]; }
  bool has(size_t i) const { return slots_[i] != nullptr; }
  PyObject*& slot(size_t i) { return slots_[i]; }

  // Converts argument `i` with `convert(PyObject*)`; a Python exception raised
  // by the conversion gets the note "while processing '<name>'".
  template <typename Convert>
  auto convert(size_t i, Convert&& convert) const -> decltype(convert(std::declval<PyObject*>()));

 private:
  const FunctionSpec* spec_;
  std::array<PyObject*, kMaxParameters> slots_;
};

// Binds a vectorcall-style call (METH_FASTCALL | METH_KEYWORDS): positional
// arguments in order, then keywords by exact parameter name. Raises TypeError
// (as PythonError) for too many positional arguments, an unexpected keyword,
// an argument given twice, or a missing required argument.
Arguments parse_arguments(const FunctionSpec& fn, PyObject* const* args, Py_ssize_t nargs,
                          PyObject* kwnames);

// The same for a call with an argument tuple and an optional keyword dict
// (constructors).
Arguments parse_arguments(const FunctionSpec& fn, PyObject* args, PyObject* kwargs);

// Attaches the note "while processing '<name>'" to the pending exception
// through its add_note method (left as it is when it has none or the call
// fails); the exception, type and message, stays pending.
void note_argument_error(const char* name);

template <typename Convert>
auto Arguments::convert(size_t i, Convert&& convert) const
    -> decltype(convert(std::declval<PyObject*>())) {
  try {
    return convert(slots_[i]);
  } catch (const PythonError&) {
    note_argument_error(spec_->parameters[i]);
    throw;
  }
}

// The body of a module function or method: it receives the module object (a
// function) or the instance (a method) and the bound arguments, and returns a
// new reference.
using FunctionBody = PyRef (*)(PyObject* self, const Arguments& args);

// The entry point the interpreter calls for a function described by `Spec`
// and implemented by `Body`: binds the arguments and runs the body behind the
// exception boundary.
template <const FunctionSpec& Spec, FunctionBody Body>
PyObject* function_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    const Arguments bound = parse_arguments(Spec, args, nargs, kwnames);
    return Body(self, bound).release();
  });
}

// The method table entry of such a function or method (for a method, the
// docstring's signature names the instance "$self"); keep it in static
// storage: function objects point to it.
template <const FunctionSpec& Spec, FunctionBody Body>
PyMethodDef function_def() {
  return {Spec.name,
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_entry<Spec, Body>)),
          METH_FASTCALL | METH_KEYWORDS, Spec.docstring};
}

}  // namespace ruvo::python
