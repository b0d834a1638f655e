#pragma once

// GroupCommit: several committing threads share one flush of the log.
//
// A committer appends its records to the Wal (under the WAL lock, which it
// then releases) and calls commit() with the sequence number of its last
// record. Its request joins a queue; the first committer to take the leader
// role collects the requests queued during `window`, flushes the log once
// (every pending record, with one sync) and completes every collected
// request: success when the request's records are durable, else the failure
// "group fsync failed: {}". A committer whose request no leader has taken
// within `wait` tries to lead itself, and otherwise waits another `wait`
// (waking at least every millisecond). There is no flusher thread: committers
// do all the work.
//
// Locks: `queue_`, `leader_` and a slot's mutex are never held together,
// except that the leader holds `leader_` while it takes `queue_`, the WAL
// lock and each slot's mutex one after another.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "base/file_io.h"
#include "storage/wal/wal.h"

namespace ruvo::storage {

class GroupCommit {
 public:
  using Duration = std::chrono::steady_clock::duration;

  GroupCommit(std::shared_ptr<LockedWal> wal, Duration window, Duration wait)
      : wal_(std::move(wal)), window_(window), wait_(wait) {}

  // Returns once the records up to wal_seq are durable (success) or a flush
  // that should have written them failed.
  IoResult<void> commit(uint64_t wal_seq);

  // Flushes performed by leaders so far.
  uint64_t flushes() const { return flushes_.load(); }

 private:
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    bool served = false;
    std::optional<IoError> error;
  };
  struct Request {
    std::shared_ptr<Slot> slot;
    uint64_t wal_seq;
  };

  // Runs while holding leader_.
  void lead();

  std::shared_ptr<LockedWal> wal_;
  const Duration window_;
  const Duration wait_;
  std::mutex queue_mutex_;
  std::deque<Request> queue_;
  std::mutex leader_;
  std::atomic<uint64_t> flushes_{0};
};

}  // namespace ruvo::storage
