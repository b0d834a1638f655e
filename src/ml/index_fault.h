#pragma once

// Faults of the model's checked list accesses. A list shorter than an
// operation needs ends the whole call with std::out_of_range ("index out of
// bounds: the len is {} but the index is {}"); the Python boundary raises it
// as the module's fault exception. No partial result escapes.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ruvo::ml {

[[noreturn]] void throw_index_fault(size_t len, size_t index);

template <typename T>
const T& checked_at(const std::vector<T>& list, size_t index) {
  if (index >= list.size()) throw_index_fault(list.size(), index);
  return list[index];
}

template <typename T>
T& checked_at(std::vector<T>& list, size_t index) {
  if (index >= list.size()) throw_index_fault(list.size(), index);
  return list[index];
}

// 4 * hidden_size, the number of gate rows; a size whose gate rows cannot be
// counted cannot be backed by any list, so it faults like a short list.
size_t gate_rows(uint64_t hidden_size);

}  // namespace ruvo::ml
