/*
 * Implements the spill file interfaces on POSIX descriptors and std::filesystem. PosixSpillIo
 * opens a descriptor and hands it to a writer or reader, which owns it and closes it on
 * destruction. Calls interrupted by a signal are repeated here, so callers do not see EINTR from
 * opening, reading, writing or syncing. Other failures become an IoError built from the system's
 * error number.
 */
#include "storage/spill_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace ruvo::storage {
namespace {

// Must be called right after the failed call, before anything else can change errno.
IoError last_error() { return IoError::from_errno(errno); }

IoError filesystem_error(const std::error_code& ec) { return IoError::from_errno(ec.value()); }

class PosixSpillWriter : public SpillWriter {
 public:
  explicit PosixSpillWriter(int fd) : fd_(fd) {}
  ~PosixSpillWriter() override { ::close(fd_); }
  PosixSpillWriter(const PosixSpillWriter&) = delete;
  PosixSpillWriter& operator=(const PosixSpillWriter&) = delete;

  IoResult<void> append(std::string_view bytes) override {
    // write may take only part of the buffer, so the loop drops what was accepted and goes on.
    // After a failure, a leading part of bytes may already be in the file. Empty input makes no
    // system call.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return make_unexpected(last_error());
      }
      // Without this check, a write that accepts nothing would repeat forever.
      if (n == 0) {
        return make_unexpected(
            IoError::make(IoErrorKind::WriteZero, "failed to write whole buffer"));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  IoResult<void> sync() override {
    int rc;
    do {
      rc = ::fsync(fd_);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return make_unexpected(last_error());
    return {};
  }

 private:
  int fd_;
};

class PosixSpillReader : public SpillReader {
 public:
  explicit PosixSpillReader(int fd) : fd_(fd) {}
  ~PosixSpillReader() override { ::close(fd_); }
  PosixSpillReader(const PosixSpillReader&) = delete;
  PosixSpillReader& operator=(const PosixSpillReader&) = delete;

  // May return fewer bytes than asked for before the end of the file, so callers read on until
  // they get 0.
  IoResult<size_t> read(std::span<char> out) override {
    for (;;) {
      const ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return make_unexpected(last_error());
    }
  }

 private:
  int fd_;
};

int open_retrying(const std::string& path, int flags) {
  int fd;
  do {
    // O_CLOEXEC keeps the descriptor from passing to programs started by exec. The mode matters
    // only when flags contain O_CREAT, and the process umask narrows it.
    fd = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class PosixSpillIo : public SpillIo {
 public:
  IoResult<void> create_directories(const std::string& path) override {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return make_unexpected(filesystem_error(ec));
    return {};
  }

  IoResult<std::unique_ptr<SpillWriter>> create_new(const std::string& path) override {
    // O_EXCL makes the check and the creation one atomic step, so of two processes trying the same
    // path only one gets the file.
    const int fd = open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd < 0) {
      // A taken path is an expected outcome, reported as success with a null writer so that the
      // caller can try another name.
      if (errno == EEXIST) return std::unique_ptr<SpillWriter>();
      return make_unexpected(last_error());
    }
    return std::unique_ptr<SpillWriter>(std::make_unique<PosixSpillWriter>(fd));
  }

  IoResult<std::unique_ptr<SpillReader>> open(const std::string& path) override {
    const int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) return make_unexpected(last_error());
    return std::unique_ptr<SpillReader>(std::make_unique<PosixSpillReader>(fd));
  }

  IoResult<void> remove(const std::string& path) override {
    // A missing file is an error here, while remove_all succeeds on a missing path.
    if (::unlink(path.c_str()) != 0) return make_unexpected(last_error());
    return {};
  }

  IoResult<void> remove_all(const std::string& path) override {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) return make_unexpected(filesystem_error(ec));
    return {};
  }
};

}  // namespace

std::shared_ptr<SpillIo> local_spill_io() {
  // Built on the first call and shared by all later ones; initialisation of a local static is
  // thread-safe.
  static const std::shared_ptr<SpillIo> io = std::make_shared<PosixSpillIo>();
  return io;
}

}  // namespace ruvo::storage
