#pragma once

// The W records of inserted rows, encoded straight into one byte run, and
// the run handed to a statement's log buffer as one record.
//
// encode_insert_at appends exactly the bytes encode_wal_record writes for
// WalRecord::insert_at(table_id, row, encode_row(values)) (tag and payload),
// without making the record; encode_rel_insert_at those of a relationship
// row (source and destination as UInt64 values, then the properties).
//
// log_insert_run appends a non-empty run to the buffer as one Batch record
// whose bytes are the run. TransactionSet::append_wal_records copies a Batch
// record's bytes into the transaction's batch as they are, so the log holds
// the same records, in the same order, as if each had been appended alone.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/value.h"
#include "storage/wal/run_spill.h"
#include "storage/wal/wal_record_buffer.h"

namespace ruvo::storage {

void encode_insert_at(std::vector<uint8_t>& out, uint64_t table_id, uint64_t row,
                      std::span<const Value> values);
void encode_rel_insert_at(std::vector<uint8_t>& out, uint64_t rel_table_id, uint64_t edge,
                          uint64_t src, uint64_t dst, std::span<const Value> properties);

// The W records of one table's rows, a row at a time, each given as one
// value pointer per column: the bytes encode_insert_at appends. A record's
// bytes before its row bytes are the same for every row but the row number,
// so they are encoded once and copied, the number put in, instead of laid
// out field by field each time.
class InsertAtEncoder {
 public:
  explicit InsertAtEncoder(uint64_t table_id);
  void append(std::vector<uint8_t>& out, uint64_t row, std::span<const Value* const> values) const;

 private:
  std::vector<uint8_t> head_;  // the record of row 0 without row bytes
  size_t row_at_ = 0;          // where in head_ the row number lies
};

// The length from which a statement's run waits in a file rather than in
// memory (WalRecordBuffer::spill_runs_to).
inline constexpr uint64_t kSpillRunBytes = uint64_t{32} << 20;

// The bytes of one run of records, encoded into bytes() a record at a time.
// When the buffer spills runs and the run is expected to reach its spill
// size, the bytes move to a RunSpill whenever they pass kSliceBytes, so that
// at most a slice of the run is in memory. The writer calls expect() after
// the first record, settle() after each record and finish() after the last,
// all before it changes its table (each may fail, on the spill's file), and
// log() once the change is made.
class RunBuilder {
 public:
  static constexpr size_t kSliceBytes = size_t{1} << 20;

  explicit RunBuilder(WalRecordBuffer* buffer) : buffer_(buffer) {}
  std::vector<uint8_t>& bytes() { return bytes_; }
  // The run will hold `records` records of about the size of the first.
  IoResult<void> expect(uint64_t records);
  IoResult<void> settle() {
    if (spill_ != nullptr && bytes_.size() >= kSliceBytes) return drain();
    return {};
  }
  IoResult<void> finish() { return spill_ != nullptr ? drain() : IoResult<void>{}; }
  // Appends the run to the buffer as one record (nothing for an empty run).
  void log();

 private:
  IoResult<void> drain();

  WalRecordBuffer* buffer_;
  std::vector<uint8_t> bytes_;
  std::shared_ptr<RunSpill> spill_;
};

// Nothing without a buffer or for an empty run. `crc` is the run's
// wal_crc32 when the caller worked it out (none known by default).
void log_insert_run(WalRecordBuffer* buffer, std::vector<uint8_t> run, KnownCrc crc = {});

}  // namespace ruvo::storage
