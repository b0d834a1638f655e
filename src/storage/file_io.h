#pragma once

// FileIo: every byte the storage engine reads from or writes to its files
// (column pages, column metadata, overflow files, index pages) passes
// through this interface. The database uses the local file system
// (PosixFileIo); tests put a file system in front of it that fails chosen
// operations.
//
// OpenFile::read_at and write_at are single transfers that may move fewer
// bytes than asked and may fail with Interrupted; read_full_at and
// write_all_at below loop until the whole range is transferred (or, for
// reads, the file ends), retrying interrupted transfers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"
#include "storage/io_error.h"

namespace ruvo::storage {

template <typename T>
using IoResult = Result<T, IoError>;

class OpenFile {
 public:
  virtual ~OpenFile() = default;
  // One read of up to out.size() bytes at offset; 0 means the file ends there.
  virtual IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) = 0;
  // One write of up to bytes.size() bytes at offset; returns the count written.
  virtual IoResult<size_t> write_at(uint64_t offset, std::span<const uint8_t> bytes) = 0;
  // The file's current length in bytes.
  virtual IoResult<uint64_t> size() = 0;
  // Closes the file, reporting what the system says about data it had not
  // yet handed on; after it the file takes no more calls. A file not closed
  // by this call is closed when it is destroyed, silently, so writers of a
  // file whose content matters call it.
  virtual IoResult<void> close() { return {}; }
};

enum class OpenMode : uint8_t {
  Read,             // read only; the file must exist
  ReadWrite,        // read and write; the file must exist
  ReadWriteCreate,  // read and write; created when missing, never truncated
  WriteTruncate,    // write only; created when missing, truncated to 0
};

class FileIo {
 public:
  virtual ~FileIo() = default;
  virtual IoResult<std::unique_ptr<OpenFile>> open(const std::string& path, OpenMode mode) = 0;
  // The file's length, or none when it does not exist. Any other failure to
  // examine the file is an error.
  virtual IoResult<std::optional<uint64_t>> file_size(const std::string& path) = 0;
  virtual IoResult<void> remove(const std::string& path) = 0;
  // Replaces `to` by `from` in one step.
  virtual IoResult<void> rename(const std::string& from, const std::string& to) = 0;
};

// The local file system. Transfers are positioned reads and writes on the
// descriptor; no data is forced to stable storage.
class PosixFileIo : public FileIo {
 public:
  IoResult<std::unique_ptr<OpenFile>> open(const std::string& path, OpenMode mode) override;
  IoResult<std::optional<uint64_t>> file_size(const std::string& path) override;
  IoResult<void> remove(const std::string& path) override;
  IoResult<void> rename(const std::string& from, const std::string& to) override;
};

// The process-wide local file system.
std::shared_ptr<FileIo> local_file_io();

// Reads out.size() bytes at offset, looping over short reads and retrying
// interrupted ones. Returns how many bytes were read: fewer than asked only
// when the file ends first. A read error is returned.
IoResult<size_t> read_full_at(OpenFile& file, uint64_t offset, std::span<uint8_t> out);

// Writes all bytes at offset, looping over short writes and retrying
// interrupted ones; a write that accepts no bytes fails with WriteZero
// ("failed to write whole buffer").
IoResult<void> write_all_at(OpenFile& file, uint64_t offset, std::span<const uint8_t> bytes);

// The whole content of a file, or none when it does not exist.
IoResult<std::optional<std::vector<uint8_t>>> read_whole_file(FileIo& io, const std::string& path);

// Makes `bytes` the whole content of the file at path in one step: the bytes
// go to "{path}.tmp" first, which is closed (a failed close is a failed
// write) and then renamed over path, so a failure leaves the old file as it
// was (and removes the temporary file).
IoResult<void> replace_file(FileIo& io, const std::string& path, std::span<const uint8_t> bytes);

}  // namespace ruvo::storage
