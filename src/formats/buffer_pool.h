#pragma once

// The memory of the Arrow buffers the file readers and writers build: pages
// read, decompressed, decoded and encoded, and the arrays of a batch. Each
// lives for one batch or one page. They come from the C library's heap,
// which hands a freed buffer's memory to the next batch as it is; Arrow's
// default pool gives freed memory back to the kernel, and the next batch
// faults it in again.

#include <arrow/memory_pool.h>

namespace ruvo::formats {

inline arrow::MemoryPool* buffer_pool() { return arrow::system_memory_pool(); }

}  // namespace ruvo::formats
