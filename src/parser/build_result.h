#pragma once

// What every parse-tree builder returns: the built value, or the message
// that ends the build. The first message met is passed up unchanged and
// nothing partial is returned.

#include <string>

#include "base/result.h"

namespace ruvo::parser {

template <typename T>
using BuildResult = Result<T, std::string>;

inline Unexpected<std::string> build_error(std::string message) {
  return Unexpected<std::string>{std::move(message)};
}

}  // namespace ruvo::parser
