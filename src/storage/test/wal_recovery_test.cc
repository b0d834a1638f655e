/*
 * Exercises recovery of tables from a log file. Each test passes log bytes to the fixture's
 * recover(), which opens a fresh LockedWal on them and runs recover_wal against storage_; the test
 * then looks at the tables, the log file or the count of persist calls. storage_ outlives a single
 * recovery, so loops that count rows put empty tables back before each case. Batches are replayed
 * as they are met, without waiting for a commit record.
 */
#include "storage/wal/wal_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/storage_error.h"
#include "storage/test/test_util.h"
#include "storage/wal/wal_reader.h"
#include "storage/wal/wal_record_buffer.h"

namespace ruvo::storage {
namespace {

using Bytes = std::vector<uint8_t>;

TableColumn col(std::string name, bool pk = false) {
  return TableColumn{std::move(name), pk, CompressionType::Uncompressed, LogicalType::Any};
}

Bytes framed_records(const std::vector<WalRecord>& records) {
  Bytes out(std::begin(kWalHeader), std::end(kWalHeader));
  for (const auto& r : records) append_wal_frame(r, out);
  return out;
}

// What the log holds after a recovery that ended in a checkpoint: the six-byte header, a four-byte
// checksum and the one-byte checkpoint record, 11 bytes in all. Spelled out, so a change in the
// encoding shows up here.
const Bytes kCheckpointed = {0x52, 0x55, 0x56, 0x4F, 0x02, 0x00, 0x95, 0x77, 0x0C, 0x33, 0x4B};

// A database directory with a node table Person(id key, name) (id 0), a
// property-less relationship table Knows (id 1) and a log file.
class RecoveryTest : public ::testing::Test {
 protected:
  // Records name tables by id, and the tests write 0 and 1 into them, so Person has to be created
  // before Knows.
  RecoveryTest() {
    storage_.create_node_table("Person", {col("id", true), col("name")});
    storage_.create_rel_table("Knows", 0, 0, {});
  }
  // Carries no row number, so replay appends the row behind those already there.
  WalRecord person_insert(int64_t id) {
    const Value row[] = {Value::make_int64(id), Value::make_string("p")};
    return WalRecord::insert(0, encode_row(row));
  }
  WalRecord batch(const std::vector<WalRecord>& records) {
    return WalRecord::batch(encode_batch(records));
  }
  // Replaces the log file and wal_, but keeps the tables in storage_ and the count in persists_
  // from earlier calls. The hook only counts and reports success; nothing is written to disk by
  // it.
  IoResult<void> recover(const Bytes& file) {
    testing::write_file_bytes(dir_.file(kWalFileName), file);
    wal_ = std::make_unique<LockedWal>(std::move(*Wal::open(local_file_io(), dir_.path())));
    return recover_wal(*wal_, *local_file_io(), storage_, nullptr,
                       RecoveryHooks{[&]() -> Result<void, StorageError> {
                                       ++persists_;
                                       return {};
                                     },
                                     {}});
  }
  uint64_t person_rows() { return (*storage_.node_tables().get(0))->num_rows(); }
  Bytes log_file() { return testing::read_file_bytes(dir_.file(kWalFileName)); }

  testing::TempDir dir_;
  StorageManager storage_;
  std::unique_ptr<LockedWal> wal_;
  int persists_ = 0;
};

TEST_F(RecoveryTest, ReplaysWhatTheLogHolds) {
  Bytes bad_middle = framed_records(
      {batch({person_insert(1)}), batch({person_insert(2)}), batch({person_insert(3)})});
  // Start of the second frame: header 6, checksum 4, the batch record's tag and length 5, then the
  // first batch's bytes. The flip below therefore hits the second frame's checksum.
  const size_t second = 6 + 4 + 5 + batch({person_insert(1)}).bytes.size();
  bad_middle[second] ^= 0xFF;
  Bytes torn = framed_records({batch({person_insert(1)}), batch({person_insert(2)})});
  torn.resize(torn.size() - 2);
  struct Case {
    std::string name;
    Bytes file;
    uint64_t rows;
  } cases[] = {
      {"checkpointed", kCheckpointed, 0},
      {"commit and batch",
       framed_records({batch({person_insert(1), person_insert(2)}), WalRecord::commit(1)}), 2},
      {"torn last record", torn, 1},
      {"stops at R inside a batch",
       framed_records({batch({person_insert(1), WalRecord::rollback(1), person_insert(2)})}), 1},
      {"unknown table", framed_records({WalRecord::insert(9, {}), WalRecord::delete_row(9, 0)}), 0},
      {"legacy commit", {0x43, 1, 0, 0, 0, 0, 0, 0, 0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Rows from the previous case would add to the count. The new table must have id 0 again,
    // since the records refer to it by that id.
    storage_.drop_node_table("Person");
    storage_.restore_node_table(NodeTable(0, "Person", {col("id", true), col("name")}));
    persists_ = 0;
    auto r = recover(c.file);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(person_rows(), c.rows);
    // Tables are persisted once per recovery, not per record, and not at all when replay changed
    // nothing. The log is emptied in either case, and the legacy file comes out in the framed
    // form.
    EXPECT_EQ(persists_, c.rows > 0 ? 1 : 0);
    EXPECT_EQ(log_file(), kCheckpointed);
    // This counter is not the file size: the checkpoint record counts as 8 while the file has 11
    // bytes.
    EXPECT_EQ(wal_->size_counter(), 8u);
  }
  // A damaged frame with intact frames after it is not replayed around: the
  // recovery fails and the log stays as it was.
  storage_.drop_node_table("Person");
  storage_.restore_node_table(NodeTable(0, "Person", {col("id", true), col("name")}));
  auto r = recover(bad_middle);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "damaged frame at offset " + std::to_string(second) + " of " +
                                   dir_.file(kWalFileName) + " is followed by intact frames");
  // Not even the intact first batch may reach the table when a later frame is damaged.
  EXPECT_EQ(person_rows(), 0u);
  EXPECT_EQ(log_file(), bad_middle);
}

// A log cut at every byte offset always recovers, with every whole batch in
// front of the cut replayed (replay does not wait for the commit frame).
TEST_F(RecoveryTest, LogCutAtEveryOffsetRecoversTheWholeRecordsBeforeIt) {
  std::vector<size_t> batch_ends;
  Bytes file = framed_records({});
  for (int64_t id = 1; id <= 3; ++id) {
    append_wal_frame(batch({person_insert(id)}), file);
    // Taken before the commit frame is added, so a cut between the two still expects the batch's
    // row.
    batch_ends.push_back(file.size());
    append_wal_frame(WalRecord::commit(id), file);
  }
  for (size_t cut = 0; cut <= file.size(); ++cut) {
    SCOPED_TRACE(cut);
    storage_.drop_node_table("Person");
    storage_.restore_node_table(NodeTable(0, "Person", {col("id", true), col("name")}));
    auto r = recover(Bytes(file.begin(), file.begin() + static_cast<ptrdiff_t>(cut)));
    ASSERT_TRUE(r.ok()) << r.error().message;
    uint64_t whole = 0;
    // A batch that ends exactly at the cut is whole. With the cut at batch_ends[0] one row is
    // expected, and one byte earlier none.
    for (size_t end : batch_ends) whole += end <= cut ? 1 : 0;
    EXPECT_EQ(person_rows(), whole);
  }
}

// With no record to replay, recovery neither persists nor checkpoints. The first flush afterwards
// must still leave exactly one whole header, whether the file had all six bytes or only three.
TEST_F(RecoveryTest, HeaderOnlyOrTornHeaderIsKeptAndAppendedTo) {
  for (const Bytes& file :
       {Bytes(std::begin(kWalHeader), std::end(kWalHeader)), Bytes{0x52, 0x55, 0x56}}) {
    ASSERT_TRUE(recover(file).ok());
    EXPECT_EQ(persists_, 0);
    EXPECT_EQ(log_file(), file);  // nothing checkpointed
    wal_->lock()->append(WalRecord::commit(4));
    ASSERT_TRUE(wal_->lock()->flush().ok());
    auto read = read_wal_bytes(log_file());
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->framed);
    EXPECT_EQ(read->records, std::vector{WalRecord::commit(4)});
  }
}

TEST_F(RecoveryTest, RelationshipInsertsAndErrors) {
  const Value int_ends[] = {Value::make_int64(3), Value::make_int64(9)};
  ASSERT_TRUE(recover(framed_records({batch({WalRecord::insert(1, encode_row(int_ends))})})).ok());
  {
    auto knows = *storage_.rel_tables().get(1);
    ASSERT_EQ(knows->num_edges(), 1u);
    EXPECT_EQ(knows->edges()[0], (EdgeEndpoints{3, 9}));
  }
  const Value negative[] = {Value::make_int64(-1), Value::make_int64(9)};
  // One valid endpoint is not enough; a null in either place of the pair makes the insert fail.
  const Value null_first[] = {Value(), Value::make_uint64(9)};
  // These run against the table that already holds edge 0 from above. A delete of edge 7 is
  // therefore an error, while records for a table id that does not exist are skipped, as
  // ReplaysWhatTheLogHolds expects.
  struct Case {
    Bytes file;
    std::string message;
  } cases[] = {
      {framed_records({WalRecord::insert(1, encode_row(negative))}),
       "WAL recovery: rel insert endpoints missing"},
      {framed_records({WalRecord::insert(1, encode_row(null_first))}),
       "WAL recovery: rel insert endpoints missing"},
      {framed_records({WalRecord::insert(1, {})}), "WAL recovery: rel insert payload too short"},
      {framed_records({WalRecord::delete_row(1, 7)}),
       "WAL recovery edge delete failed: page: Edge index 7 out of range"},
      {{0x52, 0x55, 0x56, 0x4F, 0x01, 0x00}, "failed to fill whole buffer"},
      {{0x5A, 0, 0, 0, 0, 0, 0}, "WAL: unknown record tag byte: 0x5a"},
  };
  // A file without the log header names the log.
  const std::string unframed =
      dir_.file(kWalFileName) + " has no log header and does not read as records without frames: ";
  for (const auto& c : cases) {
    auto r = recover(c.file);
    ASSERT_FALSE(r.ok());
    // Tells the two message forms apart by the header's fifth byte, which is 2 in kWalHeader and 1
    // or 0 in the two unframed cases. The size test keeps the index in range.
    const bool framed = c.file.size() >= 6 && c.file[4] >= 2;
    EXPECT_EQ(r.error().message, (framed ? "" : unframed) + c.message);
  }
}

}  // namespace
}  // namespace ruvo::storage

namespace ruvo::storage {
namespace {

// Inserts logged with their row (edge) numbers come back under those
// numbers, so the deletes and updates logged after them reach the same
// rows; numbers the log skips become deleted rows.
TEST_F(RecoveryTest, InsertsAtLoggedNumbersKeepRowAndEdgeNumbers) {
  auto person_at = [](uint64_t row, int64_t id) {
    const Value values[] = {Value::make_int64(id), Value::make_string("p")};
    return WalRecord::insert_at(0, row, encode_row(values));
  };
  auto knows_at = [](uint64_t edge, uint64_t src, uint64_t dst) {
    const Value values[] = {Value::make_uint64(src), Value::make_uint64(dst)};
    return WalRecord::insert_at(1, edge, encode_row(values));
  };
  // In "later row committed first", the insert at row 2 creates rows 0 and 1 as deleted, the next
  // insert fills row 1, and the delete then hits row 2, giving "-", "5", "-". Where an error is
  // expected, rows and edges show that records replayed before the failing one stay applied.
  struct Case {
    std::string name;
    std::vector<WalRecord> batch;
    std::string error;               // empty: recovers
    std::vector<std::string> rows;   // Person ids by row, "-" deleted
    std::vector<std::string> edges;  // Knows by edge
  } cases[] = {
      {"gap before the row", {person_at(2, 7)}, "", {"-", "-", "7"}, {}},
      {"later row committed first",
       {person_at(2, 7), person_at(1, 5), WalRecord::delete_row(0, 2)},
       "",
       {"-", "5", "-"},
       {}},
      {"update reaches the logged row",
       {person_at(1, 5),
        WalRecord::update(0, 1, 1, encode_row(std::vector{Value::make_string("q")}))},
       "",
       {"-", "5"},
       {}},
      {"plain insert appends", {person_at(1, 5), person_insert(6)}, "", {"-", "5", "6"}, {}},
      {"edges keep their numbers",
       {knows_at(2, 3, 9), knows_at(0, 1, 2), WalRecord::delete_row(1, 2)},
       "",
       {},
       {"1->2", "-", "-"}},
      {"insert over a live row",
       {person_at(0, 5), person_at(0, 6)},
       "WAL recovery: insert at row 0 over a live row",
       {"5"},
       {}},
      {"edge over a live edge",
       {knows_at(0, 1, 2), knows_at(0, 3, 4)},
       "WAL recovery: insert at row 0 over a live row",
       {},
       {"1->2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    storage_.drop_node_table("Person");
    storage_.restore_node_table(NodeTable(0, "Person", {col("id", true), col("name")}));
    storage_.drop_rel_table("Knows");
    storage_.restore_rel_table(RelTable(1, "Knows", 0, 0, {}));
    auto r = recover(framed_records({batch(c.batch)}));
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok()) << r.error().message;
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message, c.error);
    }
    std::vector<std::string> rows;
    auto person = *storage_.node_tables().get(0);
    // num_rows counts deleted rows too, so the position in the list is the row number. The same
    // holds for num_edges below.
    for (uint64_t row = 0; row < person->num_rows(); ++row) {
      const storage::StoredValue id = person->get_value(row, 0);
      rows.push_back(id && !id->is_null() ? id->to_display_string() : "-");
    }
    EXPECT_EQ(rows, c.rows);
    std::vector<std::string> edges;
    auto knows = *storage_.rel_tables().get(1);
    for (uint64_t e = 0; e < knows->num_edges(); ++e) {
      edges.push_back(knows->is_live(e) ? std::to_string(knows->edges()[e].src) + "->" +
                                              std::to_string(knows->edges()[e].dst)
                                        : "-");
    }
    EXPECT_EQ(edges, c.edges);
  }
}

}  // namespace
}  // namespace ruvo::storage
