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

template <typename T>
using EngineResult = Result<T, EngineError>;

inline Unexpected<EngineError> engine_error(std::string message) {
  return Unexpected<EngineError>{EngineError(std::move(message))};
}

}  // namespace ruvo::main
