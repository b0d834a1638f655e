#pragma once

// Conversions between Python objects and plain values, keyed by type alone.
//
// from_python<T>(obj) converts one argument; Converter<T> says how. Scalars:
//   uint64_t     an int, or any object with __index__, 0 .. 2^64-1: TypeError
//                for other objects, OverflowError for a negative or too large
//                value (the interpreter's own exceptions);
//   double       whatever the interpreter converts to a float;
//   std::string  a str (or subclass) as UTF-8, TypeError otherwise;
//   bool         exactly True or False, or a NumPy boolean scalar (not 0/1);
//   PyObject*    the object itself, borrowed from the call.
// Composites, built from the converters of their parts:
//   std::vector<T>           a sequence (a str and non-sequences refused) of T;
//                            an indexable object with the buffer protocol
//                            (a NumPy array) counts as a sequence;
//   std::pair<A, B>          a tuple of exactly two elements, A then B;
//   std::optional<T>         None, or a T;
//   std::unordered_map<K, V> a dict (or subclass) of K to V.
// A conversion that fails leaves the interpreter's exception pending and
// throws PythonError; it adds no note of its own (Arguments::get names the
// parameter).
//
// to_python(value) builds the Python result: uint64_t an int, double a float,
// bool, std::string a str, vectors lists, pairs and tuples tuples, maps dicts
// (keys in the map's iteration order), PyRef the object itself. A builder
// whose object the interpreter cannot create throws a fault (boundary.h).

#include <Python.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algo/edge_weights.h"
#include "python/boundary.h"
#include "python/error.h"
#include "python/py_ref.h"

namespace ruvo::python {

template <typename T>
struct Converter;

template <typename T>
T from_python(PyObject* obj) {
  return Converter<T>::convert(obj);
}

template <>
struct Converter<uint64_t> {
  static uint64_t convert(PyObject* obj);
};
template <>
struct Converter<double> {
  static double convert(PyObject* obj);
};
template <>
struct Converter<std::string> {
  static std::string convert(PyObject* obj);
};
// The text of a str in place: the view lives as long as the object does
// (an argument of the call reading it, say).
template <>
struct Converter<std::string_view> {
  static std::string_view convert(PyObject* obj);
};
// Raises TypeError "'{type name}' object is not an instance of '{expected}'".
[[noreturn]] void raise_not_an_instance(PyObject* obj, const char* expected);

// Whether `obj` is a NumPy boolean scalar (its type is numpy's bool_ or
// bool), recognised without importing NumPy. Leaves no error pending.
bool is_numpy_bool(PyObject* obj);

template <>
struct Converter<bool> {
  static bool convert(PyObject* obj);
};
template <>
struct Converter<PyObject*> {
  static PyObject* convert(PyObject* obj) { return obj; }
};

namespace detail {

// Refuses a str and anything that is not a sequence (TypeError).
void require_sequence(PyObject* obj);
// Refuses anything but a tuple of exactly two elements.
void require_pair_tuple(PyObject* obj);
// Refuses anything but a dict (or subclass).
void require_dict(PyObject* obj);
// How many elements a sequence says it has, to reserve for; 0 when unknown.
size_t size_hint(PyObject* seq);
// The items of a dict as a new list of (key, value) tuples: a snapshot, so
// that a conversion changing the dict cannot disturb the walk.
PyRef dict_items(PyObject* dict);

// Calls `item(PyObject*)` for every element of a sequence that has passed
// require_sequence, in order.
template <typename Item>
void for_each_item(PyObject* seq, Item&& item) {
  if (PyTuple_Check(seq)) {
    const Py_ssize_t n = PyTuple_Size(seq);
    for (Py_ssize_t i = 0; i < n; ++i) item(PyTuple_GetItem(seq, i));
    return;
  }
  if (PyList_Check(seq)) {
    // An element's own conversion may change the list: re-read its size and
    // hold each element while it is converted.
    for (Py_ssize_t i = 0; i < PyList_Size(seq); ++i) {
      PyRef element = PyRef::borrow(PyList_GetItem(seq, i));
      item(element.get());
    }
    return;
  }
  const Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) throw_python_error();
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyRef element = checked(PySequence_GetItem(seq, i));
    item(element.get());
  }
}

}  // namespace detail

// The common vector of floats reads float elements of a list directly, and a
// one-dimensional float64 or float32 buffer (float_buffer.h) element by
// element without going through Python objects.
template <>
struct Converter<std::vector<double>> {
  static std::vector<double> convert(PyObject* obj);
};

template <typename T>
struct Converter<std::vector<T>> {
  static std::vector<T> convert(PyObject* obj) {
    detail::require_sequence(obj);
    std::vector<T> out;
    out.reserve(detail::size_hint(obj));
    detail::for_each_item(obj, [&](PyObject* item) { out.push_back(from_python<T>(item)); });
    return out;
  }
};

template <typename A, typename B>
struct Converter<std::pair<A, B>> {
  static std::pair<A, B> convert(PyObject* obj) {
    detail::require_pair_tuple(obj);
    A first = from_python<A>(PyTuple_GetItem(obj, 0));
    return {std::move(first), from_python<B>(PyTuple_GetItem(obj, 1))};
  }
};

template <typename T>
struct Converter<std::optional<T>> {
  static std::optional<T> convert(PyObject* obj) {
    if (obj == Py_None) return std::nullopt;
    return from_python<T>(obj);
  }
};

template <typename K, typename V, typename H>
struct Converter<std::unordered_map<K, V, H>> {
  static std::unordered_map<K, V, H> convert(PyObject* obj) {
    detail::require_dict(obj);
    std::unordered_map<K, V, H> out;
    PyRef items = detail::dict_items(obj);
    const Py_ssize_t n = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < n; ++i) {
      PyObject* item = PyList_GetItem(items.get(), i);
      K key = from_python<K>(PyTuple_GetItem(item, 0));
      out[std::move(key)] = from_python<V>(PyTuple_GetItem(item, 1));
    }
    return out;
  }
};

// ---- argument types shared by several functions ------------------------------

using IdPair = std::pair<uint64_t, uint64_t>;    // an edge (source, target)
using ScoredPair = std::pair<uint64_t, double>;  // (id, score)
using Triple = std::tuple<uint64_t, double, uint64_t>;

// {(src, dst): weight}, the engine's map (algo/edge_weights.h).
using EdgeWeights = ::ruvo::EdgeWeights;

// ---- results -------------------------------------------------------------------

template <typename T>
struct ToPython;

template <typename T>
PyRef to_python(const T& value) {
  return ToPython<T>::convert(value);
}

template <>
struct ToPython<uint64_t> {
  static PyRef convert(uint64_t value);
};
template <>
struct ToPython<double> {
  static PyRef convert(double value);
};
template <>
struct ToPython<bool> {
  static PyRef convert(bool value);
};
template <>
struct ToPython<std::string> {
  static PyRef convert(const std::string& value);
};
template <>
struct ToPython<PyRef> {
  static PyRef convert(const PyRef& value) { return value; }
};

template <typename T>
struct ToPython<std::vector<T>> {
  static PyRef convert(const std::vector<T>& values) {
    PyRef list = created(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (size_t i = 0; i < values.size(); ++i) {
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), to_python(values[i]).release());
    }
    return list;
  }
};

namespace detail {
template <typename Tuple, size_t... I>
PyRef tuple_to_python(const Tuple& values, std::index_sequence<I...>) {
  PyRef tuple = created(PyTuple_New(sizeof...(I)));
  (PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(I),
                   to_python(std::get<I>(values)).release()),
   ...);
  return tuple;
}
// Sets dict[key] = value; a failure is a fault of the binding.
void dict_set(PyObject* dict, const PyRef& key, const PyRef& value);
}  // namespace detail

template <typename A, typename B>
struct ToPython<std::pair<A, B>> {
  static PyRef convert(const std::pair<A, B>& values) {
    return detail::tuple_to_python(values, std::make_index_sequence<2>());
  }
};

template <typename... T>
struct ToPython<std::tuple<T...>> {
  static PyRef convert(const std::tuple<T...>& values) {
    return detail::tuple_to_python(values, std::index_sequence_for<T...>());
  }
};

template <typename K, typename V, typename H>
struct ToPython<std::unordered_map<K, V, H>> {
  static PyRef convert(const std::unordered_map<K, V, H>& map) {
    PyRef dict = created(PyDict_New());
    for (const auto& [key, value] : map) {
      detail::dict_set(dict.get(), to_python(key), to_python(value));
    }
    return dict;
  }
};

}  // namespace ruvo::python
