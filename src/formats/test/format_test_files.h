#pragma once

// Small files for the readers' tests, written through the file seam.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/file_io.h"
#include "base/file_system.h"
#include "base/test/temp_dir.h"

namespace ruvo::formats {

class TestFiles {
 public:
  // Writes `content` to a new file `name` in the test's directory; returns
  // its path.
  std::string write(const std::string& name, std::string_view content) {
    const std::string path = dir_.path() + "/" + name;
    const auto done =
        replace_file(*local_file_io(), path,
                     std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    if (!done.ok()) std::abort();
    return path;
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

 private:
  testing::TempDir dir_{"formats"};
};

// Serves the path "trickle:" from memory one byte per read, so that every
// buffer boundary of a reader falls between every two bytes.
class TrickleFileSystem final : public FileSystemHandler {
 public:
  explicit TrickleFileSystem(std::string bytes) : bytes_(std::move(bytes)) {}
  bool can_handle(std::string_view path) const override { return path == "trickle:"; }
  Result<std::unique_ptr<FileHandle>, IoError> open(std::string_view) override {
    return std::unique_ptr<FileHandle>(std::make_unique<File>(bytes_));
  }

 private:
  class File final : public FileHandle {
   public:
    explicit File(std::string_view bytes) : bytes_(bytes) {}
    Result<size_t, IoError> read(std::span<uint8_t> buffer) override {
      if (buffer.empty() || position_ >= bytes_.size()) return size_t{0};
      buffer[0] = static_cast<uint8_t>(bytes_[position_++]);
      return size_t{1};
    }
    Result<uint64_t, IoError> seek(int64_t offset, Whence whence) override {
      const int64_t base = whence == Whence::Start     ? 0
                           : whence == Whence::Current ? static_cast<int64_t>(position_)
                                                       : static_cast<int64_t>(bytes_.size());
      position_ = static_cast<size_t>(std::max<int64_t>(0, base + offset));
      return position_;
    }

   private:
    std::string_view bytes_;
    size_t position_ = 0;
  };
  std::string bytes_;
};

}  // namespace ruvo::formats
