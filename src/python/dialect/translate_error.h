#pragma once

// The error of client-dialect translation: the message text the statement
// runner raises unchanged.

#include <string>

namespace ruvo::python::dialect {

struct TranslateError {
  std::string message;
};

}  // namespace ruvo::python::dialect
