#pragma once

// UnsetAllocator: an allocator whose elements a resize (or a sized
// construction) leaves unset, for arrays that are sized first and then
// written in full: setting them first would only cost a pass over memory
// that is about to be written anyway. A resize with a value, and every
// other construction with arguments, sets the elements as usual.

#include <memory>
#include <new>
#include <utility>

namespace ruvo {

template <typename T>
struct UnsetAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  UnsetAllocator() = default;
  template <typename U>
  explicit UnsetAllocator(const UnsetAllocator<U>&) {}
  template <typename U>
  void construct(U* at) {
    ::new (static_cast<void*>(at)) U;
  }
  template <typename U, typename... Args>
  void construct(U* at, Args&&... args) {
    std::allocator_traits<std::allocator<T>>::construct(*this, at, std::forward<Args>(args)...);
  }
};

}  // namespace ruvo
