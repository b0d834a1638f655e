#pragma once

// The error of the JSON reader: a message and the position where reading
// stopped (line from 1; column as the byte position within that line, from
// 1, or 0 before the line's first byte).

#include <cstdint>
#include <iosfwd>
#include <string>

namespace ruvo::json {

struct JsonError {
  std::string message;
  uint64_t line = 0;
  uint64_t column = 0;

  // "{message} at line {line} column {column}".
  std::string to_string() const;
  friend bool operator==(const JsonError&, const JsonError&) = default;
};

std::ostream& operator<<(std::ostream& os, const JsonError& e);

}  // namespace ruvo::json
