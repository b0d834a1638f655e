#pragma once

// VectorRows: the argument type of a list of vectors that is only read. A
// two-dimensional float64 buffer in C order (a NumPy array) is read in place;
// another float64 or float32 buffer of two dimensions is copied as float64;
// anything else converts as a sequence of vectors (convert.h). Every row is
// the same bit for bit whichever way it came.

#include <Python.h>

#include <memory>
#include <span>
#include <vector>

#include "python/convert.h"
#include "python/float_buffer.h"

namespace ruvo::python {

class VectorRows {
 public:
  std::span<const std::span<const double>> rows() const { return rows_; }

 private:
  friend struct Converter<VectorRows>;
  std::unique_ptr<FloatBuffer> buffer_;     // held while rows_ point into it
  std::vector<double> copied_;              // a buffer's rows copied as float64
  std::vector<std::vector<double>> lists_;  // rows converted from a sequence
  std::vector<std::span<const double>> rows_;
};

template <>
struct Converter<VectorRows> {
  static VectorRows convert(PyObject* obj);
};

}  // namespace ruvo::python
