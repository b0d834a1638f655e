#pragma once

// MemoryAccount: a running count of the bytes that memory consumers hold, in
// total and per category. The buffer manager charges a page's bytes when it
// loads the page into a frame and releases them when the frame leaves the
// pool. The counts serve accounting only: nothing in the engine decides
// anything from them.
//
// Lock order: the account's lock is taken inside the buffer manager's lock,
// never around it; it is held for one map update only.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ruvo {

// The kinds of memory consumer. The engine uses the buffer pool only.
enum class MemoryCategory : uint8_t {
  BufferPool = 0,
};

// A constant descriptor a consumer passes when it releases memory. Only the
// category is consulted; the name identifies the consumer.
struct MemoryConsumer {
  std::string_view name;
  MemoryCategory category;
};

// The buffer manager's descriptor.
inline constexpr MemoryConsumer kBufferPoolConsumer{"buffer_pool", MemoryCategory::BufferPool};

class MemoryAccount {
 public:
  MemoryAccount() = default;
  MemoryAccount(const MemoryAccount&) = delete;
  MemoryAccount& operator=(const MemoryAccount&) = delete;

  // Adds `bytes` to both counters and to the buffer pool category (which
  // enters the map with 0 the first time it is charged).
  void charge(uint64_t bytes);

  // Subtracts `bytes`: `charged_bytes` wraps modulo 2^64, `used_bytes` and the
  // consumer's category stop at 0. A category never charged stays absent.
  void release(const MemoryConsumer& consumer, uint64_t bytes);

  // Bytes charged and not yet released; never below 0.
  uint64_t used_bytes() const { return used_bytes_.load(std::memory_order_relaxed); }
  // The same sum with plain (wrapping) subtraction.
  uint64_t charged_bytes() const { return charged_bytes_.load(std::memory_order_relaxed); }
  // The category's count, or nothing when it was never charged.
  std::optional<uint64_t> category_bytes(MemoryCategory category) const;
  // Every category ever charged with its count, in category order.
  std::vector<std::pair<MemoryCategory, uint64_t>> categories() const;

 private:
  std::atomic<uint64_t> used_bytes_{0};
  std::atomic<uint64_t> charged_bytes_{0};
  mutable std::mutex mutex_;
  std::map<MemoryCategory, uint64_t> by_category_;
};

}  // namespace ruvo
