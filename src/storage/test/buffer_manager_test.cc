#include "storage/buffer/buffer_manager.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using ruvo::FaultInjectionFileIo;
using testing::TempDir;

constexpr uint64_t kPage = 8192;

std::vector<uint8_t> page_of(uint8_t fill) { return std::vector<uint8_t>(kPage, fill); }

// A file of n pages, page i filled with the byte i + 1.
void write_pages(const std::string& path, int n) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < n; ++i) {
    auto p = page_of(static_cast<uint8_t>(i + 1));
    bytes.insert(bytes.end(), p.begin(), p.end());
  }
  testing::write_file_bytes(path, bytes);
}

class BufferManagerTest : public ::testing::Test {
 protected:
  std::unique_ptr<BufferManager> make(uint64_t capacity, bool read_ahead = false) {
    BufferManagerOptions o;
    o.capacity = capacity;
    o.read_ahead = read_ahead;
    return std::make_unique<BufferManager>(account_, o, io_);
  }
  std::vector<uint64_t> resident_pages(BufferManager& bm) {
    std::vector<uint64_t> out;
    for (auto [file, page] : bm.clock_order()) out.push_back(page);
    return out;
  }

  TempDir dir_;
  std::shared_ptr<MemoryAccount> account_ = std::make_shared<MemoryAccount>();
  std::shared_ptr<FaultInjectionFileIo> io_ = std::make_shared<FaultInjectionFileIo>();
};

TEST_F(BufferManagerTest, MissingBytesReadAsZeros) {
  auto bm = make(16);
  const FileId missing = bm->register_file(FileKey::column(1, 0), dir_.file("absent"));
  EXPECT_EQ(*bm->load_page(missing, 3), page_of(0));

  write_pages(dir_.file("short"), 1);
  testing::write_file_bytes(dir_.file("half"), std::vector<uint8_t>(100, 7));
  // A page the file's end cuts short lost its other bytes: an error, not
  // zeros. A page wholly past the end reads as zeros.
  const FileId half = bm->register_file(FileKey::column(1, 1), dir_.file("half"));
  auto cut = bm->load_page(half, 0);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().kind, IoErrorKind::UnexpectedEof);
  EXPECT_EQ(cut.error().message, "page 0 of " + dir_.file("half") +
                                     " is cut short: the file ends after 100 of its 8192 bytes");
  EXPECT_EQ(*bm->load_page(half, 1), page_of(0));
  const FileId past_end = bm->register_file(FileKey::column(1, 2), dir_.file("short"));
  EXPECT_EQ(*bm->load_page(past_end, 1), page_of(0));

  const FileId unregistered = bm->intern(FileKey::column(9, 9));
  EXPECT_EQ(*bm->load_page(unregistered, 0), page_of(0));
  EXPECT_TRUE(bm->write_page(unregistered, 0, page_of(1)).ok());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("col_9_9")));
}

TEST_F(BufferManagerTest, ClockSweepsOnceThenEvictsWhereItStarted) {
  auto bm = make(4);
  const FileId f = bm->register_file(FileKey::column(1, 0), dir_.file("f"));
  for (uint64_t p = 0; p < 4; ++p) {
    ASSERT_TRUE(bm->load_page(f, p).ok());
    bm->unpin_page(f, p);
  }
  EXPECT_EQ(bm->clock_hand(), 0u);
  ASSERT_TRUE(bm->load_page(f, 4).ok());
  bm->unpin_page(f, 4);
  // Every referenced bit was cleared once; the victim is where the hand began.
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(bm->clock_hand(), 0u);
  for (uint64_t p = 1; p < 4; ++p) EXPECT_FALSE(bm->find_frame(f, p)->referenced());

  // The next miss takes the unreferenced frame under the hand at once.
  ASSERT_TRUE(bm->load_page(f, 5).ok());
  bm->unpin_page(f, 5);
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{2, 3, 4, 5}));
  EXPECT_EQ(account_->used_bytes(), 4 * kPage);
  EXPECT_EQ(account_->category_bytes(MemoryCategory::BufferPool), 4 * kPage);
  EXPECT_EQ(account_->charged_bytes(), 4 * kPage);
}

TEST_F(BufferManagerTest, PoolGrowsWhenEveryFrameIsPinned) {
  auto bm = make(4);
  const FileId f = bm->register_file(FileKey::column(1, 0), dir_.file("f"));
  for (uint64_t p = 0; p < 4; ++p) ASSERT_TRUE(bm->pin_page(f, p).ok());
  ASSERT_TRUE(bm->load_page(f, 4).ok());
  EXPECT_EQ(bm->num_frames(), 5u);
  EXPECT_EQ(bm->statistics().used_frames, 5u);
  EXPECT_EQ(bm->statistics().pinned_frames, 5u);

  // One unpin makes page 0 evictable again: the next miss uses up its second
  // chance (the pool grows once more), the one after evicts it.
  bm->unpin_page(f, 0);
  EXPECT_EQ(bm->find_frame(f, 0)->pin_count(), 0u);
  ASSERT_TRUE(bm->load_page(f, 5).ok());
  EXPECT_TRUE(bm->contains_frame(f, 0));
  EXPECT_FALSE(bm->find_frame(f, 0)->referenced());
  ASSERT_TRUE(bm->load_page(f, 6).ok());
  EXPECT_FALSE(bm->contains_frame(f, 0));
  EXPECT_EQ(bm->num_frames(), 6u);

  // Unpinning what is absent, or not pinned, changes nothing.
  bm->unpin_page(f, 0);
  bm->unpin_page(f, 99);
  EXPECT_EQ(bm->find_frame(f, 1)->pin_count(), 1u);
}

TEST_F(BufferManagerTest, PinningAPageTwiceNeedsTwoUnpins) {
  auto bm = make(4);
  const FileId f = bm->register_file(FileKey::column(1, 0), dir_.file("f"));
  ASSERT_TRUE(bm->pin_page(f, 0).ok());
  EXPECT_EQ(bm->find_frame(f, 0)->pin_count(), 1u);
  ASSERT_TRUE(bm->pin_page(f, 0).ok());
  EXPECT_EQ(bm->find_frame(f, 0)->pin_count(), 2u);
  bm->unpin_page(f, 0);
  bm->unpin_page(f, 0);
  EXPECT_EQ(bm->find_frame(f, 0)->pin_count(), 0u);
  EXPECT_EQ(bm->statistics().pinned_frames, 0u);
}

TEST_F(BufferManagerTest, DirtyVictimIsWrittenBack) {
  auto bm = make(2);
  const std::string path = dir_.file("f");
  write_pages(path, 3);
  const FileId f = bm->register_file(FileKey::column(1, 0), path);
  Frame* frame = *bm->pin_page(f, 0);
  std::fill(frame->data().begin(), frame->data().end(), 0xAB);
  frame->set_dirty(true);
  bm->unpin_page(f, 0);
  EXPECT_EQ(bm->statistics().dirty_frames, 1u);
  for (uint64_t p = 1; p < 3; ++p) {
    ASSERT_TRUE(bm->load_page(f, p).ok());
    bm->unpin_page(f, p);
  }
  EXPECT_FALSE(bm->contains_frame(f, 0));
  auto on_disk = testing::read_file_bytes(path);
  EXPECT_EQ(std::vector<uint8_t>(on_disk.begin(), on_disk.begin() + kPage), page_of(0xAB));
  EXPECT_EQ(*bm->load_page(f, 0), page_of(0xAB));
}

TEST_F(BufferManagerTest, FailedWriteBackKeepsTheVictimDirtyAndLoadsNothing) {
  auto bm = make(1);
  const FileId f = bm->register_file(FileKey::column(1, 0), dir_.file("f"));
  Frame* frame = *bm->pin_page(f, 0);
  frame->data()[0] = 1;
  frame->set_dirty(true);
  bm->unpin_page(f, 0);
  io_->set_rule([](FaultInjectionFileIo::Op op, const std::string&, uint64_t) {
    return op == FaultInjectionFileIo::Op::Write ? FaultInjectionFileIo::Fault::Fail
                                                 : FaultInjectionFileIo::Fault::None;
  });
  auto r = bm->load_page(f, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "injected write failure");
  EXPECT_FALSE(bm->contains_frame(f, 1));
  ASSERT_TRUE(bm->contains_frame(f, 0));
  EXPECT_TRUE(bm->find_frame(f, 0)->dirty());

  // flush_page fails the same way and leaves the frame dirty.
  auto flushed = bm->flush_page(f, 0);
  ASSERT_FALSE(flushed.ok());
  EXPECT_TRUE(bm->find_frame(f, 0)->dirty());

  io_->set_rule(nullptr);
  ASSERT_TRUE(bm->flush_page(f, 0).ok());
  EXPECT_FALSE(bm->find_frame(f, 0)->dirty());
  EXPECT_EQ(bm->statistics().dirty_frames, 0u);
}

TEST_F(BufferManagerTest, SequentialMissReadsFourPagesAhead) {
  auto bm = make(64, /*read_ahead=*/true);
  const std::string path = dir_.file("f");
  write_pages(path, 8);
  const FileId f = bm->register_file(FileKey::column(1, 0), path);
  ASSERT_TRUE(bm->load_page(f, 0).ok());
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{0}));
  ASSERT_TRUE(bm->load_page(f, 1).ok());
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  // The snapshot was taken before the read-ahead.
  EXPECT_EQ(bm->statistics().used_frames, 2u);
  EXPECT_EQ(bm->find_frame(f, 3)->pin_count(), 0u);

  const uint64_t reads = io_->count(FaultInjectionFileIo::Op::Read);
  auto page2 = bm->load_page(f, 2);
  ASSERT_TRUE(page2.ok());
  EXPECT_EQ(*page2, page_of(3));
  EXPECT_EQ(io_->count(FaultInjectionFileIo::Op::Read), reads);  // a hit
  bm->unpin_page(f, 2);
  EXPECT_EQ(bm->statistics().used_frames, 6u);

  // A non-sequential miss reads nothing ahead; a resident page is skipped.
  ASSERT_TRUE(bm->load_page(f, 7).ok());
  EXPECT_EQ(bm->num_frames(), 7u);
}

// A miss through pin_page takes the same steps as one through load_page
// (access history and read-ahead); a hit through pin_page leaves the history
// alone, so it cannot make the next load look sequential or not.
TEST_F(BufferManagerTest, PinMissReadsAheadAndPinHitKeepsTheHistory) {
  auto bm = make(64, /*read_ahead=*/true);
  const std::string path = dir_.file("f");
  write_pages(path, 16);
  const FileId f = bm->register_file(FileKey::column(1, 0), path);
  ASSERT_TRUE(bm->load_page(f, 0).ok());
  ASSERT_TRUE(bm->pin_page(f, 1).ok());  // a miss right after page 0
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(bm->find_frame(f, 1)->pin_count(), 1u);

  ASSERT_TRUE(bm->load_page(f, 9).ok());   // history: 1, 9
  ASSERT_TRUE(bm->pin_page(f, 0).ok());    // a hit: history stays 1, 9
  ASSERT_TRUE(bm->load_page(f, 10).ok());  // follows 9: reads 11..14 ahead
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 9, 10, 11, 12, 13, 14}));
  for (uint64_t p = 11; p < 15; ++p) {
    EXPECT_EQ(bm->find_frame(f, p)->pin_count(), 0u);
    EXPECT_TRUE(bm->find_frame(f, p)->referenced());
    EXPECT_FALSE(bm->find_frame(f, p)->dirty());
  }
  // Every frame, read ahead or not, is charged to the buffer pool.
  EXPECT_EQ(account_->category_bytes(MemoryCategory::BufferPool), 12 * kPage);
  EXPECT_EQ(account_->used_bytes(), 12 * kPage);
}

// Read-ahead skips a resident page without touching it: its changes stay.
TEST_F(BufferManagerTest, ReadAheadLeavesResidentPagesAlone) {
  auto bm = make(64, /*read_ahead=*/true);
  const std::string path = dir_.file("f");
  write_pages(path, 8);
  const FileId f = bm->register_file(FileKey::column(1, 0), path);
  Frame* three = *bm->pin_page(f, 3);
  std::fill(three->data().begin(), three->data().end(), 0xCD);
  three->set_dirty(true);
  bm->unpin_page(f, 3);
  ASSERT_TRUE(bm->load_page(f, 0).ok());  // history: 3, 0
  ASSERT_TRUE(bm->load_page(f, 1).ok());
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{3, 0, 1, 2, 4, 5}));
  EXPECT_EQ(*bm->read_page(f, 3), page_of(4));  // the file is unchanged
  EXPECT_EQ(bm->find_frame(f, 3)->data()[0], 0xCD);
  EXPECT_TRUE(bm->find_frame(f, 3)->dirty());
}

// The statistics are snapshots: hits and pins of resident pages leave them
// as they were; misses, unpins, flushes and purges refresh them.
TEST_F(BufferManagerTest, StatisticsRefreshOnlyAtTheirPoints) {
  auto bm = make(8);
  const FileId f = bm->register_file(FileKey::column(1, 0), dir_.file("f"));
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 0, 0, 0}));
  ASSERT_TRUE(bm->load_page(f, 0).ok());
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 1, 0, 1}));
  bm->unpin_page(f, 0);
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 1, 0, 0}));
  ASSERT_TRUE(bm->load_page(f, 0).ok());  // a hit
  Frame* frame = *bm->pin_page(f, 0);     // a pin of a resident page
  frame->set_dirty(true);
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 1, 0, 0}));
  bm->unpin_page(f, 42);  // absent, but still a refresh point
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 1, 1, 1}));
  bm->unpin_frame(*frame);
  bm->unpin_page(f, 0);
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 1, 1, 0}));
  ASSERT_TRUE(bm->flush_page(f, 0).ok());
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 1, 0, 0}));
}

TEST_F(BufferManagerTest, ReadAheadStopsAtCapacity) {
  auto bm = make(4, /*read_ahead=*/true);
  const FileId f = bm->register_file(FileKey::column(1, 0), dir_.file("f"));
  ASSERT_TRUE(bm->load_page(f, 0).ok());
  ASSERT_TRUE(bm->load_page(f, 1).ok());
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{0, 1, 2, 3}));
}

TEST_F(BufferManagerTest, UnreadableReadAheadPagesAreSkipped) {
  auto bm = make(64, /*read_ahead=*/true);
  const std::string path = dir_.file("f");
  write_pages(path, 8);
  const FileId f = bm->register_file(FileKey::column(1, 0), path);
  ASSERT_TRUE(bm->load_page(f, 0).ok());
  uint64_t failing_from = io_->count(FaultInjectionFileIo::Op::Read) + 1;  // after page 1's read
  io_->set_rule([&](FaultInjectionFileIo::Op op, const std::string&, uint64_t n) {
    return op == FaultInjectionFileIo::Op::Read && n >= failing_from && n % 2 == 0
               ? FaultInjectionFileIo::Fault::Fail
               : FaultInjectionFileIo::Fault::None;
  });
  ASSERT_TRUE(bm->load_page(f, 1).ok());
  // Every other read-ahead page failed and is simply not resident; those
  // that were read hold their own bytes.
  EXPECT_LT(bm->num_frames(), 6u);
  EXPECT_GT(bm->num_frames(), 2u);
  for (uint64_t p = 2; p < 6; ++p) {
    if (Frame* frame = bm->find_frame(f, p)) {
      EXPECT_EQ(frame->data()[0], p + 1);
    }
  }
}

TEST_F(BufferManagerTest, OpenFilesAreCapped) {
  BufferManagerOptions o;
  o.capacity = 2;
  o.read_ahead = false;
  o.max_open_files = 2;
  BufferManager bm(account_, o, io_);
  std::vector<FileId> files;
  for (int i = 0; i < 3; ++i) {
    write_pages(dir_.file("f" + std::to_string(i)), 1);
    files.push_back(bm.register_file(FileKey::column(1, i), dir_.file("f" + std::to_string(i))));
  }
  for (int round = 0; round < 3; ++round) {
    for (FileId f : files) {
      EXPECT_EQ(*bm.read_page(f, 0), page_of(1));
      EXPECT_LE(bm.open_files(), 2u);
    }
  }
  ASSERT_TRUE(bm.write_page(files[0], 1, page_of(9)).ok());
  EXPECT_EQ(*bm.read_page(files[0], 1), page_of(9));
  bm.purge_file(files[0]);
  EXPECT_LE(bm.open_files(), 1u);
}

TEST_F(BufferManagerTest, FlushOfCleanOrAbsentPagesWritesNothing) {
  auto bm = make(4);
  const FileId f = bm->register_file(FileKey::column(1, 0), dir_.file("f"));
  ASSERT_TRUE(bm->load_page(f, 0).ok());
  EXPECT_TRUE(bm->flush_page(f, 0).ok());
  EXPECT_TRUE(bm->flush_page(f, 5).ok());
  EXPECT_EQ(io_->count(FaultInjectionFileIo::Op::Write), 0u);
  EXPECT_EQ(bm->statistics().pinned_frames, 1u);
}

TEST_F(BufferManagerTest, PurgeDropsDirtyFramesUnwritten) {
  auto bm = make(8);
  const std::string path = dir_.file("f");
  const FileId f = bm->register_file(FileKey::column(1, 0), path);
  const FileId g = bm->register_file(FileKey::column(1, 1), dir_.file("g"));
  for (uint64_t p = 0; p < 3; ++p) {
    Frame* frame = *bm->pin_page(f, p);
    frame->set_dirty(true);
    bm->unpin_page(f, p);
  }
  ASSERT_TRUE(bm->load_page(g, 0).ok());
  bm->unpin_page(g, 0);
  bm->purge_file(f);
  EXPECT_EQ(bm->num_frames(), 1u);
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 1, 0, 0}));
  EXPECT_FALSE(bm->is_registered(f));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(account_->used_bytes(), kPage);
  EXPECT_TRUE(bm->dirty_pages().empty());
}

// Only frames that are neither pinned nor dirty go; a dropped page reads
// from its file again.
TEST_F(BufferManagerTest, DropCleanFramesKeepsPinnedAndDirtyOnes) {
  auto bm = make(8);
  const std::string path = dir_.file("f");
  write_pages(path, 4);
  const FileId f = bm->register_file(FileKey::column(1, 0), path);
  for (uint64_t p = 0; p < 4; ++p) ASSERT_TRUE(bm->load_page(f, p).ok());
  bm->unpin_page(f, 1);
  bm->unpin_page(f, 2);
  bm->unpin_page(f, 3);
  Frame* dirty = *bm->pin_page(f, 3);
  std::fill(dirty->data().begin(), dirty->data().end(), 0xCD);
  dirty->set_dirty(true);
  bm->unpin_page(f, 3);
  bm->drop_clean_frames();
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{0, 3}));
  EXPECT_EQ(bm->statistics(), (BufferStatistics{kPage, 2, 1, 1}));
  EXPECT_EQ(account_->used_bytes(), 2 * kPage);
  EXPECT_EQ(*bm->load_page(f, 1), page_of(2));
  EXPECT_EQ(*bm->load_page(f, 3), page_of(0xCD));
}

// The hand keeps its position in the ring when a purge removes entries, so
// it designates the entry that moved into that position.
TEST_F(BufferManagerTest, PurgeKeepsTheHandsPosition) {
  auto bm = make(4);
  const FileId f = bm->register_file(FileKey::column(1, 0), dir_.file("f"));
  const FileId g = bm->register_file(FileKey::column(1, 1), dir_.file("g"));
  ASSERT_TRUE(bm->pin_page(f, 0).ok());
  ASSERT_TRUE(bm->pin_page(f, 1).ok());
  for (uint64_t p = 0; p < 2; ++p) {
    ASSERT_TRUE(bm->load_page(g, p).ok());
    bm->unpin_page(g, p);
  }
  // No victim: f is pinned and g uses its second chance; the hand ends on f1.
  ASSERT_TRUE(bm->load_page(g, 2).ok());
  bm->unpin_page(g, 2);
  EXPECT_EQ(bm->num_frames(), 5u);
  EXPECT_EQ(bm->clock_hand(), 1u);
  bm->purge_file(f);
  EXPECT_EQ(bm->clock_hand(), 1u);  // now on g1
  ASSERT_TRUE(bm->load_page(g, 3).ok());
  bm->unpin_page(g, 3);
  ASSERT_TRUE(bm->load_page(g, 4).ok());
  EXPECT_EQ(resident_pages(*bm), (std::vector<uint64_t>{0, 2, 3, 4}));
}

// A user may name an index "col_3_0"; its page file must not take the
// registration of column 0 of table 3, nor the other way round.
TEST_F(BufferManagerTest, FileKindsHaveSeparateKeys) {
  auto bm = make(8);
  const FileId column = bm->register_file(FileKey::column(3, 0), dir_.file("col_3_0"));
  const FileId index = bm->register_file(FileKey::index("col_3_0"), dir_.file("col_3_0.art"));
  const FileId vi = bm->register_file(FileKey::vector_index("col_3_0"), dir_.file("col_3_0.idx"));
  EXPECT_NE(column, index);
  EXPECT_NE(column, vi);
  ASSERT_TRUE(bm->write_page(column, 0, page_of(1)).ok());
  ASSERT_TRUE(bm->write_page(index, 0, page_of(2)).ok());
  EXPECT_EQ(*bm->registered_path(column), dir_.file("col_3_0"));
  EXPECT_EQ(testing::read_file_bytes(dir_.file("col_3_0")), page_of(1));
  EXPECT_EQ(testing::read_file_bytes(dir_.file("col_3_0.art")), page_of(2));
}

}  // namespace
}  // namespace ruvo::storage
