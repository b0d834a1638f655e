#pragma once

// The model files' way to the disk, through the engine's file-system seam:
// one whole-file read, and one whole-file replacement that goes through a
// temporary file synced and renamed over the target, so that a failed save
// leaves an existing file as it was. Errors are "read: {}" and "write: {}"
// with the operating system's message.

#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/result.h"
#include "ml/ml_error.h"

namespace ruvo::ml {

MlResult<std::string> read_model_file(const std::string& path, FileIo& io = *local_file_io());

MlResult<void> write_model_file(const std::string& path, std::string_view bytes,
                                FileIo& io = *local_file_io());

}  // namespace ruvo::ml
