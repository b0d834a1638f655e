#include "python/boundary.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace ruvo::python {

PyObject* fault_exception_type() {
  // Created on first use with the interpreter lock held, and kept for the
  // life of the process (one reference is never given back).
  static PyObject* type = nullptr;
  if (type == nullptr) {
    type = PyErr_NewExceptionWithDoc(
        "ruvo.InternalFault",
        "An internal fault inside the ruvo engine; the call did not complete.",
        PyExc_BaseException, nullptr);
  }
  return type;
}

void raise_fault(std::exception_ptr fault) {
  std::string message;
  try {
    std::rethrow_exception(fault);
  } catch (const std::bad_alloc&) {
    message = "out of memory";
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "unknown fault";
  }
  PyObject* type = fault_exception_type();
  // A fault while converting a fault cannot be reported: end the process.
  if (type == nullptr) std::abort();
  PyErr_SetString(type, message.c_str());
}

}  // namespace ruvo::python
