#pragma once

// EngineError: the error of the engine's outer shell, the open of a database
// and the road of a statement through a connection. It carries the text the
// caller sees, stage prefix included ("Parse error: ...", "Bind error: ...").

#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace ruvo::main {

class EngineError {
 public:
  explicit EngineError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  std::string message_;
};

// The error of a statement that could not allocate the memory it needed;
// the statement is rolled back. The Python binding raises it as MemoryError.
inline constexpr std::string_view kOutOfMemoryText =
    "Out of memory: the statement could not allocate the memory it needed and was rolled back";

inline bool is_out_of_memory(std::string_view message) {
  return message.starts_with(kOutOfMemoryText);
}

// Whether a statement's error reports an allocation that failed: Arrow's
// allocators answer with a status ("Out of memory: malloc of size …
// failed"), and an operator that passes a status on as text says so inside
// its own message ("Cannot join column slices: Out of memory: …").
inline bool reports_failed_allocation(std::string_view message) {
  return message.find("Out of memory") != std::string_view::npos;
}

template <typename T>
using EngineResult = Result<T, EngineError>;

inline Unexpected<EngineError> engine_error(std::string message) {
  return Unexpected<EngineError>{EngineError(std::move(message))};
}

}  // namespace ruvo::main
