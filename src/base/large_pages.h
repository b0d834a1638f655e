#pragma once

// Large-page advice for big arrays that are about to be filled: the kernel
// is asked to back the whole 2 MiB pages of an array with large pages
// before they are first touched, so that filling it takes one fault per
// 2 MiB rather than one per 4 KiB, and reads at random miss the address
// translation cache less often. Only advice: without large pages the
// arrays are the same.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace ruvo {

// Advises the whole large pages within [at, at + bytes).
inline void advise_large_pages(const void* at, size_t bytes) {
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  const auto from = reinterpret_cast<uintptr_t>(at);
  const uintptr_t begin = (from + kLargePage - 1) & ~(kLargePage - 1);
  const uintptr_t end = (from + bytes) & ~(kLargePage - 1);
#if defined(MADV_HUGEPAGE)
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

// Room for n elements in `array` (a vector), advised before it is filled.
template <typename Array>
void reserve_in_large_pages(Array& array, size_t n) {
  array.reserve(n);
  advise_large_pages(array.data(), n * sizeof(*array.data()));
}

}  // namespace ruvo
