/*
 * Converts scalars and float vectors between Python and C++, and supplies the checks that the
 * composite templates build on. On the way in, a refusal or interpreter error leaves a Python
 * exception pending and throws, so a caller never sees a partial value. On the way out, new
 * objects pass through created(), which turns a null into a C++ exception. Converting an element
 * may run Python code, so code walking a list must allow for the list changing meanwhile.
 */
#include "python/convert.h"

#include <string>

#include "python/float_buffer.h"

namespace ruvo::python {

namespace {

// The type name of `obj` for messages ('list', 'NoneType', ...).
std::string type_name(PyObject* obj) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (name) {
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), nullptr)) return utf8;
  }
  // Drops the error of a failed lookup, so that the caller's TypeError is the one reported.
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
  // Assigned only after both the import and the lookup succeed, so a failure leaves it null and
  // the next call tries again. The released reference is kept for good.
  static PyObject* abc = nullptr;
  if (abc == nullptr) {
    PyRef module = checked(PyImport_ImportModule("collections.abc"));
    abc = checked(PyObject_GetAttrString(module.get(), "Sequence")).release();
  }
  return abc;
}

}  // namespace

void raise_not_an_instance(PyObject* obj, const char* expected) { not_an_instance(obj, expected); }

namespace detail {

void require_sequence(PyObject* obj) {
  // This must come first: a str also counts as a Sequence and would pass the instance check below,
  // to be read character by character.
  if (PyUnicode_Check(obj)) {
    raise(PyExc_TypeError, "a str cannot be extracted as a list: pass a list or tuple instead");
  }
  if (PyList_Check(obj) || PyTuple_Check(obj)) return;
  // An array with the buffer protocol that can be indexed (a NumPy array)
  // reads as a sequence of its elements.
  if (PyObject_CheckBuffer(obj) && PySequence_Check(obj)) return;
  // The instance check can itself raise, giving -1, which must not be taken for a yes.
  const int is_sequence = PyObject_IsInstance(obj, sequence_abc());
  if (is_sequence < 0) throw_python_error();
  if (is_sequence == 0) not_a_sequence(obj);
}

void require_pair_tuple(PyObject* obj) {
  if (!PyTuple_Check(obj)) not_an_instance(obj, "tuple");
  const Py_ssize_t n = PyTuple_Size(obj);
  if (n != 2) {
    raise(PyExc_ValueError,
          "expected tuple of length 2, but got tuple of length " + std::to_string(n));
  }
}

void require_dict(PyObject* obj) {
  if (!PyDict_Check(obj)) not_an_instance(obj, "dict");
}

size_t size_hint(PyObject* seq) {
  if (PyList_Check(seq)) return static_cast<size_t>(PyList_Size(seq));
  if (PyTuple_Check(seq)) return static_cast<size_t>(PyTuple_Size(seq));
  // Other sequences are not asked, as their length may be computed by Python code; zero only means
  // that nothing is reserved.
  return 0;
}

PyRef dict_items(PyObject* dict) { return checked(PyDict_Items(dict)); }

void dict_set(PyObject* dict, const PyRef& key, const PyRef& value) {
  if (PyDict_SetItem(dict, key.get(), value.get()) < 0) throw_fault("cannot fill a dict");
}

}  // namespace detail

uint64_t Converter<uint64_t>::convert(PyObject* obj) {
  PyRef index = PyLong_Check(obj) ? PyRef::borrow(obj) : checked(PyNumber_Index(obj));
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The error marker equals 2^64-1, which is also a valid argument, so only a pending exception
  // tells the two apart. The same holds for -1.0 in the double converter.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) throw_python_error();
  return value;
}

double Converter<double>::convert(PyObject* obj) {
  const double value = PyFloat_AsDouble(obj);
  if (value == -1.0 && PyErr_Occurred()) throw_python_error();
  return value;
}

std::string Converter<std::string>::convert(PyObject* obj) {
  return std::string(Converter<std::string_view>::convert(obj));
}

std::string_view Converter<std::string_view>::convert(PyObject* obj) {
  if (!PyUnicode_Check(obj)) not_an_instance(obj, "str");
  Py_ssize_t size = 0;
  // The UTF-8 text is cached inside the str object, which is why a view of it can be returned.
  // Passing the size keeps embedded null characters; a lone surrogate cannot be encoded and
  // raises.
  const char* utf8 = PyUnicode_AsUTF8AndSize(obj, &size);
  if (utf8 == nullptr) throw_python_error();
  return std::string_view(utf8, static_cast<size_t>(size));
}

bool is_numpy_bool(PyObject* obj) {
  // The built-in kinds, the common case, are told apart without a lookup.
  if (PyLong_CheckExact(obj) || PyFloat_CheckExact(obj) || PyUnicode_CheckExact(obj) ||
      PyList_CheckExact(obj) || PyDict_CheckExact(obj) || PyBytes_CheckExact(obj) ||
      obj == Py_None) {
    return false;
  }
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
  PyRef module = PyRef::steal(PyObject_GetAttrString(type, "__module__"));
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  // A type whose module or name cannot be read is simply not a NumPy boolean, so the lookup's
  // error is discarded.
  PyErr_Clear();
  return module && name && PyUnicode_Check(module.get()) &&
         PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
         (PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
          PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0);
}

bool Converter<bool>::convert(PyObject* obj) {
  if (obj == Py_True) return true;
  if (obj == Py_False) return false;
  if (is_numpy_bool(obj)) {
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) throw_python_error();
    return truth != 0;
  }
  not_an_instance(obj, "bool");
}

std::vector<double> Converter<std::vector<double>>::convert(PyObject* obj) {
  // An object the one-dimensional float buffer does not accept goes on to the sequence path
  // instead of being refused here.
  const FloatBuffer buffer(obj, 1);
  if (buffer.ok()) {
    std::vector<double> out(buffer.extent(0));
    for (size_t i = 0; i < out.size(); ++i) out[i] = buffer.at(i);
    return out;
  }
  detail::require_sequence(obj);
  std::vector<double> out;
  out.reserve(detail::size_hint(obj));
  if (PyList_Check(obj)) {
    // The common case, a list of floats, reads each float directly; any other
    // element may run Python code, so it is held while it is converted.
    for (Py_ssize_t i = 0; i < PyList_Size(obj); ++i) {
      // The size is read again on each turn: if a list of 3 shrinks to 1 while element 0 is
      // converted, the loop stops after one value. For [1.5, 2], the float is read directly and
      // the int takes the held path, giving 2.0.
      PyObject* item = PyList_GetItem(obj, i);
      if (PyFloat_CheckExact(item)) {
        out.push_back(PyFloat_AsDouble(item));
      } else {
        PyRef held = PyRef::borrow(item);
        out.push_back(from_python<double>(held.get()));
      }
    }
    return out;
  }
  detail::for_each_item(obj, [&](PyObject* item) { out.push_back(from_python<double>(item)); });
  return out;
}

PyRef ToPython<uint64_t>::convert(uint64_t value) {
  return created(PyLong_FromUnsignedLongLong(value));
}

PyRef ToPython<double>::convert(double value) { return created(PyFloat_FromDouble(value)); }

// True and False already exist, so a new reference is taken and nothing can fail to be created.
PyRef ToPython<bool>::convert(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }

PyRef ToPython<std::string>::convert(const std::string& value) {
  // Bytes that are not valid UTF-8 become the replacement character, so such text still yields a
  // str instead of a decoding error.
  return created(
      PyUnicode_DecodeUTF8(value.data(), static_cast<Py_ssize_t>(value.size()), "replace"));
}

}  // namespace ruvo::python
