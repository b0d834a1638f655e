#pragma once

// The memory of an object with the buffer protocol (a NumPy array,
// array.array, memoryview...) read as float64 or float32 elements in a given
// number of dimensions. Any other element type, number of dimensions or an
// indirect layout is not taken, and the caller reads the object as a
// sequence instead. The buffer is held, and the exporter keeps its memory in
// place, until the FloatBuffer is dropped.

#include <Python.h>

#include <cstddef>

namespace ruvo::python {

class FloatBuffer {
 public:
  // Takes the buffer of `obj` when it has `ndim` dimensions of float64 or
  // float32 elements; otherwise ok() is false and no exception is pending.
  FloatBuffer(PyObject* obj, int ndim);
  ~FloatBuffer();
  FloatBuffer(const FloatBuffer&) = delete;
  FloatBuffer& operator=(const FloatBuffer&) = delete;

  bool ok() const { return held_; }
  size_t extent(int dim) const { return static_cast<size_t>(view_.shape[dim]); }
  // Element i of a one-dimensional buffer, and (i, j) of a two-dimensional
  // one, as float64 (a float32 element converts exactly).
  double at(size_t i) const { return read(offset(0, i)); }
  double at(size_t i, size_t j) const { return read(offset(0, i) + offset(1, j)); }
  // The elements, row after row, when they are float64 stored exactly so
  // (C order, no gaps, aligned); null otherwise.
  const double* contiguous_float64() const;

 private:
  Py_ssize_t offset(int dim, size_t i) const {
    return view_.strides[dim] * static_cast<Py_ssize_t>(i);
  }
  double read(Py_ssize_t at) const;

  Py_buffer view_{};
  bool held_ = false;
  bool float64_ = false;
};

}  // namespace ruvo::python
