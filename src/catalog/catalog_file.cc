#include "catalog/catalog_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <unordered_map>

namespace ruvo {
namespace {

namespace fs = std::filesystem;

std::string os_error_text(int err) { return std::generic_category().message(err); }

std::string persist_failure(std::string message) {
  return "Failed to persist catalog: " +
         CatalogError::invalid_operation(std::move(message)).to_string();
}

std::string load_failure(std::string message) {
  return "Failed to load persisted catalog: " +
         CatalogError::invalid_operation(std::move(message)).to_string();
}

// One lock per catalog directory in the process, so that two databases
// opened on one directory never interleave their saves. Entries live while
// a save holds them.
class DirectoryLocks {
 public:
  std::shared_ptr<std::mutex> get(const std::string& dir) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto& slot = locks_[dir];
    std::shared_ptr<std::mutex> lock = slot.lock();
    if (!lock) {
      lock = std::make_shared<std::mutex>();
      slot = lock;
    }
    if (locks_.size() > 64) {
      for (auto it = locks_.begin(); it != locks_.end();) {
        it = it->second.expired() ? locks_.erase(it) : std::next(it);
      }
    }
    return lock;
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>> locks_;
};

DirectoryLocks& directory_locks() {
  static DirectoryLocks locks;
  return locks;
}

// The directory's identity for the lock: its canonical path when it can be
// resolved, else its absolute path.
std::string directory_key(const fs::path& dir) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(dir, ec);
  if (ec) {
    p = fs::absolute(dir, ec);
    if (ec) p = dir;
  }
  return p.lexically_normal().string();
}

std::string unique_suffix() {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t seed = [] {
    std::random_device rd;
    return (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }();
  uint64_t x =
      seed + 0x9E3779B97F4A7C15ULL * (counter.fetch_add(1) + 1) + static_cast<uint64_t>(::getpid());
  // Mix, so that consecutive names differ in every position.
  x ^= x >> 31;
  x *= 0xBF58476D1CE4E5B9ULL;
  x ^= x >> 29;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s(16, '0');
  for (int i = 15; i >= 0; --i, x >>= 4) s[static_cast<size_t>(i)] = kHex[x & 15];
  return s;
}

// Removes a temporary file whose save failed.
void discard(CatalogFileOps& ops, const std::string& path) {
  const int saved = errno;
  ops.unlink(path);
  errno = saved;
}

}  // namespace

// --- file-system calls ----------------------------------------------------------------

int CatalogFileOps::create_exclusive(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t CatalogFileOps::write(int fd, const void* data, size_t size) {
  return ::write(fd, data, size);
}

int CatalogFileOps::sync(int fd) { return ::fsync(fd); }

int CatalogFileOps::close(int fd) { return ::close(fd); }

int CatalogFileOps::rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str());
}

int CatalogFileOps::unlink(const std::string& path) { return ::unlink(path.c_str()); }

int CatalogFileOps::sync_directory(const std::string& dir) {
  int fd;
  do {
    fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  int rc = ::fsync(fd);
  const int err = errno;
  ::close(fd);
  // Some file systems cannot flush a directory; the rename is then as
  // durable as they make it.
  if (rc != 0 && (err == EINVAL || err == ENOTSUP)) rc = 0;
  errno = err;
  return rc;
}

CatalogFileOps& CatalogFileOps::system() {
  static CatalogFileOps ops;
  return ops;
}

// --- save ------------------------------------------------------------------------------

std::string catalog_file_path(std::string_view database_path) {
  return (fs::path(database_path) / kCatalogFileName).string();
}

Result<void, std::string> save_catalog(std::string_view database_path, SharedCatalog& catalog,
                                       CatalogFileOps& ops) {
  if (database_path == kInMemoryDatabasePath) return {};
  SharedCatalog::Guard guard = catalog.lock();
  return save_catalog_locked(database_path, *guard, ops);
}

Result<void, std::string> save_catalog_locked(std::string_view database_path,
                                              const Catalog& catalog, CatalogFileOps& ops) {
  if (database_path == kInMemoryDatabasePath) return {};
  const std::string document = catalog.write_json();

  const fs::path dir(database_path);
  const std::string target = (dir / kCatalogFileName).string();
  std::shared_ptr<std::mutex> dir_lock = directory_locks().get(directory_key(dir));
  std::lock_guard<std::mutex> save_guard(*dir_lock);

  // A fresh name for every save: nothing else ever writes this file.
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = (dir / (std::string(kCatalogTempPrefix) + unique_suffix())).string();
    fd = ops.create_exclusive(temp);
    if (fd < 0 && errno != EEXIST) break;
  }
  const auto write_failure = [&](int err) {
    return make_unexpected(
        persist_failure("failed to write catalog to " + temp + ": " + os_error_text(err)));
  };
  if (fd < 0) return write_failure(errno);

  const char* data = document.data();
  size_t left = document.size();
  while (left > 0) {
    const ssize_t n = ops.write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ops.close(fd);
      discard(ops, temp);
      return write_failure(err);
    }
    if (n == 0) {
      ops.close(fd);
      discard(ops, temp);
      return write_failure(EIO);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (ops.sync(fd) != 0) {
    const int err = errno;
    ops.close(fd);
    discard(ops, temp);
    return write_failure(err);
  }
  if (ops.close(fd) != 0) {
    const int err = errno;
    discard(ops, temp);
    return write_failure(err);
  }
  if (ops.rename(temp, target) != 0) {
    const int err = errno;
    discard(ops, temp);
    return make_unexpected(
        persist_failure("failed to rename catalog to " + target + ": " + os_error_text(err)));
  }
  const std::string dir_name = dir.empty() ? std::string(".") : dir.string();
  if (ops.sync_directory(dir_name) != 0) {
    return make_unexpected(
        persist_failure("failed to sync directory " + dir_name + ": " + os_error_text(errno)));
  }
  return {};
}

// --- load ------------------------------------------------------------------------------

Result<Catalog, std::string> load_catalog(std::string_view database_path) {
  if (database_path == kInMemoryDatabasePath) return Catalog{};
  const std::string path = catalog_file_path(database_path);
  const auto read_failure = [&](int err) {
    return make_unexpected(
        load_failure("failed to read catalog from " + path + ": " + os_error_text(err)));
  };

  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Only a missing file means a new database. Any other failure must stop
    // the open: starting empty would let the next save overwrite the schema.
    if (errno == ENOENT) return Catalog{};
    return read_failure(errno);
  }
  std::string text;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) text.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return read_failure(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);

  auto catalog = Catalog::read_json(text);
  if (!catalog.ok()) {
    return make_unexpected(
        load_failure("catalog deserialization failed: " + catalog.error().to_string()));
  }
  return std::move(catalog).value();
}

}  // namespace ruvo
