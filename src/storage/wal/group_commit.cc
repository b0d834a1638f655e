/*
 * Lets concurrent committers share one flush: each queues a request with its own slot, and
 * whichever thread takes leader_ drains the queue, flushes and marks the slots served. A committer
 * returns once its slot is served, with the slot's error if there is one. A leader may find its
 * own request already taken by an earlier leader.
 */
#include "storage/wal/group_commit.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace ruvo::storage {

IoResult<void> GroupCommit::commit(uint64_t wal_seq) {
  // Shared with the queued request, because the leader notifies after unlocking the slot, when the
  // waiter may already have returned and dropped its own reference.
  auto slot = std::make_shared<Slot>();
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back({slot, wal_seq});
  }
  if (std::unique_lock leader(leader_, std::try_to_lock); leader.owns_lock()) lead();
  // Wait for a leader to serve the request; when none has within `wait`,
  // try to lead, and wait again (never spinning: the leader may need the
  // processor).
  auto deadline = std::chrono::steady_clock::now() + wait_;
  std::unique_lock lock(slot->mutex);
  while (!slot->served) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      // lead() locks the slot of every request it serves, this one perhaps among them, so keeping
      // the mutex here would deadlock.
      lock.unlock();
      if (std::unique_lock leader(leader_, std::try_to_lock); leader.owns_lock()) lead();
      lock.lock();
      deadline = std::chrono::steady_clock::now() + wait_;
      continue;
    }
    slot->done.wait_for(lock, std::min<Duration>(deadline - now, std::chrono::milliseconds(1)));
  }
  if (slot->error) return make_unexpected(std::move(*slot->error));
  return {};
}

void GroupCommit::lead() {
  const auto window_end = std::chrono::steady_clock::now() + window_;
  std::vector<Request> group;
  // The queue is drained before the clock is checked, so even a zero window collects what is
  // waiting. With a window of 250 microseconds and exact sleeps, the drains come at about 0, 100,
  // 200 and 300, and the last one ends the loop.
  for (;;) {
    {
      std::lock_guard lock(queue_mutex_);
      while (!queue_.empty()) {
        group.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    if (group.empty()) return;  // another leader served the queue
    if (std::chrono::steady_clock::now() >= window_end) break;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  std::vector<bool> durable(group.size());
  std::optional<IoError> error;
  {
    auto wal = wal_->lock();
    auto flushed = wal->flush();
    flushes_.fetch_add(1);
    if (!flushed.ok()) error = std::move(flushed).error();
    // Asked for each request instead of relying on the flush result: records made durable earlier
    // succeed even if this flush fails, and records dropped by an earlier failure fail even if
    // this one succeeds.
    for (size_t i = 0; i < group.size(); ++i) durable[i] = wal->is_durable(group[i].wal_seq);
  }
  for (size_t i = 0; i < group.size(); ++i) {
    Slot& slot = *group[i].slot;
    {
      std::lock_guard lock(slot.mutex);
      slot.served = true;
      if (!durable[i]) {
        const IoError cause =
            error ? *error
                  : IoError::make(IoErrorKind::Other, "its records were dropped by a failed flush");
        slot.error = IoError{cause.kind, "group fsync failed: " + cause.message, cause.os_code};
      }
    }
    slot.done.notify_all();
  }
}

}  // namespace ruvo::storage
