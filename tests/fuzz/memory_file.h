/*
 * Registers a handler that answers for one path and gives each open a new handle over the same
 * bytes. The bytes are borrowed from the registry down to the handle, never copied, so the
 * caller's buffer must outlive them all. Handles share no position, so one reader's seeks don't
 * move another's.
 */
#pragma once

// An input file served from memory through the file-system registry, so that
// the reader targets see the fuzzer's bytes as the file at kMemoryPath.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>

#include "base/file_system.h"

namespace ruvo::fuzzing {

inline constexpr std::string_view kMemoryPath = "memory:input";

class MemoryFile final : public FileHandle {
 public:
  explicit MemoryFile(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  Result<size_t, IoError> read(std::span<uint8_t> buffer) override {
    // The inner min keeps the unsigned subtraction from wrapping once a seek has gone past the
    // end. With 10 bytes and a 4-byte buffer, position 8 reads 2 and position 15 reads 0, which
    // signals end of file.
    const size_t n = std::min(buffer.size(), bytes_.size() - std::min(position_, bytes_.size()));
    // Skipped at zero because the position may lie beyond the bytes and an empty span may hold a
    // null pointer.
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + position_, n);
    position_ += n;
    return n;
  }
  Result<uint64_t, IoError> seek(int64_t offset, Whence whence) override {
    const int64_t base = whence == Whence::Start     ? 0
                         : whence == Whence::Current ? static_cast<int64_t>(position_)
                                                     : static_cast<int64_t>(bytes_.size());
    if (base + offset < 0) return make_unexpected(IoError::make(IoErrorKind::InvalidInput, "seek"));
    position_ = static_cast<size_t>(base + offset);
    return position_;
  }

 private:
  std::span<const uint8_t> bytes_;
  size_t position_ = 0;
};

class MemoryFileSystem final : public FileSystemHandler {
 public:
  explicit MemoryFileSystem(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  bool can_handle(std::string_view path) const override { return path == kMemoryPath; }
  Result<std::unique_ptr<FileHandle>, IoError> open(std::string_view) override {
    return std::unique_ptr<FileHandle>(std::make_unique<MemoryFile>(bytes_));
  }

 private:
  std::span<const uint8_t> bytes_;
};

// A registry whose kMemoryPath holds `bytes`.
inline std::unique_ptr<FileSystemRegistry> memory_registry(std::span<const uint8_t> bytes) {
  auto registry = std::make_unique<FileSystemRegistry>();
  registry->add_handler(std::make_unique<MemoryFileSystem>(bytes));
  return registry;
}

}  // namespace ruvo::fuzzing
