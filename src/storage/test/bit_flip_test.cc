// One-bit damage of a small database: every bit of every file of the
// directory is flipped in turn, the database opened (catalog, table files,
// log) and read back, and each outcome sorted into an open error, the
// original content, or other content read without an error (a silent wrong
// read). The catalog, the column metadata and pages, the overflow and
// position files and the log all carry checksums: no silent wrong read may
// remain.
//
// The full sweep takes some minutes and is run by hand:
//   ruvo_storage_tests --gtest_also_run_disabled_tests --gtest_filter='*BitFlip*'

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "storage/test/small_database.h"

namespace ruvo::storage {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
constexpr auto kCopy = fs::copy_options::overwrite_existing | fs::copy_options::recursive;

enum class Outcome { Error, Same, Wrong };

// Opens a copy of a database and sorts the outcome. The file system is
// reached through a fault-injection layer that injects nothing: its syncs
// are bookkeeping only, so the sweep never waits for the disk.
Outcome open_and_read(const std::string& dir, const Catalog& catalog,
                      const std::vector<std::string>& expected) {
  auto io = std::make_shared<FaultInjectionFileIo>();
  auto loaded = load_catalog(dir, *io);
  if (!loaded.ok()) return Outcome::Error;
  if (!(*loaded == catalog)) return Outcome::Wrong;
  auto content = testing::open_database(dir, io);
  if (!content.ok()) return Outcome::Error;
  return *content == expected ? Outcome::Same : Outcome::Wrong;
}

TEST(BitFlipTest, DISABLED_CountsSilentWrongReads) {
  testing::TempDir original;
  const Catalog catalog = testing::make_database(original.path());
  std::vector<std::string> expected;
  {
    testing::TempDir copy;
    fs::copy(original.path(), copy.path(), kCopy);
    auto content = testing::open_database(copy.path());
    ASSERT_TRUE(content.ok()) << content.error();
    expected = *content;
    ASSERT_EQ(expected.size(), 5u * 3 + 2 + 2);
  }
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(original.path())) {
    if (e.is_regular_file()) files.push_back(e.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  std::map<std::string, std::map<Outcome, uint64_t>> counts;
  uint64_t total_wrong = 0;
  for (const std::string& name : files) {
    const Bytes bytes = testing::read_file_bytes(original.path() + "/" + name);
    for (size_t bit = 0; bit < bytes.size() * 8; ++bit) {
      testing::TempDir copy;
      fs::copy(original.path(), copy.path(), kCopy);
      Bytes damaged = bytes;
      damaged[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
      testing::write_file_bytes(copy.path() + "/" + name, damaged);
      const Outcome o = open_and_read(copy.path(), catalog, expected);
      ++counts[name][o];
      if (o == Outcome::Wrong) ++total_wrong;
    }
  }
  for (auto& [name, by] : counts) {
    std::cout << name << ": errors " << by[Outcome::Error] << ", unchanged " << by[Outcome::Same]
              << ", silent wrong reads " << by[Outcome::Wrong] << "\n";
  }
  std::cout << "silent wrong reads: " << total_wrong << "\n";
  EXPECT_EQ(total_wrong, 0u);
}

}  // namespace
}  // namespace ruvo::storage
