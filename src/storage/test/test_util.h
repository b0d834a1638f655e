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

#include "base/byte_coding.h"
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

// Column metadata bytes (version 2) as a version written before page
// checksums wrote them: version 1, entries of the first row alone, no
// CRC-32 at the end. Only the checks of the pages' structure guard the
// values of such a column.
inline std::vector<uint8_t> unchecked_meta(const std::vector<uint8_t>& meta) {
  constexpr size_t kHeader = 40;
  std::vector<uint8_t> out(meta.begin(), meta.begin() + kHeader);
  out[4] = 1;
  const uint64_t pages = load_u64(meta.data() + 32);
  auto at = meta.begin() + kHeader;
  for (uint64_t p = 0; p < pages; ++p, at += 12) out.insert(out.end(), at, at + 8);
  out.insert(out.end(), at, meta.end() - 4);
  return out;
}

// Rewrites a column's metadata file as unchecked_meta.
inline void make_meta_unchecked(const std::string& meta_path) {
  write_file_bytes(meta_path, unchecked_meta(read_file_bytes(meta_path)));
}

}  // namespace ruvo::storage::testing
