#pragma once

// The model files' only way to the disk: one whole-file read, and one
// whole-file replacement that goes through a temporary file in the same
// directory, synced and then renamed over the target, so that a failed save
// leaves an existing file as it was. Errors are "read: {}" and "write: {}"
// with the operating system's message.

#include <string>
#include <string_view>

#include "common/result.h"

namespace ruvo::ml {

Result<std::string, std::string> read_whole_file(const std::string& path);

Result<void, std::string> replace_file(const std::string& path, std::string_view bytes);

}  // namespace ruvo::ml
