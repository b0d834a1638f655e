#pragma once

// VersionChunk: the row-version records of 1024 rows of a node group: which
// transaction inserted and which deleted which of those rows, as offsets
// within the chunk (0..1023) in the order recorded. Each of the two maps sits
// behind its own mutex; no operation holds both at once.

#include <cstdint>
#include <iterator>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ruvo::storage {

// Transaction id -> offsets it recorded, in order (an offset may repeat).
using VersionRecords = std::unordered_map<uint64_t, std::vector<uint32_t>>;

class VersionChunk {
 public:
  static constexpr uint32_t kRows = 1024;

  VersionChunk() = default;
  // Copies each map while holding its lock.
  VersionChunk(const VersionChunk& other)
      : inserted_(other.inserted()), deleted_(other.deleted()) {}
  VersionChunk& operator=(const VersionChunk&) = delete;

  void record_insert(uint64_t txn_id, uint32_t offset) { inserted_.record(txn_id, offset); }
  // record_insert of the offsets first..first+count-1, in that order.
  void record_inserts(uint64_t txn_id, uint32_t first, uint32_t count) {
    inserted_.record_range(txn_id, first, count);
  }
  void record_delete(uint64_t txn_id, uint32_t offset) { deleted_.record(txn_id, offset); }
  // Forgets every deletion recorded for the offset: the row is live again
  // (a deletion record hides a row from every reader).
  void forget_deletes(uint32_t offset) { deleted_.forget(offset); }

  // Empties both maps, the insertions first, each under its own lock.
  void clear() {
    inserted_.clear();
    deleted_.clear();
  }

  // Copies of the maps, each taken under its lock.
  VersionRecords inserted() const { return inserted_.copy(); }
  VersionRecords deleted() const { return deleted_.copy(); }

  // Runs f(const VersionRecords&) while the map's lock is held.
  template <typename F>
  decltype(auto) with_inserted(F&& f) const {
    return inserted_.with(std::forward<F>(f));
  }
  template <typename F>
  decltype(auto) with_deleted(F&& f) const {
    return deleted_.with(std::forward<F>(f));
  }

 private:
  class LockedRecords {
   public:
    LockedRecords() = default;
    explicit LockedRecords(VersionRecords records) : records_(std::move(records)) {}
    void record(uint64_t txn_id, uint32_t offset) {
      std::lock_guard lock(mutex_);
      records_[txn_id].push_back(offset);
    }
    void record_range(uint64_t txn_id, uint32_t first, uint32_t count) {
      std::lock_guard lock(mutex_);
      std::vector<uint32_t>& offsets = records_[txn_id];
      offsets.reserve(offsets.size() + count);
      for (uint32_t i = 0; i < count; ++i) offsets.push_back(first + i);
    }
    void clear() {
      std::lock_guard lock(mutex_);
      records_.clear();
    }
    // Removes the offset from every transaction's list, and lists left empty.
    void forget(uint32_t offset) {
      std::lock_guard lock(mutex_);
      for (auto it = records_.begin(); it != records_.end();) {
        std::erase(it->second, offset);
        it = it->second.empty() ? records_.erase(it) : std::next(it);
      }
    }
    VersionRecords copy() const {
      std::lock_guard lock(mutex_);
      return records_;
    }
    template <typename F>
    decltype(auto) with(F&& f) const {
      std::lock_guard lock(mutex_);
      return std::forward<F>(f)(std::as_const(records_));
    }

   private:
    mutable std::mutex mutex_;
    VersionRecords records_;
  };

  LockedRecords inserted_;
  LockedRecords deleted_;
};

}  // namespace ruvo::storage
