#pragma once

// BlockAlignedAllocator: a standard allocator whose blocks start on a
// kIoBlockAlign boundary. A large write from such memory at an aligned file
// offset goes from it to the device as it is (see file_io.cc); from other
// memory it is first copied into an aligned buffer.

#include <cstddef>
#include <new>

namespace ruvo {

// The alignment of file offsets, lengths and memory that direct transfers
// to a device ask for: a multiple of every device block size met in
// practice.
inline constexpr size_t kIoBlockAlign = 4096;

template <typename T>
class BlockAlignedAllocator {
 public:
  using value_type = T;

  BlockAlignedAllocator() = default;
  template <typename U>
  BlockAlignedAllocator(const BlockAlignedAllocator<U>&) {}

  T* allocate(size_t n) {
    return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kIoBlockAlign}));
  }
  void deallocate(T* p, size_t) { ::operator delete (p, std::align_val_t{kIoBlockAlign}); }

  template <typename U>
  friend bool operator==(const BlockAlignedAllocator&, const BlockAlignedAllocator<U>&) {
    return true;
  }
};

}  // namespace ruvo
