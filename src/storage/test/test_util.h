#pragma once

// Shared fixtures of the storage tests: a temporary directory and whole-file
// reads and writes.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "base/file_io.h"

namespace ruvo::storage::testing {

class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "ruvo-storage-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    EXPECT_NE(made, nullptr);
    path_ = templ;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::vector<uint8_t> read_file_bytes(const std::string& path) {
  auto r = read_whole_file(*local_file_io(), path);
  EXPECT_TRUE(r.ok());
  return r.ok() && *r ? **r : std::vector<uint8_t>{};
}

inline void write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  auto f = local_file_io()->open(path, OpenMode::WriteTruncate);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(write_all_at(**f, 0, bytes).ok());
}

}  // namespace ruvo::storage::testing
