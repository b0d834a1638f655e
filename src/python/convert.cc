#include "python/convert.h"

#include <string>
#include <tuple>

#include "python/arguments.h"
#include "python/boundary.h"
#include "python/error.h"

namespace ruvo::python {

namespace {

// The type name of `obj` for messages ('list', 'NoneType', ...).
std::string type_name(PyObject* obj) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (name) {
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), nullptr)) return utf8;
  }
  PyErr_Clear();
  return "<unknown>";
}

// TypeError "'{type name}' object is not an instance of '{expected}'".
[[noreturn]] void not_an_instance(PyObject* obj, const char* expected) {
  raise(PyExc_TypeError,
        "'" + type_name(obj) + "' object is not an instance of '" + expected + "'");
}

// Refuses an object that is not a sequence. Unlike the other refusals, this
// one names None itself: "'None' is not an instance of 'Sequence'".
[[noreturn]] void not_a_sequence(PyObject* obj) {
  if (obj == Py_None) raise(PyExc_TypeError, "'None' is not an instance of 'Sequence'");
  not_an_instance(obj, "Sequence");
}

// collections.abc.Sequence, looked up once per process.
PyObject* sequence_abc() {
  static PyObject* abc = nullptr;
  if (abc == nullptr) {
    PyRef module = checked(PyImport_ImportModule("collections.abc"));
    abc = checked(PyObject_GetAttrString(module.get(), "Sequence")).release();
  }
  return abc;
}

// Refuses a str and anything that is not a sequence.
void require_sequence(PyObject* obj) {
  if (PyUnicode_Check(obj)) {
    raise(PyExc_TypeError, "a str cannot be extracted as a list: pass a list or tuple instead");
  }
  if (PyList_Check(obj) || PyTuple_Check(obj)) return;
  const int is_sequence = PyObject_IsInstance(obj, sequence_abc());
  if (is_sequence < 0) throw_python_error();
  if (is_sequence == 0) not_a_sequence(obj);
}

// Calls `item(PyObject*)` for every element of a sequence, in order.
// `seq` has passed require_sequence.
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

// How many elements a sequence says it has, to reserve for; 0 when unknown.
size_t size_hint(PyObject* seq) {
  if (PyList_Check(seq)) return static_cast<size_t>(PyList_Size(seq));
  if (PyTuple_Check(seq)) return static_cast<size_t>(PyTuple_Size(seq));
  return 0;
}

// Runs `convert` and adds the note naming `parameter` to its exception.
template <typename Convert>
auto noted(const char* parameter, Convert&& convert) -> decltype(convert()) {
  try {
    return convert();
  } catch (const PythonError&) {
    note_argument_error(parameter);
    throw;
  }
}

void require_pair_tuple(PyObject* obj) {
  if (!PyTuple_Check(obj)) not_an_instance(obj, "tuple");
  const Py_ssize_t n = PyTuple_Size(obj);
  if (n != 2) {
    raise(PyExc_ValueError,
          "expected tuple of length 2, but got tuple of length " + std::to_string(n));
  }
}

}  // namespace

uint64_t extract_u64(PyObject* obj) {
  PyRef index = PyLong_Check(obj) ? PyRef::borrow(obj) : checked(PyNumber_Index(obj));
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_python_error();
  return value;
}

double extract_f64(PyObject* obj) {
  const double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) throw_python_error();
  return value;
}

std::string extract_string(PyObject* obj) {
  if (!PyUnicode_Check(obj)) not_an_instance(obj, "str");
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) throw_python_error();
  return std::string(utf8, static_cast<size_t>(size));
}

bool extract_flag(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  // A NumPy boolean scalar, recognised without importing NumPy.
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  PyErr_Clear();
  if (module && name && PyUnicode_Check(module.get()) &&
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
      (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
       PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) throw_python_error();
    return truth != 0;
  }
  not_an_instance(obj, "bool");
}

PyObject* extract_dict(PyObject* obj) {
  if (!PyDict_Check(obj)) not_an_instance(obj, "dict");
  return obj;
}

std::vector<double> extract_f64_list(PyObject* obj) {
  std::vector<double> out;
  require_sequence(obj);
  out.reserve(size_hint(obj));
  if (PyList_Check(obj)) {
    // The common case, a list of floats, reads each float directly; any other
    // element may run Python code, so it is held while it is converted.
    for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
      PyObject* item = PyList_GetItem(obj, i);
      if (PyFloat_CheckExact(item)) {
        out.push_back(PyFloat_AsDouble(item));
      } else {
        PyRef held = PyRef::borrow(item);
        out.push_back(extract_f64(held.get()));
      }
    }
    return out;
  }
  for_each_item(obj, [&](PyObject* item) { out.push_back(extract_f64(item)); });
  return out;
}

std::vector<std::vector<double>> extract_f64_matrix(PyObject* obj) {
  std::vector<std::vector<double>> out;
  require_sequence(obj);
  out.reserve(size_hint(obj));
  for_each_item(obj, [&](PyObject* item) { out.push_back(extract_f64_list(item)); });
  return out;
}

std::vector<ScoredPair> extract_scored_pairs(PyObject* obj) {
  std::vector<ScoredPair> out;
  require_sequence(obj);
  out.reserve(size_hint(obj));
  for_each_item(obj, [&](PyObject* item) {
    require_pair_tuple(item);
    const uint64_t id = extract_u64(PyTuple_GetItem(item, 0));
    out.emplace_back(id, extract_f64(PyTuple_GetItem(item, 1)));
  });
  return out;
}

std::vector<std::vector<ScoredPair>> extract_scored_pair_lists(PyObject* obj) {
  return noted("sets", [&] {
    std::vector<std::vector<ScoredPair>> out;
    require_sequence(obj);
    out.reserve(size_hint(obj));
    for_each_item(obj, [&](PyObject* item) { out.push_back(extract_scored_pairs(item)); });
    return out;
  });
}

IdPair extract_id_pair(PyObject* obj) {
  require_pair_tuple(obj);
  const uint64_t first = extract_u64(PyTuple_GetItem(obj, 0));
  return {first, extract_u64(PyTuple_GetItem(obj, 1))};
}

std::vector<IdPair> extract_edge_list(PyObject* obj) {
  return noted("edges", [&] {
    std::vector<IdPair> out;
    require_sequence(obj);
    out.reserve(size_hint(obj));
    for_each_item(obj, [&](PyObject* item) { out.push_back(extract_id_pair(item)); });
    return out;
  });
}

EdgeWeights extract_edge_weights(PyObject* obj) {
  extract_dict(obj);
  EdgeWeights out;
  // Keys and values are converted from a snapshot of the items, so that a
  // conversion changing the dict cannot disturb the walk.
  PyRef items = checked(PyDict_Items(obj));
  const Py_ssize_t n = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    const IdPair key = extract_id_pair(PyTuple_GetItem(item, 0));
    out[key] = extract_f64(PyTuple_GetItem(item, 1));
  }
  return out;
}

std::optional<EdgeWeights> extract_optional_edge_weights(PyObject* obj) {
  if (obj == nullptr || obj == Py_None) return std::nullopt;
  return noted("weights", [&] { return extract_edge_weights(obj); });
}

PyRef f64_to_py(double value) { return created(PyFloat_FromDouble(value)); }

PyRef u64_to_py(uint64_t value) { return created(PyLong_FromUnsignedLongLong(value)); }

PyRef f64_list_to_py(const std::vector<double>& values) {
  PyRef list = created(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (size_t i = 0; i < values.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), f64_to_py(values[i]).release());
  }
  return list;
}

PyRef scored_pairs_to_py(const std::vector<ScoredPair>& pairs) {
  PyRef list = created(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
  for (size_t i = 0; i < pairs.size(); ++i) {
    PyRef tuple = created(PyTuple_New(2));
    PyTuple_SetItem(tuple.get(), 0, u64_to_py(pairs[i].first).release());
    PyTuple_SetItem(tuple.get(), 1, f64_to_py(pairs[i].second).release());
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), tuple.release());
  }
  return list;
}

PyRef triples_to_py(const std::vector<Triple>& triples) {
  PyRef list = created(PyList_New(static_cast<Py_ssize_t>(triples.size())));
  for (size_t i = 0; i < triples.size(); ++i) {
    const auto& [a, score, b] = triples[i];
    PyRef tuple = created(PyTuple_New(3));
    PyTuple_SetItem(tuple.get(), 0, u64_to_py(a).release());
    PyTuple_SetItem(tuple.get(), 1, f64_to_py(score).release());
    PyTuple_SetItem(tuple.get(), 2, u64_to_py(b).release());
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), tuple.release());
  }
  return list;
}

PyRef triple_map_to_py(const std::unordered_map<uint64_t, std::vector<Triple>>& map) {
  PyRef dict = created(PyDict_New());
  for (const auto& [key, triples] : map) {
    PyRef k = u64_to_py(key);
    PyRef v = triples_to_py(triples);
    if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) throw_fault("cannot fill a dict");
  }
  return dict;
}

PyRef object_list_to_py(std::vector<PyRef> objects) {
  PyRef list = created(PyList_New(static_cast<Py_ssize_t>(objects.size())));
  for (size_t i = 0; i < objects.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), objects[i].release());
  }
  return list;
}

}  // namespace ruvo::python
