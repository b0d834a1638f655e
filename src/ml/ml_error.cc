/*
 * Builds the out-of-bounds message from a length and an index, prints errors by their message, and
 * computes the gate row count.
 */
#include "ml/ml_error.h"

#include <limits>
#include <ostream>

namespace ruvo::ml {

MlError MlError::index_fault(size_t len, size_t index) {
  return {Kind::IndexFault, "index out of bounds: the len is " + std::to_string(len) +
                                " but the index is " + std::to_string(index)};
}

std::ostream& operator<<(std::ostream& os, const MlError& e) { return os << e.message(); }

MlResult<size_t> gate_rows(uint64_t hidden_size) {
  // Dividing the limit avoids overflow in the test itself; past it, the multiplication by 4 would
  // wrap to a small count.
  if (hidden_size > std::numeric_limits<size_t>::max() / 4) {
    return index_fault(std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
  }
  return static_cast<size_t>(hidden_size) * 4;
}

}  // namespace ruvo::ml
