#pragma once

// FaultInjectionFileIo: a FileIo in front of another (the local file system
// by default) that fails chosen calls and simulates a crash.
//
// Faults: every call counts as one call of its kind (Op; file_kind and
// file_size are both a Stat, create_dir is never failed); a rule decides per
// call whether it fails, is cut short, is interrupted or (for writes)
// accepts nothing. fail_nth() is the common rule "fail the n-th call of a
// kind". An injected failure is IoError::from_errno(err) when an error
// number is set, else the error "injected {kind} failure".
//
// Crashes: the environment remembers, for every file written since its last
// sync, the content it had then, and every create, rename and remove of a
// file and every removal of a directory since the last sync of its
// directory (a directory's removal made durable makes the changes inside it
// before it durable too, for it was empty). drop_unsynced_writes() puts all of that
// back, leaving the disk as a machine crash at this moment could leave it:
// files hold what was last synced, directories what was last synced.
// crash_after(n) makes every call after the first n fail, as if the process
// had died there. Syncs are bookkeeping only; they never reach the disk, so
// sweeps over many crash points stay fast.
//
// The bookkeeping is keyed by path as given: a test names each file one way.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"

namespace ruvo {

class FaultInjectionFileIo : public FileIo {
 public:
  enum class Op : uint8_t {
    Read,
    Write,
    Open,
    Stat,
    Rename,
    Remove,
    Sync,
    SyncDir,
    Truncate,
    Close,
    List,
    Lock,
    Resolve,     // canonical_path
    RemoveDir,   // remove_dir
    PrivateDir,  // make_private_dir
  };
  static constexpr size_t kNumOps = static_cast<size_t>(Op::PrivateDir) + 1;
  enum class Fault : uint8_t { None, Fail, Short, Interrupt, Zero };
  // Decides the fault of the n-th call (from 0) of a kind on a path.
  using Rule = std::function<Fault(Op op, const std::string& path, uint64_t n)>;

  explicit FaultInjectionFileIo(std::shared_ptr<FileIo> inner = local_file_io());

  void set_rule(Rule rule);
  // Fails the n-th call (from 0) of kind op, counted from now.
  void fail_nth(Op op, uint64_t n);
  // The error number injected failures carry; 0 for "injected ... failure".
  void set_errno(int err) { errno_ = err; }
  // Every call after the next `calls` fails (with "injected crash").
  void crash_after(uint64_t calls);
  // Resets the counts, the rule and a pending crash; the crash bookkeeping
  // stays.
  void clear_faults();

  uint64_t count(Op op) const { return counts_[static_cast<size_t>(op)]; }
  uint64_t total_calls() const { return total_; }

  // Undoes every write and directory change not yet synced.
  IoResult<void> drop_unsynced_writes();

  IoResult<std::unique_ptr<OpenFile>> open(const std::string& path, OpenMode mode,
                                           Links links = Links::Refuse) override;
  IoResult<std::optional<uint64_t>> file_size(const std::string& path) override;
  IoResult<FileKind> file_kind(const std::string& path) override;
  IoResult<std::string> canonical_path(const std::string& path) override;
  IoResult<void> remove(const std::string& path) override;
  IoResult<void> remove_dir(const std::string& dir) override;
  IoResult<void> rename(const std::string& from, const std::string& to) override;
  IoResult<void> sync_dir(const std::string& dir) override;
  IoResult<std::vector<std::string>> list_dir(const std::string& dir,
                                              Links links = Links::Refuse) override;
  IoResult<void> create_dir(const std::string& dir, Links links = Links::Refuse) override;
  IoResult<std::string> make_private_dir(const std::string& prefix) override;
  IoResult<std::unique_ptr<FileLock>> lock_file(const std::string& path) override;

  // Used by the files this environment opens.
  Fault decide(Op op, const std::string& path);
  IoError injected(Op op) const;
  void before_change(const std::string& path);
  void synced(const std::string& path);
  FileIo& inner() { return *inner_; }

 private:
  // A directory change not yet made durable, undone by a crash.
  struct DirChange {
    enum class Kind : uint8_t { Create, Rename, Remove, RemoveDir } kind;
    std::string dir;
    std::string path;  // the created or removed file or directory; the rename's target
    std::string from;  // the rename's source
    // The content of a removed or replaced file, as last synced.
    std::optional<std::vector<uint8_t>> old_content;
  };

  // The content of path as last synced (the current one when it has no
  // unsynced writes), or none when it does not exist.
  std::optional<std::vector<uint8_t>> synced_content(const std::string& path);
  IoResult<void> write_content(const std::string& path, const std::vector<uint8_t>& bytes);

  std::shared_ptr<FileIo> inner_;
  Rule rule_;
  int errno_ = 0;
  std::atomic<uint64_t> counts_[kNumOps] = {};
  std::atomic<uint64_t> total_{0};
  std::atomic<uint64_t> crash_at_{UINT64_MAX};

  std::mutex mutex_;  // guards the bookkeeping below
  // Files written since their last sync: the content they had then.
  std::map<std::string, std::vector<uint8_t>> unsynced_;
  std::vector<DirChange> dir_changes_;
};

}  // namespace ruvo
