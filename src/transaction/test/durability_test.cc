#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "base/fault_injection_file_io.h"
#include "base/test/temp_dir.h"
#include "storage/wal/wal_recovery.h"
#include "transaction/table_undo.h"
#include "transaction/test/write_transaction.h"

namespace ruvo::transaction {
namespace {

using Op = FaultInjectionFileIo::Op;

storage::TableColumn col(std::string name, bool pk = false) {
  return {std::move(name), pk, CompressionType::Uncompressed, LogicalType::Any};
}

std::set<int64_t> live_keys(const storage::StorageManager& storage) {
  std::set<int64_t> keys;
  auto person = *storage.node_tables().get(0);
  for (const auto& [text, row] : person->pk_map()) keys.insert(std::stoll(text));
  return keys;
}

// The live keys of Person after opening the directory anew: recovery of its
// log into fresh tables.
std::set<int64_t> keys_after_reopen(const std::string& dir) {
  storage::StorageManager storage;
  storage.create_node_table("Person", {col("id", true), col("name")});
  storage::LockedWal wal(std::move(*storage::Wal::open(local_file_io(), dir)));
  auto recovered = storage::recover_wal(wal, *local_file_io(), storage, nullptr, {});
  EXPECT_TRUE(recovered.ok()) << recovered.error().message;
  return live_keys(storage);
}

// A database on a fault-injecting file system with Person(id key, name).
struct Database {
  Database() : io(std::make_shared<FaultInjectionFileIo>()), wal(open_wal()), tables(storage) {}

  std::unique_ptr<storage::Wal> open_wal() {
    storage.create_node_table("Person", {col("id", true), col("name")});
    return std::move(*storage::Wal::open(io, dir.path()));
  }

  // One transaction inserting node `id`, committed; whether the commit
  // reported success.
  bool commit_insert(int64_t id) {
    WriteTransaction t(tm, wal, tables);
    {
      auto person = *storage.node_tables().get_mut(0);
      EXPECT_TRUE(
          t.writer.insert_node(*person, {Value::make_int64(id), Value::make_string("n")}).ok());
    }
    return t.commit().ok();
  }

  // Forgets what was not synced, as a crash of the machine would.
  void crash() {
    io->clear_faults();
    ASSERT_TRUE(io->drop_unsynced_writes().ok());
  }

  testing::TempDir dir{"ruvo-txn"};
  std::shared_ptr<FaultInjectionFileIo> io;
  storage::StorageManager storage;
  storage::LockedWal wal;
  TransactionManager tm;
  TableUndo tables;
};

// Transactions that each insert one node and commit, with a write or a sync
// of the log failing at each call in turn, then a crash: the reopened
// database holds exactly the nodes whose commit reported success, and the
// tables of the running database hold the same.
TEST(DurabilityTest, ReopenedDatabaseHoldsExactlyTheReportedCommits) {
  constexpr int kTransactions = 5;
  for (Op op : {Op::Write, Op::Sync}) {
    for (uint64_t n = 0; n < kTransactions + 1; ++n) {
      SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op) << " call " << n);
      Database db;
      db.io->fail_nth(op, n);
      std::set<int64_t> reported;
      for (int64_t id = 1; id <= kTransactions; ++id) {
        if (db.commit_insert(id)) reported.insert(id);
      }
      EXPECT_EQ(reported.size(), kTransactions - (n < kTransactions ? 1u : 0u));
      EXPECT_EQ(live_keys(db.storage), reported);
      db.crash();
      EXPECT_EQ(keys_after_reopen(db.dir.path()), reported);
    }
  }
}

// The process dies at each file-system call in turn while transactions
// commit (every call after it fails and unsynced writes are lost): the
// reopened database holds every acknowledged commit, and at most the one
// commit that was in flight besides.
TEST(DurabilityTest, CrashAtEachCallKeepsEveryAcknowledgedCommit) {
  constexpr int kTransactions = 4;
  for (uint64_t calls = 0; calls < 30; ++calls) {
    SCOPED_TRACE(::testing::Message() << "crash after " << calls << " calls");
    Database db;
    db.io->crash_after(calls);
    std::set<int64_t> acknowledged;
    int64_t in_flight = 0;
    for (int64_t id = 1; id <= kTransactions; ++id) {
      if (!db.commit_insert(id)) {
        in_flight = id;
        break;  // the process is gone
      }
      acknowledged.insert(id);
    }
    db.crash();
    const std::set<int64_t> keys = keys_after_reopen(db.dir.path());
    std::set<int64_t> with_in_flight = acknowledged;
    if (in_flight != 0) with_in_flight.insert(in_flight);
    EXPECT_TRUE(keys == acknowledged || keys == with_in_flight);
  }
}

}  // namespace
}  // namespace ruvo::transaction
