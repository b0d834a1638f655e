#pragma once
// ReadMostlyMutex: a reader-writer lock whose shared side costs no atomic
// read-modify-write and no memory fence, for locks taken once per key
// lookup and rarely for writing.
//
// Each thread owns a reader counter in every lock (one of kReaderSlots,
// handed out per thread and given back when the thread ends). A reader
// raises its own counter with a plain store, then checks that no writer is
// there; a writer raises its flag and then waits until every counter is 0.
// The store-then-load on both sides needs a full barrier between them: the
// writer supplies it for every thread at once with the membarrier system
// call, so readers need none. A lookup loop thus keeps several cache misses
// in flight, as it would without a lock.
//
// Fallbacks keep the same semantics at the old cost: without membarrier the
// reader fences itself; a thread beyond kReaderSlots counts in one shared
// counter with atomic read-modify-writes. A writer skips the system call
// while no other thread has ever read the lock without a fence, so
// single-threaded use never pays for it.
//
// Rules (those of std::shared_mutex): a lock is released by the thread that
// took it. A thread that holds the shared lock may take it again even while
// a writer waits; otherwise waiting writers go first, and readers that meet
// one wait until it is done.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "base/thread_cache.h"

namespace ruvo::storage {

class ReadMostlyMutex {
 public:
  static constexpr size_t kReaderSlots = 64;

  ReadMostlyMutex() = default;
  ReadMostlyMutex(const ReadMostlyMutex&) = delete;
  ReadMostlyMutex& operator=(const ReadMostlyMutex&) = delete;

  void lock_shared() {
    const int slot = reader_slot();
    if (slot >= 0 && fence_free_readers()) {
      std::atomic<uint32_t>& held = reader_counter(slot);
      const uint32_t n = held.load(std::memory_order_relaxed);
      if (n > 0) {
        // Already a reader here, so no writer is inside.
        held.store(n + 1, std::memory_order_relaxed);
        return;
      }
      const uint64_t bit = uint64_t{1} << slot;
      if ((seen_readers_.load(std::memory_order_relaxed) & bit) != 0) {
        held.store(1, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (writer_.load(std::memory_order_acquire) == 0) return;
        held.store(0, std::memory_order_release);
      }
    }
    lock_shared_slow(slot);
  }

  // Out of line: inlined into a moved-from lock's destructor, GCC 12 warns
  // of a write through the null mutex that the owner check rules out.
  void unlock_shared();

  void lock();
  void unlock();

 private:
  // The calling thread's reader slot, or -1 when every slot is taken.
  static constexpr int kUnclaimed = -2;
  static int reader_slot() {
    const int slot = thread_slot_;
    return slot != kUnclaimed ? slot : claim_reader_slot();
  }
  // Takes a free slot for the thread (given back when it ends) into
  // thread_slot_.
  static int claim_reader_slot();
  // Whether writers can fence readers through membarrier (decided once).
  static bool fence_free_readers() {
    static const bool available = register_membarrier();
    return available;
  }
  static bool register_membarrier();
  // The counter of a claimed slot (0 <= slot < kReaderSlots). The mask only
  // tells the compiler the index is in range.
  std::atomic<uint32_t>& reader_counter(int slot) {
    static_assert((kReaderSlots & (kReaderSlots - 1)) == 0);
    return readers_[static_cast<size_t>(slot) & (kReaderSlots - 1)];
  }
  void lock_shared_slow(int slot);
  // Blocks until the writer inside (or waiting) is done.
  void wait_for_writer() { std::lock_guard<std::mutex> wait(writers_); }

  static inline thread_local int thread_slot_ RUVO_STATIC_TLS = kUnclaimed;

  std::atomic<uint32_t> writer_{0};
  // Slots whose thread has read this lock on the fence-free path.
  std::atomic<uint64_t> seen_readers_{0};
  std::atomic<uint32_t> overflow_readers_{0};
  std::mutex writers_;
  std::array<std::atomic<uint32_t>, kReaderSlots> readers_{};
};

}  // namespace ruvo::storage
