#pragma once

// MlError: why a model call did not complete, the model component's one
// error type. Two kinds:
//   - Invalid: the call refused its arguments, or a model file it could not
//     read, decode or write, with the message as written (the Python
//     boundary raises ValueError);
//   - IndexFault: a list shorter than an operation needs ("index out of
//     bounds: the len is {} but the index is {}"); the call ends there and
//     no partial result escapes (the Python boundary raises the module's
//     fault exception).
// Checked list accesses go through checked_at(), which yields the entry or
// the fault.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ruvo::ml {

class MlError {
 public:
  enum class Kind : uint8_t { Invalid, IndexFault };

  static MlError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static MlError index_fault(size_t len, size_t index);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  MlError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const MlError& e);

template <typename T>
using MlResult = Result<T, MlError>;

inline Unexpected<MlError> index_fault(size_t len, size_t index) {
  return make_unexpected(MlError::index_fault(len, index));
}
inline Unexpected<MlError> invalid(std::string message) {
  return make_unexpected(MlError::invalid(std::move(message)));
}

template <typename T>
MlResult<const T*> checked_at(const std::vector<T>& list, size_t index) {
  if (index >= list.size()) return index_fault(list.size(), index);
  return &list[index];
}

template <typename T>
MlResult<T*> checked_at(std::vector<T>& list, size_t index) {
  if (index >= list.size()) return index_fault(list.size(), index);
  return &list[index];
}

// 4 * hidden_size, the number of gate rows; a size whose gate rows cannot be
// counted cannot be backed by any list, so it faults like a short list.
MlResult<size_t> gate_rows(uint64_t hidden_size);

}  // namespace ruvo::ml
