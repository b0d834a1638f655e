#pragma once

// RunSpill: the bytes of a long log run (the records of a bulk load) kept in
// a file of their own from the statement that made them until the log has
// written them, so that a load does not hold its whole run in memory beside
// the rows the run describes.
//
// The file is "run" in a private directory (FileIo::make_private_dir); the
// file and the directory are removed when the last holder lets go. Nothing
// in it is ever synced or read by recovery: at commit the log copies the
// bytes into its own file, inside the one Batch frame they would have had in
// memory (Wal::flush), so the log's content and the order in which its
// bytes reach the disk do not depend on where the run waited.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "storage/wal/wal_record.h"

namespace ruvo::storage {

class RunSpill {
 public:
  // An empty run in a new private directory of `io`.
  static IoResult<std::shared_ptr<RunSpill>> create(std::shared_ptr<FileIo> io);

  RunSpill(std::shared_ptr<FileIo> io, std::string dir, std::unique_ptr<OpenFile> file);
  RunSpill(const RunSpill&) = delete;
  RunSpill& operator=(const RunSpill&) = delete;
  ~RunSpill();

  // Appends bytes behind those written so far.
  IoResult<void> append(std::span<const uint8_t> bytes);
  uint64_t size() const { return size_; }
  // The wal_crc32 of every byte appended.
  KnownCrc crc() const { return {crc_, static_cast<size_t>(size_)}; }
  // Hands the bytes to `take` in order, at most `slice` at a time; the first
  // failure of a read or of `take` ends the walk and is returned.
  template <typename Take>
  IoResult<void> for_each_slice(size_t slice, Take&& take) const {
    std::vector<uint8_t> buffer(std::min<uint64_t>(slice, size_));
    for (uint64_t at = 0; at < size_;) {
      const auto want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size_ - at));
      RUVO_TRY(read_slice(at, std::span<uint8_t>(buffer).first(want)));
      RUVO_TRY(take(std::span<const uint8_t>(buffer).first(want)));
      at += want;
    }
    return {};
  }
  // Appends every byte to `out`.
  IoResult<void> read_into(std::vector<uint8_t>& out) const;

 private:
  // Exactly out.size() bytes from `at` (the run's length is known, so a
  // short read is a failure).
  IoResult<void> read_slice(uint64_t at, std::span<uint8_t> out) const;

  std::shared_ptr<FileIo> io_;
  std::string dir_;
  std::unique_ptr<OpenFile> file_;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace ruvo::storage
