#pragma once

// Lazy<T>: a value built on first use. Readers may ask from several threads
// at once: the flag is read with acquire, and the first reader to find it
// unbuilt builds the value under the mutex while the others wait for it
// (double-checked). A writer, who holds the owner alone, changes the value
// only once it is built (if_built()), or drops it (defer(), reset()).
//
// Copies and moves carry the built state: a copy of an unbuilt value is
// unbuilt and builds from what its own owner holds; a moved-from value is
// left empty and built, as the owner's moved-from sources are empty too.
// T is default-constructible, copyable and has clear().

#include <atomic>
#include <mutex>
#include <utility>

namespace ruvo {

template <typename T>
class Lazy {
 public:
  // `built`: whether the empty value counts as built from the start.
  explicit Lazy(bool built) : built_(built) {}
  Lazy(const Lazy& other) {
    std::lock_guard lock(other.mutex_);
    value_ = other.value_;
    built_.store(other.built_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  }
  Lazy(Lazy&& other) noexcept
      : value_(std::move(other.value_)), built_(other.built_.load(std::memory_order_relaxed)) {
    other.reset();
  }
  Lazy& operator=(const Lazy& other) {
    if (this != &other) *this = Lazy(other);
    return *this;
  }
  Lazy& operator=(Lazy&& other) noexcept {
    if (this != &other) {
      value_ = std::move(other.value_);
      built_.store(other.built_.load(std::memory_order_relaxed), std::memory_order_relaxed);
      other.reset();
    }
    return *this;
  }

  // The value, built first by build(T&) (which fills the empty value it is
  // given) unless it is built.
  template <typename Build>
  T& get(const Build& build) const {
    if (!built_.load(std::memory_order_acquire)) {
      std::lock_guard lock(mutex_);
      if (!built_.load(std::memory_order_relaxed)) {
        build(value_);
        built_.store(true, std::memory_order_release);
      }
    }
    return value_;
  }
  bool built() const { return built_.load(std::memory_order_acquire); }
  // The value for a writer to change; none while it is not built.
  T* if_built() { return built() ? &value_ : nullptr; }
  // Builds the value now with build(T&), whether or not it was built (a
  // writer's change that would rebuild it anyway).
  template <typename Build>
  void build_now(const Build& build) {
    build(value_);
    built_.store(true, std::memory_order_release);
  }
  // Empties the value and leaves it to be built on first use.
  void defer() {
    value_.clear();
    built_.store(false, std::memory_order_release);
  }
  // Empties the value; it counts as built.
  void reset() {
    value_.clear();
    built_.store(true, std::memory_order_release);
  }

 private:
  mutable T value_;
  mutable std::atomic<bool> built_;
  mutable std::mutex mutex_;
};

}  // namespace ruvo
