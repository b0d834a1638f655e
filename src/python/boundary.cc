#include "python/boundary.h"

#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

namespace ruvo::python {

namespace {

class BindingFault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// MemoryError with a text; the bare one when even the text cannot be made.
void raise_memory_error() {
  PyErr_SetString(PyExc_MemoryError,
                  "Out of memory: the call could not allocate the memory it needed");
  if (!PyErr_ExceptionMatches(PyExc_MemoryError)) {
    PyErr_Clear();
    PyErr_NoMemory();
  }
}

}  // namespace

PyObject* fault_exception_type() {
  // Created on first use with the interpreter lock held, and kept for the
  // life of the process (its one reference is never given back).
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "ruvo.InternalFault",
        "An internal fault inside the ruvo engine; the call did not complete.", PyExc_BaseException,
        nullptr);
  }
  return type;
}

void raise_fault(std::exception_ptr fault) {
  try {
    std::rethrow_exception(fault);
  } catch (const std::bad_alloc&) {
    raise_memory_error();
    return;
  } catch (const std::length_error&) {
    // A container asked for more than it can ever hold.
    raise_memory_error();
    return;
  } catch (const std::exception& e) {
    PyObject* type = fault_exception_type();
    // A fault while converting a fault cannot be reported: end the process.
    if (type == nullptr) std::abort();
    // The fault's text may quote bytes that are not UTF-8; keep the rest.
    const std::string text = e.what();
    PyObject* message =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (message == nullptr) std::abort();
    PyErr_SetObject(type, message);
    Py_DECREF(message);
  } catch (...) {
    PyObject* type = fault_exception_type();
    if (type == nullptr) std::abort();
    PyErr_SetString(type, "unknown fault");
  }
}

void throw_fault(const std::string& message) { throw BindingFault(message); }

PyRef created(PyObject* obj) {
  if (obj == nullptr) {
    // The interpreter ran out of memory: that is no fault of the binding.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
      PyErr_Clear();
      throw std::bad_alloc();
    }
    // Any other error of the interpreter is replaced by the fault that
    // carries its text.
    std::string message = "the interpreter failed to create an object";
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    if (type != nullptr) PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
      if (PyObject* text = PyObject_Str(value)) {
        const char* utf8 = PyUnicode_AsUTF8AndSize(text, nullptr);
        if (utf8 != nullptr && *utf8 != '\0') {
          message += ": ";
          message += utf8;
        }
        Py_DECREF(text);
      }
    }
    PyErr_Clear();
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    throw_fault(message);
  }
  return PyRef::steal(obj);
}

}  // namespace ruvo::python
