#pragma once

// Wal: the write-ahead log of one open database, the file "wal.log".
//
// File: the 6-byte header (kWalHeader), then framed records (CRC-32 of the
// record, then the record; see wal_record.h). Every file this system writes
// starts with the header; a file is either empty or starts with it.
//
// In memory: `pending`, the records appended since the last checkpoint in
// append order, of which the first `flushed` are in the file; `logged_bytes`,
// the payload bytes appended since the last checkpoint (a Batch counts its
// batch bytes, a Commit, Rollback or Checkpoint 8), which the checkpoint rule
// of commit reads; `needs_header`, set while the file is empty.
//
// Invariants kept through failures:
// - The header and the records of one flush go to the file in one write, so
//   a crash never leaves part of a header without a sync having failed.
// - A flush whose write or sync fails cuts the file back to its length before
//   the flush and drops the records it was writing from `pending`; the file
//   then holds exactly the records of the flushes that succeeded. When the
//   cut itself fails, the next flush makes it before writing.
// - checkpoint() resets `pending`, `logged_bytes` and `needs_header` only
//   after the file was emptied.
//
// The log of a ":memory:" database lives in a directory of its own, made
// private (mode 0700) under the temporary directory and removed with the
// Wal; the file is created there exclusively, never through a symbolic link.
//
// The Wal also follows the position (log_position.h) of the file's bytes
// while it wrote every one of them itself, from an empty file on: the file
// it created, found empty, or emptied at a checkpoint. A file it took over
// with records in it (adopt_file), one it found with bytes it did not read,
// and one a failed cut may have left longer than its last good flush have
// no position known this way.
//
// The file stays open from the first flush (or creation) on. A Wal is not
// thread-safe: the database holds it behind the WAL lock (LockedWal).

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/hash.h"
#include "storage/buffer/buffer_manager.h"
#include "storage/wal/log_position.h"
#include "storage/wal/wal_record.h"

namespace ruvo::storage {

inline constexpr char kWalFileName[] = "wal.log";
inline constexpr char kMemoryPath[] = ":memory:";

class Wal {
 public:
  // The log of the database at db_path: "{db_path}/wal.log", or for
  // ":memory:" a fresh file in a new private directory. Nothing is read.
  static IoResult<std::unique_ptr<Wal>> open(std::shared_ptr<FileIo> io,
                                             const std::string& db_path);
  // Only open() makes one (the key is private).
  class Key {
    friend class Wal;
    Key() = default;
  };
  Wal(Key, std::shared_ptr<FileIo> io, std::string path, std::string private_dir);
  ~Wal();
  Wal(const Wal&) = delete;
  Wal& operator=(const Wal&) = delete;

  const std::string& path() const { return path_; }
  // The private directory of a ":memory:" log; empty otherwise.
  const std::string& private_dir() const { return private_dir_; }

  // Pushes the record at the end of `pending` and adds its counted size to
  // `logged_bytes`. Returns the record's sequence number (1, 2, ... for the
  // life of the Wal), by which is_durable() tells whether it reached the
  // file.
  uint64_t append(WalRecord record);
  // Whether the record of that sequence number was written and synced by a
  // flush that succeeded (a record dropped by a failed flush never is).
  bool is_durable(uint64_t seq) const;
  // Writes the records of `pending` not yet in the file (with the header
  // first when the file is empty) and syncs the file. Nothing new: success
  // without touching the file. A flush that fails, also for want of memory,
  // drops those records and cuts off what of them reached the file.
  IoResult<void> flush();
  // Writes back every dirty page of the buffer manager (when given) and
  // syncs those files, then empties the log file and writes a Checkpoint
  // record into it: the file then holds 11 bytes and `logged_bytes` is 8.
  // A log that holds just that from the last checkpoint on is left as it is.
  IoResult<void> checkpoint(LockedBufferManager* buffers);

  // The position of the file's bytes, when the Wal knows it (see above):
  // what log_position_of gives for the file's content.
  std::optional<LogPosition> file_position() const;

  const std::vector<WalRecord>& pending() const { return pending_; }
  size_t flushed() const { return flushed_; }
  uint64_t logged_bytes() const { return logged_bytes_; }
  bool needs_header() const { return needs_header_; }

  // Takes over the file as recovery read it: its records become `pending`
  // (all flushed), `logged_bytes` the file's length. New records go after
  // the last whole record (valid_end); a torn tail behind it is cut off
  // before the next write, and a file without a whole header is emptied
  // and gets one.
  void adopt_file(std::vector<WalRecord> records, uint64_t valid_end, uint64_t file_length);

  // The counted size of a record (see above).
  static uint64_t counted_size(const WalRecord& record);

 private:
  IoResult<void> ensure_open();
  // Drops the records of a failed flush and cuts the file back.
  IoError fail_flush(IoError error);
  IoResult<void> write_pending();
  IoResult<void> cut_back();

  std::shared_ptr<FileIo> io_;
  std::string path_;
  std::string private_dir_;
  std::unique_ptr<OpenFile> file_;
  uint64_t end_ = 0;         // the file's length after the last good flush
  bool end_known_ = false;   // end_ is set (else the open file's size is)
  bool cut_needed_ = false;  // the file may hold bytes past end_
  bool dir_synced_ = false;  // the file's directory entry is durable

  uint64_t next_seq_ = 1;
  uint64_t durable_through_ = 0;  // the last sequence number a good flush wrote
  // The sequence numbers [first, end) dropped by failed flushes.
  std::vector<std::pair<uint64_t, uint64_t>> dropped_;

  // Of the bytes [0, end_) while file_known_: their hash and whole records.
  bool file_known_ = false;
  SipHasher13 file_hash_;
  uint64_t file_records_ = 0;
  // Where the last whole record starts and the hash of the bytes before it
  // (last_start 0: no record).
  uint64_t file_last_start_ = 0;
  uint64_t file_last_hash_ = 0;
  // Marks the file as empty and known.
  void known_empty();

  std::vector<WalRecord> pending_;
  size_t flushed_ = 0;
  uint64_t logged_bytes_ = 0;
  bool needs_header_ = true;
  // The file holds what checkpoint() left (header and Checkpoint record)
  // and nothing was appended since: a checkpoint has nothing to empty.
  bool at_rest_ = false;
};

// The Wal behind the WAL lock.
class LockedWal {
 public:
  class Guard {
   public:
    Wal* operator->() const { return wal_; }
    Wal& operator*() const { return *wal_; }

   private:
    friend class LockedWal;
    Guard(std::mutex& m, Wal* wal) : lock_(m), wal_(wal) {}
    std::unique_lock<std::mutex> lock_;
    Wal* wal_;
  };

  explicit LockedWal(std::unique_ptr<Wal> wal) : wal_(std::move(wal)) {}
  Guard lock() { return Guard(mutex_, wal_.get()); }
  // `logged_bytes`, read under the lock.
  uint64_t size_counter() { return lock()->logged_bytes(); }

 private:
  std::mutex mutex_;
  std::unique_ptr<Wal> wal_;
};

using SharedWal = std::shared_ptr<LockedWal>;

}  // namespace ruvo::storage
