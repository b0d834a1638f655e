/*
 * Implements file access on POSIX descriptors and builds whole-buffer and whole-file operations on
 * top of it. Opening a path yields an object that owns the descriptor, and each transfer passes
 * its own offset, so calls share no file position. The free functions after local_file_io reach
 * files only through the OpenFile and FileIo interfaces, so they work with any implementation.
 * They also absorb short and interrupted transfers, which the descriptor class passes straight to
 * its caller.
 */
#include "storage/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace ruvo::storage {
namespace {

class PosixOpenFile : public OpenFile {
 public:
  PosixOpenFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOpenFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two copies would own one descriptor and both would close it.
  PosixOpenFile(const PosixOpenFile&) = delete;
  PosixOpenFile& operator=(const PosixOpenFile&) = delete;

  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
    ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) return make_unexpected(errno_error(errno, "failed to read " + path_));
    return static_cast<size_t>(n);
  }

  IoResult<size_t> write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) return make_unexpected(errno_error(errno, "failed to write " + path_));
    return static_cast<size_t>(n);
  }

  IoResult<void> close() override {
    const int fd = fd_;
    // Cleared before the call, so the destructor cannot close the same number again after the
    // system has given it to another file. A second close() finds -1 and succeeds.
    fd_ = -1;
    // The descriptor is gone whatever close says, so it is not retried.
    if (fd >= 0 && ::close(fd) != 0) {
      return make_unexpected(errno_error(errno, "failed to close " + path_));
    }
    return {};
  }

  IoResult<uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      return make_unexpected(errno_error(errno, "failed to examine " + path_));
    }
    return static_cast<uint64_t>(st.st_size);
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

IoResult<std::unique_ptr<OpenFile>> PosixFileIo::open(const std::string& path, OpenMode mode) {
  // Keeps the descriptor from being inherited by a program started with exec.
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::ReadWriteCreate:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::WriteTruncate:
      flags |= O_WRONLY | O_CREAT | O_TRUNC;
      break;
  }
  int fd;
  do {
    // The mode 0644 counts only when O_CREAT makes a new file, and the umask is applied to it. An
    // open interrupted by a signal is retried.
    fd = ::open(path.c_str(), flags, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return make_unexpected(errno_error(errno, "failed to open " + path));
  return std::unique_ptr<OpenFile>(std::make_unique<PosixOpenFile>(fd, path));
}

IoResult<std::optional<uint64_t>> PosixFileIo::file_size(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // Only a missing file counts as none; other failures, such as a denied directory, stay errors.
    if (errno == ENOENT) return std::optional<uint64_t>();
    return make_unexpected(errno_error(errno, "failed to examine " + path));
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(st.st_size));
}

IoResult<void> PosixFileIo::remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return make_unexpected(errno_error(errno, "failed to remove " + path));
  }
  return {};
}

IoResult<void> PosixFileIo::rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return make_unexpected(errno_error(errno, "failed to rename " + from + " to " + to));
  }
  return {};
}

std::shared_ptr<FileIo> local_file_io() {
  static const std::shared_ptr<FileIo> io = std::make_shared<PosixFileIo>();
  return io;
}

IoResult<size_t> read_full_at(OpenFile& file, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    // If 10 bytes are wanted at offset 100 and 6 arrive, the next call asks for 4 at 106. An
    // interrupted call leaves `done` alone, so the same range is asked for again.
    auto n = file.read_at(offset + done, out.subspan(done));
    if (!n.ok()) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return make_unexpected(std::move(n).error());
    }
    if (*n == 0) break;  // end of file
    done += *n;
  }
  return done;
}

IoResult<void> write_all_at(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    auto n = file.write_at(offset + done, bytes.subspan(done));
    if (!n.ok()) {
      if (n.error().kind == IoErrorKind::Interrupted) continue;
      return make_unexpected(std::move(n).error());
    }
    // Without this case `done` would stand still and the loop would never end.
    if (*n == 0) {
      return make_unexpected(IoError::make(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    done += *n;
  }
  return {};
}

IoResult<std::optional<std::vector<uint8_t>>> read_whole_file(FileIo& io, const std::string& path) {
  auto file = io.open(path, OpenMode::Read);
  if (!file.ok()) {
    if (file.error().kind == IoErrorKind::NotFound) {
      return std::optional<std::vector<uint8_t>>();
    }
    return make_unexpected(std::move(file).error());
  }
  // The size is only a first guess: a file that shrank meanwhile gives n < size, and the resize
  // drops the unread tail.
  RUVO_ASSIGN_OR_RETURN(uint64_t size, (*file)->size());
  std::vector<uint8_t> bytes(size);
  RUVO_ASSIGN_OR_RETURN(size_t n, read_full_at(**file, 0, bytes));
  bytes.resize(n);
  // A file that grew while it was read: take the rest as well.
  uint8_t chunk[4096];
  for (;;) {
    // With 5000 bytes read and the file now at 10000, this takes 4096, then 904, then 0, which
    // ends the loop.
    RUVO_ASSIGN_OR_RETURN(size_t m, read_full_at(**file, bytes.size(), chunk));
    if (m == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + m);
  }
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

IoResult<void> replace_file(FileIo& io, const std::string& path, std::span<const uint8_t> bytes) {
  const std::string tmp = path + ".tmp";
  // Runs as a lambda so that an early return from the macros lands in `written` and the cleanup
  // below still happens. The file object is gone by then, so the descriptor is closed before the
  // rename or removal.
  auto written = [&]() -> IoResult<void> {
    RUVO_ASSIGN_OR_RETURN(auto file, io.open(tmp, OpenMode::WriteTruncate));
    RUVO_TRY(write_all_at(*file, 0, bytes));
    return file->close();
  }();
  if (written.ok()) written = io.rename(tmp, path);
  if (!written.ok()) {
    (void)io.remove(tmp);
    return written;
  }
  return {};
}

}  // namespace ruvo::storage
