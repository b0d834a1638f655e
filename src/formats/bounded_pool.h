#pragma once

// A memory pool that refuses any single buffer above a bound and passes the
// rest to another pool. A file reader sizes some buffers from counts its
// input declares (a dictionary page's number of values, say); a damaged or
// hostile file of a few kilobytes can declare counts that ask for many
// gigabytes at once. Bounded by what a file of its size can hold, such a
// request fails as a read error before any memory is taken.

#include <arrow/memory_pool.h>
#include <arrow/status.h>

#include <cstdint>
#include <string>

namespace ruvo::formats {

class BoundedPool final : public arrow::MemoryPool {
 public:
  BoundedPool(arrow::MemoryPool* base, int64_t max_buffer_bytes)
      : base_(base), max_buffer_bytes_(max_buffer_bytes) {}

  arrow::Status Allocate(int64_t size, int64_t alignment, uint8_t** out) override {
    if (size > max_buffer_bytes_) return refuse(size);
    return base_->Allocate(size, alignment, out);
  }
  arrow::Status Reallocate(int64_t old_size, int64_t new_size, int64_t alignment,
                           uint8_t** ptr) override {
    if (new_size > max_buffer_bytes_) return refuse(new_size);
    return base_->Reallocate(old_size, new_size, alignment, ptr);
  }
  void Free(uint8_t* buffer, int64_t size, int64_t alignment) override {
    base_->Free(buffer, size, alignment);
  }
  void ReleaseUnused() override { base_->ReleaseUnused(); }
  int64_t bytes_allocated() const override { return base_->bytes_allocated(); }
  int64_t max_memory() const override { return base_->max_memory(); }
  int64_t total_bytes_allocated() const override { return base_->total_bytes_allocated(); }
  int64_t num_allocations() const override { return base_->num_allocations(); }
  std::string backend_name() const override { return base_->backend_name(); }

 private:
  arrow::Status refuse(int64_t size) const {
    return arrow::Status::OutOfMemory("the file asks for a buffer of ", size,
                                      " bytes, more than a file of its size can hold (at most ",
                                      max_buffer_bytes_, ")");
  }

  arrow::MemoryPool* base_;
  int64_t max_buffer_bytes_;
};

}  // namespace ruvo::formats
