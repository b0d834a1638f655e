#pragma once

// Runs a function on a thread of its own with a stack of a given size, for
// tests of deep recursion: the sanitizer builds' frames are several times
// the size of the release build's, and the main thread's stack is whatever
// the shell that started the test allowed.

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace ruvo::testing {

// Whether this build carries the address and undefined-behaviour checks.
#if defined(RUVO_SANITIZE)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// Runs `body` on a thread with `stack_bytes` of stack and waits for it;
// false when the thread could not be started.
inline bool run_on_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ok = ok && pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attr);
  return ok && pthread_join(thread, nullptr) == 0;
}

}  // namespace ruvo::testing
