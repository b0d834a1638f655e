/*
 * Renders a JSON error with its position as text, the same for strings and streams.
 */
#include "base/json/json_error.h"

#include <ostream>

namespace ruvo::json {

std::string JsonError::to_string() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::ostream& operator<<(std::ostream& os, const JsonError& e) { return os << e.to_string(); }

}  // namespace ruvo::json
