#pragma once

// The binder's only contact with files: metadata, the first line of a COPY
// source, canonical paths and whole script files of an IMPORT directory, all
// through the binder's FileIo. Errors are the platform's description of the
// failure.

#include <string>

#include "base/file_io.h"
#include "base/result.h"

namespace ruvo::binder::files {

// Links followed; Missing also when the path is not accessible.
FileKind path_kind(FileIo& io, const std::string& path);

// Opening and reading fail separately, so that callers word them apart.
struct LineError {
  bool opening = false;
  std::string text;
};
// The text before the first line feed, or all of it.
Result<std::string, LineError> read_first_line(FileIo& io, const std::string& path);

// Absolute, links resolved.
Result<std::string, std::string> canonical_path(FileIo& io, const std::string& path);

// Whether `path` lies inside `dir` (both canonical), by whole components.
bool is_inside(const std::string& path, const std::string& dir);

// The path joined with a name.
std::string join(const std::string& dir, const std::string& name);

// The whole file, which must be UTF-8 text.
Result<std::string, std::string> read_text_file(FileIo& io, const std::string& path);

}  // namespace ruvo::binder::files
