/*
 * Prefixes the system's message with the caller's context, keeping the kind.
 */
#include "storage/io_error.h"

#include <string>

namespace ruvo::storage {

IoError errno_error(int err, std::string_view what) {
  IoError e = IoError::from_errno(err);
  e.message = std::string(what) + ": " + e.message;
  return e;
}

}  // namespace ruvo::storage
