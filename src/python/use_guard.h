#pragma once

// The use guard of stateful Python objects (Database, Connection,
// QueryResult). Each instance carries a UseCounter: 0 free, n > 0 held by n
// shared uses, -1 held by one exclusive use. Methods that change the object
// hold an ExclusiveUse for their duration, all others a SharedUse. With the
// interpreter lock held throughout every call, a conflict arises only when a
// call re-enters the binding on the same object (say from a __float__ that
// the outer call's conversion runs).

#include <Python.h>

#include <atomic>
#include <cstdint>

#include "python/error.h"

namespace ruvo::python {

class UseCounter {
 public:
  int64_t count() const { return count_.load(std::memory_order_acquire); }

 private:
  friend class SharedUse;
  friend class ExclusiveUse;
  friend class TryExclusiveUse;
  std::atomic<int64_t> count_{0};
};

// Raises RuntimeError "Already mutably borrowed" (as PythonError) when the
// object is held exclusively.
class SharedUse {
 public:
  explicit SharedUse(UseCounter& counter) : counter_(&counter) {
    int64_t current = counter.count_.load(std::memory_order_relaxed);
    do {
      if (current < 0) raise(PyExc_RuntimeError, "Already mutably borrowed");
    } while (
        !counter.count_.compare_exchange_weak(current, current + 1, std::memory_order_acquire));
  }
  ~SharedUse() { counter_->count_.fetch_sub(1, std::memory_order_release); }
  SharedUse(const SharedUse&) = delete;
  SharedUse& operator=(const SharedUse&) = delete;

 private:
  UseCounter* counter_;
};

// Raises RuntimeError "Already borrowed" (as PythonError) when the object is
// held at all.
class ExclusiveUse {
 public:
  explicit ExclusiveUse(UseCounter& counter) : counter_(&counter) {
    int64_t expected = 0;
    if (!counter.count_.compare_exchange_strong(expected, -1, std::memory_order_acquire)) {
      raise(PyExc_RuntimeError, "Already borrowed");
    }
  }
  ~ExclusiveUse() { counter_->count_.store(0, std::memory_order_release); }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

 private:
  UseCounter* counter_;
};

// Takes the exclusive use only when the object is free, without raising;
// held() says whether it did. For a caller that passes over an object in use
// (Database.close leaves a connection that a running call holds).
class TryExclusiveUse {
 public:
  explicit TryExclusiveUse(UseCounter& counter) : counter_(&counter) {
    int64_t expected = 0;
    held_ = counter.count_.compare_exchange_strong(expected, -1, std::memory_order_acquire);
  }
  ~TryExclusiveUse() {
    if (held_) counter_->count_.store(0, std::memory_order_release);
  }
  TryExclusiveUse(const TryExclusiveUse&) = delete;
  TryExclusiveUse& operator=(const TryExclusiveUse&) = delete;
  bool held() const { return held_; }

 private:
  UseCounter* counter_;
  bool held_;
};

}  // namespace ruvo::python
