#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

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

// Person (table 0) and Knows(since) from Person to Person (table 1).
void create_tables(storage::StorageManager& storage) {
  storage.create_node_table("Person", {col("id", true), col("name")});
  storage.create_rel_table("Knows", 0, 0, {col("since")});
}

// A database on a fault-injecting file system with Person(id key, name)
// and Knows.
struct Database {
  Database() : io(std::make_shared<FaultInjectionFileIo>()), wal(open_wal()), tables(storage) {}

  std::unique_ptr<storage::Wal> open_wal() {
    create_tables(storage);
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

// ---- runs that wait in a file ------------------------------------------------

constexpr uint64_t kKnowsTable = 1;

// The `since` values of the live Knows edges, by edge number.
std::map<uint64_t, int64_t> edges_of(const storage::StorageManager& storage) {
  std::map<uint64_t, int64_t> out;
  auto knows = *storage.rel_tables().get(kKnowsTable);
  knows->for_each_live_edge(
      [&](uint64_t e, uint64_t, uint64_t) { out[e] = knows->properties()[0][e].as_int64(); });
  return out;
}

// Keys and edges after opening the directory anew.
std::pair<std::set<int64_t>, std::map<uint64_t, int64_t>> reopened(const std::string& dir) {
  storage::StorageManager storage;
  create_tables(storage);
  storage::LockedWal wal(std::move(*storage::Wal::open(local_file_io(), dir)));
  auto recovered = storage::recover_wal(wal, *local_file_io(), storage, nullptr, {});
  EXPECT_TRUE(recovered.ok()) << recovered.error().message;
  return {live_keys(storage), edges_of(storage)};
}

// A database whose statements keep every run of records in a file of its
// own until commit.
struct SpillingDatabase : Database {
  // The steps of one transaction, each a node insert (a key) or a batch of
  // edges (kEdges edges with since = base + i, as a negative number -base);
  // committed. Whether every step and the commit reported success.
  static constexpr int64_t kEdges = 50;
  bool commit(const std::vector<int64_t>& steps) {
    WriteTransaction t(tm, wal, tables);
    t.log.spill_runs_to(io, 1);
    for (int64_t step : steps) {
      bool done = false;
      if (step > 0) {
        auto person = *storage.node_tables().get_mut(0);
        done =
            t.writer.insert_node(*person, {Value::make_int64(step), Value::make_string("n")}).ok();
      } else {
        auto knows = *storage.rel_tables().get_mut(kKnowsTable);
        storage::EdgeColumns edges;
        edges.properties.resize(1);
        for (int64_t i = 0; i < kEdges; ++i) {
          edges.ends.push_back({0, 0});
          edges.properties[0].push_back(Value::make_int64(-step + i));
        }
        done = t.writer.insert_edge_columns(*knows, std::move(edges)).ok();
      }
      if (!done) {
        (void)t.rollback();
        return false;
      }
    }
    return t.commit().ok();
  }

  static size_t edges_expected(const std::vector<std::vector<int64_t>>& transactions) {
    size_t n = 0;
    for (const auto& steps : transactions) {
      for (int64_t step : steps) n += step < 0 ? kEdges : 0;
    }
    return n;
  }
};

// Transactions mixing single rows and batches whose runs wait in files, in
// every order: the reopened database holds what the running one holds, with
// the same edge numbers, and no run file is left behind.
TEST(DurabilityTest, RunsThatWaitInFilesReadBackAtTheirPlaces) {
  const std::vector<std::vector<std::vector<int64_t>>> cases = {
      {{-100}}, {{1, -100}}, {{-100, 1}}, {{1, -100, 2, -200, 3}}, {{-100, -200}, {4, -300}},
  };
  for (const auto& transactions : cases) {
    SCOPED_TRACE(::testing::Message() << transactions.size() << " transactions, first of "
                                      << transactions[0].size() << " steps");
    std::shared_ptr<FaultInjectionFileIo> io;
    {
      SpillingDatabase db;
      io = db.io;
      for (const auto& steps : transactions) ASSERT_TRUE(db.commit(steps));
      const auto [keys, edges] = reopened(db.dir.path());
      EXPECT_EQ(keys, live_keys(db.storage));
      EXPECT_EQ(edges, edges_of(db.storage));
      EXPECT_EQ(edges.size(), db.edges_expected(transactions));
    }
    // The log let go of the runs with the database.
    EXPECT_GT(io->count(Op::PrivateDir), 0u);
    EXPECT_EQ(io->count(Op::PrivateDir), io->count(Op::RemoveDir));
  }
}

// A run file that cannot be written or read back fails the statement or the
// commit, and the database, running and reopened, holds none of the
// transaction.
TEST(DurabilityTest, AFailingRunFileFailsTheTransactionWhole) {
  for (Op op : {Op::PrivateDir, Op::Open, Op::Write, Op::Read}) {
    SCOPED_TRACE(::testing::Message() << "op " << static_cast<int>(op));
    SpillingDatabase db;
    ASSERT_TRUE(db.commit({1}));
    db.io->set_rule([op](Op o, const std::string& path, uint64_t) {
      return o == op && path.find("ruvo-run-") != std::string::npos
                 ? FaultInjectionFileIo::Fault::Fail
                 : FaultInjectionFileIo::Fault::None;
    });
    EXPECT_FALSE(db.commit({2, -100, 3}));
    db.io->clear_faults();
    EXPECT_EQ(live_keys(db.storage), std::set<int64_t>{1});
    EXPECT_TRUE(edges_of(db.storage).empty());
    const auto [keys, edges] = reopened(db.dir.path());
    EXPECT_EQ(keys, std::set<int64_t>{1});
    EXPECT_TRUE(edges.empty());
  }
}

// The process dies at each file-system call in turn while transactions
// whose runs wait in files commit: the reopened database holds every
// acknowledged transaction whole, at most the one in flight besides, and
// never a part of one.
TEST(DurabilityTest, CrashAtEachCallKeepsRunsThatWaitInFilesWhole) {
  const std::vector<std::vector<int64_t>> transactions = {{1, -100}, {-200, 2}, {-300}, {3, -400}};
  for (uint64_t calls = 0; calls < 60; ++calls) {
    SCOPED_TRACE(::testing::Message() << "crash after " << calls << " calls");
    SpillingDatabase db;
    db.io->crash_after(calls);
    size_t acknowledged = 0;
    while (acknowledged < transactions.size() && db.commit(transactions[acknowledged])) {
      ++acknowledged;
    }
    db.crash();
    const auto [keys, edges] = reopened(db.dir.path());
    // The transactions found: a prefix of the stream, every one whole.
    std::set<int64_t> want_keys;
    std::set<int64_t> want_since;
    bool matched = false;
    for (size_t n = 0; n <= transactions.size(); ++n) {
      if (n >= acknowledged && n <= acknowledged + 1) {
        std::set<int64_t> since;
        for (const auto& [e, s] : edges) since.insert(s);
        matched = matched || (keys == want_keys && since == want_since);
      }
      if (n == transactions.size()) break;
      for (int64_t step : transactions[n]) {
        if (step > 0) want_keys.insert(step);
        for (int64_t i = 0; step < 0 && i < SpillingDatabase::kEdges; ++i)
          want_since.insert(-step + i);
      }
    }
    EXPECT_TRUE(matched) << keys.size() << " keys, " << edges.size() << " edges, " << acknowledged
                         << " acknowledged";
  }
}

}  // namespace
}  // namespace ruvo::transaction
