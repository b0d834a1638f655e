#pragma once

// VectorRows: the argument type of a list of vectors that is only read. A
// two-dimensional float64 buffer in C order (a NumPy array) is read in place;
// another float64 or float32 buffer of two dimensions is copied into one
// float64 array; anything else converts as a sequence of vectors
// (convert.h). Every vector is the same bit for bit whichever way it came.

#include <Python.h>

#include <memory>
#include <vector>

#include "python/convert.h"
#include "python/float_buffer.h"
#include "vector/distance.h"

namespace ruvo::python {

class VectorRows {
 public:
  // The vectors as one row-major array, when they came from a buffer.
  const distance::RowMajor* matrix() const { return from_buffer_ ? &matrix_ : nullptr; }
  // The vectors converted from a sequence, when they did not.
  const std::vector<std::vector<double>>& lists() const { return lists_; }

 private:
  friend struct Converter<VectorRows>;
  std::unique_ptr<FloatBuffer> buffer_;  // held while matrix_ points into it
  std::vector<double> copied_;           // or the buffer's elements copied as float64
  distance::RowMajor matrix_;
  bool from_buffer_ = false;
  std::vector<std::vector<double>> lists_;
};

template <>
struct Converter<VectorRows> {
  static VectorRows convert(PyObject* obj);
};

}  // namespace ruvo::python
