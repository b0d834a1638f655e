#include "storage/wal/wal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/byte_coding.h"
#include "base/fault_injection_file_io.h"
#include "storage/column/value_codec.h"
#include "storage/test/test_util.h"
#include "storage/wal/log_position.h"
#include "storage/wal/wal_insert_run.h"
#include "storage/wal/wal_reader.h"
#include "storage/wal/wal_record.h"
#include "storage/wal/wal_record_buffer.h"

namespace ruvo::storage {
namespace {

using testing::read_file_bytes;
using testing::TempDir;
using Bytes = std::vector<uint8_t>;
using Op = FaultInjectionFileIo::Op;

Bytes frame(const WalRecord& r) {
  Bytes out;
  append_wal_frame(r, out);
  return out;
}

TEST(WalRecordTest, FramesAreByteExact) {
  EXPECT_EQ(frame(WalRecord::commit(7)),
            (Bytes{0x75, 0x22, 0xD3, 0x0B, 0x43, 7, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(frame(WalRecord::delete_row(1, 2)),
            (Bytes{0x6A, 0x25, 0xEC, 0x0B, 0x44, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(frame(WalRecord::checkpoint()), (Bytes{0x95, 0x77, 0x0C, 0x33, 0x4B}));
}

WalRecord reserved(WalRecordKind kind, uint64_t first, uint64_t second, uint32_t column, bool flag,
                   Bytes bytes) {
  WalRecord r;
  r.kind = kind;
  r.first = first;
  r.second = second;
  r.column = column;
  r.flag = flag;
  r.bytes = std::move(bytes);
  return r;
}

struct KindCase {
  WalRecord record;
  char tag;
  size_t size;  // with the tag
};

// One record of every kind, with the tag and size its layout gives.
std::vector<KindCase> every_kind() {
  return {
      {WalRecord::insert(3, {1, 2, 3}), 'I', 13 + 3},
      {WalRecord::delete_row(4, 1ull << 40), 'D', 17},
      {WalRecord::update(5, 6, 7, {9, 9}), 'U', 25 + 2},
      {reserved(WalRecordKind::F, 11, 0, 0, true, {}), 'F', 10},
      {reserved(WalRecordKind::W, 12, 13, 14, false, {5}), 'W', 25 + 1},
      {WalRecord::batch({0x43, 1, 0, 0, 0, 0, 0, 0, 0}), 'L', 5 + 9},
      {WalRecord::commit(UINT64_MAX), 'C', 9},
      {WalRecord::rollback(8), 'R', 9},
      {WalRecord::checkpoint(), 'K', 1},
      {WalRecord::with_u64(WalRecordKind::T, 0x0102030405060708ull), 'T', 9},
      {WalRecord::with_u64(WalRecordKind::A, 21), 'A', 9},
      {WalRecord::with_u64(WalRecordKind::M, 22), 'M', 9},
      {WalRecord::with_u64(WalRecordKind::N, 23), 'N', 9},
      {WalRecord::with_u64(WalRecordKind::X, 24), 'X', 9},
      {WalRecord::with_u64(WalRecordKind::Q, 25), 'Q', 9},
      // Distances 3, 1, 196 and 2^40 - 200: LEB128 numbers of 1, 1, 2 and 6 bytes.
      {WalRecord::delete_rows(7, std::vector<uint64_t>{3, 4, 200, 1ull << 40}), 'E', 13 + 10},
  };
}

TEST(WalRecordTest, EveryKindRoundTrips) {
  const auto cases = every_kind();
  ASSERT_EQ(cases.size(), kWalRecordKinds.size());
  Bytes all;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    Bytes bytes;
    encode_wal_record(c.record, bytes);
    ASSERT_EQ(bytes.size(), c.size);
    EXPECT_EQ(bytes[0], static_cast<uint8_t>(c.tag));
    EXPECT_EQ(wal_tag(c.record.kind), static_cast<uint8_t>(c.tag));
    EXPECT_EQ(wal_record_size(bytes), c.size);
    size_t pos = 0;
    auto decoded = decode_wal_record(bytes, pos);
    ASSERT_TRUE(decoded.ok()) << decoded.error().message;
    ASSERT_TRUE(decoded->has_value());
    EXPECT_EQ(**decoded, c.record);
    EXPECT_EQ(pos, bytes.size());
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  // Back to back, as in a batch.
  size_t pos = 0;
  for (const auto& c : cases) {
    auto decoded = decode_wal_record(all, pos);
    ASSERT_TRUE(decoded.ok() && decoded->has_value());
    EXPECT_EQ(**decoded, c.record);
  }
  auto end = decode_wal_record(all, pos);
  ASSERT_TRUE(end.ok());
  EXPECT_FALSE(end->has_value());
}

TEST(WalRecordTest, DeleteRowsReadBackTheirRows) {
  const std::vector<std::vector<uint64_t>> lists = {
      {}, {0}, {0, 1, 2, 3}, {127, 128, 16511}, {5, UINT64_MAX}, {1ull << 63, (1ull << 63) + 1}};
  for (const auto& rows : lists) {
    SCOPED_TRACE(rows.size());
    auto read = WalRecord::delete_rows(2, rows).deleted_rows();
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, rows);
  }
  struct Damaged {
    Bytes bytes;
    std::string message;
  };
  const std::vector<Damaged> damaged = {
      {{0x05, 0x80}, "DeleteRows record: a number is cut short"},
      {{0x05, 0x00}, "DeleteRows record: its rows do not ascend"},
      {Bytes(11, 0xFF), "DeleteRows record: a number is too long"},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01,   // 2^63
        0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01},  // 2^63 further
       "DeleteRows record: a row is out of range"},
  };
  for (const auto& d : damaged) {
    WalRecord r = WalRecord::delete_rows(2, {});
    r.bytes = d.bytes;
    auto read = r.deleted_rows();
    ASSERT_FALSE(read.ok()) << d.message;
    EXPECT_EQ(read.error().message, d.message);
  }
}

TEST(WalRecordTest, FieldDetails) {
  // The flag is written 0 or 1 and read true for any non-zero byte.
  Bytes f;
  encode_wal_record(reserved(WalRecordKind::F, 1, 0, 0, true, {}), f);
  EXPECT_EQ(f.back(), 1);
  f.back() = 0x80;
  size_t pos = 0;
  auto decoded = decode_wal_record(f, pos);
  ASSERT_TRUE(decoded.ok());
  EXPECT_TRUE((*decoded)->flag);
  // Empty value bytes keep their length field.
  Bytes u;
  encode_wal_record(WalRecord::update(1, 2, 3, {}), u);
  EXPECT_EQ(u.size(), 25u);
  EXPECT_EQ(load_u32(u.data() + 21), 0u);
}

TEST(WalRecordTest, DecodeErrors) {
  struct Case {
    Bytes bytes;
    IoErrorKind kind;
    std::string message;
  } cases[] = {
      {{0x5A}, IoErrorKind::InvalidData, "WAL: unknown record tag byte: 0x5a"},
      {{0x00, 1, 2}, IoErrorKind::InvalidData, "WAL: unknown record tag byte: 0x00"},
      {{0x43, 1, 2, 3}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
      {{0x49, 1, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 1},
       IoErrorKind::UnexpectedEof,
       "failed to fill whole buffer"},
      {{0x55, 1}, IoErrorKind::UnexpectedEof, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    size_t pos = 0;
    auto r = decode_wal_record(c.bytes, pos);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
    if (c.kind == IoErrorKind::UnexpectedEof) {
      EXPECT_EQ(pos, c.bytes.size());
      EXPECT_EQ(wal_record_size(c.bytes).value_or(0) > c.bytes.size() || !wal_record_size(c.bytes),
                true);
    }
  }
}

// The values a row's bytes hold, checking that they end exactly at the end.
std::vector<Value> decode_row(const Bytes& bytes) {
  std::vector<Value> values;
  size_t pos = 0;
  while (pos < bytes.size()) {
    auto v = value_codec::decode_value(bytes, pos);
    EXPECT_TRUE(v.ok());
    if (!v.ok()) break;
    values.push_back(*v);
  }
  EXPECT_EQ(pos, bytes.size());
  return values;
}

TEST(WalRecordBufferTest, RowsAreCodecValuesWithNoCount) {
  WalRecordBuffer buffer;
  const Value row[] = {Value::make_int64(5), Value::make_string("ab")};
  WalRecordBuffer::log_insert(&buffer, 4, row);
  WalRecordBuffer::log_rel_insert(&buffer, 6, 3, 9, {});
  WalRecordBuffer::log_update(&buffer, 4, 1, 2, Value::null());
  WalRecordBuffer::log_delete(&buffer, 4, 1);
  WalRecordBuffer::log_delete(nullptr, 4, 1);  // no buffer: nothing, no crash

  const auto records = buffer.take();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(buffer.records().empty());

  Bytes expected;
  value_codec::encode_value(expected, row[0]);
  value_codec::encode_value(expected, row[1]);
  EXPECT_EQ(records[0], WalRecord::insert(4, expected));
  EXPECT_EQ(decode_row(records[0].bytes), (std::vector<Value>{row[0], row[1]}));

  EXPECT_EQ(records[1].table_id(), 6u);
  EXPECT_EQ(decode_row(records[1].bytes),
            (std::vector<Value>{Value::make_uint64(3), Value::make_uint64(9)}));

  EXPECT_EQ(records[2].bytes.size(), 1u);  // Null is its tag alone
  EXPECT_EQ(records[2].column, 2u);
  EXPECT_EQ(records[3], WalRecord::delete_row(4, 1));

  // The batch bytes are the records back to back.
  const Bytes batch = encode_batch(records);
  size_t pos = 0;
  for (const auto& r : records) {
    auto d = decode_wal_record(batch, pos);
    ASSERT_TRUE(d.ok() && d->has_value());
    EXPECT_EQ(**d, r);
  }
  EXPECT_EQ(pos, batch.size());
}

// The W records of inserted rows, however they are encoded, are the records
// encode_wal_record lays out: for single rows, and for a run of one table's
// rows encoded a row at a time.
TEST(WalRecordTest, InsertRunsAreTheRecordsLaidOutOneByOne) {
  const std::vector<std::vector<Value>> rows = {
      {Value::make_int64(5), Value::make_string("ab"), Value()},
      {Value::make_int64(-1), Value::make_string(std::string(300, 'x')), Value::make_double(0.5)},
      {Value::make_list({Value::make_int64(1), Value()}), Value::make_date(19000), Value()},
  };
  for (const uint64_t table : {uint64_t{0}, uint64_t{7}, ~uint64_t{0}}) {
    const InsertAtEncoder encoder(table);
    Bytes expected;
    Bytes from_values;
    Bytes from_encoder;
    for (size_t i = 0; i < rows.size(); ++i) {
      const uint64_t row = i == 1 ? ~uint64_t{0} : 40 + i;
      encode_wal_record(WalRecord::insert_at(table, row, encode_row(rows[i])), expected);
      encode_insert_at(from_values, table, row, rows[i]);
      std::vector<const Value*> pointers;
      for (const Value& v : rows[i]) pointers.push_back(&v);
      encoder.append(from_encoder, row, pointers);
    }
    EXPECT_EQ(from_values, expected) << table;
    EXPECT_EQ(from_encoder, expected) << table;
  }
}

// The records of a framed log file, checking the header and that the frames
// cover the file exactly with good checksums.
std::vector<WalRecord> read_log(const Bytes& file) {
  std::vector<WalRecord> records;
  if (file.empty()) return records;
  EXPECT_GE(file.size(), kWalHeaderSize);
  EXPECT_TRUE(std::equal(std::begin(kWalHeader), std::end(kWalHeader), file.begin()));
  size_t pos = kWalHeaderSize;
  while (pos < file.size()) {
    EXPECT_GE(file.size() - pos, 5u);
    if (file.size() - pos < 5) break;
    const std::span<const uint8_t> rest(file.data() + pos + 4, file.size() - pos - 4);
    const auto size = wal_record_size(rest);
    EXPECT_TRUE(size && *size <= rest.size()) << "torn record at " << pos;
    if (!size || *size > rest.size()) break;
    EXPECT_EQ(load_u32(file.data() + pos), wal_crc32(rest.first(*size))) << "at " << pos;
    size_t at = 0;
    auto r = decode_wal_record(rest.first(*size), at);
    EXPECT_TRUE(r.ok() && r->has_value());
    if (!r.ok() || !r->has_value()) break;
    records.push_back(std::move(**r));
    pos += 4 + *size;
  }
  return records;
}

std::unique_ptr<Wal> open_wal(std::shared_ptr<FileIo> io, const std::string& dir) {
  auto wal = Wal::open(std::move(io), dir);
  EXPECT_TRUE(wal.ok());
  return std::move(*wal);
}

TEST(WalTest, FlushWritesTheHeaderOnceAndNothingWhenNothingIsNew) {
  TempDir dir;
  auto fi = std::make_shared<FaultInjectionFileIo>();
  auto wal = open_wal(fi, dir.path());
  ASSERT_TRUE(wal->flush().ok());
  EXPECT_EQ(fi->total_calls(), 0u);
  EXPECT_FALSE(std::filesystem::exists(wal->path()));

  wal->append(WalRecord::commit(7));
  ASSERT_TRUE(wal->flush().ok());
  Bytes expected(std::begin(kWalHeader), std::end(kWalHeader));
  const Bytes c7 = frame(WalRecord::commit(7));
  expected.insert(expected.end(), c7.begin(), c7.end());
  EXPECT_EQ(read_file_bytes(wal->path()), expected);
  EXPECT_EQ(wal->flushed(), 1u);
  EXPECT_FALSE(wal->needs_header());

  const uint64_t calls = fi->total_calls();
  ASSERT_TRUE(wal->flush().ok());
  EXPECT_EQ(fi->total_calls(), calls);

  wal->append(WalRecord::rollback(8));
  ASSERT_TRUE(wal->flush().ok());
  const Bytes r8 = frame(WalRecord::rollback(8));
  expected.insert(expected.end(), r8.begin(), r8.end());
  EXPECT_EQ(read_file_bytes(wal->path()), expected);
  EXPECT_EQ(fi->count(Op::Write), 2u);  // the header went with the first records
  EXPECT_EQ(fi->count(Op::Sync), 2u);
}

// A large batch goes to the file from its own record, behind its frame
// head: the file is the one the frames give, and a failed write of any
// part leaves the file as the last good flush left it. The checksum a batch
// carries from its maker is used while the bytes keep its length, and set
// aside otherwise.
TEST(WalTest, ALargeBatchIsFramedAsAnyRecord) {
  Bytes run;
  for (uint64_t row = 0; run.size() < 200 * 1024; ++row) {
    const Value values[] = {Value::make_int64(static_cast<int64_t>(row)),
                            Value::make_string("row " + std::to_string(row))};
    encode_wal_record(WalRecord::insert_at(3, row, encode_row(values)), run);
  }
  Bytes longer = run;
  longer.push_back(7);
  const WalRecord records[] = {WalRecord::commit(1),
                               WalRecord::batch(run),
                               WalRecord::commit(2),
                               WalRecord::batch(Bytes(5, 9)),
                               WalRecord::batch(run, KnownCrc{wal_crc32(run), run.size()}),
                               WalRecord::batch(longer, KnownCrc{wal_crc32(run), run.size()}),
                               WalRecord::commit(3)};
  Bytes whole(std::begin(kWalHeader), std::end(kWalHeader));
  for (const WalRecord& r : records) append_wal_frame(r, whole);
  for (const WalRecord& r : records) {
    if (r.bytes.empty()) continue;
    Bytes head;
    append_wal_frame_head(r, head);
    head.insert(head.end(), r.bytes.begin(), r.bytes.end());
    EXPECT_EQ(head, frame(r));
  }
  for (int failing = -1; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    TempDir dir;
    auto fi = std::make_shared<FaultInjectionFileIo>();
    auto wal = open_wal(fi, dir.path());
    wal->append(WalRecord::commit(1));
    ASSERT_TRUE(wal->flush().ok());
    const Bytes before = read_file_bytes(wal->path());
    if (failing >= 0) fi->fail_nth(Op::Write, static_cast<uint64_t>(failing));
    for (size_t i = 1; i < std::size(records); ++i) wal->append(records[i]);
    if (failing >= 0) {
      ASSERT_FALSE(wal->flush().ok());
      fi->clear_faults();
      EXPECT_EQ(read_file_bytes(wal->path()), before);
      for (size_t i = 1; i < std::size(records); ++i) wal->append(records[i]);
    }
    ASSERT_TRUE(wal->flush().ok());
    EXPECT_EQ(read_file_bytes(wal->path()), whole);
  }
}

TEST(WalTest, LoggedBytesAndCheckpoint) {
  TempDir dir;
  auto wal = open_wal(local_file_io(), dir.path());
  wal->append(WalRecord::batch(Bytes(30, 0x44)));
  wal->append(WalRecord::commit(1));
  wal->append(WalRecord::rollback(2));
  EXPECT_EQ(wal->logged_bytes(), 30u + 8 + 8);
  ASSERT_TRUE(wal->flush().ok());

  const Bytes eleven = {0x52, 0x55, 0x56, 0x4F, 0x02, 0x00, 0x95, 0x77, 0x0C, 0x33, 0x4B};
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(wal->checkpoint(nullptr).ok());
    EXPECT_EQ(read_file_bytes(wal->path()), eleven);
    EXPECT_EQ(wal->logged_bytes(), 8u);
    ASSERT_EQ(wal->pending().size(), 1u);
    EXPECT_EQ(wal->pending()[0].kind, WalRecordKind::Checkpoint);
  }
  wal->append(WalRecord::commit(3));
  ASSERT_TRUE(wal->flush().ok());
  EXPECT_EQ(read_log(read_file_bytes(wal->path())),
            (std::vector<WalRecord>{WalRecord::checkpoint(), WalRecord::commit(3)}));
}

TEST(WalTest, CheckpointWritesBackDirtyPagesFirst) {
  TempDir dir;
  LockedBufferManager buffers(std::make_shared<MemoryAccount>());
  const std::string data = dir.file("col_1_0");
  {
    auto bm = buffers.lock();
    const FileId id = bm->register_file(FileKey::column(1, 0), data);
    auto frame_or = bm->pin_page(id, 0);
    ASSERT_TRUE(frame_or.ok());
    (*frame_or)->data()[0] = 0xAB;
    (*frame_or)->set_dirty(true);
    bm->unpin_frame(**frame_or);
  }
  auto wal = open_wal(local_file_io(), dir.path());
  ASSERT_TRUE(wal->checkpoint(&buffers).ok());
  const Bytes page = read_file_bytes(data);
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(page[0], 0xAB);
  EXPECT_TRUE(buffers.lock()->dirty_pages().empty());
}

TEST(WalTest, InMemoryLogIsPrivateAndRemoved) {
  std::string first_dir;
  {
    auto a = open_wal(local_file_io(), kMemoryPath);
    auto b = open_wal(local_file_io(), kMemoryPath);
    first_dir = a->private_dir();
    ASSERT_FALSE(first_dir.empty());
    EXPECT_NE(a->private_dir(), b->private_dir());
    EXPECT_EQ(std::filesystem::path(a->path()).parent_path().string(), first_dir);
    struct stat st;
    ASSERT_EQ(::lstat(first_dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    a->append(WalRecord::commit(1));
    ASSERT_TRUE(a->flush().ok());
    ASSERT_TRUE(a->checkpoint(nullptr).ok());
    EXPECT_EQ(read_file_bytes(a->path()).size(), 11u);
    EXPECT_TRUE(read_file_bytes(b->path()).empty());
  }
  EXPECT_FALSE(std::filesystem::exists(first_dir));
}

// The private directory of an in-memory log: failing to make it fails the
// open; failing to remove it at the end leaves it behind, empty, and is no
// error.
TEST(WalTest, InMemoryLogDirectoryFaults) {
  auto fi = std::make_shared<FaultInjectionFileIo>();
  fi->fail_nth(Op::PrivateDir, 0);
  auto refused = Wal::open(fi, kMemoryPath);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "injected private directory failure");

  fi->clear_faults();
  std::string dir;
  {
    auto wal = open_wal(fi, kMemoryPath);
    dir = wal->private_dir();
    fi->fail_nth(Op::RemoveDir, 0);
  }
  EXPECT_EQ(fi->count(Op::RemoveDir), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(dir));
  std::filesystem::remove(dir);
}

// Commits transactions 1..n, each a batch and a commit record flushed
// together; returns the ids whose flush reported success.
std::vector<uint64_t> commit_stream(Wal& wal, uint64_t n, bool checkpoint_midway) {
  std::vector<uint64_t> ok;
  for (uint64_t txn = 1; txn <= n; ++txn) {
    wal.append(WalRecord::batch(encode_batch(std::vector{WalRecord::delete_row(1, txn)})));
    const uint64_t seq = wal.append(WalRecord::commit(txn));
    const bool flushed = wal.flush().ok();
    EXPECT_EQ(wal.is_durable(seq), flushed);
    if (flushed) ok.push_back(txn);
    if (checkpoint_midway && txn == n / 2) (void)wal.checkpoint(nullptr);
  }
  return ok;
}

std::vector<uint64_t> committed_ids(const std::vector<WalRecord>& records) {
  std::vector<uint64_t> ids;
  for (size_t i = 0; i < records.size(); ++i) {
    if (records[i].kind != WalRecordKind::Commit) continue;
    ids.push_back(records[i].txn_id());
    // Its batch is right before it and names the same row.
    EXPECT_GT(i, 0u);
    if (i > 0) {
      EXPECT_EQ(records[i - 1].kind, WalRecordKind::Batch);
      EXPECT_EQ(records[i - 1].bytes,
                encode_batch(std::vector{WalRecord::delete_row(1, records[i].txn_id())}));
    }
  }
  return ids;
}

// A failed write or sync at each call of a stream of flushes (and of a
// checkpoint in the middle): after a crash the log holds exactly the commits
// that reported success, in whole frames behind one header.
TEST(WalTest, FailedWriteOrSyncKeepsExactlyTheReportedCommits) {
  constexpr uint64_t kCommits = 6;
  for (bool checkpoint : {false, true}) {
    for (Op op : {Op::Write, Op::Sync, Op::Truncate, Op::Open}) {
      for (uint64_t n = 0; n < 12; ++n) {
        SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << n
                                          << " checkpoint " << checkpoint);
        TempDir dir;
        auto fi = std::make_shared<FaultInjectionFileIo>();
        fi->fail_nth(op, n);
        auto wal = open_wal(fi, dir.path());
        const auto ok = commit_stream(*wal, kCommits, checkpoint);
        fi->clear_faults();
        ASSERT_TRUE(fi->drop_unsynced_writes().ok());
        auto ids = committed_ids(read_log(read_file_bytes(wal->path())));
        if (checkpoint) {
          // An emptied log drops the commits before it: what is left is a
          // tail of the reported commits, holding every one after the
          // checkpoint.
          ASSERT_LE(ids.size(), ok.size());
          EXPECT_TRUE(std::equal(ids.begin(), ids.end(), ok.end() - ids.size()));
          for (uint64_t id : ok) {
            if (id > kCommits / 2) {
              EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end());
            }
          }
        } else {
          EXPECT_EQ(ids, ok);
        }
        EXPECT_EQ(wal->flushed(), wal->pending().size());
      }
    }
  }
}

// The position the Wal follows is the one its file's bytes give, after
// every flush (large batches among them), checkpoint and failed write, sync
// or cut; without faults it is always known once the file exists. A file
// taken over with records in it has none until a checkpoint empties it.
TEST(WalTest, TheFollowedPositionIsTheFilesPosition) {
  const Bytes large(100 * 1024, 0x43);  // written past the copy into the frame buffer
  for (Op op : {Op::Write, Op::Sync, Op::Truncate}) {
    for (int n = -1; n < 10; ++n) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << n);
      TempDir dir;
      auto fi = std::make_shared<FaultInjectionFileIo>();
      if (n >= 0) fi->fail_nth(op, static_cast<uint64_t>(n));
      auto wal = open_wal(fi, dir.path());
      EXPECT_FALSE(wal->file_position());  // a file it has not seen
      for (uint64_t txn = 1; txn <= 6; ++txn) {
        wal->append(WalRecord::batch(txn % 2 == 0 ? large : Bytes(7, 0x43)));
        // One flush ends with a large batch, which is its last record.
        if (txn != 4) wal->append(WalRecord::commit(txn));
        const bool flushed = wal->flush().ok();
        if (txn == 3) (void)wal->checkpoint(nullptr);
        const std::optional<LogPosition> known = wal->file_position();
        if (n < 0) {
          ASSERT_TRUE(flushed);
          ASSERT_TRUE(known);
        }
        if (known) {
          EXPECT_EQ(*known, log_position_of(read_file_bytes(wal->path()))) << txn;
        }
      }
    }
  }
  TempDir dir;
  {
    auto wal = open_wal(local_file_io(), dir.path());
    wal->append(WalRecord::commit(1));
    ASSERT_TRUE(wal->flush().ok());
  }
  auto wal = open_wal(local_file_io(), dir.path());
  const Bytes file = read_file_bytes(wal->path());
  auto read = read_wal_bytes(file);
  ASSERT_TRUE(read.ok());
  wal->adopt_file(read->records, read->valid_end, file.size());
  EXPECT_FALSE(wal->file_position());
  ASSERT_TRUE(wal->checkpoint(nullptr).ok());
  ASSERT_TRUE(wal->file_position());
  EXPECT_EQ(*wal->file_position(), log_position_of(read_file_bytes(wal->path())));
}

}  // namespace
}  // namespace ruvo::storage

namespace ruvo::storage {
namespace {

// A position file reads back as written; the forms of older versions read
// without the last record's fields, and a damaged one is refused.
TEST(LogPositionTest, FormsReadBack) {
  const LogPosition now{70, 7, 77, 50, 55};
  const Bytes encoded = now.encode();
  Bytes older(encoded.begin(), encoded.begin() + LogPosition::kUncheckedSize);
  put_u32(older, wal_crc32(older));
  Bytes flipped = encoded;
  flipped[30] ^= 1;
  LogPosition by_block = now;
  by_block.journal_block = 9;
  const Bytes block_encoded = by_block.encode();
  Bytes block_flipped = block_encoded;
  block_flipped[43] ^= 1;
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<LogPosition> read;
  } cases[] = {
      {"current", encoded, now},
      {"older, checked", older, LogPosition{70, 7, 77}},
      {"older, unchecked", Bytes(older.begin(), older.begin() + 24), LogPosition{70, 7, 77}},
      {"damaged", flipped, std::nullopt},
      {"cut short", Bytes(encoded.begin(), encoded.end() - 1), std::nullopt},
      {"written by a journal block", block_encoded, by_block},
      {"journal block damaged", block_flipped, std::nullopt},
      {"journal block cut short", Bytes(block_encoded.begin(), block_encoded.end() - 1),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = LogPosition::decode(c.bytes);
    EXPECT_EQ(read, c.read);
    if (read && c.read) {
      EXPECT_EQ(read->journal_block, c.read->journal_block);
    }
  }
}

}  // namespace
}  // namespace ruvo::storage
