#pragma once

// ReplacingFile: a new content for the file at a path, written beside it and
// put in its place in one step. The bytes go to "{path}.tmp" in the same
// directory; commit() syncs that file and renames it over the path, so a
// reader sees the old file or the whole new one, and a failed write leaves
// the old file as it was. Destroying an uncommitted ReplacingFile removes
// the temporary file.

#include <memory>
#include <string>

#include "base/file_io.h"
#include "base/result.h"

namespace ruvo::formats {

class ReplacingFile {
 public:
  // Creates (or truncates) the temporary file. The error carries the
  // operating system's text.
  static Result<ReplacingFile, IoError> create(FileIo& io, std::string path);

  ReplacingFile(ReplacingFile&& other) noexcept;
  ReplacingFile& operator=(ReplacingFile&&) = delete;
  ~ReplacingFile();

  OpenFile& file() { return *file_; }
  const std::string& path() const { return path_; }

  // Syncs and closes the temporary file, renames it over the path and syncs
  // the directory.
  Result<void, IoError> commit();

 private:
  ReplacingFile(FileIo& io, std::string path, std::unique_ptr<OpenFile> file);
  std::string temp_path() const { return path_ + ".tmp"; }

  FileIo* io_;
  std::string path_;
  std::unique_ptr<OpenFile> file_;
  bool done_ = false;
};

}  // namespace ruvo::formats
