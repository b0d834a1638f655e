#pragma once

// Per-thread state of the engine.
//
// The engine is loaded into a process that is already running, so a
// thread_local of the default model is allocated by the C library at the
// thread's first touch of it, and a thread_local with a destructor registers
// that destructor at the same moment; when either allocation fails, the C
// library ends the process. So:
//
// - every thread_local of the engine is RUVO_STATIC_TLS and trivially
//   destructible. Such variables live in the static block the C library
//   reserves with each thread's stack: nothing is allocated when a thread
//   touches them. They must stay few and small (the reserve is a few hundred
//   bytes for the whole module);
// - per-thread state that is large or has a destructor is a ThreadCache<T>:
//   made on the thread's first get(), destroyed when the thread ends, and a
//   thread that cannot have it gets std::bad_alloc (get) or nullptr
//   (try_get), as any other allocation.

#include <pthread.h>

#include <memory>
#include <new>
#include <type_traits>

#define RUVO_STATIC_TLS __attribute__((tls_model("initial-exec")))

namespace ruvo {

template <class T>
class ThreadCache {
 public:
  ThreadCache() { valid_ = pthread_key_create(&key_, &destroy) == 0; }
  // The key stays for the life of the process: threads still running at
  // exit may end after static objects are destroyed.
  ~ThreadCache() = default;
  ThreadCache(const ThreadCache&) = delete;
  ThreadCache& operator=(const ThreadCache&) = delete;

  // The calling thread's T, made by `make()` (a T) on its first call;
  // nullptr when it cannot be made or kept.
  template <class Make>
  T* try_get(Make&& make) noexcept {
    if (!valid_) return nullptr;
    if (void* held = pthread_getspecific(key_)) return static_cast<T*>(held);
    std::unique_ptr<T> made;
    try {
      made = std::make_unique<T>(make());
    } catch (...) {
      return nullptr;
    }
    if (pthread_setspecific(key_, made.get()) != 0) return nullptr;
    return made.release();
  }
  T* try_get() noexcept {
    return try_get([] { return T(); });
  }

  // As try_get, std::bad_alloc when the T cannot be had.
  template <class Make>
  T& get(Make&& make) {
    T* held = try_get(std::forward<Make>(make));
    if (held == nullptr) throw std::bad_alloc();
    return *held;
  }
  T& get() {
    return get([] { return T(); });
  }

 private:
  static void destroy(void* held) { std::unique_ptr<T>(static_cast<T*>(held)).reset(); }

  pthread_key_t key_{};
  bool valid_ = false;
};

}  // namespace ruvo
