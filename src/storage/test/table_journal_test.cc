#include "storage/table/table_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "storage/test/test_util.h"
#include "storage/wal/log_position.h"
#include "storage/wal/wal_record.h"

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
// of the block it cuts; a changed byte ends the journal at its block, or,
// in the header, makes it unreadable.
TEST(TableJournalTest, OnlyWholeBlocksAreRead) {
  const std::vector<uint8_t> header = TableJournal::header_bytes(4);
  const std::vector<uint8_t> first = TableJournal::block_bytes(5, block(7));
  const std::vector<uint8_t> second = TableJournal::block_bytes(6, block(9));
  std::vector<uint8_t> both = header;
  both.insert(both.end(), first.begin(), first.end());
  both.insert(both.end(), second.begin(), second.end());
  const size_t second_at = header.size() + first.size();
  for (size_t cut = 0; cut <= both.size(); ++cut) {
    const auto parsed = TableJournal::parse(std::span<const uint8_t>(both).first(cut));
    if (cut > 0 && cut < header.size()) {
      EXPECT_FALSE(parsed.ok()) << "cut at " << cut;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << "cut at " << cut;
    const auto& blocks = parsed->blocks;
    const size_t whole = cut == both.size() ? 2 : cut >= second_at ? 1 : 0;
    ASSERT_EQ(blocks.size(), whole) << "cut at " << cut;
    if (whole > 0) {
      EXPECT_EQ(blocks[0].number, 5u);
      EXPECT_TRUE(same(blocks[0].writes, block(7)));
    }
    if (whole > 1) {
      EXPECT_EQ(blocks[1].number, 6u);
      EXPECT_TRUE(same(blocks[1].writes, block(9)));
    }
  }
  for (size_t at = 0; at < both.size(); ++at) {
    std::vector<uint8_t> damaged = both;
    damaged[at] ^= 0x10;
    const auto parsed = TableJournal::parse(damaged);
    if (at < header.size()) {
      EXPECT_FALSE(parsed.ok()) << "byte " << at;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << "byte " << at;
    EXPECT_EQ(parsed->blocks.size(), at < second_at ? 0u : 1u) << "byte " << at;
  }
  // Blocks out of order end the journal: one that is not the next, or a
  // first one past the block after the settled one.
  std::vector<uint8_t> skipping = both;
  const std::vector<uint8_t> third = TableJournal::block_bytes(8, block(3));
  skipping.insert(skipping.end(), third.begin(), third.end());
  EXPECT_EQ(TableJournal::parse(skipping)->blocks.size(), 2u);
  std::vector<uint8_t> late = TableJournal::header_bytes(2);
  late.insert(late.end(), first.begin(), first.end());
  EXPECT_EQ(TableJournal::parse(late)->blocks.size(), 0u);
}

// A journal an older version wrote (blocks without header or number) is
// still read.
TEST(TableJournalTest, OlderJournalsAreRead) {
  // "RJB1", the payload length, the payload, its checksum.
  std::vector<uint8_t> payload = {1, 0, 0, 0, 1, 0, 0, 0, 'f'};
  for (int i = 0; i < 8; ++i) payload.push_back(i == 0 ? 2 : 0);  // offset 2
  payload.push_back(0);                                           // flags
  for (int i = 0; i < 8; ++i) payload.push_back(0);               // length
  for (int i = 0; i < 8; ++i) payload.push_back(i == 0 ? 3 : 0);  // 3 stored bytes
  payload.insert(payload.end(), {1, 1, 1});
  std::vector<uint8_t> old = {'R', 'J', 'B', '1'};
  for (int i = 0; i < 8; ++i) old.push_back(i == 0 ? static_cast<uint8_t>(payload.size()) : 0);
  old.insert(old.end(), payload.begin(), payload.end());
  const uint32_t crc = wal_crc32(payload);
  for (int i = 0; i < 4; ++i) old.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  const auto parsed = TableJournal::parse(old);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->blocks.size(), 1u);
  EXPECT_FALSE(parsed->settled);
  EXPECT_TRUE(same(parsed->blocks[0].writes, {{"f", 2, {1, 1, 1}, {}}}));

  testing::TempDir dir;
  testing::write_file_bytes(dir.file(TableJournal::kFileName), old);
  ASSERT_TRUE(TableJournal::replay(*local_file_io(), dir.path()).ok());
  EXPECT_EQ(testing::read_file_bytes(dir.file("f")), (std::vector<uint8_t>{0, 0, 1, 1, 1}));
  EXPECT_EQ(testing::read_file_bytes(dir.file(TableJournal::kFileName)),
            TableJournal::header_bytes(0));
}

// A journal of three committed blocks, whose writes reached the files (the
// last one wrote the position file naming block 3), damaged: cut, a bit
// flipped or 64 bytes zeroed at every block boundary and between. The
// replay either gives the files of the three blocks or refuses, naming the
// journal and writing nothing; never the files of fewer blocks. A torn
// block behind them (a commit cut short) is dropped.
TEST(TableJournalTest, ADamagedJournalIsRefusedNotReplayedShort) {
  auto io = local_file_io();
  testing::TempDir source;
  std::vector<uint8_t> whole;
  std::vector<size_t> boundaries;
  {
    TableJournal journal(source.path());
    for (uint8_t b = 1; b <= 3; ++b) {
      ASSERT_EQ(*journal.next_block(*io), b);
      LogPosition position{100u * b, b, 7};
      position.journal_block = b;
      const std::vector<JournalWrite> writes = {
          {"f", b, std::vector<uint8_t>(40, b), {}},
          {"col_0.pos", 0, position.encode(), position.encode().size()}};
      ASSERT_TRUE(journal.commit(*io, writes).ok());
      for (const JournalWrite& w : writes) ASSERT_TRUE(journal.apply(*io, std::span(&w, 1)).ok());
    }
    whole = testing::read_file_bytes(source.file(TableJournal::kFileName));
  }
  const auto parsed = TableJournal::parse(whole);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->blocks.size(), 3u);
  // Behind the blocks the journal holds zeros only, room for the next ones.
  ASSERT_TRUE(std::all_of(whole.begin() + static_cast<ptrdiff_t>(parsed->end), whole.end(),
                          [](uint8_t b) { return b == 0; }));
  whole.resize(parsed->end);
  boundaries = {0, TableJournal::kHeaderSize};
  for (const JournalBlock& b : parsed->blocks) {
    boundaries.push_back(boundaries.back() + TableJournal::block_bytes(b.number, b.writes).size());
  }
  const std::vector<uint8_t> files_f = testing::read_file_bytes(source.file("f"));
  const std::vector<uint8_t> files_pos = testing::read_file_bytes(source.file("col_0.pos"));

  enum Damage { Cut, Flip, Zero };
  std::vector<size_t> offsets;
  for (size_t b : boundaries) {
    for (size_t d : {size_t{0}, size_t{1}, size_t{5}, size_t{13}}) {
      if (b + d < whole.size()) offsets.push_back(b + d);
      if (b >= d + 1) offsets.push_back(b - d - 1);
    }
  }
  for (size_t at = 0; at < whole.size(); at += 7) offsets.push_back(at);
  int refused = 0;
  int cases = 0;
  for (const Damage damage : {Cut, Flip, Zero}) {
    for (const size_t at : offsets) {
      SCOPED_TRACE("damage " + std::to_string(damage) + " at " + std::to_string(at));
      std::vector<uint8_t> bytes = whole;
      if (damage == Cut) bytes.resize(at);
      if (damage == Flip) bytes[at] ^= 0x04;
      if (damage == Zero)
        std::fill(bytes.begin() + static_cast<ptrdiff_t>(at),
                  bytes.begin() + static_cast<ptrdiff_t>(std::min(at + 64, bytes.size())), 0);
      if (bytes == whole) continue;
      ++cases;
      testing::TempDir dir;
      testing::write_file_bytes(dir.file(TableJournal::kFileName), bytes);
      testing::write_file_bytes(dir.file("f"), files_f);
      testing::write_file_bytes(dir.file("col_0.pos"), files_pos);
      auto replayed = TableJournal::replay(*io, dir.path());
      EXPECT_EQ(testing::read_file_bytes(dir.file("f")), files_f);
      EXPECT_EQ(testing::read_file_bytes(dir.file("col_0.pos")), files_pos);
      if (replayed.ok()) continue;
      ++refused;
      EXPECT_EQ(replayed.error().kind, IoErrorKind::InvalidData);
      EXPECT_NE(replayed.error().message.find(dir.file(TableJournal::kFileName) + " is damaged"),
                std::string::npos)
          << replayed.error().message;
      EXPECT_EQ(testing::read_file_bytes(dir.file(TableJournal::kFileName)), bytes);
    }
  }
  // Every byte is in the header or a checked block: each damage loses
  // block 3 at least, which the files hold.
  EXPECT_EQ(refused, cases);

  // A fourth block torn by a crash before its writes: the three replay.
  const std::vector<JournalWrite> torn = {{"f", 0, {9}, {}}};
  const std::vector<uint8_t> fourth = TableJournal::block_bytes(4, torn);
  for (size_t keep = 0; keep < fourth.size(); keep += 3) {
    testing::TempDir dir;
    std::vector<uint8_t> bytes = whole;
    bytes.insert(bytes.end(), fourth.begin(), fourth.begin() + static_cast<ptrdiff_t>(keep));
    testing::write_file_bytes(dir.file(TableJournal::kFileName), bytes);
    testing::write_file_bytes(dir.file("col_0.pos"), files_pos);
    ASSERT_TRUE(TableJournal::replay(*io, dir.path()).ok()) << "torn at " << keep;
    EXPECT_EQ(testing::read_file_bytes(dir.file("f")), files_f);
    EXPECT_EQ(testing::read_file_bytes(dir.file(TableJournal::kFileName)),
              TableJournal::header_bytes(3));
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
    EXPECT_EQ(testing::read_file_bytes(dir.file(TableJournal::kFileName)),
              TableJournal::header_bytes(3));
  }
}

}  // namespace
}  // namespace ruvo::storage

namespace ruvo::storage {
namespace {

// Blocks go over the zeros the journal keeps behind its last one: the file
// keeps its length from the first block on, and after a crash (every write
// not synced dropped) the blocks synced read back, the zeros stop the read.
// A block whose sync fails is cut off; the next one takes its place.
TEST(TableJournalTest, BlocksGoOverTheZerosBehindThemAndSurviveACrash) {
  testing::TempDir dir;
  auto io = std::make_shared<FaultInjectionFileIo>();
  const std::string path = dir.file(TableJournal::kFileName);
  TableJournal journal(dir.path());
  const auto block = [](uint8_t b) {
    return std::vector<JournalWrite>{{"f", b, std::vector<uint8_t>(100, b), {}}};
  };
  for (uint8_t b = 1; b <= 3; ++b) {
    ASSERT_EQ(*journal.next_block(*io), b);
    ASSERT_TRUE(journal.commit(*io, block(b)).ok());
    EXPECT_EQ(testing::read_file_bytes(path).size(), TableJournal::kRoomBytes);
  }
  io->fail_nth(FaultInjectionFileIo::Op::Sync, 0);
  EXPECT_FALSE(journal.commit(*io, block(4)).ok());
  ASSERT_EQ(*journal.next_block(*io), 4u);
  ASSERT_TRUE(journal.commit(*io, block(5)).ok());
  // Written but never synced: a crash drops it.
  io->set_rule([](FaultInjectionFileIo::Op op, const std::string&, uint64_t) {
    return op == FaultInjectionFileIo::Op::Sync ? FaultInjectionFileIo::Fault::Fail
                                                : FaultInjectionFileIo::Fault::None;
  });
  EXPECT_FALSE(journal.commit(*io, block(6)).ok());
  ASSERT_TRUE(io->drop_unsynced_writes().ok());

  const std::vector<uint8_t> bytes = testing::read_file_bytes(path);
  const auto parsed = TableJournal::parse(bytes);
  ASSERT_TRUE(parsed.ok());
  ASSERT_EQ(parsed->blocks.size(), 4u);
  const std::vector<uint8_t> fills = {1, 2, 3, 5};
  for (size_t i = 0; i < fills.size(); ++i) {
    EXPECT_EQ(parsed->blocks[i].number, i + 1);
    EXPECT_EQ(parsed->blocks[i].writes.front().bytes, std::vector<uint8_t>(100, fills[i]));
  }
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<ptrdiff_t>(parsed->end), bytes.end(),
                          [](uint8_t b) { return b == 0; }));
  io->clear_faults();
  ASSERT_TRUE(TableJournal::replay(*io, dir.path()).ok());
  std::vector<uint8_t> f(5, 0);
  f.resize(105, 5);
  for (uint8_t b : {1, 2, 3}) std::fill(f.begin() + b, f.begin() + b + 100, b);
  std::fill(f.begin() + 5, f.begin() + 105, 5);
  EXPECT_EQ(testing::read_file_bytes(dir.file("f")), f);
  EXPECT_EQ(testing::read_file_bytes(path), TableJournal::header_bytes(4));
}

// Blocks larger than the zeros behind them take more room: the journal
// grows by whole rooms, every block reads back, and replay applies them.
TEST(TableJournalTest, BlocksPastTheZerosTakeMoreRoom) {
  testing::TempDir dir;
  auto io = local_file_io();
  const std::string path = dir.file(TableJournal::kFileName);
  TableJournal journal(dir.path());
  constexpr uint64_t kBlockBytes = 300 << 10;
  std::vector<uint8_t> f;
  for (uint8_t b = 1; b <= 5; ++b) {
    const std::vector<JournalWrite> writes = {{"f", 0, std::vector<uint8_t>(kBlockBytes, b), {}}};
    ASSERT_TRUE(journal.commit(*io, writes).ok());
    const uint64_t used = TableJournal::kHeaderSize + journal.length();
    const uint64_t size = testing::read_file_bytes(path).size();
    EXPECT_EQ(size % TableJournal::kRoomBytes, 0u);
    EXPECT_GE(size, used);
    EXPECT_LT(size - used, TableJournal::kRoomBytes);
    f = writes.front().bytes;
  }
  const auto parsed = TableJournal::parse(testing::read_file_bytes(path));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->blocks.size(), 5u);
  ASSERT_TRUE(TableJournal::replay(*io, dir.path()).ok());
  EXPECT_EQ(testing::read_file_bytes(dir.file("f")), f);
  EXPECT_EQ(testing::read_file_bytes(path), TableJournal::header_bytes(5));
}

}  // namespace
}  // namespace ruvo::storage
