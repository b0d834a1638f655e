/*
 * Renders executor errors as text: a storage error is flattened to its message when wrapped, so
 * its own type is lost, and to_string prefixes Expression and Io messages but leaves Other bare.
 */
#include "processor/execution_error.h"

#include <ostream>

#include "base/error.h"
#include "storage/storage_error.h"

namespace ruvo {

ExecutionError ExecutionError::from_storage(StorageError error) {
  return ExecutionError(Kind::Other, "storage: " + error.to_string());
}

std::string ExecutionError::to_string() const {
  switch (kind_) {
    case Kind::Expression:
      return "expression: " + message_;
    case Kind::Other:
      return message_;
    case Kind::Io:
      return "I/O error: " + message_;
  }
  return message_;
}

std::ostream& operator<<(std::ostream& os, const ExecutionError& e) { return os << e.to_string(); }

}  // namespace ruvo
