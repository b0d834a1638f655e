#pragma once

// FileIo: the one way to the disk. Every file the engine touches (the
// catalog, column pages, column metadata, overflow files, input files, the
// lock file) is opened, read, written, synced, renamed and removed through
// this interface. The database uses the local file system (PosixFileIo);
// tests put FaultInjectionFileIo in front of it to fail chosen calls or to
// drop every write not yet synced, as a crash would.
//
// OpenFile::read_at and write_at are single transfers that may move fewer
// bytes than asked and may fail with Interrupted; read_full_at and
// write_all_at below loop until the whole range is transferred (or, for
// reads, the file ends), retrying interrupted transfers.
//
// Durability: a write reaches stable storage only once its file is synced;
// a create, rename or remove only once its directory is synced (sync_dir).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/io_error.h"
#include "base/result.h"

namespace ruvo {

template <typename T>
using IoResult = Result<T, IoError>;

class OpenFile {
 public:
  // Closes the file when close() was not called; a failure is then lost.
  virtual ~OpenFile() = default;
  // One read of up to out.size() bytes at offset; 0 means the file ends there.
  virtual IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
  // One write of up to bytes.size() bytes at offset; returns the count written.
  virtual IoResult<size_t> write_at(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  // The file's current length in bytes.
  virtual IoResult<uint64_t> size() = 0;
  // Forces the file's content to stable storage.
  virtual IoResult<void> sync() = 0;
  // Cuts or extends (with zeros) the file to `length` bytes.
  virtual IoResult<void> truncate(uint64_t length) = 0;
  // Closes the file, reporting a failure; later calls are invalid.
  virtual IoResult<void> close() = 0;
};

enum class OpenMode : uint8_t {
  Read,             // read only; the file must exist
  ReadWrite,        // read and write; the file must exist
  ReadWriteCreate,  // read and write; created when missing, never truncated
  WriteTruncate,    // write only; created when missing, truncated to 0
  CreateExclusive,  // read and write; created, fails when the path exists
                    // (also as a symbolic link)
};

// True for the modes that may create the file.
inline bool creates_file(OpenMode mode) {
  return mode == OpenMode::ReadWriteCreate || mode == OpenMode::WriteTruncate ||
         mode == OpenMode::CreateExclusive;
}

// Whether the last component of a path may be a symbolic link. The engine
// opens, lists and creates its own files and directories with Refuse, so a
// link planted in the database directory cannot lead a write, a listing or
// a removal outside it (a link there fails the call, see link_refused);
// paths a user names (input files, the database directory itself) are
// opened with Follow. Links in the components before the last are followed:
// the engine reaches its own subdirectories only after listing or creating
// them with Refuse.
enum class Links : uint8_t { Refuse, Follow };

// What a path names, links followed.
enum class FileKind : uint8_t { Missing, File, Directory, Other };

// An advisory lock held on a file; destroying it releases the lock.
class FileLock {
 public:
  virtual ~FileLock() = default;
};

class FileIo {
 public:
  virtual ~FileIo() = default;
  // Every call refuses a path that holds a NUL byte (InvalidInput, see
  // check_path) before it reaches the file system.
  virtual IoResult<std::unique_ptr<OpenFile>> open(const std::string& path, OpenMode mode,
                                                   Links links = Links::Refuse) = 0;
  // The file's length, or none when it does not exist. Any other failure to
  // examine the file is an error.
  virtual IoResult<std::optional<uint64_t>> file_size(const std::string& path) = 0;
  // What the path names, links followed; Missing when it or a directory on
  // the way does not exist. Any other failure to examine it is an error.
  virtual IoResult<FileKind> file_kind(const std::string& path) = 0;
  // The absolute path of an existing file or directory, with every link,
  // "." and ".." resolved.
  virtual IoResult<std::string> canonical_path(const std::string& path) = 0;
  virtual IoResult<void> remove(const std::string& path) = 0;
  // Removes the empty directory `dir`.
  virtual IoResult<void> remove_dir(const std::string& dir) = 0;
  // Replaces `to` by `from` in one step.
  virtual IoResult<void> rename(const std::string& from, const std::string& to) = 0;
  // Makes the creates, renames and removes of entries of directory `dir`
  // durable.
  virtual IoResult<void> sync_dir(const std::string& dir) = 0;
  // The names of the entries of directory `dir` (without "." and ".."), in
  // no particular order.
  virtual IoResult<std::vector<std::string>> list_dir(const std::string& dir,
                                                      Links links = Links::Refuse) = 0;
  // Creates directory `dir` and its missing parents; an existing directory is
  // no error (with Refuse, unless `dir` itself is a link).
  virtual IoResult<void> create_dir(const std::string& dir, Links links = Links::Refuse) = 0;
  // Creates a new directory that only this user can enter, named `prefix`
  // and a unique suffix, under the system's temporary directory; returns its
  // path.
  virtual IoResult<std::string> make_private_dir(const std::string& prefix) = 0;
  // Takes an exclusive advisory lock on the file at path (created when
  // missing; never through a link) without waiting; fails when another holder has it, in this
  // process or another.
  virtual IoResult<std::unique_ptr<FileLock>> lock_file(const std::string& path) = 0;
};

// The local file system: positioned reads and writes on descriptors, fsync
// for sync and sync_dir, flock for locks, realpath for canonical paths and
// mkdtemp for private directories.
class PosixFileIo : public FileIo {
 public:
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
};

// Paths never hold NUL: the system calls would cut the path there and name
// another file ("victim.csv\0.txt" would open "victim.csv"). InvalidInput
// "path contains a NUL byte: {path, each NUL shown as \0}".
IoResult<void> check_path(std::string_view path);

// The error of a call that found a symbolic link where the engine expects
// its own file or directory: InvalidInput "{path} is a symbolic link; the
// database does not follow links to its own files".
IoError link_refused(const std::string& path);

// The process-wide local file system.
std::shared_ptr<FileIo> local_file_io();

// The directory that holds `path` ("." for a bare name).
std::string parent_dir(const std::string& path);

// Reads out.size() bytes at offset, looping over short reads and retrying
// interrupted ones. Returns how many bytes were read: fewer than asked only
// when the file ends first. A read error is returned.
IoResult<size_t> read_full_at(OpenFile& file, uint64_t offset, std::span<uint8_t> out);

// Writes all bytes at offset, looping over short writes and retrying
// interrupted ones; a write that accepts no bytes fails with WriteZero
// ("failed to write whole buffer").
IoResult<void> write_all_at(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes);

// Everything from offset 0 to the end of an open file, also when it grows
// while it is read.
IoResult<std::vector<uint8_t>> read_to_end(OpenFile& file);

// Whether a call that failed with NotFound on `path` met an absent path: the
// path is examined again, and when something is there after all (the call
// failed for another reason, or the path appeared meanwhile) the failure is
// returned as the error it is, so that it is never taken for an absence.
IoResult<void> confirm_absent(FileIo& io, const std::string& path, IoError error);

// The whole content of a file, or none when it does not exist (see
// confirm_absent).
IoResult<std::optional<std::vector<uint8_t>>> read_whole_file(FileIo& io, const std::string& path);

// Makes `bytes` the whole content of the file at path in one durable step:
// the bytes go to "{path}.tmp" first, which is synced and renamed over
// path, and the directory is then synced. A failure before the rename
// leaves the old file as it was (and removes the temporary file).
IoResult<void> replace_file(FileIo& io, const std::string& path, std::span<const uint8_t> bytes);

}  // namespace ruvo
