#pragma once

// Shared fixtures of the storage tests: whole-file reads and writes, and the
// temporary directory of every test.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "base/file_io.h"
#include "base/test/temp_dir.h"

namespace ruvo::storage::testing {

using ruvo::testing::TempDir;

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
