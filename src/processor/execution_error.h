/*
 * Carries a failure as a kind plus a message, built through the named factories because the
 * constructor is private. Operators mostly return through fail, which wraps an Other error so that
 * it converts to whatever Result the operator returns.
 */
#pragma once

// ExecutionError: the executor's error.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "base/result.h"
#include "storage/storage_error.h"

namespace ruvo {

class ExecutionError {
 public:
  enum class Kind : uint8_t { Expression, Other, Io };

  static ExecutionError expression(std::string message) {
    return {Kind::Expression, std::move(message)};
  }
  // Copies the text, so the caller's buffer need not outlive the error.
  static ExecutionError other(std::string_view message) {
    return {Kind::Other, std::string(message)};
  }
  static ExecutionError io(std::string message) { return {Kind::Io, std::move(message)}; }
  // Other("storage: {storage error's text}").
  static ExecutionError from_storage(StorageError error);

  Kind kind() const { return kind_; }
  // The bare text without the kind's prefix; the reference is valid only while this error lives.
  const std::string& message() const { return message_; }
  std::string to_string() const;

 private:
  ExecutionError(Kind k, std::string m) : kind_(k), message_(std::move(m)) {}
  Kind kind_;
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const ExecutionError& e);

namespace processor {

// The operators' refusals: Other errors with the given text.
inline ExecutionError failure(std::string_view text) { return ExecutionError::other(text); }
inline Unexpected<ExecutionError> fail(std::string_view text) {
  return make_unexpected(ExecutionError::other(text));
}

}  // namespace processor

}  // namespace ruvo
