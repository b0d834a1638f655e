#include "transaction/transaction_set.h"

namespace ruvo::transaction {

void TransactionSet::add(uint64_t txn_id) {
  std::lock_guard lock(mutex_);
  resources_.try_emplace(txn_id);
}

bool TransactionSet::contains(uint64_t txn_id) const {
  std::lock_guard lock(mutex_);
  return resources_.count(txn_id) != 0;
}

namespace {

// Appends a record to a transaction's batch bytes. A statement's Batch
// record is a run of encoded records: they join the batch as records of
// their own.
void append_record(std::vector<uint8_t>& bytes, const storage::WalRecord& r) {
  if (r.kind == storage::WalRecordKind::Batch) {
    bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
  } else {
    storage::encode_wal_record(r, bytes);
  }
}

}  // namespace

bool TransactionSet::append_wal_records(uint64_t txn_id,
                                        std::span<const storage::WalRecord> records) {
  std::lock_guard lock(mutex_);
  const auto it = resources_.find(txn_id);
  if (it == resources_.end()) return false;
  for (const storage::WalRecord& r : records) append_record(it->second.wal_bytes, r);
  return true;
}

bool TransactionSet::hand_over_wal_records(uint64_t txn_id,
                                           std::vector<storage::WalRecord>&& records) {
  std::lock_guard lock(mutex_);
  const auto it = resources_.find(txn_id);
  if (it == resources_.end()) return false;
  std::vector<uint8_t>& bytes = it->second.wal_bytes;
  for (storage::WalRecord& r : records) {
    if (r.kind == storage::WalRecordKind::Batch && bytes.empty()) {
      bytes = std::move(r.bytes);
      // Later appends change the length, which sets the figure aside.
      it->second.wal_bytes_crc = r.bytes_crc;
    } else {
      append_record(bytes, r);
    }
  }
  return true;
}

std::optional<TransactionResources> TransactionSet::take(uint64_t txn_id) {
  std::lock_guard lock(mutex_);
  auto node = resources_.extract(txn_id);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

std::vector<uint64_t> TransactionSet::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> ids;
  ids.reserve(resources_.size());
  for (const auto& [id, r] : resources_) ids.push_back(id);
  return ids;
}

}  // namespace ruvo::transaction
