#pragma once

// IoError: an input/output failure with a kind callers can test and the
// operating system's message.

#include <cstdint>
#include <string>
#include <utility>

namespace ruvo {

enum class IoErrorKind : uint8_t {
  NotFound,
  PermissionDenied,
  Interrupted,
  OutOfMemory,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  WriteZero,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  // The error of a failed system call from its errno value.
  static IoError from_errno(int err);
  static IoError make(IoErrorKind kind, std::string message) { return {kind, std::move(message)}; }
  const std::string& to_string() const { return message; }
};

}  // namespace ruvo
