#pragma once

// PlannerError: the planner's error.

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace ruvo {

// One message; its text is the message alone.
class PlannerError {
 public:
  static PlannerError make(std::string_view message) { return PlannerError(std::string(message)); }
  explicit PlannerError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string to_string() const { return message_; }

 private:
  std::string message_;
};

std::ostream& operator<<(std::ostream& os, const PlannerError& e);

}  // namespace ruvo
