#pragma once

// LargePageAllocator: a standard allocator for big arrays read at random
// places, such as the records of a graph walked by a search. Blocks of 2 MiB
// and more start on a 2 MiB boundary and ask the kernel to back them with
// large pages, so that a walk over hundreds of megabytes misses the address
// translation cache far less often; smaller blocks come from the ordinary
// heap. Where the kernel declines (or on other systems) the memory is
// ordinary memory and nothing else changes.

#include <cstddef>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ruvo {

template <typename T>
class LargePageAllocator {
 public:
  using value_type = T;
  static constexpr size_t kLargePage = size_t{2} << 20;

  LargePageAllocator() = default;
  template <typename U>
  LargePageAllocator(const LargePageAllocator<U>&) {}

  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    if (bytes < kLargePage) return static_cast<T*>(::operator new(bytes, alignment()));
    void* p = ::operator new(bytes, std::align_val_t{kLargePage});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    madvise(p, bytes, MADV_HUGEPAGE);  // advice only: a refusal changes nothing
#endif
    return static_cast<T*>(p);
  }

  void deallocate(T* p, size_t n) {
    // The unsized form: every compiler declares it, sized deallocation
    // being optional.
    ::operator delete(p, n * sizeof(T) < kLargePage ? alignment() : std::align_val_t{kLargePage});
  }

  template <typename U>
  friend bool operator==(const LargePageAllocator&, const LargePageAllocator<U>&) {
    return true;
  }

 private:
  static constexpr std::align_val_t alignment() {
    return std::align_val_t{alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                                ? alignof(T)
                                : __STDCPP_DEFAULT_NEW_ALIGNMENT__};
  }
};

}  // namespace ruvo
