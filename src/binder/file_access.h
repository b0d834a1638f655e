#pragma once

// The binder's only contact with files: metadata, the first line of a COPY
// source, canonical paths and whole script files of an IMPORT directory.
// Errors are the platform's description of the failure.

#include <string>

#include "base/result.h"

namespace ruvo::binder::files {

enum class PathKind { Missing, File, Directory, Other };

// Links followed; Missing also when the path is not accessible.
PathKind path_kind(const std::string& path);

// Opening and reading fail separately, so that callers word them apart.
struct LineError {
  bool opening = false;
  std::string text;
};
// Up to and including the first line feed, or to the end.
Result<std::string, LineError> read_first_line(const std::string& path);

// Absolute, links resolved.
Result<std::string, std::string> canonical_path(const std::string& path);

// Whether `path` lies inside `dir` (both canonical), by whole components.
bool is_inside(const std::string& path, const std::string& dir);

// The path joined with a name.
std::string join(const std::string& dir, const std::string& name);

// The whole file, which must be UTF-8 text.
Result<std::string, std::string> read_text_file(const std::string& path);

}  // namespace ruvo::binder::files
