/*
 * Tests file access on the real file system through PosixFileIo and through FaultInjectionFileIo,
 * which forwards calls, counts them, fails chosen ones and can undo whatever was not synced. Most
 * tests are tables of cases, each holding a callable and the expected text or directory content,
 * so that one loop can run the same call against several implementations. Files are prepared with
 * put() and, in the crash and NUL tests, the whole directory is compared through files(). Many
 * expected messages contain Linux error texts and numbers.
 */
#include "base/file_io.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/block_aligned_allocator.h"
#include "base/fault_injection_file_io.h"
#include "base/test/temp_dir.h"

namespace ruvo {
namespace {

using Op = FaultInjectionFileIo::Op;
using Files = std::map<std::string, std::string>;

// GoogleTest builds a new fixture for each test, so each starts in its own temporary directory.
// Cases within one test share that directory and must restore what later cases rely on.
class FileIoTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return tmp_.file(name); }

  // A failed ASSERT leaves only this helper, not the calling test. With a FaultInjectionFileIo,
  // the operations made here are counted like those of the test itself.
  static void put(FileIo& io, const std::string& p, const std::string& text, bool sync) {
    auto f = io.open(p, OpenMode::WriteTruncate);
    ASSERT_TRUE(f.ok()) << f.error().message;
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    ASSERT_TRUE(write_all_at(**f, 0, std::span<const uint8_t>(data, text.size())).ok());
    if (sync) {
      // This covers the content alone; the entry of a new file needs a sync_dir() of its directory
      // as well.
      ASSERT_TRUE((*f)->sync().ok());
    }
    ASSERT_TRUE((*f)->close().ok());
  }

  // Every file of the directory with its content.
  // Every file under the directory by its relative path; a directory as
  // its path with a slash, holding "".
  Files files() const {
    Files out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_.path())) {
      const std::string name = std::filesystem::relative(e.path(), tmp_.path()).string();
      if (e.is_directory()) {
        // The slash keeps an empty directory apart from an empty file of the same name.
        out[name + "/"] = "";
        continue;
      }
      // Reading goes through the plain local implementation, so an injected fault or crash cannot
      // disturb the check.
      auto bytes = read_whole_file(*local_file_io(), e.path().string());
      out[name] = std::string((*bytes)->begin(), (*bytes)->end());
    }
    return out;
  }

  testing::TempDir tmp_{"ruvo-base"};
};

TEST(IoErrorTest, KindsOfSystemErrors) {
  const std::pair<int, IoErrorKind> cases[] = {
      {ENOENT, IoErrorKind::NotFound},         {ENOTDIR, IoErrorKind::NotFound},
      {EACCES, IoErrorKind::PermissionDenied}, {EPERM, IoErrorKind::PermissionDenied},
      {EINTR, IoErrorKind::Interrupted},       {EINVAL, IoErrorKind::InvalidInput},
      {ENOMEM, IoErrorKind::OutOfMemory},      {EIO, IoErrorKind::Other},
  };
  for (const auto& [err, kind] : cases) {
    const IoError e = IoError::from_errno(err);
    EXPECT_EQ(e.kind, kind) << err;
    // Several errno values share one kind, so the original code has to be kept beside it.
    EXPECT_EQ(e.os_code, err);
  }
  EXPECT_EQ(errno_error(ENOSPC, "failed to write x").message,
            "failed to write x: No space left on device (os error 28)");
}

TEST_F(FileIoTest, LocalFileSystemCalls) {
  PosixFileIo io;
  put(io, path("a"), "hello", true);
  // There are two layers here: the result tells whether the call worked, the optional inside it
  // whether the file exists. A missing file is therefore a success with no size.
  EXPECT_EQ(*io.file_size(path("a")).value(), 5u);
  EXPECT_FALSE(io.file_size(path("missing")).value().has_value());

  auto exclusive = io.open(path("a"), OpenMode::CreateExclusive);
  ASSERT_FALSE(exclusive.ok());
  EXPECT_EQ(exclusive.error().os_code, EEXIST);
  EXPECT_EQ(exclusive.error().os_text(), "File exists");

  auto f = io.open(path("a"), OpenMode::ReadWrite);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE((*f)->truncate(2).ok());
  EXPECT_EQ((*f)->size().value(), 2u);
  ASSERT_TRUE((*f)->close().ok());

  // The parent "sub" does not exist yet, so missing parents are made too; the next call shows that
  // an existing directory is accepted.
  ASSERT_TRUE(io.create_dir(path("sub/deeper")).ok());
  ASSERT_TRUE(io.create_dir(path("sub")).ok());
  ASSERT_TRUE(io.sync_dir(tmp_.path()).ok());
  auto names = io.list_dir(tmp_.path()).value();
  // Directory entries come in no promised order, so they are sorted before the comparison. Only
  // direct entries are listed: "deeper" does not appear.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "sub"}));

  auto lock = io.lock_file(path("LOCK"));
  ASSERT_TRUE(lock.ok());
  // The lock conflicts even within one process, and the second attempt fails at once instead of
  // waiting.
  auto second = io.lock_file(path("LOCK"));
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().os_code, EWOULDBLOCK);
  // Destroying the handle releases the lock; while it lived, the call below would fail like the
  // second one.
  lock.value().reset();
  EXPECT_TRUE(io.lock_file(path("LOCK")).ok());

  auto missing = io.open(path("missing"), OpenMode::Read);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(missing.error().message,
            "failed to open " + path("missing") + ": No such file or directory (os error 2)");
}

// Large writes bypass the page cache where the file system allows it (and
// are buffered where it does not, as on tmpfs); either way the file holds
// exactly what was written, whatever the alignment of the offset, the length
// and the memory, and also where large and small writes overlap.
TEST_F(FileIoTest, LargeWritesHoldWhatWasWritten) {
  struct Write {
    uint64_t offset;
    size_t length;
    size_t memory_offset;  // from a block-aligned buffer
  };
  // The order matters: the fourth write lands inside the first three, and the fifth covers bytes
  // 4096 to 528383, which include the fourth at 8202. Each write must replace what earlier ones
  // left there.
  const Write writes[] = {
      {0, (size_t{1} << 20) + 123, 0},       // aligned start, unaligned end
      {100, 700 << 10, 1},                   // unaligned start and memory
      {3 * 4096, (size_t{3} << 20) + 5, 7},  // several copies through the bounce buffer
      {8192 + 10, 20, 0},                    // small, inside earlier large writes
      {4096, 512 << 10, 0},                  // large over the small one just made
  };
  std::vector<std::string> dirs = {tmp_.path()};
  // This directory is normally a tmpfs, which brings in the buffered path where the machine has
  // one.
  if (std::filesystem::is_directory("/dev/shm")) dirs.push_back("/dev/shm");
  for (const std::string& parent : dirs) {
    SCOPED_TRACE(parent);
    testing::TempDir dir("ruvo-large", parent);
    PosixFileIo io;
    const std::string p = dir.file("f");
    auto f = io.open(p, OpenMode::ReadWriteCreate);
    ASSERT_TRUE(f.ok()) << f.error().message;
    std::vector<uint8_t> model;
    uint8_t fill = 1;
    for (const Write& w : writes) {
      std::vector<uint8_t, BlockAlignedAllocator<uint8_t>> source(w.memory_offset + w.length);
      // Values wrap modulo 256. With these offsets and a new fill each time, no two writes put the
      // same byte at one file position, so stale data shows up in the comparison.
      for (size_t i = 0; i < w.length; ++i) source[w.memory_offset + i] = fill + i * 7;
      const std::span<const uint8_t> bytes(source.data() + w.memory_offset, w.length);
      ASSERT_TRUE(write_all_at(**f, w.offset, bytes).ok());
      // The model only grows: a write inside the file must not shorten it.
      model.resize(std::max<size_t>(model.size(), w.offset + w.length));
      std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<ptrdiff_t>(w.offset));
      ++fill;
      // Read back through the same file, then through a fresh descriptor.
      std::vector<uint8_t> back(model.size());
      ASSERT_EQ(read_full_at(**f, 0, back).value(), model.size());
      // Comparing the whole file after each write also catches damage to bytes next to the written
      // range.
      ASSERT_EQ(back, model) << w.offset;
    }
    ASSERT_TRUE((*f)->sync().ok());
    ASSERT_TRUE((*f)->close().ok());
    EXPECT_EQ(**read_whole_file(io, p), model);
  }
}

// A file opened for reading takes no write, large or small.
TEST_F(FileIoTest, ReadOnlyFileRefusesLargeWrites) {
  PosixFileIo io;
  put(io, path("ro"), "content", true);
  auto f = io.open(path("ro"), OpenMode::Read);
  ASSERT_TRUE(f.ok());
  // One length is small and one large enough for the direct path, and both must give the same
  // error.
  for (const size_t length : {size_t{10}, size_t{1} << 20}) {
    const std::vector<uint8_t> bytes(length, 0xAB);
    auto written = (*f)->write_at(0, bytes);
    ASSERT_FALSE(written.ok()) << length;
    EXPECT_EQ(written.error().os_code, EBADF);
  }
  EXPECT_EQ(*io.file_size(path("ro")).value(), 7u);
}

// What a crash leaves of each kind of change, depending on what was synced.
TEST_F(FileIoTest, CrashDropsEveryWriteNotYetSynced) {
  // `change` runs on a fresh fault-injecting object; `after` is what files() must return once the
  // unsynced changes are dropped.
  struct Case {
    const char* name;
    std::function<void(FaultInjectionFileIo&)> change;
    Files after;
  };
  const std::string d = tmp_.path();
  // Three syncs make "sub/f" durable: put() syncs the content, sync_dir on "sub" its entry there,
  // and sync_dir on the parent the entry of "sub" itself.
  auto make_sub = [&](FaultInjectionFileIo& io) {
    ASSERT_TRUE(io.create_dir(path("sub")).ok());
    put(io, path("sub/f"), "x", true);
    ASSERT_TRUE(io.sync_dir(path("sub")).ok());
    ASSERT_TRUE(io.sync_dir(d).ok());
  };
  // The file has to go first, since remove_dir refuses a directory that is not empty.
  auto remove_sub = [&](FaultInjectionFileIo& io) {
    make_sub(io);
    ASSERT_TRUE(io.remove(path("sub/f")).ok());
    ASSERT_TRUE(io.remove_dir(path("sub")).ok());
  };
  // Before each case: "old" holds "v1", synced and its entry durable.
  const std::vector<Case> cases = {
      {"unsynced new file", [&](auto& io) { put(io, path("new"), "x", false); }, {{"old", "v1"}}},
      {"synced file, directory not synced",
       [&](auto& io) { put(io, path("new"), "x", true); },
       {{"old", "v1"}}},
      {"synced file and directory",
       [&](auto& io) {
         put(io, path("new"), "x", true);
         // Both syncs are needed for a new file: the two cases above lack one or both and lose it.
         ASSERT_TRUE(io.sync_dir(d).ok());
       },
       {{"old", "v1"}, {"new", "x"}}},
      {"unsynced overwrite",
       [&](auto& io) { put(io, path("old"), "v2-longer", false); },
       {{"old", "v1"}}},
      {"synced overwrite", [&](auto& io) { put(io, path("old"), "v2", true); }, {{"old", "v2"}}},
      {"rename over a file, directory not synced",
       [&](auto& io) {
         put(io, path("tmp"), "v2", true);
         // Without a directory sync the crash takes the rename back: "old" holds "v1" again, and
         // "tmp" is absent because its own entry was never durable.
         ASSERT_TRUE(io.rename(path("tmp"), path("old")).ok());
       },
       {{"old", "v1"}}},
      {"rename over a file, directory synced",
       [&](auto& io) {
         put(io, path("tmp"), "v2", true);
         ASSERT_TRUE(io.rename(path("tmp"), path("old")).ok());
         // The trailing slash must name the same directory as the path without it, or the rename
         // would be undone.
         ASSERT_TRUE(io.sync_dir(d + "/").ok());
       },
       {{"old", "v2"}}},
      {"remove, directory not synced",
       [&](auto& io) { ASSERT_TRUE(io.remove(path("old")).ok()); },
       {{"old", "v1"}}},
      {"unsynced write, then remove",
       [&](auto& io) {
         put(io, path("old"), "v2", false);
         // Two changes are undone here, the removal and the unsynced content, so "v1" returns and
         // not "v2".
         ASSERT_TRUE(io.remove(path("old")).ok());
       },
       {{"old", "v1"}}},
      {"remove, directory synced",
       [&](auto& io) {
         ASSERT_TRUE(io.remove(path("old")).ok());
         ASSERT_TRUE(io.sync_dir(d).ok());
       },
       {}},
      {"unsynced truncate",
       [&](auto& io) {
         auto f = io.open(path("old"), OpenMode::ReadWrite);
         ASSERT_TRUE((*f)->truncate(0).ok());
       },
       {{"old", "v1"}}},
      // "sub" holds "f" ("x"), synced and durable, before each of these.
      {"subdirectory emptied and removed, nothing synced",
       [&](auto& io) { remove_sub(io); },
       {{"old", "v1"}, {"sub/", ""}, {"sub/f", "x"}}},
      {"file moved out of a subdirectory that is removed, nothing synced",
       [&](auto& io) {
         make_sub(io);
         // This replaces "old" and empties "sub" in one step. With neither directory synced
         // afterwards, the file returns to "sub" and "old" gets its content back.
         ASSERT_TRUE(io.rename(path("sub/f"), path("old")).ok());
         ASSERT_TRUE(io.remove_dir(path("sub")).ok());
       },
       {{"old", "v1"}, {"sub/", ""}, {"sub/f", "x"}}},
      {"subdirectory emptied and removed, parent synced",
       [&](auto& io) {
         remove_sub(io);
         // Syncing the parent makes the removal of "sub" durable. "sub/f" goes with it, although
         // "sub" was not synced after the file was removed.
         ASSERT_TRUE(io.sync_dir(d).ok());
       },
       {{"old", "v1"}}},
      {"subdirectory removed and made again, parent synced",
       [&](auto& io) {
         remove_sub(io);
         ASSERT_TRUE(io.create_dir(path("sub")).ok());
         put(io, path("sub/g"), "y", true);
         // The parent's sync keeps the new "sub" but not the entry of "g" inside it, which would
         // need a sync_dir on "sub". The directory therefore survives empty, even though the bytes
         // of "g" were synced.
         ASSERT_TRUE(io.sync_dir(d).ok());
       },
       {{"old", "v1"}, {"sub/", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so it is emptied and made again under the same path before
    // each.
    std::filesystem::remove_all(tmp_.path());
    std::filesystem::create_directory(tmp_.path());
    // Written before the fault-injecting object exists, so that object has no record of it as an
    // unsynced change.
    put(*local_file_io(), path("old"), "v1", true);
    FaultInjectionFileIo io;
    c.change(io);
    // This call stands for the crash.
    ASSERT_TRUE(io.drop_unsynced_writes().ok());
    EXPECT_EQ(files(), c.after);
  }
}

TEST_F(FileIoTest, InjectedFaults) {
  FaultInjectionFileIo io;
  put(io, path("a"), "abc", true);
  // The index starts at 0 and counts from this call, not from the write put() already made: the
  // next write passes and the one after it fails.
  io.fail_nth(Op::Write, 1);
  auto f = io.open(path("a"), OpenMode::ReadWrite);
  ASSERT_TRUE(f.ok());
  const uint8_t byte = 'x';
  EXPECT_TRUE((*f)->write_at(0, {&byte, 1}).ok());
  auto failed = (*f)->write_at(0, {&byte, 1});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "injected write failure");
  // Arming a fault does not reset the count, and the failed write is included: one from put(), one
  // that passed, one that failed.
  EXPECT_EQ(io.count(Op::Write), 3u);  // the one of put() counts as well

  // Injected failures now carry this error code, which is where the text checked below comes from.
  io.set_errno(ENOSPC);
  io.fail_nth(Op::Sync, 0);
  auto sync = (*f)->sync();
  ASSERT_FALSE(sync.ok());
  EXPECT_EQ(sync.error().os_text(), "No space left on device");

  io.clear_faults();
  // One more operation is let through. After it, calls fail both on the open file and on the
  // object that opened it.
  io.crash_after(1);
  EXPECT_TRUE((*f)->size().ok());
  auto crashed = (*f)->size();
  ASSERT_FALSE(crashed.ok());
  EXPECT_EQ(crashed.error().message, "injected crash");
  EXPECT_FALSE(io.file_size(path("a")).ok());
}

// The calls that examine paths and make and remove directories: on the
// local file system, forwarded unchanged by the fault-injecting one, and
// there failed one by one with the injected error.
TEST_F(FileIoTest, PathsAndDirectories) {
  namespace fs = std::filesystem;
  put(*local_file_io(), path("a"), "x", true);
  fs::create_directories(path("full/empty"));
  fs::create_symlink(path("a"), path("link"));
  fs::create_symlink(path("gone"), path("dangling"));
  // The temporary directory may itself lie behind a link, so expected paths start from its
  // resolved form.
  const std::string canonical = fs::canonical(tmp_.path()).string();
  const auto kind = [](FileIo& io, const std::string& p) -> std::string {
    auto k = io.file_kind(p);
    if (!k.ok()) return k.error().message;
    // Indexed by the enumerator's value, so the names must stay in the order of the kinds.
    constexpr const char* kNames[] = {"missing", "file", "directory", "other"};
    return kNames[static_cast<int>(*k)];
  };
  const auto resolved = [](FileIo& io, const std::string& p) {
    auto r = io.canonical_path(p);
    return r.ok() ? *r : r.error().message;
  };
  const auto status = [](const IoResult<void>& r) { return r.ok() ? "ok" : r.error().message; };
  struct Case {
    std::string call;
    Op op;
    std::function<std::string(FileIo&)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"kind of a file", Op::Stat, [&](FileIo& io) { return kind(io, path("a")); }, "file"},
      {"kind of a link", Op::Stat, [&](FileIo& io) { return kind(io, path("link")); }, "file"},
      {"kind of a directory", Op::Stat, [&](FileIo& io) { return kind(io, path("full")); },
       "directory"},
      {"kind of a device", Op::Stat, [&](FileIo& io) { return kind(io, "/dev/null"); }, "other"},
      {"kind of a missing path", Op::Stat, [&](FileIo& io) { return kind(io, path("gone")); },
       "missing"},
      {"kind of a dangling link", Op::Stat, [&](FileIo& io) { return kind(io, path("dangling")); },
       "missing"},
      {"kind of a path under a file", Op::Stat, [&](FileIo& io) { return kind(io, path("a/b")); },
       "missing"},
      {"canonical path through a link and ..", Op::Resolve,
       [&](FileIo& io) { return resolved(io, path("full/../link")); }, canonical + "/a"},
      {"canonical path of a missing file", Op::Resolve,
       [&](FileIo& io) { return resolved(io, path("gone")); },
       "failed to resolve " + path("gone") + ": No such file or directory (os error 2)"},
      {"remove a directory that is not empty", Op::RemoveDir,
       [&](FileIo& io) { return status(io.remove_dir(path("full"))); },
       "failed to remove directory " + path("full") + ": Directory not empty (os error 39)"},
      {"remove an empty directory", Op::RemoveDir,
       [&](FileIo& io) {
         std::string r = status(io.remove_dir(path("full/empty")));
         // The case runs once per implementation, so the directory is made again for the next run.
         // When the removal was failed on purpose it still exists, and this call changes nothing.
         fs::create_directory(path("full/empty"));
         return r;
       },
       "ok"},
      {"make a private directory", Op::PrivateDir,
       [&](FileIo& io) -> std::string {
         auto made = io.make_private_dir("ruvo-private-");
         if (!made.ok()) return made.error().message;
         const fs::path p(*made);
         const auto perms = fs::status(p).permissions();
         fs::remove(p);
         // The full name is not known in advance, so only the parent, the 13 characters of the
         // prefix "ruvo-private-" and the mode are compared.
         return (p.parent_path() == fs::temp_directory_path() ? "under the temporary directory, "
                                                              : "elsewhere, ") +
                p.filename().string().substr(0, 13) +
                (perms == fs::perms::owner_all ? ", 0700" : ", other mode");
       },
       "under the temporary directory, ruvo-private-, 0700"},
  };
  const std::map<Op, std::string> injected = {
      {Op::Stat, "injected stat failure"},
      {Op::Resolve, "injected resolve failure"},
      {Op::RemoveDir, "injected remove directory failure"},
      {Op::PrivateDir, "injected private directory failure"},
  };
  // Each case runs three times: on the real file system, through the forwarding object with no
  // fault set, which must give the same text, and with its first matching operation failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    PosixFileIo posix;
    EXPECT_EQ(c.run(posix), c.expected);
    FaultInjectionFileIo forwarded;
    EXPECT_EQ(c.run(forwarded), c.expected);
    FaultInjectionFileIo failing;
    failing.fail_nth(c.op, 0);
    EXPECT_EQ(c.run(failing), injected.at(c.op));
    // Exactly one operation of this type was counted, so the call is recorded once even when it
    // fails.
    EXPECT_EQ(failing.count(c.op), 1u);
  }
}

// A path holding NUL is refused by every call before it reaches the file
// system, which would cut it at the NUL and name another file.
TEST_F(FileIoTest, PathsWithNulAreRefused) {
  put(*local_file_io(), path("victim.csv"), "kept", true);
  // The NUL is appended as a one-character string, because a literal holding it would be cut there
  // when converted from a C string.
  const std::string bad = path("victim.csv") + std::string(1, '\0') + ".txt";
  // Messages show the NUL as a backslash and a zero, so the text stays printable and complete.
  const std::string shown = path("victim.csv") + "\\0.txt";
  // Generic, because the calls return results with different value types.
  const auto status = [](const auto& r) { return r.ok() ? std::string("ok") : r.error().message; };
  struct Case {
    std::string call;
    std::function<std::string(FileIo&)> run;
  };
  const std::vector<Case> cases = {
      {"open for reading", [&](FileIo& io) { return status(io.open(bad, OpenMode::Read)); }},
      {"open a user's file",
       [&](FileIo& io) { return status(io.open(bad, OpenMode::Read, Links::Follow)); }},
      {"open for writing",
       [&](FileIo& io) { return status(io.open(bad, OpenMode::WriteTruncate)); }},
      {"size", [&](FileIo& io) { return status(io.file_size(bad)); }},
      {"kind", [&](FileIo& io) { return status(io.file_kind(bad)); }},
      {"canonical path", [&](FileIo& io) { return status(io.canonical_path(bad)); }},
      {"remove", [&](FileIo& io) { return status(io.remove(bad)); }},
      {"rename from", [&](FileIo& io) { return status(io.rename(bad, path("b"))); }},
      {"rename to", [&](FileIo& io) { return status(io.rename(path("b"), bad)); }},
      {"list", [&](FileIo& io) { return status(io.list_dir(bad)); }},
      {"create a directory", [&](FileIo& io) { return status(io.create_dir(bad)); }},
      {"lock", [&](FileIo& io) { return status(io.lock_file(bad)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    PosixFileIo posix;
    // In the "rename to" case the source "b" does not exist either, yet the NUL is what gets
    // reported: both paths are checked before the file system is asked.
    EXPECT_EQ(c.run(posix), "path contains a NUL byte: " + shown);
    FaultInjectionFileIo forwarded;
    EXPECT_EQ(c.run(forwarded), "path contains a NUL byte: " + shown);
  }
  // The truncating open and the removal would have hit "victim.csv" had the path been cut; it is
  // still the only file, with its content.
  EXPECT_EQ(files(), (Files{{"victim.csv", "kept"}}));
}

// The engine's own files and directories are never reached through a link
// in their place; a user's file may be.
TEST_F(FileIoTest, LinksInPlaceOfOwnFilesAreRefused) {
  namespace fs = std::filesystem;
  // The targets live in a second temporary directory, so a followed link would change something
  // outside the first.
  testing::TempDir outside{"ruvo-outside"};
  put(*local_file_io(), outside.file("victim"), "kept", true);
  fs::create_symlink(outside.file("victim"), path("file"));
  fs::create_directory_symlink(outside.path(), path("dir"));
  const auto status = [](const auto& r) { return r.ok() ? std::string("ok") : r.error().message; };
  const auto refused = [&](const std::string& name) {
    return path(name) + " is a symbolic link; the database does not follow links to its own files";
  };
  struct Case {
    std::string call;
    std::function<std::string(FileIo&)> run;
    std::string expected;
  };
  // The order matters: removing "file" comes last because the cases before it need the link in
  // place.
  const std::vector<Case> cases = {
      {"open for reading",
       [&](FileIo& io) { return status(io.open(path("file"), OpenMode::Read)); }, refused("file")},
      {"open for writing",
       [&](FileIo& io) { return status(io.open(path("file"), OpenMode::WriteTruncate)); },
       refused("file")},
      {"open a user's file",
       [&](FileIo& io) { return status(io.open(path("file"), OpenMode::Read, Links::Follow)); },
       "ok"},
      {"list", [&](FileIo& io) { return status(io.list_dir(path("dir"))); }, refused("dir")},
      {"list a user's directory",
       [&](FileIo& io) { return status(io.list_dir(path("dir"), Links::Follow)); }, "ok"},
      {"create a directory", [&](FileIo& io) { return status(io.create_dir(path("dir"))); },
       refused("dir")},
      {"lock", [&](FileIo& io) { return status(io.lock_file(path("file"))); }, refused("file")},
      {"remove takes the link only", [&](FileIo& io) { return status(io.remove(path("file"))); },
       "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(*local_file_io()), c.expected);
  }
  auto victim = read_whole_file(*local_file_io(), outside.file("victim"));
  // Had the removal followed the link, the optional would be empty here; had the truncating open
  // done so, the content below would be gone.
  ASSERT_TRUE(victim.ok() && victim->has_value());
  EXPECT_EQ(std::string((*victim)->begin(), (*victim)->end()), "kept");
}

}  // namespace
}  // namespace ruvo
