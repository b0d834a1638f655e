#pragma once

// The description of a Python-facing callable and the binding of its call
// arguments. Each parameter is described once, by a Param<T>: its name, the
// type its argument converts to (by from_python<T>, convert.h) and its
// default. A FunctionSpec lists the parameters in signature order; the text
// signature that begins the docstring ("name(a, b=1)\n--\n\n...", read by
// inspect.signature) is generated from it, and the body reads each argument
// through its Param:
//
//   constexpr Param<std::vector<double>> kQuery{"query"};
//   constexpr Param<std::string> kMetric{"metric", "cosine"};
//   constexpr Parameter kSearchParameters[] = {kQuery, kMetric};
//   constexpr FunctionSpec kSearch{"search", kSearchParameters, "Searches."};
//
//   PyRef search(PyObject*, const Arguments& args) {
//     const auto query = args.get(kQuery);
//     const std::string metric = args.get(kMetric);  // "cosine" when left out
//     ...
//   }
//
// Every parameter may be passed by position or by keyword. Only a left-out
// argument takes its default; an explicit None is converted like any other
// value. A body reads its arguments in signature order, so that the first
// failing conversion is that of the earliest parameter.

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "python/boundary.h"
#include "python/convert.h"
#include "python/error.h"
#include "python/py_ref.h"

namespace ruvo::python {

// The default None: for std::optional<T> (no value) and PyObject* (Py_None).
struct NoneDefault {};
inline constexpr NoneDefault kNone{};

// A parameter without a default.
struct NoDefault {};

using ParameterDefault =
    std::variant<NoDefault, NoneDefault, bool, uint64_t, double, std::string_view>;

// How the default of a parameter of type T is written in its declaration;
// NoDefault for types that take none.
template <typename T>
struct DefaultOf {
  using type = NoDefault;
};
template <>
struct DefaultOf<bool> {
  using type = bool;
};
template <>
struct DefaultOf<uint64_t> {
  using type = uint64_t;
};
template <>
struct DefaultOf<double> {
  using type = double;
};
template <>
struct DefaultOf<std::string> {
  using type = std::string_view;
};
template <typename T>
struct DefaultOf<std::optional<T>> {
  using type = NoneDefault;
};
template <>
struct DefaultOf<PyObject*> {
  using type = NoneDefault;
};

// One parameter of a FunctionSpec, whatever its type.
struct Parameter {
  const char* name;
  ParameterDefault fallback;
  // The default as the signature shows it, when not its value (e.g. "...").
  const char* shown = nullptr;

  constexpr bool required() const { return std::holds_alternative<NoDefault>(fallback); }
};

// A parameter whose argument converts to T.
template <typename T>
struct Param : Parameter {
  using Type = T;
  constexpr explicit Param(const char* name) : Parameter{name, NoDefault{}} {}
  constexpr Param(const char* name, typename DefaultOf<T>::type value, const char* shown = nullptr)
      : Parameter{name, ParameterDefault(value), shown} {}

  // The default as a T.
  T default_value() const {
    using D = typename DefaultOf<T>::type;
    if constexpr (std::is_same_v<D, NoDefault>) {
      // parse_arguments has refused a call that leaves out a required one.
      throw_fault(std::string("parameter '") + name + "' has no default");
    } else if constexpr (std::is_same_v<T, PyObject*>) {
      return Py_None;
    } else if constexpr (std::is_same_v<D, NoneDefault>) {
      return T{};
    } else {
      return T(std::get<D>(fallback));
    }
  }
};

struct FunctionSpec {
  const char* name;                       // as Python sees it, e.g. "knn_search"
  std::span<const Parameter> parameters;  // in signature order
  const char* description;                // the docstring after the signature
  bool method = false;                    // the signature names the instance "$self"
};

// "name(a, b=1)", or "name($self, a)" for a method. Defaults are written as
// Python writes them: "text" in double quotes, 0.5, 3, True, None.
std::string text_signature(const FunctionSpec& fn);
// The text signature, "\n--\n\n", then the description.
std::string docstring(const FunctionSpec& fn);

// The docstring of `Fn`, made once and kept for the process (method tables
// and type specifications point to it).
template <const FunctionSpec& Fn>
const char* docstring_of() {
  static const std::string text = docstring(Fn);
  return text.c_str();
}

// The most parameters any callable of the module has.
inline constexpr size_t kMaxParameters = 24;

// The arguments of one call, bound to the parameters of a FunctionSpec.
// Objects are borrowed from the call, which outlives this record.
class Arguments {
 public:
  explicit Arguments(const FunctionSpec& fn) : spec_(&fn) { slots_.fill(nullptr); }

  const FunctionSpec& fn() const { return *spec_; }

  // The argument of `p` converted to T, or p's default when it was left out.
  // A conversion's exception gets the note "while processing '<name>'".
  template <typename T>
  T get(const Param<T>& p) const;

  // Whether the argument of `p` was given.
  bool given(const Parameter& p) const { return object(p) != nullptr; }
  // The argument of `p` as passed (borrowed), or null when it was left out.
  PyObject* object(const Parameter& p) const { return slots_[index_of(p)]; }

 private:
  friend Arguments parse_arguments(const FunctionSpec&, PyObject* const*, Py_ssize_t, PyObject*);
  friend Arguments parse_arguments(const FunctionSpec&, PyObject*, PyObject*);

  // The position of `p` in the description; a fault when it does not list `p`.
  size_t index_of(const Parameter& p) const;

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

template <typename T>
T Arguments::get(const Param<T>& p) const {
  PyObject* obj = slots_[index_of(p)];
  if (obj == nullptr) return p.default_value();
  try {
    return from_python<T>(obj);
  } catch (const PythonError&) {
    note_argument_error(p.name);
    throw;
  }
}

// The body of a module function or method: it receives the module object (a
// function) or the instance (a method) and the bound arguments, and returns a
// new reference.
using FunctionBody = PyRef (*)(PyObject* self, const Arguments& args);

// The entry point the interpreter calls for a function described by `Fn`
// and implemented by `Body`: binds the arguments and runs the body behind the
// exception boundary.
template <const FunctionSpec& Fn, FunctionBody Body>
PyObject* function_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    const Arguments bound = parse_arguments(Fn, args, nargs, kwnames);
    return Body(self, bound).release();
  });
}

// The method table entry of such a function or method; keep it in static
// storage: function objects point to it.
template <const FunctionSpec& Fn, FunctionBody Body>
PyMethodDef function_def() {
  static_assert(Fn.parameters.size() <= kMaxParameters);
  return {Fn.name,
          reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&function_entry<Fn, Body>)),
          METH_FASTCALL | METH_KEYWORDS, docstring_of<Fn>()};
}

// The body of a constructor: makes the instance of `type` (new_instance,
// instance.h) from the bound arguments.
using ConstructorBody = PyRef (*)(PyTypeObject* type, const Arguments& args);

// The tp_new slot of a class whose constructor `Fn` describes (its name is
// the class name; its docstring, docstring_of<Fn>(), is the class's).
template <const FunctionSpec& Fn, ConstructorBody Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static_assert(Fn.parameters.size() <= kMaxParameters);
  return guard(static_cast<PyObject*>(nullptr), [&]() -> PyObject* {
    const Arguments bound = parse_arguments(Fn, args, kwargs);
    return Body(type, bound).release();
  });
}

}  // namespace ruvo::python
