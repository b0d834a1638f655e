/*
 * Turns a Python argument into VectorRows by trying it as a two-dimensional float buffer first and
 * as nested sequences second.
 */
#include "python/vector_rows.h"

namespace ruvo::python {

VectorRows Converter<VectorRows>::convert(PyObject* obj) {
  VectorRows out;
  auto buffer = std::make_unique<FloatBuffer>(obj, 2);
  if (!buffer->ok()) {
    out.lists_ = from_python<std::vector<std::vector<double>>>(obj);
    return out;
  }
  out.from_buffer_ = true;
  const size_t n = buffer->extent(0);
  const size_t d = buffer->extent(1);
  if (const double* data = buffer->contiguous_float64()) {
    out.matrix_ = {data, n, d};
    out.buffer_ = std::move(buffer);
    return out;
  }
  out.copied_.resize(n * d);
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < d; ++c) out.copied_[r * d + c] = buffer->at(r, c);
  }
  // Returning out may move copied_, but a moved vector keeps its storage, so matrix_ stays valid.
  out.matrix_ = {out.copied_.data(), n, d};
  return out;
}

}  // namespace ruvo::python
