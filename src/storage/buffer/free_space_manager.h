#pragma once

// FreeSpaceManager: the page ranges of one column data file that are free
// for reuse, sorted into 64 size classes by powers of two (shard k holds the
// ranges of n pages with 2^k <= n < 2^(k+1)), so that a request is served
// from the smallest ranges first. Each shard has its own reader-writer lock.
//
// A manager starts empty and holds no state on disk. Nothing in the engine
// hands pages back yet, so in practice every request finds it empty and the
// column file grows at its end.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <shared_mutex>
#include <vector>

namespace ruvo::storage {

struct FreeRange {
  uint64_t start_page = 0;
  uint64_t num_pages = 0;  // at least 1

  // Ordered by size, then by start.
  friend bool operator<(const FreeRange& a, const FreeRange& b) {
    return a.num_pages != b.num_pages ? a.num_pages < b.num_pages : a.start_page < b.start_page;
  }
  friend bool operator==(const FreeRange&, const FreeRange&) = default;
};

class FreeSpaceManager {
 public:
  static constexpr size_t kNumShards = 64;

  FreeSpaceManager() = default;
  FreeSpaceManager(const FreeSpaceManager&) = delete;
  FreeSpaceManager& operator=(const FreeSpaceManager&) = delete;

  // The shard of a range of n pages (n >= 1): floor(log2 n).
  static size_t shard_of(uint64_t num_pages);

  // Hands one free page out: the smallest range of the lowest non-empty
  // shard gives its first page, and its remainder goes back into the shard
  // of its new size. None when every shard is empty.
  std::optional<uint64_t> allocate();

  // Puts a range of free pages into its shard. A range the shard already
  // holds means the bookkeeping is corrupt: a fatal internal error
  // ("duplicate free page range").
  void add_range(FreeRange range);

  // The ranges of one shard in order (for inspection).
  std::vector<FreeRange> shard_ranges(size_t shard) const;
  bool empty() const;

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::set<FreeRange> ranges;
  };
  std::array<Shard, kNumShards> shards_;
};

}  // namespace ruvo::storage
