#include "storage/table/read_mostly_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace ruvo::storage {
namespace {

// Writers change two counters together under the lock; a reader that ever
// sees them differ shared the lock with a writer. More reader threads than
// slots puts the rest on the counted path; the second wave reuses the slots
// the first gave back.
TEST(ReadMostlyMutex, ReadersNeverSeeAHalfDoneWrite) {
  struct Case {
    int readers;
    int writers;
    int waves;
  };
  const std::vector<Case> cases = {
      {4, 2, 1},
      {static_cast<int>(ReadMostlyMutex::kReaderSlots) + 6, 1, 2},
  };
  constexpr int kWrites = 100;
  for (const Case& c : cases) {
    ReadMostlyMutex mutex;
    uint64_t first = 0;
    uint64_t second = 0;
    std::atomic<int> torn{0};
    for (int wave = 0; wave < c.waves; ++wave) {
      std::atomic<int> writers_left{c.writers};
      std::vector<std::thread> threads;
      for (int w = 0; w < c.writers; ++w) {
        threads.emplace_back([&] {
          for (int i = 0; i < kWrites; ++i) {
            std::unique_lock lock(mutex);
            ++first;
            std::this_thread::yield();
            ++second;
          }
          writers_left.fetch_sub(1);
        });
      }
      for (int r = 0; r < c.readers; ++r) {
        threads.emplace_back([&] {
          int reads = 0;
          while (writers_left.load() > 0 || reads < 100) {
            std::shared_lock lock(mutex);
            if (first != second) torn.fetch_add(1);
            ++reads;
          }
        });
      }
      for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(torn.load(), 0) << c.readers << " readers";
    EXPECT_EQ(first, static_cast<uint64_t>(kWrites * c.writers * c.waves)) << c.readers;
    EXPECT_EQ(second, first) << c.readers << " readers";
  }
}

// A thread that holds the shared lock takes it again while a writer waits
// for it, and the writer gets in only once both are released.
TEST(ReadMostlyMutex, SharedLockIsReentrantWhileAWriterWaits) {
  ReadMostlyMutex mutex;
  mutex.lock_shared();
  std::atomic<bool> writer_started{false};
  std::atomic<bool> writer_inside{false};
  std::thread writer([&] {
    writer_started = true;
    std::unique_lock lock(mutex);
    writer_inside = true;
  });
  while (!writer_started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mutex.lock_shared();
  EXPECT_FALSE(writer_inside);
  mutex.unlock_shared();
  EXPECT_FALSE(writer_inside);
  mutex.unlock_shared();
  writer.join();
  EXPECT_TRUE(writer_inside);
  // Free again for both sides.
  mutex.lock();
  mutex.unlock();
  EXPECT_TRUE(std::shared_lock(mutex).owns_lock());
}

}  // namespace
}  // namespace ruvo::storage
