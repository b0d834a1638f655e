/*
 * Trims the C allocator's heap under glibc; elsewhere the call does nothing.
 */
#include "base/memory_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ruvo {

void give_back_free_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace ruvo
