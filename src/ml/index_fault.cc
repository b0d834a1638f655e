/*
 * Reports a failed list access as std::out_of_range, and counts gate rows through the same fault.
 */
#include "ml/index_fault.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace ruvo::ml {

void throw_index_fault(size_t len, size_t index) {
  throw std::out_of_range("index out of bounds: the len is " + std::to_string(len) +
                          " but the index is " + std::to_string(index));
}

size_t gate_rows(uint64_t hidden_size) {
  // Tested by division, since the product itself would wrap; no list is involved, so the maximum
  // stands for both numbers.
  if (hidden_size > std::numeric_limits<size_t>::max() / 4) {
    throw_index_fault(std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
  }
  return static_cast<size_t>(hidden_size) * 4;
}

}  // namespace ruvo::ml
