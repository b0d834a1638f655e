#pragma once

// The point through which input files are opened. A FileSystemRegistry asks
// its handlers, first to last, whether one of them serves a path, and
// otherwise opens the path through its FileIo. The database makes one
// registry with no handlers and shares it with every statement; handlers put
// another file system in front of the local one.

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "base/io_error.h"
#include "base/result.h"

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

// A file opened for reading only through a FileIo (the local file system by
// default); other openers may still read, write and delete it.
class LocalFile final : public FileHandle {
 public:
  static Result<std::unique_ptr<LocalFile>, IoError> open(const std::string& path,
                                                          FileIo& io = *local_file_io());

  explicit LocalFile(std::unique_ptr<OpenFile> file) : file_(std::move(file)) {}

  Result<size_t, IoError> read(std::span<uint8_t> buffer) override;
  Result<uint64_t, IoError> seek(int64_t offset, Whence whence) override;

 private:
  std::unique_ptr<OpenFile> file_;
  uint64_t position_ = 0;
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
  // Paths no handler serves are opened through `io`.
  explicit FileSystemRegistry(std::shared_ptr<FileIo> io = local_file_io()) : io_(std::move(io)) {}
  // Handlers are dropped in list order.
  ~FileSystemRegistry();
  FileSystemRegistry(const FileSystemRegistry&) = delete;
  FileSystemRegistry& operator=(const FileSystemRegistry&) = delete;

  // The FileIo of the paths no handler serves.
  const std::shared_ptr<FileIo>& io() const { return io_; }

  // Adds a handler after those already registered.
  void add_handler(std::unique_ptr<FileSystemHandler> handler);
  size_t num_handlers() const;

  // Opens `path` with the first handler that can handle it, else as a
  // LocalFile through the registry's FileIo. The handler's or the operating system's error is
  // returned unchanged; an exception escaping a handler becomes an Other error. Several threads may
  // open files at once.
  Result<std::unique_ptr<FileHandle>, IoError> open_file(std::string_view path) const;

 private:
  std::shared_ptr<FileIo> io_;
  mutable std::shared_mutex mutex_;
  std::vector<std::unique_ptr<FileSystemHandler>> handlers_;
};

}  // namespace ruvo
