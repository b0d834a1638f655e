#pragma once

// LogPosition: how much of the log a table's files include. A checkpoint
// writes the tables (with no transaction active), then empties the log; a
// crash between the two leaves a log whose records the files already hold.
// The position names that log prefix by its length, the number of whole
// records in it and a hash of its bytes, so recovery can tell the same log
// (whose first `records` records it then skips for the table) from a later
// one that merely has the same length. It also names the start of the last
// of those records and the hash of the bytes before it: a log cut inside
// its last record (the Commit that follows a transaction's Batch) is still
// the log the files were written at, and the files, which hold that record
// whole, are what counts.
//
// File form "col_{t}.pos": five u64 little-endian, length, records, hash,
// last_start, last_hash, then, when the file was written by a block of the
// table journal, the u64 number of that block, then the CRC-32 (wal_crc32)
// of those 40 (48) bytes as u32, so that a damaged position is refused
// instead of skipping other records. Files of older versions hold the first
// three fields only, with the checksum (28 bytes) or without it (24 bytes,
// read unchecked).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/io_error.h"

namespace ruvo::storage {

struct LogPosition {
  uint64_t length = 0;   // bytes of the log prefix
  uint64_t records = 0;  // whole records in it
  uint64_t hash = 0;     // siphash13 of its bytes
  // Where the last of the records starts and the siphash13 of the bytes
  // before it; last_start 0 when not known (no record, or an older file).
  uint64_t last_start = 0;
  uint64_t last_hash = 0;
  // The table journal block that wrote the position file; 0 for a file
  // written whole (table_journal.h).
  uint64_t journal_block = 0;
  // The same log prefix, whichever block wrote the file.
  friend bool operator==(const LogPosition& a, const LogPosition& b) {
    return a.length == b.length && a.records == b.records && a.hash == b.hash &&
           a.last_start == b.last_start && a.last_hash == b.last_hash;
  }

  static constexpr size_t kUncheckedSize = 24;
  static constexpr size_t kCheckedSize = kUncheckedSize + 4;
  static constexpr size_t kEncodedSize = 40 + 4;
  static constexpr size_t kBlockEncodedSize = 48 + 4;
  std::vector<uint8_t> encode() const;
  // None for bytes of another size or whose checksum does not match.
  static std::optional<LogPosition> decode(std::span<const uint8_t> bytes);
};

// The position of a whole log file's bytes: its whole records (see
// wal_reader.h). A file that cannot be read as a log is position 0.
LogPosition log_position_of(std::span<const uint8_t> log);

// How many of the leading records of `log` a table at `position` already
// holds: position.records when the log starts with the prefix it names;
// every record of it (position.records - 1) when it is that prefix cut
// inside its last record; else 0.
uint64_t records_held(const LogPosition& position, std::span<const uint8_t> log);

}  // namespace ruvo::storage
