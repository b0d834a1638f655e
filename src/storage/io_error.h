#pragma once

// The storage engine's file operations fail with the shared IoError
// (common/io_error.h), whose kind callers decide by: a missing file reads as
// zero pages (NotFound), an interrupted transfer is retried (Interrupted),
// and a value too large for a page is recognised by OutOfMemory (the
// page-overflow sign, not an allocation failure).

#include <string_view>

#include "common/io_error.h"

namespace ruvo::storage {

// The error of a failed system call: the kind from errno and the message
// "{what}: {system message}".
IoError errno_error(int err, std::string_view what);

}  // namespace ruvo::storage
