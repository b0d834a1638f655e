#include "python/float_buffer.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace ruvo::python {

namespace {

// The element of a buffer format in native byte order: 'd', 'f', or another
// code (the byte-order prefixes that mean native are dropped).
char native_code(const char* format) {
  if (format == nullptr) return 'B';  // no format: unsigned bytes
  std::string_view f(format);
  if (!f.empty() && (f.front() == '@' || f.front() == '=' ||
                     (f.front() == '<' && std::endian::native == std::endian::little) ||
                     (f.front() == '>' && std::endian::native == std::endian::big))) {
    f.remove_prefix(1);
  }
  return f.size() == 1 ? f.front() : '\0';
}

}  // namespace

FloatBuffer::FloatBuffer(PyObject* obj, int ndim) {
  if (!PyObject_CheckBuffer(obj)) return;
  if (PyObject_GetBuffer(obj, &view_, PyBUF_RECORDS_RO) != 0) {
    PyErr_Clear();
    return;
  }
  held_ = true;
  const char code = native_code(view_.format);
  const bool f64 = code == 'd' && view_.itemsize == 8;
  const bool f32 = code == 'f' && view_.itemsize == 4;
  if (view_.ndim != ndim || !(f64 || f32) || view_.suboffsets != nullptr) {
    PyBuffer_Release(&view_);
    held_ = false;
    return;
  }
  float64_ = f64;
}

FloatBuffer::~FloatBuffer() {
  if (held_) PyBuffer_Release(&view_);
}

const double* FloatBuffer::contiguous_float64() const {
  if (!float64_ || !PyBuffer_IsContiguous(&view_, 'C') ||
      reinterpret_cast<uintptr_t>(view_.buf) % alignof(double) != 0) {
    return nullptr;
  }
  return static_cast<const double*>(view_.buf);
}

double FloatBuffer::read(Py_ssize_t at) const {
  // The exporter need not align its elements: copy the bytes out.
  const char* p = static_cast<const char*>(view_.buf) + at;
  if (float64_) {
    double x;
    std::memcpy(&x, p, sizeof x);
    return x;
  }
  float x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

}  // namespace ruvo::python
