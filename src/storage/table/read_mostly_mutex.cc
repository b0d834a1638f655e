#include "storage/table/read_mostly_mutex.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <thread>

#include "base/thread_cache.h"

namespace ruvo::storage {

namespace {

long membarrier(int command) { return ::syscall(__NR_membarrier, command, 0, 0); }

// The reader slots no live thread owns, one bit each.
constinit std::atomic<uint64_t> free_slots{~uint64_t{0}};
static_assert(ReadMostlyMutex::kReaderSlots == 64);

// Gives the thread's slot back when the thread ends. The thread has
// released every lock by then, so the slot's counters are all 0.
struct SlotOwner {
  int slot = -1;
  ~SlotOwner() {
    if (slot >= 0) free_slots.fetch_or(uint64_t{1} << slot, std::memory_order_release);
  }
};

}  // namespace

int ReadMostlyMutex::claim_reader_slot() {
  static ThreadCache<SlotOwner> owners;
  // A thread that cannot note its slot reads through the overflow count,
  // as one finding no slot free does.
  SlotOwner* owner = owners.try_get();
  if (owner == nullptr) {
    thread_slot_ = -1;
    return -1;
  }
  uint64_t free = free_slots.load(std::memory_order_acquire);
  while (free != 0) {
    const int slot = std::countr_zero(free);
    if (free_slots.compare_exchange_weak(free, free & ~(uint64_t{1} << slot),
                                         std::memory_order_acquire)) {
      owner->slot = slot;
      break;
    }
  }
  thread_slot_ = owner->slot;
  return owner->slot;
}

bool ReadMostlyMutex::register_membarrier() {
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer cannot see the barriers membarrier runs.
  return false;
#endif
  const long commands = membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
  return membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

void ReadMostlyMutex::unlock_shared() {
  const int slot = reader_slot();
  if (slot < 0) {
    overflow_readers_.fetch_sub(1, std::memory_order_release);
    return;
  }
  std::atomic<uint32_t>& held = reader_counter(slot);
  held.store(held.load(std::memory_order_relaxed) - 1, std::memory_order_release);
}

void ReadMostlyMutex::lock_shared_slow(int slot) {
  for (;;) {
    if (slot >= 0) {
      std::atomic<uint32_t>& held = reader_counter(slot);
      if (const uint32_t n = held.load(std::memory_order_relaxed); n > 0) {
        held.store(n + 1, std::memory_order_relaxed);
        return;
      }
      // Announced before the counter is raised: a writer that misses the
      // announcement has raised its flag before it, and the check below
      // sees the flag.
      if (fence_free_readers()) {
        seen_readers_.fetch_or(uint64_t{1} << slot, std::memory_order_seq_cst);
      }
      held.store(1, std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_seq_cst);
      if (writer_.load(std::memory_order_acquire) == 0) return;
      held.store(0, std::memory_order_release);
    } else {
      overflow_readers_.fetch_add(1, std::memory_order_seq_cst);
      if (writer_.load(std::memory_order_seq_cst) == 0) return;
      overflow_readers_.fetch_sub(1, std::memory_order_release);
    }
    wait_for_writer();
  }
}

void ReadMostlyMutex::lock() {
  writers_.lock();
  writer_.exchange(1, std::memory_order_seq_cst);
  if (fence_free_readers()) {
    // Readers on the fence-free path store their counter without a barrier;
    // membarrier runs one on every thread of the process, after which each
    // such reader either shows its counter here or sees the flag. Only
    // threads other than this one need it.
    const int own = reader_slot();
    const uint64_t own_bit = own >= 0 ? uint64_t{1} << own : 0;
    if ((seen_readers_.load(std::memory_order_seq_cst) & ~own_bit) != 0 &&
        membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
        membarrier(MEMBARRIER_CMD_GLOBAL) != 0) {
      // Registered at first use, so the first call does not fail; the
      // slower global barrier needs no registration (a forked child).
      std::abort();
    }
  }
  for (;;) {
    bool readers = overflow_readers_.load(std::memory_order_seq_cst) != 0;
    for (size_t i = 0; i < kReaderSlots && !readers; ++i) {
      readers = readers_[i].load(std::memory_order_seq_cst) != 0;
    }
    if (!readers) return;
    std::this_thread::yield();
  }
}

void ReadMostlyMutex::unlock() {
  writer_.store(0, std::memory_order_release);
  writers_.unlock();
}

}  // namespace ruvo::storage
