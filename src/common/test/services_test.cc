/*
 * Checks the byte accounting, the worker pool and the data-parallel helpers from outside, through
 * their results, error texts and thread names. A snapshot of the process's threads is taken during
 * static initialization, so the first test can tell whether loading the program alone started a
 * pool. The pool tests pass callbacks that write into locals captured by reference, and read those
 * locals after the work has finished. Failures are provoked by throwing callbacks and thread
 * starters, and come back as error results, through a future or, for std::bad_alloc, as an
 * exception.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/memory_account.h"
#include "common/parallel_parts.h"
#include "common/task_system.h"

namespace ruvo {
namespace {

// Gives one entry per task directory of this process, so the length is the number of threads; the
// list is empty when the directory cannot be opened.
std::vector<std::string> thread_names_now() {
  std::vector<std::string> names;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::string name;
      // A thread that ends between readdir and this read leaves an empty name, which still counts
      // as an entry.
      std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), name);
      names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// Taken while the program loads, before any test runs.
const std::vector<std::string> threads_at_load = thread_names_now();

TEST(StartupTest, NoPoolThreadAtLoad) {
  // The main thread, and at most the background thread that the Arrow
  // library's allocator starts when it is loaded; no pool of ours.
  EXPECT_LE(threads_at_load.size(), 2u);
  // Linux cuts a thread's comm to 15 characters, and ruvo-worker-1000 has 16, so the prefix is
  // compared and not the whole name.
  for (const std::string& name : threads_at_load) EXPECT_FALSE(name.starts_with("ruvo-"));
}

// --- MemoryAccount ---------------------------------------------------------

TEST(MemoryAccountTest, ChargeAndRelease) {
  MemoryAccount account;
  EXPECT_TRUE(account.categories().empty());
  // A charge that names no consumer counts under BufferPool, so the release below has to name
  // kBufferPoolConsumer to balance it.
  account.charge(8192);
  EXPECT_EQ(account.used_bytes(), 8192u);
  EXPECT_EQ(account.category_bytes(MemoryCategory::BufferPool), 8192u);
  account.release(kBufferPoolConsumer, 8192);
  EXPECT_EQ(account.used_bytes(), 0u);
  EXPECT_EQ(account.charged_bytes(), 0u);
  // The category stays in the map at 0.
  EXPECT_EQ(account.category_bytes(MemoryCategory::BufferPool), 0u);
  EXPECT_EQ(account.categories().size(), 1u);
  EXPECT_EQ(kBufferPoolConsumer.name, "buffer_pool");
}

TEST(MemoryAccountTest, UnbalancedReleases) {
  MemoryAccount fresh;
  // Releasing more than was charged is where the two counters part: used_bytes() stops at 0, while
  // charged_bytes() wraps as an unsigned 64-bit number. The release adds no category either.
  fresh.release(kBufferPoolConsumer, 100);
  EXPECT_EQ(fresh.used_bytes(), 0u);
  EXPECT_EQ(fresh.charged_bytes(), ~uint64_t{0} - 99);  // 2^64 - 100
  EXPECT_TRUE(fresh.categories().empty());

  MemoryAccount some;
  some.charge(40);
  some.release(kBufferPoolConsumer, 100);
  EXPECT_EQ(some.used_bytes(), 0u);
  EXPECT_EQ(some.category_bytes(MemoryCategory::BufferPool), 0u);
}

TEST(MemoryAccountTest, ConcurrentChargesAddUp) {
  MemoryAccount account;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&account] {
      for (int i = 0; i < 10000; ++i) {
        account.charge(3);
        // Each thread releases only what it has just charged, so the balance never falls below 0
        // and clamping cannot hide a lost update. Per thread, 10000 charges less 5000 releases
        // leave 5000 * 3 = 15000 bytes, 60000 for all four.
        if (i % 2 == 0) account.release(kBufferPoolConsumer, 3);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(account.used_bytes(), 4u * 5000 * 3);
  EXPECT_EQ(account.charged_bytes(), 4u * 5000 * 3);
  EXPECT_EQ(account.category_bytes(MemoryCategory::BufferPool), 4u * 5000 * 3);
}

// --- worker pool and data-parallel pool -----------------------------------

TEST(WorkerPoolTest, ThreadNames) {
  EXPECT_EQ(worker_thread_name(0), "ruvo-worker-0");
  EXPECT_EQ(worker_thread_name(1000), "ruvo-worker-1000");

  auto pool = WorkerPool::create(8);
  ASSERT_TRUE(pool.ok()) << pool.error();
  std::vector<std::string> expected;
  for (int i = 0; i < 8; ++i) expected.push_back("ruvo-worker-" + std::to_string(i));
  EXPECT_EQ((*pool)->thread_names(), expected);

  auto sized = WorkerPool::create();
  ASSERT_TRUE(sized.ok());
  EXPECT_EQ((*sized)->num_threads(), data_parallel_concurrency());
}

TEST(WorkerPoolTest, RunsTasksAndReturnsTheirFailures) {
  auto pool = WorkerPool::create(3);
  ASSERT_TRUE(pool.ok());
  std::atomic<int> sum{0};
  std::vector<std::future<void>> done;
  // The tasks hold sum by reference and i by copy; 1 + 2 + ... + 100 = 5050 once all the futures
  // have been waited for.
  for (int i = 1; i <= 100; ++i) done.push_back((*pool)->submit([&sum, i] { sum += i; }));
  // The exception travels in the future and surfaces at get(), so submit() itself does not throw
  // here.
  auto failing = (*pool)->submit([] { throw std::runtime_error("task failed"); });
  for (auto& f : done) f.get();
  EXPECT_EQ(sum.load(), 5050);
  EXPECT_THROW(failing.get(), std::runtime_error);
  // The pool still works after a task failed.
  auto after = (*pool)->submit([&sum] { sum = -1; });
  after.get();
  EXPECT_EQ(sum.load(), -1);
}

TEST(WorkerPoolTest, ThreadStartFailureIsAnError) {
  int started = 0;
  auto starter = [&started](std::function<void()> main) {
    // Two threads are already running when the third call throws. Destroying a joinable
    // std::thread ends the process, so create() must join both before it returns the error.
    if (started == 2) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "thread limit");
    }
    ++started;
    return std::thread(std::move(main));
  };
  auto pool = WorkerPool::create(4, starter);
  ASSERT_FALSE(pool.ok());
  EXPECT_TRUE(pool.error().starts_with("Failed to build worker pool: thread limit"))
      << pool.error();
  EXPECT_EQ(started, 2);  // both started threads were stopped and joined
}

TEST(WorkerPoolTest, StarterWithoutAThreadIsAnError) {
  int started = 0;
  auto starter = [&started](std::function<void()> main) {
    // A default-constructed std::thread is not joinable: the second call returns normally yet
    // supplies no thread, and create() must notice that without an exception.
    if (started == 1) return std::thread();
    ++started;
    return std::thread(std::move(main));
  };
  auto pool = WorkerPool::create(3, starter);
  ASSERT_FALSE(pool.ok());
  EXPECT_EQ(pool.error(), "Failed to build worker pool: thread did not start");
}

TEST(DataParallelPoolTest, ParallelFor) {
  std::vector<int> out(10000, 0);
  // Ranges do not overlap, so each element has one writer and the plain vector needs no lock.
  auto done = parallel_for(out.size(), 64, [&out](size_t begin, size_t end) {
    EXPECT_LE(end - begin, 64u);
    for (size_t i = begin; i < end; ++i) out[i] = static_cast<int>(i) * 2;
  });
  ASSERT_TRUE(done.ok());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<int>(i) * 2);

  EXPECT_TRUE(parallel_for(0, 1, [](size_t, size_t) { FAIL(); }).ok());
  // Ranges hold at most one item here, so 50 is certain to be the begin of one of them.
  auto failed = parallel_for(100, 1, [](size_t begin, size_t) {
    if (begin == 50) throw std::runtime_error("bad row");
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad row");
}

// Each range folds into a part no other range holds at the same time;
// there are no more parts than ranges, and the parts' totals add up to
// every item once. A range that throws ends the run with its text.
TEST(DataParallelPoolTest, ParallelPartsFoldEachItemOnce) {
  struct Part {
    std::atomic<int> holders{0};
    uint64_t total = 0;
    uint64_t ranges = 0;
    Part() = default;
    // std::atomic cannot be moved, so the totals are carried over by hand and holders starts again
    // at 0.
    Part(Part&& other) noexcept : total(other.total), ranges(other.ranges) {}
  };
  constexpr size_t kItems = 5000;
  auto parts = parallel_parts<Part>(
      kItems, 7, [] { return Part(); },
      [](size_t begin, size_t end, Part& part) {
        // fetch_add returns the count before the add; anything but 0 means two ranges hold this
        // part at once, and the plain additions below would race.
        EXPECT_EQ(part.holders.fetch_add(1), 0);
        for (size_t i = begin; i < end; ++i) part.total += i;
        ++part.ranges;
        part.holders.fetch_sub(1);
      });
  ASSERT_TRUE(parts.ok());
  uint64_t total = 0;
  uint64_t ranges = 0;
  for (const Part& part : *parts) {
    total += part.total;
    ranges += part.ranges;
  }
  EXPECT_EQ(total, uint64_t{kItems} * (kItems - 1) / 2);
  // 5000 / 7 rounded up is 715; shorter ranges can only raise the count.
  EXPECT_GE(ranges, (kItems + 6) / 7);  // each range at most 7 items long
  EXPECT_LE(parts->size(), ranges);

  auto failed = parallel_parts<Part>(
      100, 1, [] { return Part(); },
      [](size_t begin, size_t, Part&) {
        if (begin == 50) throw std::runtime_error("bad part");
      });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad part");
}

// Items are read and taken one at a time in order, worked on in between;
// a slot is not read into again before its item was taken, and a stage
// that throws ends the run with its text.
TEST(DataParallelPoolTest, PipelineTakesInOrder) {
  constexpr size_t kSlots = 3;
  constexpr int kItems = 500;
  std::vector<int> slot_item(kSlots, -1);
  // One char per slot gives each flag its own byte; std::vector<bool> would pack several slots
  // into one, and stages working on different slots could race.
  std::vector<char> slot_busy(kSlots, 0);
  std::vector<int> worked(kSlots, 0);
  std::vector<int> taken;
  int next = 0;
  std::atomic<int> reading{0};
  auto done = run_pipeline(
      kSlots,
      [&](size_t slot) {
        EXPECT_EQ(reading.fetch_add(1), 0);
        EXPECT_FALSE(slot_busy[slot]);
        // Returning false ends the input; the slot is then left untouched, and next stays at
        // kItems.
        const bool more = next < kItems;
        if (more) {
          slot_busy[slot] = 1;
          slot_item[slot] = next++;
        }
        reading.fetch_sub(1);
        return more;
      },
      [&](size_t slot) { worked[slot] = slot_item[slot] * 3; },
      [&](size_t slot) {
        EXPECT_EQ(worked[slot], slot_item[slot] * 3);
        taken.push_back(slot_item[slot]);
        slot_busy[slot] = 0;
      });
  ASSERT_TRUE(done.ok()) << done.error();
  ASSERT_EQ(taken.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(taken[static_cast<size_t>(i)], i);

  int count = 0;
  // The reader offers ten items and then reports the end.
  auto failed = run_pipeline(
      2, [&](size_t) { return ++count <= 10; },
      [](size_t) { throw std::runtime_error("bad item"); }, [](size_t) {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad item");

  count = 0;
  // Unlike the std::runtime_error above, std::bad_alloc is not turned into an error text but
  // leaves run_pipeline as an exception.
  EXPECT_THROW((void)run_pipeline(
                   2, [&](size_t) { return ++count <= 10; }, [](size_t) {},
                   [](size_t slot) {
                     if (slot == 1) throw std::bad_alloc();
                   }),
               std::bad_alloc);
}

}  // namespace
}  // namespace ruvo
