/*
 * Puts a stage's table prefix before a message, adding no separator.
 */
#include "base/error.h"

#include <ostream>

namespace ruvo {

std::string with_stage_prefix(Stage stage, std::string_view message) {
  std::string out(kStagePrefixes.name(stage));
  out += message;
  return out;
}

}  // namespace ruvo
