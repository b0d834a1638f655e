/*
 * Hands out free pages one at a time from sets of ranges split by size. A request walks the shards
 * upwards, takes the first range it finds and gives what is left to add_range, which files it
 * again by its smaller size. Each step locks a single shard.
 */
#include "storage/buffer/free_space_manager.h"

#include <bit>
#include <mutex>
#include <stdexcept>

namespace ruvo::storage {

size_t FreeSpaceManager::shard_of(uint64_t num_pages) {
  return static_cast<size_t>(std::bit_width(num_pages) - 1);
}

std::optional<uint64_t> FreeSpaceManager::allocate() {
  for (size_t k = 0; k < kNumShards; ++k) {
    Shard& shard = shards_[k];
    {
      std::shared_lock read(shard.mutex);
      if (shard.ranges.empty()) continue;
    }
    FreeRange taken;
    {
      std::unique_lock write(shard.mutex);
      // Another thread may have emptied the shard between the two locks.
      if (shard.ranges.empty()) continue;
      taken = *shard.ranges.begin();
      shard.ranges.erase(shard.ranges.begin());
    }
    // The write lock is released by now, because the remainder may belong to the same shard: 6
    // pages at 10 leave 5 at 11, both in shard 2, and locking it twice would deadlock.
    if (taken.num_pages > 1) add_range({taken.start_page + 1, taken.num_pages - 1});
    return taken.start_page;
  }
  return std::nullopt;
}

void FreeSpaceManager::add_range(FreeRange range) {
  if (range.num_pages == 0) return;
  Shard& shard = shards_[shard_of(range.num_pages)];
  std::unique_lock write(shard.mutex);
  if (!shard.ranges.insert(range).second) throw std::logic_error("duplicate free page range");
}

std::vector<FreeRange> FreeSpaceManager::shard_ranges(size_t shard) const {
  std::shared_lock read(shards_[shard].mutex);
  return {shards_[shard].ranges.begin(), shards_[shard].ranges.end()};
}

bool FreeSpaceManager::empty() const {
  for (const Shard& shard : shards_) {
    std::shared_lock read(shard.mutex);
    if (!shard.ranges.empty()) return false;
  }
  return true;
}

}  // namespace ruvo::storage
