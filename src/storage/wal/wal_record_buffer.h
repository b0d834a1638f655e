#pragma once

// WalRecordBuffer: the log records of one statement's table changes, in the
// order the changes were made. The write operators append a record right
// after each change succeeded; after the statement the records go into its
// transaction's batch. A statement may run without a buffer: every log_*
// function takes it as optional and does nothing without one.
//
// Row bytes: the row's values in the value codec, back to back in column
// order, with no count in front; a relationship row starts with the source
// and destination offsets as UInt64 values, then the properties.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/file_io.h"
#include "base/value.h"
#include "storage/wal/wal_record.h"

namespace ruvo::storage {

class WalRecordBuffer {
 public:
  // Appends one record; several threads may append at once.
  void append(WalRecord record);
  // The records so far, leaving the buffer empty.
  std::vector<WalRecord> take();
  // A copy of the records so far.
  std::vector<WalRecord> records() const;

  // Runs of records expected to reach `min_bytes` may wait in a file of
  // `io` (storage/wal/run_spill.h) instead of memory; by default every run
  // stays in memory.
  void spill_runs_to(std::shared_ptr<FileIo> io, uint64_t min_bytes) {
    spill_io_ = std::move(io);
    spill_min_bytes_ = min_bytes;
  }
  const std::shared_ptr<FileIo>& spill_io() const { return spill_io_; }
  uint64_t spill_min_bytes() const { return spill_min_bytes_; }

  static void log_insert(WalRecordBuffer* buffer, uint64_t table_id, std::span<const Value> values);
  static void log_delete(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row);
  // log_delete of each row, as one DeleteRows record (a single row as a
  // Delete record).
  static void log_deletes(WalRecordBuffer* buffer, uint64_t table_id,
                          std::span<const uint64_t> rows);
  static void log_update(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row, uint32_t column,
                         const Value& value);
  static void log_rel_insert(WalRecordBuffer* buffer, uint64_t rel_table_id, uint64_t src,
                             uint64_t dst, std::span<const Value> properties);
  // The same inserts as W records naming the row (edge) number they took.
  static void log_insert_at(WalRecordBuffer* buffer, uint64_t table_id, uint64_t row,
                            std::span<const Value> values);
  static void log_rel_insert_at(WalRecordBuffer* buffer, uint64_t rel_table_id, uint64_t edge,
                                uint64_t src, uint64_t dst, std::span<const Value> properties);

 private:
  mutable std::mutex mutex_;
  std::vector<WalRecord> records_;
  std::shared_ptr<FileIo> spill_io_;
  uint64_t spill_min_bytes_ = 0;
};

// The row bytes of values.
std::vector<uint8_t> encode_row(std::span<const Value> values);

// The records as batch bytes: each encoded (tag and payload), back to back.
std::vector<uint8_t> encode_batch(std::span<const WalRecord> records);

}  // namespace ruvo::storage
