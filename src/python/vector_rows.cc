#include "python/vector_rows.h"

namespace ruvo::python {

VectorRows Converter<VectorRows>::convert(PyObject* obj) {
  VectorRows out;
  auto buffer = std::make_unique<FloatBuffer>(obj, 2);
  if (buffer->ok()) {
    const size_t n = buffer->extent(0);
    const size_t d = buffer->extent(1);
    out.rows_.reserve(n);
    if (const double* data = buffer->contiguous_float64()) {
      for (size_t r = 0; r < n; ++r) out.rows_.emplace_back(data + r * d, d);
      out.buffer_ = std::move(buffer);
      return out;
    }
    out.copied_.resize(n * d);
    for (size_t r = 0; r < n; ++r) {
      for (size_t c = 0; c < d; ++c) out.copied_[r * d + c] = buffer->at(r, c);
    }
    for (size_t r = 0; r < n; ++r) out.rows_.emplace_back(out.copied_.data() + r * d, d);
    return out;
  }
  out.lists_ = from_python<std::vector<std::vector<double>>>(obj);
  out.rows_.assign(out.lists_.begin(), out.lists_.end());
  return out;
}

}  // namespace ruvo::python
