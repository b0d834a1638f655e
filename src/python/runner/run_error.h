#pragma once

// RunError: the error of the statement runner, from splitting a text to the
// last statement it runs: a translation error, "Connection is closed", an
// interpolation error or the engine's error text. The binding raises the
// message unchanged as a RuntimeError.

#include <string>

namespace ruvo::python::runner {

struct RunError {
  std::string message;
  const std::string& to_string() const { return message; }
};

}  // namespace ruvo::python::runner
