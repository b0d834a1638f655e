#pragma once

// Threads of the engine.
//
// WorkerPool: the pool a database builds when it opens, one thread per slot
// of the process-wide data-parallel pool by default, named "ruvo-worker-{}".
// Nothing is submitted to it by the engine today; it runs what it is given.
//
// The process-wide data-parallel pool (oneTBB's default arena) runs the
// parallel parts of operators through parallel_for. It starts its threads on
// first use; nothing starts a thread at program start or at import.
//
// No failure here ends the process: a pool that cannot start its threads is
// an error of create(), and an exception thrown by a task is handed back to
// whoever waits for that task.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"

namespace ruvo {

// "ruvo-worker-{}" with the index. The operating system keeps at most 15
// bytes of a thread's name, so indices from 1000 on are cut short there.
std::string worker_thread_name(size_t index);

// Threads the process-wide data-parallel pool runs on (by default one per
// logical processor).
size_t data_parallel_concurrency();

// Starts the threads of the process-wide data-parallel pool, once per
// process: each joins the scheduler, which claims its thread-local storage
// and its allocator's arena, so that a statement running short of memory
// later never has to start one (the C library ends the process when a new
// thread cannot get its thread-local storage). Waits at most a fraction of
// a second for threads that do not come.
void start_data_parallel_pool();

// Claims the calling thread's thread-locals of the C++ runtime, which it
// allocates at the thread's first exception (the C library ends the process
// when it cannot): true once the thread holds them; false, nothing claimed
// and nothing thrown, while the memory for them cannot be had. A thread
// that enters the engine from outside claims them before its first
// statement can throw.
bool claim_runtime_thread_locals() noexcept;

// Runs body(begin, end) over disjoint ranges covering [0, n) on the
// process-wide data-parallel pool, each range at most `grain` long (grain 0
// counts as 1), and returns when all are done. An exception thrown by the
// body becomes the error text.
Result<void, std::string> parallel_for(size_t n, size_t grain,
                                       const std::function<void(size_t, size_t)>& body);

// Runs a stream of items through three stages on the process-wide
// data-parallel pool, at most `slots` items in flight, each in a slot of the
// caller's numbered 0 to slots - 1:
//   read(slot) fills the slot with the next item and returns whether there
//     was one (false ends the stream); one call at a time, in order;
//   work(slot) runs on any thread, for several items at once;
//   take(slot) runs one call at a time, in the order the items were read.
// A slot is handed to read again only after take has returned for the item
// it held. Returns when every item read has been taken; an exception thrown
// by a stage becomes the error text, but for std::bad_alloc and
// std::length_error (memory the process cannot have), which are rethrown
// once the stages have stopped.
Result<void, std::string> run_pipeline(size_t slots, const std::function<bool(size_t)>& read,
                                       const std::function<void(size_t)>& work,
                                       const std::function<void(size_t)>& take);

class WorkerPool {
 public:
  // Starts a thread: given the thread's main function, returns the running
  // thread or throws std::system_error. The default starts a std::thread.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  // A pool of `num_threads` threads (0: data_parallel_concurrency()). When a
  // thread cannot be started, the threads already started are stopped and the
  // error reads "Failed to build worker pool: {}".
  static Result<std::unique_ptr<WorkerPool>, std::string> create(size_t num_threads = 0,
                                                                 ThreadStarter starter = {});

  // Runs the tasks still queued, then stops and joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t num_threads() const { return threads_.size(); }

  // Queues a task; the future gives its completion or its exception.
  std::future<void> submit(std::function<void()> task);

  // The operating system's name of each thread, in index order.
  std::vector<std::string> thread_names();

  // Only create() makes the token.
  class Token {
    friend class WorkerPool;
    Token() = default;
  };
  explicit WorkerPool(Token) {}

 private:
  void run();
  void stop_and_join();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace ruvo
