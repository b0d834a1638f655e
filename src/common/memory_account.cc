/*
 * Keeps the byte totals in relaxed atomics and the per-category counts in a map under a mutex. The
 * two are updated one after the other, so a reader may see a charge in the totals before it shows
 * in the map.
 */
#include "common/memory_account.h"

namespace ruvo {

void MemoryAccount::charge(uint64_t bytes) {
  // The counters are updated outside the lock; the map only under it.
  charged_bytes_.fetch_add(bytes, std::memory_order_relaxed);
  used_bytes_.fetch_add(bytes, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(mutex_);
  by_category_[MemoryCategory::BufferPool] += bytes;
}

void MemoryAccount::release(const MemoryConsumer& consumer, uint64_t bytes) {
  charged_bytes_.fetch_sub(bytes, std::memory_order_relaxed);
  uint64_t current = used_bytes_.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    // A failed exchange reloads current, so the clamp is worked out again from the latest total.
    // After charging 10 and releasing 15, the used count is 0 while the charged count has wrapped
    // to 2^64 - 5.
    next = current < bytes ? 0 : current - bytes;
  } while (!used_bytes_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = by_category_.find(consumer.category);
  if (it != by_category_.end()) it->second = it->second < bytes ? 0 : it->second - bytes;
}

std::optional<uint64_t> MemoryAccount::category_bytes(MemoryCategory category) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = by_category_.find(category);
  if (it == by_category_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<MemoryCategory, uint64_t>> MemoryAccount::categories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {by_category_.begin(), by_category_.end()};
}

}  // namespace ruvo
