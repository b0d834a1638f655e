#include "common/task_system.h"

#include <pthread.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_cache.h"

namespace ruvo {

std::string worker_thread_name(size_t index) { return "ruvo-worker-" + std::to_string(index); }

namespace {

// The engine's own thread-locals need no claim (base/thread_cache.h). A
// worker claims the C++ runtime's as it joins the scheduler, before any
// task of a statement runs on it and takes the memory: a task that later
// runs out of memory then fails with an error.
class ClaimThreadLocals final : public tbb::task_scheduler_observer {
 public:
  ClaimThreadLocals() { observe(true); }
  void on_scheduler_entry(bool /*worker*/) override { (void)claim_runtime_thread_locals(); }
};

// Room at least as large as the runtime's thread-local block with the
// allocator's overhead.
constexpr size_t kRuntimeThreadLocalRoom = 4096;

}  // namespace

bool claim_runtime_thread_locals() noexcept {
  thread_local bool claimed RUVO_STATIC_TLS = false;
  if (claimed) return true;
  // The runtime takes its block from the C allocator at the first query of
  // the thread's exception state. Room freed just before serves it; without
  // room, nothing may throw here, so the allocator is asked directly.
  void* room = std::malloc(kRuntimeThreadLocalRoom);
  if (room == nullptr) return false;
  std::free(room);
  static std::atomic<int> sink{0};
  sink.fetch_add(std::uncaught_exceptions(), std::memory_order_relaxed);
  claimed = true;
  return true;
}

size_t data_parallel_concurrency() {
  const int n = tbb::this_task_arena::max_concurrency();
  return n > 0 ? static_cast<size_t>(n) : 1;
}

void start_data_parallel_pool() {
  static std::once_flag once;
  std::call_once(once, [] {
    static ClaimThreadLocals claim;
    (void)claim_runtime_thread_locals();
    const size_t n = data_parallel_concurrency();
    std::atomic<size_t> arrived{0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
    try {
      // Each task waits for all the others: no thread runs two, so every
      // thread of the pool is started (or the wait runs out).
      tbb::parallel_for(
          tbb::blocked_range<size_t>(0, n, 1),
          [&](const tbb::blocked_range<size_t>&) {
            arrived.fetch_add(1);
            while (arrived.load() < n && std::chrono::steady_clock::now() < until) {
              std::this_thread::yield();
            }
          },
          tbb::simple_partitioner());
    } catch (...) {
      // Threads that could not start are started later, as on any first use.
    }
  });
}

Result<void, std::string> parallel_for(size_t n, size_t grain,
                                       const std::function<void(size_t, size_t)>& body) {
  if (n == 0) return {};
  if (grain == 0) grain = 1;
  static ClaimThreadLocals claim;
  (void)claim_runtime_thread_locals();
  try {
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, n, grain),
        [&body](const tbb::blocked_range<size_t>& r) { body(r.begin(), r.end()); },
        tbb::simple_partitioner());
  } catch (const std::exception& e) {
    return make_unexpected(std::string(e.what()));
  } catch (...) {
    return make_unexpected(std::string("parallel task failed"));
  }
  return {};
}

Result<void, std::string> run_pipeline(size_t slots, const std::function<bool(size_t)>& read,
                                       const std::function<void(size_t)>& work,
                                       const std::function<void(size_t)>& take) {
  if (slots == 0) slots = 1;
  static ClaimThreadLocals claim;
  (void)claim_runtime_thread_locals();
  size_t next = 0;
  try {
    // Items leave the last stage in the order they entered the first, and
    // at most `slots` are in flight: when the read of item i + slots
    // starts, item i has been taken, so its slot is free.
    const auto first = tbb::make_filter<void, size_t>(tbb::filter_mode::serial_in_order,
                                                      [&](tbb::flow_control& flow) -> size_t {
                                                        const size_t slot = next % slots;
                                                        if (!read(slot)) {
                                                          flow.stop();
                                                          return 0;
                                                        }
                                                        ++next;
                                                        return slot;
                                                      });
    const auto middle =
        tbb::make_filter<size_t, size_t>(tbb::filter_mode::parallel, [&](size_t slot) {
          work(slot);
          return slot;
        });
    const auto last = tbb::make_filter<size_t, void>(tbb::filter_mode::serial_in_order,
                                                     [&](size_t slot) { take(slot); });
    tbb::parallel_pipeline(slots, first & middle & last);
  } catch (const std::bad_alloc&) {
    // Running out of memory fails the statement as it does on one thread.
    throw;
  } catch (const std::length_error&) {
    throw;
  } catch (const std::exception& e) {
    return make_unexpected(std::string(e.what()));
  } catch (...) {
    return make_unexpected(std::string("parallel task failed"));
  }
  return {};
}

Result<std::unique_ptr<WorkerPool>, std::string> WorkerPool::create(size_t num_threads,
                                                                    ThreadStarter starter) {
  if (num_threads == 0) num_threads = data_parallel_concurrency();
  if (!starter) {
    starter = [](std::function<void()> main) { return std::thread(std::move(main)); };
  }
  auto pool = std::make_unique<WorkerPool>(Token{});
  pool->threads_.reserve(num_threads);
  for (size_t i = 0; i < num_threads; ++i) {
    try {
      WorkerPool* self = pool.get();
      pool->threads_.push_back(starter([self] { self->run(); }));
    } catch (const std::exception& e) {
      pool->stop_and_join();
      return make_unexpected("Failed to build worker pool: " + std::string(e.what()));
    } catch (...) {
      pool->stop_and_join();
      return make_unexpected(std::string("Failed to build worker pool: unknown error"));
    }
    // Named from here rather than from the thread itself, so the name is in
    // place when create() returns. Linux keeps at most 15 bytes of a name
    // and refuses a longer one whole, hence the cut.
    std::thread& started = pool->threads_.back();
    if (!started.joinable()) {
      pool->threads_.pop_back();
      pool->stop_and_join();
      return make_unexpected(std::string("Failed to build worker pool: thread did not start"));
    }
    const std::string name = worker_thread_name(i).substr(0, 15);
    pthread_setname_np(started.native_handle(), name.c_str());
  }
  return pool;
}

WorkerPool::~WorkerPool() { stop_and_join(); }

void WorkerPool::stop_and_join() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) t.join();
  }
}

void WorkerPool::run() {
  for (;;) {
    std::packaged_task<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A packaged task stores its exception in the future instead of
    // letting it escape the thread.
    task();
  }
}

std::future<void> WorkerPool::submit(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(packaged));
  }
  wake_.notify_one();
  return done;
}

std::vector<std::string> WorkerPool::thread_names() {
  std::vector<std::string> names;
  for (std::thread& t : threads_) {
    char buffer[64] = {};
    if (pthread_getname_np(t.native_handle(), buffer, sizeof(buffer)) != 0) buffer[0] = '\0';
    names.emplace_back(buffer);
  }
  return names;
}

}  // namespace ruvo
