#pragma once

// A failed allocation is std::bad_alloc everywhere in the engine, whichever
// allocator reports it: the standard containers throw it themselves, and the
// allocators that answer with a status (Arrow's, calloc) are turned into it
// here. A statement that meets it ends with an out-of-memory error and is
// rolled back; the process never aborts for lack of memory.

#include <new>
#include <utility>

namespace ruvo {

// Throws std::bad_alloc unless the status (or result) is ok.
template <typename Status>
  requires requires(const Status& s) { s.ok(); }
void require_allocated(const Status& status) {
  if (!status.ok()) throw std::bad_alloc();
}

// The value of an allocator's result; std::bad_alloc when it failed.
template <typename Result>
  requires requires(Result r) {
    r.ok();
    std::move(r).ValueUnsafe();
  }
auto allocated(Result&& result) {
  require_allocated(result);
  return std::move(result).ValueUnsafe();
}

// Throws std::bad_alloc for a null pointer from a C allocator.
inline void require_allocated(const void* p) {
  if (p == nullptr) throw std::bad_alloc();
}

}  // namespace ruvo
