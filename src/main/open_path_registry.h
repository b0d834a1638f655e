#pragma once

// OpenPathRegistry: the process-wide record of the database directories this
// process holds open. Each directory is claimed once per process with an
// exclusive, non-waiting lock on its "ruvo.lock" file, so no other process
// opens it meanwhile; further claims in this process share that lock and
// count it. Dropping the last DatabaseLock of a directory closes the lock
// file (which stays on disk, empty) and lets other processes in.
//
// Keys are the lock-file paths under the canonical directory path, so every
// spelling of one directory (relative, absolute, through a link) is one key.

#include <memory>
#include <string>

#include "base/file_io.h"
#include "main/engine_error.h"

namespace ruvo::main {

inline constexpr char kLockFileName[] = "ruvo.lock";

// One claim of a directory; releases it when destroyed.
class DatabaseLock {
 public:
  explicit DatabaseLock(std::string lock_path) : lock_path_(std::move(lock_path)) {}
  ~DatabaseLock();
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

  const std::string& lock_path() const { return lock_path_; }

 private:
  std::string lock_path_;
};

class OpenPathRegistry {
 public:
  // The lock-file path of a database directory: its canonical path (the path
  // as given when it has none) joined with "ruvo.lock".
  static std::string lock_path(FileIo& io, const std::string& database_path);

  // Claims the directory at `database_path` (which exists). Errors: "Failed
  // to open lock file '{lock path}': {os error}"; "Database '{path as
  // passed}' is already open by another process" when the lock is refused.
  static EngineResult<std::unique_ptr<DatabaseLock>> acquire(FileIo& io,
                                                             const std::string& database_path);

  // How many claims of this process rely on the lock file (0: none).
  static uint32_t count(const std::string& lock_path);
};

}  // namespace ruvo::main
