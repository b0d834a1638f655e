#include "base/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/block_aligned_allocator.h"

namespace ruvo {
namespace {

// Retries a system call that returned -1 with EINTR.
template <typename F>
auto retry_eintr(F call) {
  decltype(call()) r;
  do {
    r = call();
  } while (r < 0 && errno == EINTR);
  return r;
}

// Writes of at least this many bytes bypass the page cache (see
// PosixOpenFile::write_direct).
constexpr size_t kDirectWriteMin = size_t{256} << 10;
// The most bytes one direct write copies through the bounce buffer when the
// caller's memory is not aligned.
constexpr size_t kBounceBytes = size_t{1} << 20;

class PosixOpenFile : public OpenFile {
 public:
  PosixOpenFile(int fd, std::string path, bool writable)
      : fd_(fd), direct_fd_(writable ? kDirectUnopened : kDirectUnusable), path_(std::move(path)) {}
  ~PosixOpenFile() override {
    if (fd_ >= 0) ::close(fd_);
    if (direct_fd_ >= 0) ::close(direct_fd_);
  }
  PosixOpenFile(const PosixOpenFile&) = delete;
  PosixOpenFile& operator=(const PosixOpenFile&) = delete;

  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
    ssize_t n = ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    if (n < 0) return make_unexpected(errno_error(errno, "failed to read " + path_));
    return static_cast<size_t>(n);
  }

  IoResult<size_t> write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    if (bytes.size() >= kDirectWriteMin) {
      if (auto n = write_direct(offset, bytes)) return *std::move(n);
    }
    return buffered_write(offset, bytes);
  }

  IoResult<uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
      return make_unexpected(errno_error(errno, "failed to examine " + path_));
    }
    return static_cast<uint64_t>(st.st_size);
  }

  IoResult<void> sync() override {
    if (retry_eintr([&] { return ::fdatasync(fd_); }) != 0) {
      return make_unexpected(errno_error(errno, "failed to sync " + path_));
    }
    return {};
  }

  IoResult<void> truncate(uint64_t length) override {
    if (retry_eintr([&] { return ::ftruncate(fd_, static_cast<off_t>(length)); }) != 0) {
      return make_unexpected(errno_error(errno, "failed to truncate " + path_));
    }
    return {};
  }

  IoResult<void> close() override {
    {
      std::lock_guard<std::mutex> lock(direct_mutex_);
      if (direct_fd_ >= 0) ::close(direct_fd_);
      direct_fd_ = kDirectUnusable;
    }
    const int fd = fd_;
    fd_ = -1;
    // The descriptor is released even when close reports an error; it is
    // never closed twice.
    if (fd >= 0 && ::close(fd) != 0) {
      return make_unexpected(errno_error(errno, "failed to close " + path_));
    }
    return {};
  }

 private:
  static constexpr int kDirectUnopened = -2;
  static constexpr int kDirectUnusable = -1;

  // A large write through a second descriptor of the same file opened with
  // O_DIRECT: the bytes go from memory to the device without being copied
  // into the page cache, written back from it at the next sync and evicted
  // later, which is most of the CPU time a buffered write of many megabytes
  // costs. The kernel keeps both descriptors' views coherent (a direct
  // write first writes back and drops cached pages it overlaps), and sync()
  // makes either kind of write durable.
  //
  // Returns none when the write should be buffered instead: the file was
  // opened read-only, or its file system refuses direct writes (then never
  // tried again for this file). An unaligned start is written buffered up to
  // the next aligned offset and reported as a short write, so that the
  // caller's next call starts aligned; the unaligned tail is left to a
  // buffered call the same way.
  std::optional<IoResult<size_t>> write_direct(uint64_t offset, std::span<const uint8_t> bytes) {
    const uint64_t aligned = (offset + kIoBlockAlign - 1) / kIoBlockAlign * kIoBlockAlign;
    if (aligned != offset) {
      const size_t head = static_cast<size_t>(aligned - offset);
      return buffered_write(offset, bytes.first(std::min(head, bytes.size())));
    }
    std::lock_guard<std::mutex> lock(direct_mutex_);
    if (direct_fd_ == kDirectUnopened) {
      // The open file itself, not its path: a rename or a link planted since
      // cannot redirect the write.
      const std::string self = "/proc/self/fd/" + std::to_string(fd_);
      direct_fd_ =
          retry_eintr([&] { return ::open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC); });
      if (direct_fd_ < 0) direct_fd_ = kDirectUnusable;
    }
    if (direct_fd_ < 0) return std::nullopt;
    size_t len = bytes.size() / kIoBlockAlign * kIoBlockAlign;
    const uint8_t* from = bytes.data();
    if (reinterpret_cast<uintptr_t>(from) % kIoBlockAlign != 0) {
      bounce_.resize(kBounceBytes);
      len = std::min(len, kBounceBytes);
      std::memcpy(bounce_.data(), from, len);
      from = bounce_.data();
    }
    const ssize_t n = ::pwrite(direct_fd_, from, len, static_cast<off_t>(offset));
    if (n >= 0) return IoResult<size_t>(static_cast<size_t>(n));
    if (errno == EINVAL) {
      // The file system takes no direct writes after all.
      ::close(direct_fd_);
      direct_fd_ = kDirectUnusable;
      return std::nullopt;
    }
    return IoResult<size_t>(make_unexpected(errno_error(errno, "failed to write " + path_)));
  }

  IoResult<size_t> buffered_write(uint64_t offset, std::span<const uint8_t> bytes) {
    ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) return make_unexpected(errno_error(errno, "failed to write " + path_));
    return static_cast<size_t>(n);
  }

  int fd_;
  // The O_DIRECT descriptor, opened at the first large write.
  std::mutex direct_mutex_;
  int direct_fd_;
  std::vector<uint8_t, BlockAlignedAllocator<uint8_t>> bounce_;
  std::string path_;
};

class PosixFileLock : public FileLock {
 public:
  explicit PosixFileLock(int fd) : fd_(fd) {}
  ~PosixFileLock() override { ::close(fd_); }  // closing releases the lock
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;

 private:
  int fd_;
};

int open_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::Read:
      return O_RDONLY;
    case OpenMode::ReadWrite:
      return O_RDWR;
    case OpenMode::ReadWriteCreate:
      return O_RDWR | O_CREAT;
    case OpenMode::WriteTruncate:
      return O_WRONLY | O_CREAT | O_TRUNC;
    case OpenMode::CreateExclusive:
      return O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
  }
  return O_RDONLY;
}

// The error of a call that failed with `err`; a refused link (O_NOFOLLOW
// gives ELOOP, or ENOTDIR with O_DIRECTORY) gets its own text.
IoError call_error(int err, Links links, const std::string& path, const std::string& what) {
  struct stat st;
  if (links == Links::Refuse && (err == ELOOP || err == ENOTDIR) &&
      ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return link_refused(path);
  }
  return errno_error(err, what + path);
}

}  // namespace

IoResult<void> check_path(std::string_view path) {
  if (path.find('\0') == std::string_view::npos) return {};
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return make_unexpected(
      IoError::make(IoErrorKind::InvalidInput, "path contains a NUL byte: " + shown));
}

IoError link_refused(const std::string& path) {
  return IoError::make(
      IoErrorKind::InvalidInput,
      path + " is a symbolic link; the database does not follow links to its own files");
}

IoResult<std::unique_ptr<OpenFile>> PosixFileIo::open(const std::string& path, OpenMode mode,
                                                      Links links) {
  RUVO_TRY(check_path(path));
  const int flags = open_flags(mode) | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const int fd = retry_eintr([&] { return ::open(path.c_str(), flags, 0644); });
  if (fd < 0) return make_unexpected(call_error(errno, links, path, "failed to open "));
  return std::unique_ptr<OpenFile>(
      std::make_unique<PosixOpenFile>(fd, path, mode != OpenMode::Read));
}

IoResult<std::optional<uint64_t>> PosixFileIo::file_size(const std::string& path) {
  RUVO_TRY(check_path(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<uint64_t>();
    return make_unexpected(errno_error(errno, "failed to examine " + path));
  }
  return std::optional<uint64_t>(static_cast<uint64_t>(st.st_size));
}

IoResult<FileKind> PosixFileIo::file_kind(const std::string& path) {
  RUVO_TRY(check_path(path));
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return FileKind::Missing;
    return make_unexpected(errno_error(errno, "failed to examine " + path));
  }
  if (S_ISREG(st.st_mode)) return FileKind::File;
  if (S_ISDIR(st.st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

IoResult<std::string> PosixFileIo::canonical_path(const std::string& path) {
  RUVO_TRY(check_path(path));
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return make_unexpected(errno_error(errno, "failed to resolve " + path));
  }
  return std::string(resolved);
}

IoResult<void> PosixFileIo::remove(const std::string& path) {
  RUVO_TRY(check_path(path));
  if (::unlink(path.c_str()) != 0) {
    return make_unexpected(errno_error(errno, "failed to remove " + path));
  }
  return {};
}

IoResult<void> PosixFileIo::remove_dir(const std::string& dir) {
  RUVO_TRY(check_path(dir));
  if (::rmdir(dir.c_str()) != 0) {
    return make_unexpected(errno_error(errno, "failed to remove directory " + dir));
  }
  return {};
}

IoResult<void> PosixFileIo::rename(const std::string& from, const std::string& to) {
  RUVO_TRY(check_path(from));
  RUVO_TRY(check_path(to));
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return make_unexpected(errno_error(errno, "failed to rename " + from + " to " + to));
  }
  return {};
}

IoResult<void> PosixFileIo::sync_dir(const std::string& dir) {
  RUVO_TRY(check_path(dir));
  const int fd =
      retry_eintr([&] { return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return make_unexpected(errno_error(errno, "failed to sync directory " + dir));
  const int rc = retry_eintr([&] { return ::fsync(fd); });
  const int err = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; its entries are then as
  // durable as they make them.
  if (rc != 0 && err != EINVAL && err != ENOTSUP) {
    return make_unexpected(errno_error(err, "failed to sync directory " + dir));
  }
  return {};
}

IoResult<std::vector<std::string>> PosixFileIo::list_dir(const std::string& dir, Links links) {
  RUVO_TRY(check_path(dir));
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0);
  const int fd = retry_eintr([&] { return ::open(dir.c_str(), flags); });
  if (fd < 0) return make_unexpected(call_error(errno, links, dir, "failed to list "));
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    const int err = errno;
    ::close(fd);
    return make_unexpected(errno_error(err, "failed to list " + dir));
  }
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  const int err = errno;
  ::closedir(d);
  if (err != 0) return make_unexpected(errno_error(err, "failed to list " + dir));
  return names;
}

IoResult<void> PosixFileIo::create_dir(const std::string& dir, Links links) {
  RUVO_TRY(check_path(dir));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return make_unexpected(errno_error(ec.value(), "failed to create directory " + dir));
  if (links == Links::Refuse) {
    struct stat st;
    if (::lstat(dir.c_str(), &st) != 0) {
      return make_unexpected(errno_error(errno, "failed to examine " + dir));
    }
    if (S_ISLNK(st.st_mode)) return make_unexpected(link_refused(dir));
  }
  return {};
}

IoResult<std::string> PosixFileIo::make_private_dir(const std::string& prefix) {
  RUVO_TRY(check_path(prefix));
  std::error_code ec;
  const std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) return make_unexpected(IoError::make(IoErrorKind::Other, ec.message()));
  // mkdtemp creates the directory with mode 0700.
  std::string templ = (tmp / (prefix + "XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) {
    return make_unexpected(
        errno_error(errno, "failed to create a directory under " + tmp.string()));
  }
  return templ;
}

IoResult<std::unique_ptr<FileLock>> PosixFileIo::lock_file(const std::string& path) {
  RUVO_TRY(check_path(path));
  const int fd = retry_eintr(
      [&] { return ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644); });
  if (fd < 0) return make_unexpected(call_error(errno, Links::Refuse, path, "failed to open "));
  // flock locks belong to the open file, so a second open in this process
  // conflicts as well as one in another process.
  if (retry_eintr([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
    const int err = errno;
    ::close(fd);
    return make_unexpected(errno_error(err, "failed to lock " + path));
  }
  return std::unique_ptr<FileLock>(std::make_unique<PosixFileLock>(fd));
}

std::shared_ptr<FileIo> local_file_io() {
  static const std::shared_ptr<FileIo> io = std::make_shared<PosixFileIo>();
  return io;
}

std::string parent_dir(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  return parent.empty() ? std::string(".") : parent;
}

IoResult<size_t> read_full_at(OpenFile& file, uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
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
    if (*n == 0) {
      return make_unexpected(IoError::make(IoErrorKind::WriteZero, "failed to write whole buffer"));
    }
    done += *n;
  }
  return {};
}

IoResult<std::vector<uint8_t>> read_to_end(OpenFile& file) {
  RUVO_ASSIGN_OR_RETURN(uint64_t size, file.size());
  std::vector<uint8_t> bytes(size);
  RUVO_ASSIGN_OR_RETURN(size_t n, read_full_at(file, 0, bytes));
  bytes.resize(n);
  // A file that grew while it was read: take the rest as well.
  uint8_t chunk[4096];
  for (;;) {
    RUVO_ASSIGN_OR_RETURN(size_t m, read_full_at(file, bytes.size(), chunk));
    if (m == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + m);
  }
  return bytes;
}

IoResult<void> confirm_absent(FileIo& io, const std::string& path, IoError error) {
  RUVO_ASSIGN_OR_RETURN(FileKind kind, io.file_kind(path));
  if (kind == FileKind::Missing) return {};
  return make_unexpected(std::move(error));
}

IoResult<std::optional<std::vector<uint8_t>>> read_whole_file(FileIo& io, const std::string& path) {
  auto file = io.open(path, OpenMode::Read);
  if (!file.ok()) {
    if (file.error().kind == IoErrorKind::NotFound) {
      RUVO_TRY(confirm_absent(io, path, std::move(file).error()));
      return std::optional<std::vector<uint8_t>>();
    }
    return make_unexpected(std::move(file).error());
  }
  RUVO_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, read_to_end(**file));
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

IoResult<void> replace_file(FileIo& io, const std::string& path, std::span<const uint8_t> bytes) {
  const std::string tmp = path + ".tmp";
  auto written = [&]() -> IoResult<void> {
    RUVO_ASSIGN_OR_RETURN(auto file, io.open(tmp, OpenMode::WriteTruncate));
    RUVO_TRY(write_all_at(*file, 0, bytes));
    RUVO_TRY(file->sync());
    RUVO_TRY(file->close());
    return io.rename(tmp, path);
  }();
  if (!written.ok()) {
    (void)io.remove(tmp);
    return written;
  }
  return io.sync_dir(parent_dir(path));
}

}  // namespace ruvo
