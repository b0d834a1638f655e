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
#include <span>
#include <vector>

#include "base/value.h"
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

// Nothing without a buffer or for an empty run. `crc` is the run's
// wal_crc32 when the caller worked it out (none known by default).
void log_insert_run(WalRecordBuffer* buffer, std::vector<uint8_t> run, KnownCrc crc = {});

}  // namespace ruvo::storage
