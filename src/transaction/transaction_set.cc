/*
 * Keeps, per transaction id, the encoded log records of its statements until they are taken out as
 * one batch. Records are appended in statement order, either as bytes or as a spilled run noted
 * with its offset in those bytes. Taking an id removes its entry and hands the resources to the
 * caller, who turns them into a single record with take_batch. One mutex guards the map, so calls
 * on a set may come from several threads.
 */
#include "transaction/transaction_set.h"

namespace ruvo::transaction {

void TransactionSet::add(uint64_t txn_id) {
  std::lock_guard lock(mutex_);
  // An id already held keeps the records it has gathered; adding it again changes nothing.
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
void append_record(TransactionResources& resources, const storage::WalRecord& r) {
  std::vector<uint8_t>& bytes = resources.wal_bytes;
  if (r.spilled) {
    // Only the place is noted, and the run is not read here. Two runs arriving with no bytes
    // between them share an offset, and their order in the list keeps them apart.
    resources.wal_spills.emplace_back(bytes.size(), r.spilled);
  } else if (r.kind == storage::WalRecordKind::Batch) {
    bytes.insert(bytes.end(), r.bytes.begin(), r.bytes.end());
  } else {
    storage::encode_wal_record(r, bytes);
  }
}

}  // namespace

IoResult<std::optional<storage::WalRecord>> TransactionResources::take_batch() {
  if (wal_spills.empty()) {
    if (wal_bytes.empty()) return std::optional<storage::WalRecord>();
    return storage::WalRecord::batch(std::move(wal_bytes), wal_bytes_crc);
  }
  if (wal_spills.size() == 1 && wal_bytes.empty()) {
    return storage::WalRecord::spilled_batch(std::move(wal_spills.front().second));
  }
  std::vector<uint8_t> joined;
  size_t taken = 0;
  // With 10 bytes and runs A and B both at offset 4, this yields bytes 0-3, A, B, and the tail
  // below adds bytes 4-9.
  for (const auto& [at, run] : wal_spills) {
    joined.insert(joined.end(), wal_bytes.begin() + static_cast<ptrdiff_t>(taken),
                  wal_bytes.begin() + static_cast<ptrdiff_t>(at));
    taken = at;
    // A failed read returns before the clears below, so the bytes and runs are still held.
    RUVO_TRY(run->read_into(joined));
  }
  joined.insert(joined.end(), wal_bytes.begin() + static_cast<ptrdiff_t>(taken), wal_bytes.end());
  wal_spills.clear();
  wal_bytes.clear();
  return storage::WalRecord::batch(std::move(joined));
}

bool TransactionSet::append_wal_records(uint64_t txn_id,
                                        std::span<const storage::WalRecord> records) {
  std::lock_guard lock(mutex_);
  const auto it = resources_.find(txn_id);
  if (it == resources_.end()) return false;
  for (const storage::WalRecord& r : records) append_record(it->second, r);
  return true;
}

bool TransactionSet::hand_over_wal_records(uint64_t txn_id,
                                           std::vector<storage::WalRecord>&& records) {
  std::lock_guard lock(mutex_);
  const auto it = resources_.find(txn_id);
  if (it == resources_.end()) return false;
  std::vector<uint8_t>& bytes = it->second.wal_bytes;
  for (storage::WalRecord& r : records) {
    if (r.kind == storage::WalRecordKind::Batch && !r.spilled && bytes.empty() &&
        it->second.wal_spills.empty()) {
      bytes = std::move(r.bytes);
      // Later appends change the length, which sets the figure aside.
      it->second.wal_bytes_crc = r.bytes_crc;
    } else {
      append_record(it->second, r);
    }
  }
  return true;
}

std::optional<TransactionResources> TransactionSet::take(uint64_t txn_id) {
  std::lock_guard lock(mutex_);
  // Unlinking the node lets the caller read spilled files back without holding the mutex.
  auto node = resources_.extract(txn_id);
  if (!node) return std::nullopt;
  return std::move(node.mapped());
}

std::optional<uint64_t> TransactionSet::any_id() const {
  std::lock_guard lock(mutex_);
  if (resources_.empty()) return std::nullopt;
  return resources_.begin()->first;
}

std::vector<uint64_t> TransactionSet::ids() const {
  std::lock_guard lock(mutex_);
  std::vector<uint64_t> ids;
  ids.reserve(resources_.size());
  for (const auto& [id, r] : resources_) ids.push_back(id);
  return ids;
}

}  // namespace ruvo::transaction
