#pragma once

// ExtensionError: why an extension could not be installed or loaded, the
// extension manager's one error type; its text is the message.

#include <iosfwd>
#include <string>
#include <utility>

namespace ruvo::extension {

class ExtensionError {
 public:
  explicit ExtensionError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const ExtensionError& e);

}  // namespace ruvo::extension
