#pragma once

// The point through which input files are opened. A FileSystemRegistry asks
// its handlers, first to last, whether one of them serves a path, and
// otherwise opens the path on the local file system. The database makes one
// registry with no handlers and shares it with every statement; handlers put
// another file system in front of the local one.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/io_error.h"
#include "common/result.h"

namespace ruvo {

// An opened input file: a byte stream that can be read and positioned.
// Destroying the handle closes it.
class FileHandle {
 public:
  enum class Whence : uint8_t { Start, Current, End };

  virtual ~FileHandle() = default;

  // Reads up to buffer.size() bytes; 0 at the end.
  virtual Result<size_t, IoError> read(std::span<uint8_t> buffer) = 0;
  // Moves the position to `offset` counted from `whence`; gives the new
  // position. A position before the start is an error.
  virtual Result<uint64_t, IoError> seek(int64_t offset, Whence whence) = 0;

  // Fills the whole buffer; reaching the end first is an UnexpectedEof error.
  Result<void, IoError> read_exact(std::span<uint8_t> buffer);
  // Appends everything from the position to the end; gives the byte count.
  Result<size_t, IoError> read_to_end(std::vector<uint8_t>& out);
  Result<void, IoError> rewind();
  Result<uint64_t, IoError> stream_position();
  // The stream's length; the position is left where it was.
  Result<uint64_t, IoError> stream_len();
  Result<void, IoError> seek_relative(int64_t offset);
};

// A file of the local file system opened for reading only; other openers may
// still read, write and delete it.
class LocalFile final : public FileHandle {
 public:
  static Result<std::unique_ptr<LocalFile>, IoError> open(const std::string& path);

  // Only open() makes the token, so only open() builds a LocalFile.
  class Token {
    friend class LocalFile;
    Token() = default;
  };
  LocalFile(Token, int fd) : fd_(fd) {}
  ~LocalFile() override;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
  Result<uint64_t, IoError> seek(int64_t offset, Whence whence) override;

 private:
  int fd_;
};

class FileSystemHandler {
 public:
  virtual ~FileSystemHandler() = default;
  // True when this handler serves `path`.
  virtual bool can_handle(std::string_view path) const = 0;
  virtual Result<std::unique_ptr<FileHandle>, IoError> open(std::string_view path) = 0;
};

class FileSystemRegistry {
 public:
  FileSystemRegistry() = default;
  // Handlers are dropped in list order.
  ~FileSystemRegistry();
  FileSystemRegistry(const FileSystemRegistry&) = delete;
  FileSystemRegistry& operator=(const FileSystemRegistry&) = delete;

  // Adds a handler after those already registered.
  void add_handler(std::unique_ptr<FileSystemHandler> handler);
  size_t num_handlers() const;

  // Opens `path` with the first handler that can handle it, else as a
  // LocalFile. The handler's or the operating system's error is returned
  // unchanged; an exception escaping a handler becomes an Other error. Several
  // threads may open files at once.
  Result<std::unique_ptr<FileHandle>, IoError> open_file(std::string_view path) const;

 private:
  mutable std::shared_mutex mutex_;
  std::vector<std::unique_ptr<FileSystemHandler>> handlers_;
};

}  // namespace ruvo
