#include "storage/table/table_journal.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

// A page image that ends in zeros (stored as their count), a short write
// and a write that cuts its file.
std::vector<JournalWrite> block(uint8_t fill) {
  std::vector<uint8_t> page(100, fill);
  page.resize(512);
  return {{"col_0_0", 8192, std::move(page), {}}, {"col_0_0.meta", 40, {1, 2, 3}, uint64_t{48}}};
}

bool same(const std::vector<JournalWrite>& a, const std::vector<JournalWrite>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].offset != b[i].offset || a[i].bytes != b[i].bytes ||
        a[i].length != b[i].length) {
      return false;
    }
  }
  return true;
}

// A journal cut anywhere gives the blocks before the cut whole and nothing
// of the block it cuts; a changed byte ends the journal at its block.
TEST(TableJournalTest, OnlyWholeBlocksAreRead) {
  const std::vector<uint8_t> first = TableJournal::block_bytes(block(7));
  const std::vector<uint8_t> second = TableJournal::block_bytes(block(9));
  std::vector<uint8_t> both = first;
  both.insert(both.end(), second.begin(), second.end());
  for (size_t cut = 0; cut <= both.size(); ++cut) {
    const auto blocks = TableJournal::parse(std::span<const uint8_t>(both).first(cut));
    const size_t whole = cut == both.size() ? 2 : cut >= first.size() ? 1 : 0;
    ASSERT_EQ(blocks.size(), whole) << "cut at " << cut;
    if (whole > 0) {
      EXPECT_TRUE(same(blocks[0], block(7)));
    }
    if (whole > 1) {
      EXPECT_TRUE(same(blocks[1], block(9)));
    }
  }
  for (size_t at = 0; at < both.size(); ++at) {
    std::vector<uint8_t> damaged = both;
    damaged[at] ^= 0x10;
    EXPECT_EQ(TableJournal::parse(damaged).size(), at < first.size() ? 0u : 1u) << "byte " << at;
  }
}

// Replay writes every whole block into the files, in order, and empties the
// journal; a second replay finds nothing to do.
TEST(TableJournalTest, ReplayAppliesTheBlocksAndEmptiesTheJournal) {
  testing::TempDir dir;
  auto io = local_file_io();
  TableJournal journal(dir.path());
  const std::vector<JournalWrite> first = {{"f", 2, {1, 1, 1}, {}}};
  const std::vector<JournalWrite> second = {{"f", 3, {2, 2}, uint64_t{6}}, {"g", 0, {5}, {}}};
  // The zeros a page image ends in are written over what the file held.
  std::vector<uint8_t> zero_tail(40, 0);
  zero_tail[0] = 9;
  testing::write_file_bytes(dir.file("h"), std::vector<uint8_t>(48, 7));
  const std::vector<JournalWrite> third = {{"h", 0, zero_tail, {}}};
  ASSERT_TRUE(journal.commit(*io, first).ok());
  ASSERT_TRUE(journal.commit(*io, second).ok());
  ASSERT_TRUE(journal.commit(*io, third).ok());
  std::vector<uint8_t> h = zero_tail;
  h.resize(48, 7);
  for (int replay = 0; replay < 2; ++replay) {
    ASSERT_TRUE(TableJournal::replay(*io, dir.path()).ok());
    EXPECT_EQ(testing::read_file_bytes(dir.file("f")), (std::vector<uint8_t>{0, 0, 1, 2, 2, 0}));
    EXPECT_EQ(testing::read_file_bytes(dir.file("g")), (std::vector<uint8_t>{5}));
    EXPECT_EQ(testing::read_file_bytes(dir.file("h")), h);
    EXPECT_TRUE(testing::read_file_bytes(dir.file(TableJournal::kFileName)).empty());
  }
}

}  // namespace
}  // namespace ruvo::storage
