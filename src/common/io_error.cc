#include "common/io_error.h"

#include <cerrno>
#include <cstring>

namespace ruvo {

// ENOMEM stays Other: the storage engine reads OutOfMemory as its own sign of
// a value too large for a page, never as a failed system call.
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
    default:
      break;
  }
  return {kind, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

}  // namespace ruvo
