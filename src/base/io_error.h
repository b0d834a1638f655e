#pragma once

// IoError: an input/output failure with a kind callers can test, the
// operating system's error number when a system call failed, and a message.

#include <cstdint>
#include <string>
#include <string_view>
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
  // A value whose stored form does not fit an empty page; the storage
  // engine moves such values to the overflow file.
  TooLargeForPage,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;
  // The errno value of the failed system call; 0 when no call failed.
  int os_code = 0;

  // The error of a failed system call from its errno value.
  static IoError from_errno(int err);
  static IoError make(IoErrorKind kind, std::string message) {
    return {kind, std::move(message), 0};
  }
  const std::string& to_string() const { return message; }
  // The operating system's text for os_code ("No such file or directory"),
  // or the message when no system call failed.
  std::string os_text() const;
};

// The error of a failed system call: the kind from errno and the message
// "{what}: {system message}".
IoError errno_error(int err, std::string_view what);

}  // namespace ruvo
