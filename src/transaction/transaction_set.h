#pragma once

// TransactionSet: the transactions one connection holds, by id, with the
// resources it keeps for each: the log records of its statements as batch
// bytes (each record's tag and payload back to back), which commit writes as
// one Batch record.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/wal/run_spill.h"
#include "storage/wal/wal_record.h"

namespace ruvo::transaction {

struct TransactionResources {
  std::vector<uint8_t> wal_bytes;
  storage::KnownCrc wal_bytes_crc;  // of wal_bytes, when taken over with one
  // Runs that wait in files (storage/wal/run_spill.h), each with the length
  // wal_bytes had when it came: its bytes belong at that place.
  std::vector<std::pair<size_t, std::shared_ptr<const storage::RunSpill>>> wal_spills;

  // The batch as one record, none when it is empty: a run that waits in a
  // file stays there when it is all the batch holds; otherwise the runs are
  // read back into the bytes at their places (a read failure is returned).
  IoResult<std::optional<storage::WalRecord>> take_batch();
};

class TransactionSet {
 public:
  void add(uint64_t txn_id);
  bool contains(uint64_t txn_id) const;
  // Appends the records to the transaction's batch bytes; a Batch record (a
  // run of encoded records, storage/wal/wal_insert_run.h) adds its bytes as
  // they are. False when the set does not hold the transaction.
  bool append_wal_records(uint64_t txn_id, std::span<const storage::WalRecord> records);
  // The same, taking the records over: a Batch record's bytes become the
  // transaction's batch bytes, without a copy, while those are empty.
  bool hand_over_wal_records(uint64_t txn_id, std::vector<storage::WalRecord>&& records);
  // Takes the transaction's resources out of the set.
  std::optional<TransactionResources> take(uint64_t txn_id);
  std::vector<uint64_t> ids() const;
  // One of the transactions held, if any; allocates nothing.
  std::optional<uint64_t> any_id() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<uint64_t, TransactionResources> resources_;
};

}  // namespace ruvo::transaction
