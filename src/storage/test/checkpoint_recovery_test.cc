// Recovery over table files that a checkpoint's table half wrote before the
// log was emptied: the records the files already hold are not applied again.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/wal/database_recovery.h"
#include "storage/wal/log_position.h"
#include "storage/table/table_persistence.h"
#include "storage/test/test_util.h"
#include "storage/wal/wal_reader.h"
#include "storage/wal/wal_record_buffer.h"
#include "storage/wal/wal_recovery.h"

namespace ruvo::storage {
namespace {

using Bytes = std::vector<uint8_t>;

TableColumn col(std::string name, bool pk = false) {
  return TableColumn{std::move(name), pk, CompressionType::Uncompressed, LogicalType::Any};
}

WalRecord person_batch(int64_t id) {
  const Value row[] = {Value::make_int64(id), Value::make_string("p")};
  const std::vector<WalRecord> records = {WalRecord::insert(0, encode_row(row))};
  return WalRecord::batch(encode_batch(records));
}

void append_commit(int64_t id, Bytes& log) {
  append_wal_frame(person_batch(id), log);
  append_wal_frame(WalRecord::commit(static_cast<uint64_t>(id)), log);
}

// A database directory with a node table Person(id key, name) (id 0), its
// table files and its log.
struct Db {
  explicit Db(const std::string& dir)
      : buffers(std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>())),
        persistence(dir, buffers),
        wal(std::move(*Wal::open(local_file_io(), dir))) {
    storage.create_node_table("Person", {col("id", true), col("name")});
  }
  uint64_t rows() { return (*storage.node_tables().get(0))->num_rows(); }
  Result<void, std::string> open() {
    return recover_database("db", persistence, wal, *local_file_io(), storage, buffers.get());
  }

  StorageManager storage;
  SharedBufferManager buffers;
  TablePersistence persistence;
  LockedWal wal;
};

TEST(CheckpointRecoveryTest, ReplaySkipsWhatTheTableFilesHold) {
  struct Case {
    std::string name;
    int64_t logged_after;  // commits appended to the log after the table half
    bool other_log;        // the log was replaced by another of the same length
    size_t cut;            // bytes cut off the log's end afterwards
    uint64_t rows;
  } cases[] = {
      {"crash before the log was emptied", 0, false, 0, 2},
      {"a commit after the table half", 1, false, 0, 3},
      {"a later log of the same length", 0, true, 0, 4},
      // The files hold the last Commit whole: they, not the torn log, count.
      {"the log cut inside its last record", 0, false, 3, 2},
      {"a later log cut inside its last record", 0, true, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    Bytes log(std::begin(kWalHeader), std::end(kWalHeader));
    {
      Db db(dir.path());
      for (int64_t id = 1; id <= 2; ++id) {
        auto t = db.storage.node_tables().get_mut(0);
        const Value row[] = {Value::make_int64(id), Value::make_string("p")};
        ASSERT_TRUE((*t)->insert({row[0], row[1]}, false, 0).ok());
        append_commit(id, log);
      }
      ASSERT_TRUE(db.persistence.persist_tables(db.storage, log_position_of(log)).ok());
    }
    if (c.other_log) {
      log.assign(std::begin(kWalHeader), std::end(kWalHeader));
      append_commit(3, log);
      append_commit(4, log);
    }
    for (int64_t id = 3; id < 3 + c.logged_after; ++id) append_commit(id, log);
    log.resize(log.size() - c.cut);
    testing::write_file_bytes(dir.file(kWalFileName), log);
    Db db(dir.path());
    auto opened = db.open();
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(db.rows(), c.rows);
    // The log was emptied and the files hold every row.
    Db again(dir.path());
    ASSERT_TRUE(again.open().ok());
    EXPECT_EQ(again.rows(), c.rows);
  }
}

}  // namespace
}  // namespace ruvo::storage

namespace ruvo::storage {
namespace {

// Table files that do not load, or a log that cannot be read, fail the open
// with the recovery text and leave the files as found.
TEST(CheckpointRecoveryTest, FailuresRefuseTheOpen) {
  struct Case {
    std::string name;
    std::function<void(const testing::TempDir&)> damage;
    std::string error;
  } cases[] = {
      {"legacy header alone",
       [](const testing::TempDir& d) {
         testing::write_file_bytes(d.file(kWalFileName), {0x52, 0x55, 0x56, 0x4F, 0x01, 0x00});
       },
       "failed to fill whole buffer"},
      {"a column's metadata lost",
       [](const testing::TempDir& d) { std::filesystem::remove(d.file("col_0_0.meta")); },
       "page: persistence: files of table 0 are incomplete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    {
      Db db(dir.path());
      auto t = db.storage.node_tables().get_mut(0);
      ASSERT_TRUE((*t)->insert({Value::make_int64(1), Value::make_string("p")}, false, 0).ok());
      t.reset();
      ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    }
    c.damage(dir);
    Db db(dir.path());
    auto opened = db.open();
    ASSERT_FALSE(opened.ok());
    EXPECT_TRUE(opened.error().starts_with(
        "Cannot open Ruvo database at db: WAL recovery failed (database may need manual repair): "))
        << opened.error();
    EXPECT_NE(opened.error().find(c.error), std::string::npos) << opened.error();
    EXPECT_TRUE(
        opened.error().ends_with(". Refusing to start with an empty database — check the WAL."));
  }
}

}  // namespace
}  // namespace ruvo::storage
