#pragma once

// SpillIo: every file operation on spill files and their directory. The
// database uses the local file system (local_spill_io); tests put one in
// front of it that fails chosen operations.
//
// Failures carry the operating system's text ("No such file or directory
// (os error 2)") without a path: callers name the file in their own texts.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "storage/file_io.h"

namespace ruvo::storage {

// A new spill file open for writing; the destructor closes it.
class SpillWriter {
 public:
  virtual ~SpillWriter() = default;
  // Writes all of `bytes` at the end of the file.
  virtual IoResult<void> append(std::string_view bytes) = 0;
  // Forces everything written to stable storage.
  virtual IoResult<void> sync() = 0;
};

// A spill file open for reading; the destructor closes it.
class SpillReader {
 public:
  virtual ~SpillReader() = default;
  // Reads up to out.size() bytes; 0 at the end of the file.
  virtual IoResult<size_t> read(std::span<char> out) = 0;
};

class SpillIo {
 public:
  virtual ~SpillIo() = default;
  // Creates the directory and its parents; an existing one is fine.
  virtual IoResult<void> create_directories(const std::string& path) = 0;
  // Creates a file that must not exist yet; nullptr when the path is taken.
  virtual IoResult<std::unique_ptr<SpillWriter>> create_new(const std::string& path) = 0;
  virtual IoResult<std::unique_ptr<SpillReader>> open(const std::string& path) = 0;
  virtual IoResult<void> remove(const std::string& path) = 0;
  // Removes the directory with everything in it, following no symbolic link.
  virtual IoResult<void> remove_all(const std::string& path) = 0;
};

// The process-wide local file system.
std::shared_ptr<SpillIo> local_spill_io();

}  // namespace ruvo::storage
