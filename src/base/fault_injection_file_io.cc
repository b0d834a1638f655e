/*
 * Hands file calls on to a wrapped FileIo after asking decide() whether to inject a fault, and
 * logs changes so that a crash can undo them. Opened files are wrapped too and report back through
 * decide(), before_change() and synced(). unsynced_ holds old contents by path, and dir_changes_
 * lists directory changes in the order they happened; mutex_ guards both. Syncs drop entries from
 * them, and drop_unsynced_writes() plays back what is left: contents first, then directory changes
 * in reverse.
 */
#include "base/fault_injection_file_io.h"

#include <algorithm>
#include <array>
#include <filesystem>

namespace ruvo {
namespace {

using Op = FaultInjectionFileIo::Op;
using Fault = FaultInjectionFileIo::Fault;

// Indexed by the value of Op, so the order must follow the enum; a name missing at the end would
// leave a null pointer.
constexpr std::array<const char*, FaultInjectionFileIo::kNumOps> kOpNames = {
    "read",
    "write",
    "open",
    "stat",
    "rename",
    "remove",
    "sync",
    "sync directory",
    "truncate",
    "close",
    "list",
    "lock",
    "resolve",
    "remove directory",
    "private directory",
};

// The directory key of the bookkeeping: normal form, no trailing slash.
std::string dir_key(const std::string& dir) {
  // Purely textual, so links are not resolved: "a/./b/" becomes "a/b". The size test below keeps
  // the root "/" from being emptied.
  std::string s = std::filesystem::path(dir).lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s.empty() ? std::string(".") : s;
}

// Holds a reference to the environment, which must therefore outlive the files it opened.
class FaultInjectionFile : public OpenFile {
 public:
  FaultInjectionFile(FaultInjectionFileIo& io, std::unique_ptr<OpenFile> inner, std::string path)
      : io_(io), inner_(std::move(inner)), path_(std::move(path)) {}

  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
    switch (io_.decide(Op::Read, path_)) {
      case Fault::None:
      case Fault::Zero:
        return inner_->read_at(offset, out);
      case Fault::Short:
        // A request for 4096 bytes gets at most 100, one for 40 is not cut, so callers have to
        // loop.
        return inner_->read_at(offset, out.first(std::min<size_t>(out.size(), 100)));
      case Fault::Interrupt:
        return make_unexpected(IoError::make(IoErrorKind::Interrupted, "interrupted"));
      case Fault::Fail:
        break;
    }
    return make_unexpected(io_.injected(Op::Read));
  }

  IoResult<size_t> write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    switch (io_.decide(Op::Write, path_)) {
      case Fault::None:
        // The old content must be saved before the inner write replaces it. Faults that write
        // nothing do not get here.
        io_.before_change(path_);
        return inner_->write_at(offset, bytes);
      case Fault::Short:
        io_.before_change(path_);
        return inner_->write_at(offset, bytes.first(std::min<size_t>(bytes.size(), 100)));
      case Fault::Zero:
        return size_t{0};
      case Fault::Interrupt:
        return make_unexpected(IoError::make(IoErrorKind::Interrupted, "interrupted"));
      case Fault::Fail:
        break;
    }
    return make_unexpected(io_.injected(Op::Write));
  }

  IoResult<uint64_t> size() override {
    // Any fault other than None fails the call; only reads and writes tell the kinds apart.
    if (io_.decide(Op::Stat, path_) != Fault::None) return make_unexpected(io_.injected(Op::Stat));
    return inner_->size();
  }

  // The content counts as synced; the disk is never asked to sync.
  IoResult<void> sync() override {
    // A failed sync leaves the saved content in place, so a crash still discards the writes.
    if (io_.decide(Op::Sync, path_) != Fault::None) return make_unexpected(io_.injected(Op::Sync));
    io_.synced(path_);
    return {};
  }

  IoResult<void> truncate(uint64_t length) override {
    if (io_.decide(Op::Truncate, path_) != Fault::None) {
      return make_unexpected(io_.injected(Op::Truncate));
    }
    io_.before_change(path_);
    return inner_->truncate(length);
  }

  // A failed close still releases the file.
  IoResult<void> close() override {
    const bool fail = io_.decide(Op::Close, path_) != Fault::None;
    RUVO_TRY(inner_->close());
    if (fail) return make_unexpected(io_.injected(Op::Close));
    return {};
  }

 private:
  FaultInjectionFileIo& io_;
  std::unique_ptr<OpenFile> inner_;
  std::string path_;
};

}  // namespace

FaultInjectionFileIo::FaultInjectionFileIo(std::shared_ptr<FileIo> inner)
    : inner_(std::move(inner)) {}

void FaultInjectionFileIo::set_rule(Rule rule) { rule_ = std::move(rule); }

void FaultInjectionFileIo::fail_nth(Op op, uint64_t n) {
  // The rule sees running counts: with 3 calls of this kind made and n = 0, the target is 3, the
  // next call. A retry is call 4 and passes.
  const uint64_t target = count(op) + n;
  rule_ = [op, target](Op o, const std::string&, uint64_t k) {
    return o == op && k == target ? Fault::Fail : Fault::None;
  };
}

// With total_ at 5 and calls = 2, crash_at_ is 7: decide() lets the calls that find 5 and 6
// through and fails from 7 on.
void FaultInjectionFileIo::crash_after(uint64_t calls) { crash_at_ = total_ + calls; }

// total_ runs on, as crash_after() adds to its current value; errno_ stays set too.
void FaultInjectionFileIo::clear_faults() {
  rule_ = nullptr;
  crash_at_ = UINT64_MAX;
  for (auto& c : counts_) c = 0;
}

FaultInjectionFileIo::Fault FaultInjectionFileIo::decide(Op op, const std::string& path) {
  // Failed calls count too, and the rule gets the number before the increment. The counters are
  // atomic, but rule_ is read without a lock: set it while no other thread makes calls.
  const uint64_t n = counts_[static_cast<size_t>(op)]++;
  if (total_++ >= crash_at_) return Fault::Fail;
  return rule_ ? rule_(op, path, n) : Fault::None;
}

IoError FaultInjectionFileIo::injected(Op op) const {
  // decide() has already counted the failing call: with crash_at_ at 7 it leaves total_ at 8. A
  // rule's fault on the last call before the crash leaves 7 and keeps its own text.
  if (total_ > crash_at_) return IoError::make(IoErrorKind::Other, "injected crash");
  if (errno_ != 0) return IoError::from_errno(errno_);
  return IoError::make(op == Op::Stat ? IoErrorKind::PermissionDenied : IoErrorKind::Other,
                       std::string("injected ") + kOpNames[static_cast<size_t>(op)] + " failure");
}

// The caller holds mutex_, as this reads unsynced_ without locking, and calls it before the inner
// remove or rename destroys the content.
std::optional<std::vector<uint8_t>> FaultInjectionFileIo::synced_content(const std::string& path) {
  if (auto it = unsynced_.find(path); it != unsynced_.end()) return it->second;
  auto content = read_whole_file(*inner_, path);
  if (!content.ok()) return std::nullopt;
  return std::move(content).value();
}

void FaultInjectionFileIo::before_change(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the first change since the last sync saves anything; a later one would record content
  // that was never synced.
  if (unsynced_.count(path)) return;
  auto content = read_whole_file(*inner_, path);
  unsynced_[path] = content.ok() && *content ? std::move(**content) : std::vector<uint8_t>{};
}

void FaultInjectionFileIo::synced(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  unsynced_.erase(path);
}

IoResult<std::unique_ptr<OpenFile>> FaultInjectionFileIo::open(const std::string& path,
                                                               OpenMode mode, Links links) {
  if (decide(Op::Open, path) != Fault::None) return make_unexpected(injected(Op::Open));
  bool created = false;
  if (creates_file(mode)) {
    // Asked before the open, which would create the file and hide the difference. It goes to
    // inner_ directly, so it does not count as a Stat.
    RUVO_ASSIGN_OR_RETURN(auto size, inner_->file_size(path));
    created = !size.has_value();
    // Truncation is a change of the content like any write.
    if (!created && mode == OpenMode::WriteTruncate) before_change(path);
  }
  RUVO_ASSIGN_OR_RETURN(auto file, inner_->open(path, mode, links));
  if (created) {
    std::lock_guard<std::mutex> lock(mutex_);
    dir_changes_.push_back({DirChange::Kind::Create, dir_key(parent_dir(path)), path, "", {}});
    // The new file's synced state is empty: if its directory is synced but the file is not, a
    // crash leaves it there with no bytes.
    unsynced_.try_emplace(path);
  }
  return std::unique_ptr<OpenFile>(
      std::make_unique<FaultInjectionFile>(*this, std::move(file), path));
}

IoResult<std::optional<uint64_t>> FaultInjectionFileIo::file_size(const std::string& path) {
  if (decide(Op::Stat, path) != Fault::None) return make_unexpected(injected(Op::Stat));
  return inner_->file_size(path);
}

IoResult<FileKind> FaultInjectionFileIo::file_kind(const std::string& path) {
  if (decide(Op::Stat, path) != Fault::None) return make_unexpected(injected(Op::Stat));
  return inner_->file_kind(path);
}

IoResult<std::string> FaultInjectionFileIo::canonical_path(const std::string& path) {
  if (decide(Op::Resolve, path) != Fault::None) return make_unexpected(injected(Op::Resolve));
  return inner_->canonical_path(path);
}

IoResult<void> FaultInjectionFileIo::remove(const std::string& path) {
  if (decide(Op::Remove, path) != Fault::None) return make_unexpected(injected(Op::Remove));
  // Held across the disk change and its log entry, so that the log keeps the order of the changes
  // on disk.
  std::lock_guard<std::mutex> lock(mutex_);
  auto old = synced_content(path);
  RUVO_TRY(inner_->remove(path));
  unsynced_.erase(path);
  dir_changes_.push_back(
      {DirChange::Kind::Remove, dir_key(parent_dir(path)), path, "", std::move(old)});
  return {};
}

// Only empty directories are removed: a crash brings back the directory,
// and the undoing of the older changes inside it what it held.
IoResult<void> FaultInjectionFileIo::remove_dir(const std::string& dir) {
  if (decide(Op::RemoveDir, dir) != Fault::None) return make_unexpected(injected(Op::RemoveDir));
  std::lock_guard<std::mutex> lock(mutex_);
  RUVO_TRY(inner_->remove_dir(dir));
  dir_changes_.push_back({DirChange::Kind::RemoveDir, dir_key(parent_dir(dir)), dir, "", {}});
  return {};
}

IoResult<void> FaultInjectionFileIo::rename(const std::string& from, const std::string& to) {
  if (decide(Op::Rename, to) != Fault::None) return make_unexpected(injected(Op::Rename));
  std::lock_guard<std::mutex> lock(mutex_);
  auto replaced = synced_content(to);
  RUVO_TRY(inner_->rename(from, to));
  unsynced_.erase(to);
  if (auto it = unsynced_.find(from); it != unsynced_.end()) {
    // The saved content follows the file to its new name.
    unsynced_[to] = std::move(it->second);
    unsynced_.erase(from);
  }
  dir_changes_.push_back(
      {DirChange::Kind::Rename, dir_key(parent_dir(to)), to, from, std::move(replaced)});
  return {};
}

IoResult<void> FaultInjectionFileIo::sync_dir(const std::string& dir) {
  if (decide(Op::SyncDir, dir) != Fault::None) return make_unexpected(injected(Op::SyncDir));
  const std::string key = dir_key(dir);
  std::lock_guard<std::mutex> lock(mutex_);
  // The changes in the directory become durable; so, when one of them
  // removed a directory, do the earlier changes inside that one (newest
  // first, so that a removal inside a removed directory counts as well).
  std::vector<bool> durable(dir_changes_.size());
  for (size_t i = dir_changes_.size(); i-- > 0;) {
    const DirChange& c = dir_changes_[i];
    if (c.dir == key) durable[i] = true;
    if (!durable[i] || c.kind != DirChange::Kind::RemoveDir) continue;
    const std::string inside = dir_key(c.path);
    // Later changes under the same path belong to a directory made anew, hence j < i. Example:
    // create d/x, remove d/x, remove d, then a sync of d's parent clears all three.
    for (size_t j = 0; j < i; ++j) durable[j] = durable[j] || dir_changes_[j].dir == inside;
  }
  std::vector<DirChange> pending;
  for (size_t i = 0; i < dir_changes_.size(); ++i) {
    if (!durable[i]) pending.push_back(std::move(dir_changes_[i]));
  }
  // The rest keeps its order, on which undoing newest first depends.
  dir_changes_ = std::move(pending);
  return {};
}

IoResult<std::vector<std::string>> FaultInjectionFileIo::list_dir(const std::string& dir,
                                                                  Links links) {
  if (decide(Op::List, dir) != Fault::None) return make_unexpected(injected(Op::List));
  return inner_->list_dir(dir, links);
}

IoResult<void> FaultInjectionFileIo::create_dir(const std::string& dir, Links links) {
  // Neither counted nor logged: it still reaches inner_ after a simulated crash, and
  // drop_unsynced_writes() leaves the new directory in place.
  return inner_->create_dir(dir, links);
}

IoResult<std::string> FaultInjectionFileIo::make_private_dir(const std::string& prefix) {
  if (decide(Op::PrivateDir, prefix) != Fault::None) {
    return make_unexpected(injected(Op::PrivateDir));
  }
  return inner_->make_private_dir(prefix);
}

IoResult<std::unique_ptr<FileLock>> FaultInjectionFileIo::lock_file(const std::string& path) {
  if (decide(Op::Lock, path) != Fault::None) return make_unexpected(injected(Op::Lock));
  return inner_->lock_file(path);
}

IoResult<void> FaultInjectionFileIo::write_content(const std::string& path,
                                                   const std::vector<uint8_t>& bytes) {
  // Goes to inner_ directly, so that restoring is not failed, counted or logged, and does not lock
  // mutex_, which the caller holds.
  RUVO_ASSIGN_OR_RETURN(auto file, inner_->open(path, OpenMode::WriteTruncate));
  RUVO_TRY(write_all_at(*file, 0, bytes));
  return file->close();
}

IoResult<void> FaultInjectionFileIo::drop_unsynced_writes() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Contents go first because unsynced_ is keyed by the current names. Example: a new a.tmp is
  // written, never synced and renamed over a. Here a is emptied; below it is renamed back to
  // a.tmp, a gets its old content again, and undoing the create removes a.tmp.
  for (const auto& [path, content] : unsynced_) {
    RUVO_ASSIGN_OR_RETURN(auto size, inner_->file_size(path));
    if (size) RUVO_TRY(write_content(path, content));
  }
  unsynced_.clear();
  // Directory changes are undone newest first.
  for (auto it = dir_changes_.rbegin(); it != dir_changes_.rend(); ++it) {
    switch (it->kind) {
      case DirChange::Kind::Create:
        (void)inner_->remove(it->path);
        break;
      case DirChange::Kind::Rename:
        RUVO_TRY(inner_->rename(it->path, it->from));
        // Only after the file has moved away can the replaced content return under its name.
        if (it->old_content) RUVO_TRY(write_content(it->path, *it->old_content));
        break;
      case DirChange::Kind::Remove:
        if (it->old_content) RUVO_TRY(write_content(it->path, *it->old_content));
        break;
      case DirChange::Kind::RemoveDir:
        // Back before the older changes inside it are undone.
        RUVO_TRY(inner_->create_dir(it->path));
        break;
    }
  }
  dir_changes_.clear();
  return {};
}

}  // namespace ruvo
