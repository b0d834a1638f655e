/*
 * Holds one exclusive file lock per lock path for the whole process and counts the claims that
 * share it. acquire() either raises the count of an existing entry or locks the file and adds one,
 * and the DatabaseLock it returns gives its claim back through the destructor. The registry's
 * mutex guards the map and its counts throughout.
 */
#include "main/open_path_registry.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace ruvo::main {
namespace {

struct OpenPathEntry {
  std::unique_ptr<FileLock> handle;
  uint32_t count = 0;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, OpenPathEntry> entries;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

DatabaseLock::~DatabaseLock() {
  Registry& r = registry();
  std::unique_ptr<FileLock> closing;  // closed after the registry's lock is let go
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(lock_path_);
  if (it == r.entries.end()) return;
  // With two claims the count goes 2, 1, 0: the first release leaves the file locked, the second
  // takes the handle out and erases the entry.
  if (--it->second.count == 0) {
    closing = std::move(it->second.handle);
    r.entries.erase(it);
  }
}

std::string OpenPathRegistry::lock_path(FileIo& io, const std::string& database_path) {
  auto canonical = io.canonical_path(database_path);
  const std::string dir = canonical.ok() ? *canonical : database_path;
  return dir + "/" + kLockFileName;
}

EngineResult<std::unique_ptr<DatabaseLock>> OpenPathRegistry::acquire(
    FileIo& io, const std::string& database_path) {
  const std::string path = lock_path(io, database_path);
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(path);
  if (it != r.entries.end()) {
    ++it->second.count;
    return std::make_unique<DatabaseLock>(path);
  }
  // Opening first tells a file that cannot be opened from one that is locked.
  auto opened = io.open(path, OpenMode::ReadWriteCreate);
  if (!opened.ok()) {
    return engine_error("Failed to open lock file '" + path + "': " + opened.error().message);
  }
  (void)(*opened)->close();
  auto locked = io.lock_file(path);
  if (!locked.ok()) {
    return engine_error("Database '" + database_path + "' is already open by another process");
  }
  // The count starts at 1 for the claim returned below. A refused open or lock has returned by
  // now, so it leaves no entry behind.
  r.entries.emplace(path, OpenPathEntry{std::move(*locked), 1});
  return std::make_unique<DatabaseLock>(path);
}

uint32_t OpenPathRegistry::count(const std::string& lock_path) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  auto it = r.entries.find(lock_path);
  return it == r.entries.end() ? 0 : it->second.count;
}

}  // namespace ruvo::main
