/*
 * Checks how the bytes of a write-ahead log are read back: which records come out, how far the
 * file is good, and which damage is an error instead of a torn tail. Framed files are built from a
 * header and checksummed frames, then spoiled by a cut, extra bytes or a flipped bit.
 * read_wal_bytes and measure_wal_bytes must accept and refuse the same files. The last test
 * carries the reader's result into a Wal through adopt_file before new records are appended.
 */
#include "storage/wal/wal_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/test/test_util.h"
#include "storage/wal/wal.h"
#include "storage/wal/wal_record_buffer.h"

namespace ruvo::storage {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes header() { return Bytes(std::begin(kWalHeader), std::end(kWalHeader)); }

// A frame is a four-byte checksum plus the record, so offsets can be added up: header 6, commit 4
// + 9 = 13, row delete 4 + 17 = 21, which ends framed({c1, d2}) at 40.
Bytes framed(const std::vector<WalRecord>& records) {
  Bytes out = header();
  for (const auto& r : records) append_wal_frame(r, out);
  return out;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const WalRecord c1 = WalRecord::commit(1);
const WalRecord d2 = WalRecord::delete_row(1, 2);
const WalRecord c3 = WalRecord::commit(3);

TEST(WalReaderTest, FileForms) {
  const Bytes two = framed({c1, d2});
  Bytes torn = framed({c1, d2, c3});
  torn.resize(torn.size() - 3);
  struct Case {
    std::string name;
    Bytes bytes;
    std::vector<WalRecord> records;
    uint64_t valid_end;
    // True only with a complete six-byte header. Shorter files give no records and no error, even
    // when the first byte is a record tag such as 0x4B.
    bool framed;
  } cases[] = {
      {"empty", {}, {}, 0, false},
      {"torn header", {0x52, 0x55, 0x56}, {}, 0, false},
      {"lone K", {0x4B}, {}, 0, false},
      {"five bytes", {0x43, 1, 0, 0, 0}, {}, 0, false},
      {"header only", header(), {}, 6, true},
      {"checkpointed", framed({WalRecord::checkpoint()}), {WalRecord::checkpoint()}, 11, true},
      {"bad checksum of the last frame",
       cat(two, {1, 2, 3, 4, 0x43, 3, 0, 0, 0, 0, 0, 0, 0}),
       {c1, d2},
       two.size(),
       true},
      {"torn last frame", torn, {c1, d2}, two.size(), true},
      {"unknown tag", cat(two, {0, 0, 0, 0, 'Z', 1, 2, 3}), {c1, d2}, two.size(), true},
      {"checksum alone", cat(two, {1, 2, 3, 4}), {c1, d2}, two.size(), true},
      {"legacy commit", {0x43, 1, 0, 0, 0, 0, 0, 0, 0}, {c1}, 9, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_wal_bytes(c.bytes);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->records, c.records);
    EXPECT_EQ(r->valid_end, c.valid_end);
    EXPECT_EQ(r->framed, c.framed);
    auto shape = measure_wal_bytes(c.bytes);
    ASSERT_TRUE(shape.ok()) << shape.error().message;
    EXPECT_EQ(shape->records, c.records.size());
    EXPECT_EQ(shape->valid_end, c.valid_end);
  }
}

// A damaged frame with an intact one after it is damage, not a torn tail:
// replaying around it would lose that commit and keep later ones.
TEST(WalReaderTest, DamageBeforeIntactFramesFails) {
  // The frames start at offsets 6, 19 and 40. Each case flips one bit in the first or second, and
  // the error names the start of that frame, not the flipped byte: byte 23 is reported as offset
  // 19.
  const Bytes three = framed({c1, d2, c3});
  struct Case {
    std::string name;
    size_t byte;  // flipped
    std::string message;
  } cases[] = {
      {"checksum of the second frame", 6 + 13, "damaged frame at offset 19 of wal.log"},
      {"record of the first frame", 6 + 4 + 1, "damaged frame at offset 6 of wal.log"},
      {"tag of the second frame", 6 + 13 + 4, "damaged frame at offset 19 of wal.log"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = three;
    bytes[c.byte] ^= 0x01;
    auto r = read_wal_bytes(bytes, "wal.log");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, IoErrorKind::InvalidData);
    EXPECT_EQ(r.error().message, c.message + " is followed by intact frames");
    EXPECT_FALSE(measure_wal_bytes(bytes).ok());
  }
}

// Six or more bytes without the header are read as bare records, where a cut record is an error
// and not a torn tail. The second case differs from the header in its fifth byte, so its 0x52 is
// taken as the rollback tag, whose record needs 9 bytes.
TEST(WalReaderTest, LegacyErrors) {
  struct Case {
    Bytes bytes;
    std::string message;
  } cases[] = {
      {{0x5A, 0, 0, 0, 0, 0, 0}, "WAL: unknown record tag byte: 0x5a"},
      {{0x52, 0x55, 0x56, 0x4F, 0x01, 0x00}, "failed to fill whole buffer"},
      {{0x43, 1, 0, 0, 0, 0, 0, 0, 0, 0x44, 1}, "failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    // The reading names the log: a framed log whose header was damaged
    // reads as this form.
    auto r = read_wal_bytes(c.bytes, "wal.log");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(
        r.error().message,
        "wal.log has no log header and does not read as records without frames: " + c.message);
    auto shape = measure_wal_bytes(c.bytes);
    ASSERT_FALSE(shape.ok());
    EXPECT_EQ(shape.error().message, c.message);
  }
}

// Records in a batch lie back to back without checksums. Parsing ends quietly at a rollback or
// checkpoint record, so i2 is dropped, but a record cut short fails the whole parse.
TEST(WalReaderTest, BatchParsing) {
  const WalRecord i1 = WalRecord::insert(1, {0});
  const WalRecord i2 = WalRecord::insert(1, {1});
  const WalRecord u = WalRecord::update(1, 0, 1, {});
  struct Case {
    std::string name;
    Bytes bytes;
    std::vector<WalRecord> records;
  } cases[] = {
      {"empty", {}, {}},
      {"all four kinds", encode_batch(std::vector{i1, d2, u, c1}), {i1, d2, u, c1}},
      {"stops at R", encode_batch(std::vector{i1, WalRecord::rollback(1), i2}), {i1}},
      {"stops at K", encode_batch(std::vector{i1, WalRecord::checkpoint(), i2}), {i1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse_batch(c.bytes);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.records);
  }
  Bytes cut = encode_batch(std::vector{i1, d2});
  cut.pop_back();
  auto r = parse_batch(cut);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "failed to fill whole buffer");
}

// New records never go behind a torn tail or a torn header.
TEST(WalReaderTest, AdoptedFileIsCutBeforeAppending) {
  struct Case {
    std::string name;
    Bytes file;
    std::vector<WalRecord> kept;
  } cases[] = {
      {"torn frame", cat(framed({c1}), {1, 2, 3, 4, 0x44, 1}), {c1}},
      {"torn header", {0x52, 0x55}, {}},
      {"header only", header(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::write_file_bytes(dir.file(kWalFileName), c.file);
    auto read = read_wal_bytes(c.file);
    ASSERT_TRUE(read.ok());
    auto wal = std::move(*Wal::open(local_file_io(), dir.path()));
    // The cut falls at valid_end: the first file has 25 bytes of which 19 are good, so the flush
    // puts c3 at offset 19 and the file ends at 32. Until then logged_bytes still counts all 25.
    wal->adopt_file(read->records, read->valid_end, c.file.size());
    EXPECT_EQ(wal->logged_bytes(), c.file.size());
    wal->append(c3);
    ASSERT_TRUE(wal->flush().ok());
    auto again = read_wal_bytes(testing::read_file_bytes(wal->path()));
    ASSERT_TRUE(again.ok());
    std::vector<WalRecord> expected = c.kept;
    expected.push_back(c3);
    EXPECT_EQ(again->records, expected);
    EXPECT_TRUE(again->framed);
    // Holds only if no torn byte is left behind the new frame and no second header was written.
    EXPECT_EQ(again->valid_end, testing::read_file_bytes(wal->path()).size());
  }
}

}  // namespace
}  // namespace ruvo::storage
