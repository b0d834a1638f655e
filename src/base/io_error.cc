/*
 * Turns errno values into IoError values: a few codes get a kind of their own and the rest stay
 * Other, with the system's text and number put into the message.
 */
#include "base/io_error.h"

#include <cerrno>
#include <system_error>

namespace ruvo {

IoError IoError::from_errno(int err) {
  IoErrorKind kind = IoErrorKind::Other;
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      kind = IoErrorKind::NotFound;
      break;
    case EACCES:
    case EPERM:
      kind = IoErrorKind::PermissionDenied;
      break;
    case EINTR:
      kind = IoErrorKind::Interrupted;
      break;
    case EINVAL:
      kind = IoErrorKind::InvalidInput;
      break;
    case ENOMEM:
      kind = IoErrorKind::OutOfMemory;
      break;
    default:
      break;
  }
  // The number is stored as well as printed, so os_text() can fetch the bare system text after
  // errno_error has prefixed the message.
  return {kind, std::generic_category().message(err) + " (os error " + std::to_string(err) + ")",
          err};
}

std::string IoError::os_text() const {
  return os_code != 0 ? std::generic_category().message(os_code) : message;
}

IoError errno_error(int err, std::string_view what) {
  IoError e = IoError::from_errno(err);
  e.message = std::string(what) + ": " + e.message;
  return e;
}

}  // namespace ruvo
