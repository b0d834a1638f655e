/*
 * Tests commit_transaction against a log whose writes and syncs can be made to fail, and an undo
 * target that only records what it is handed. A transaction is begun, entered in a TransactionSet
 * and given its lock, undo entry and log record by hand, then committed. Success leaves its
 * changes as a Batch record followed by a Commit record; failure ends in Aborted, with the undo
 * entries played back and the locks free. The last tests commit from threads that share one
 * manager, log and coordinator.
 */
#include "transaction/commit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <thread>

#include "base/fault_injection_file_io.h"
#include "storage/storage_error.h"
#include "storage/wal/wal_record_buffer.h"
#include "transaction/checkpoint.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {
namespace {

// Stands in for the tables: undo changes nothing and always succeeds, so `undone` shows which
// entries a rollback handed over, and in what order.
class NoTables : public UndoTarget {
 public:
  Result<void, StorageError> undo(const UndoEntry& entry) override {
    undone.push_back(entry);
    return {};
  }
  bool holds_table(uint64_t table_id) const override { return table_id != dropped; }
  std::vector<UndoEntry> undone;
  uint64_t dropped = 0;  // no table has id 0 here
};

class CommitTest : public ::testing::Test {
 protected:
  // Members are built in declaration order: io_ comes before wal_, which opens through it, and
  // ctx_ comes last because it refers to the others.
  CommitTest()
      : io_(std::make_shared<FaultInjectionFileIo>()),
        wal_(std::move(*storage::Wal::open(io_, storage::kMemoryPath))),
        ctx_{own_, tm_, wal_, tables_} {}

  TransactionPtr begin() {
    auto t = tm_.begin();
    EXPECT_TRUE(t.ok());
    // Without this entry the commit finds no resources and rolls the transaction back.
    own_.add((*t)->id());
    return *t;
  }
  // A transaction that deleted row `row` of table 1.
  TransactionPtr deleting(uint64_t row) {
    auto t = begin();
    // The lock, undo entry and log record of a delete, in that order, with no table behind them.
    EXPECT_TRUE(tm_.lock_row(*t, 1, row).ok());
    t->log_undo_delete(1, row, {0});
    const storage::WalRecord r = storage::WalRecord::delete_row(1, row);
    own_.append_wal_records(t->id(), {&r, 1});
    return t;
  }
  // Records stay in this list after a flush, so tests can read from it what a commit wrote. The
  // copy is made under the log's lock.
  std::vector<storage::WalRecord> pending() { return wal_.lock()->pending(); }

  std::shared_ptr<FaultInjectionFileIo> io_;
  TransactionManager tm_;
  TransactionSet own_;
  storage::LockedWal wal_;
  NoTables tables_;
  TransactionContext ctx_;
};

TEST_F(CommitTest, BatchThenCommitRecord) {
  auto empty = begin();
  ASSERT_TRUE(commit_transaction(ctx_, *empty, {}).ok());
  EXPECT_EQ(pending(), std::vector{storage::WalRecord::commit(1)});

  auto t = deleting(5);
  ASSERT_TRUE(commit_transaction(ctx_, *t, {}).ok());
  const auto records = pending();
  // The empty transaction left only its Commit record, at index 0; the delete adds a Batch at 1
  // and a Commit at 2.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1], storage::WalRecord::batch(storage::encode_batch(
                            std::vector{storage::WalRecord::delete_row(1, 5)})));
  EXPECT_EQ(records[2], storage::WalRecord::commit(2));
  EXPECT_EQ(wal_.lock()->flushed(), 3u);
  EXPECT_EQ(t->state(), TransactionState::Committed);
  EXPECT_EQ(t->commit_version(), 2u);
  EXPECT_EQ(tm_.committed_snapshot().size(), 2u);
  EXPECT_EQ(tm_.writer_count(), 0u);
  EXPECT_EQ(tm_.active_count(), 0u);
  EXPECT_TRUE(tables_.undone.empty());
}

TEST_F(CommitTest, CheckpointRule) {
  // A threshold of -1 makes a checkpoint due after each commit and 0 turns it off; a positive one
  // must be exceeded. With 50 the counter goes 25, 50, 75: the second commit only equals the
  // threshold, the third is above it.
  struct Case {
    int64_t threshold;
    std::vector<bool> due;  // per commit of 8 + 17 + 8... counted bytes
  } cases[] = {
      {-1, {true, true, true}},
      {0, {false, false, false}},
      {41, {false, true, false}},  // counter 25, then 50 (emptied: 8), then 33
      {50, {false, false, true}},  // exactly 50 is not above it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threshold);
    // Each case has its own manager, set and log, so its counter does not carry on from the case
    // before.
    TransactionManager tm;
    TransactionSet own;
    storage::LockedWal wal(std::move(*storage::Wal::open(io_, storage::kMemoryPath)));
    TransactionContext ctx{own, tm, wal, tables_};
    std::vector<bool> due;
    for (size_t i = 0; i < c.due.size(); ++i) {
      auto t = *tm.begin();
      own.add(t->id());
      const storage::WalRecord r = storage::WalRecord::delete_row(1, i);
      own.append_wal_records(t->id(), {&r, 1});
      bool ran = false;
      const CheckpointTarget target{wal, nullptr, [&]() -> Result<void, StorageError> {
                                      ran = true;
                                      return {};
                                    }};
      ASSERT_TRUE(commit_transaction(ctx, *t, CommitOptions{c.threshold, &target}).ok());
      due.push_back(ran);
    }
    EXPECT_EQ(due, c.due);
  }
}

// The checkpoint after a commit never waits: while another transaction is
// active it is skipped and the log keeps its records.
TEST_F(CommitTest, CheckpointAfterACommitIsSkippedWhileOthersAreActive) {
  int checkpoints = 0;
  const CheckpointTarget target{wal_, nullptr, [&]() -> Result<void, StorageError> {
                                  ++checkpoints;
                                  return {};
                                }};
  // Writes nothing, yet counts as active until it ends, which is enough to hold off the other
  // commit's checkpoint.
  auto other = begin();
  auto t = deleting(1);
  ASSERT_TRUE(commit_transaction(ctx_, *t, CommitOptions{-1, &target}).ok());
  EXPECT_EQ(checkpoints, 0);
  EXPECT_EQ(wal_.size_counter(), 25u);
  // A committer must no longer count as active when its own checkpoint is tried, or this one would
  // be skipped as well.
  ASSERT_TRUE(commit_transaction(ctx_, *other, CommitOptions{-1, &target}).ok());
  EXPECT_EQ(checkpoints, 1);
  EXPECT_EQ(wal_.size_counter(), 8u);
}

TEST_F(CommitTest, WithoutResourcesTheTransactionIsRolledBack) {
  auto t = deleting(3);
  (void)own_.take(t->id());
  auto r = commit_transaction(ctx_, *t, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "No resources found for txn#1");
  EXPECT_EQ(t->state(), TransactionState::Aborted);
  // The undo entries live in the transaction, not in the set, so they can still be played back.
  EXPECT_EQ(tables_.undone.size(), 1u);
  EXPECT_EQ(tm_.writer_count(), 0u);
  auto other = begin();
  EXPECT_TRUE(tm_.lock_row(*other, 1, 3).ok());
}

// The table the transaction wrote to was dropped meanwhile: the transaction
// is rolled back and its locks are free.
TEST_F(CommitTest, AWriteToADroppedTableFailsTheCommit) {
  auto t = deleting(3);
  // Set after the write, so the table is there for the delete and gone by the time of the commit.
  tables_.dropped = 1;
  auto r = commit_transaction(ctx_, *t, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(
      r.error().to_string(),
      "Commit failed: table not found: table 1 was dropped while the transaction wrote to it");
  EXPECT_EQ(t->state(), TransactionState::Aborted);
  EXPECT_EQ(tables_.undone.size(), 1u);
  EXPECT_EQ(tm_.writer_count(), 0u);
  auto other = begin();
  EXPECT_TRUE(tm_.lock_row(*other, 1, 3).ok());
}

TEST_F(CommitTest, FailedFlushRollsBackAndLeavesNoRecord) {
  for (auto op : {FaultInjectionFileIo::Op::Write, FaultInjectionFileIo::Op::Sync}) {
    // The second round locks the same row again, which works only if the first round's rollback
    // freed it.
    auto t = deleting(7);
    // Fails just the next operation of this kind, so the Rollback record written afterwards can
    // still reach the log.
    io_->fail_nth(op, 0);
    auto r = commit_transaction(ctx_, *t, {});
    io_->clear_faults();
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(
        r.error().to_string().starts_with("Commit failed: WAL: WAL flush failed during commit: "))
        << r.error();
    EXPECT_EQ(t->state(), TransactionState::Aborted);
    // The last entry is the one to look at, since tables_ collects those of both rounds.
    EXPECT_EQ(tables_.undone.back().row, 7u);
    EXPECT_TRUE(tm_.committed_snapshot().count(t->id()) == 0);
    EXPECT_EQ(tm_.writer_count(), 0u);
    // Only the Rollback record of the failed commit reached the log.
    for (const auto& record : pending()) {
      EXPECT_NE(record.kind, storage::WalRecordKind::Batch);
      EXPECT_NE(record.kind, storage::WalRecordKind::Commit);
    }
  }
}

// Rows a bulk insert added without log records, which neither the
// checkpoint nor the log can take for want of memory: the commit fails with
// an out-of-memory error, the rows are undone and the locks are free.
TEST_F(CommitTest, UnloggedRowsThatCannotBeLoggedRollBack) {
  auto t = begin();
  ASSERT_TRUE(tm_.lock_row(*t, 1, 0).ok());
  // The undo entry and the unlogged run name the same rows. No log record is appended for them, so
  // the commit itself has to get them to disk or fail.
  t->log_undo_inserts(1, 0, 3);
  t->add_unlogged({1, 0, 3});
  CheckpointTarget target{wal_, nullptr, {}};
  // False means the checkpoint did not take the rows, so the commit turns to encode_unlogged to
  // log them. The ordinary table callback is left empty, as this path must not reach it.
  target.persist_appended = []() -> Result<bool, StorageError> { return false; };
  target.encode_unlogged = [](const Transaction::UnloggedRun&, std::vector<uint8_t>& bytes) {
    // Bytes are already in the buffer when memory runs out: the half-made encoding must be dropped
    // and the exception turned into the commit's error.
    bytes.resize(64);
    throw std::bad_alloc();
  };
  CommitOptions options;
  options.checkpoint = &target;
  auto r = commit_transaction(ctx_, *t, options);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().to_string().starts_with("Commit failed: WAL: Out of memory: "))
      << r.error();
  EXPECT_EQ(t->state(), TransactionState::Aborted);
  EXPECT_FALSE(tables_.undone.empty());
  EXPECT_TRUE(tm_.committed_snapshot().count(t->id()) == 0);
  EXPECT_EQ(tm_.writer_count(), 0u);
  EXPECT_EQ(tm_.active_count(), 0u);
  for (const auto& record : pending()) EXPECT_NE(record.kind, storage::WalRecordKind::Commit);
  auto other = begin();
  EXPECT_TRUE(tm_.lock_row(*other, 1, 0).ok());
}

}  // namespace
}  // namespace ruvo::transaction

namespace ruvo::transaction {
namespace {

// Committers on threads sharing one log through a coordinator.
class GroupCommitTest : public ::testing::Test {
 protected:
  GroupCommitTest()
      : io_(std::make_shared<FaultInjectionFileIo>()),
        wal_(std::make_shared<storage::LockedWal>(
            std::move(*storage::Wal::open(io_, storage::kMemoryPath)))) {}

  // Commits `n` one-record transactions at once, each on its own thread and
  // connection; returns their results.
  std::vector<Result<void, TransactionError>> commit_together(storage::GroupCommit& group, int n) {
    // Sized up front: each thread writes only its own element, so the vector needs no lock but
    // must not grow while they run.
    std::vector<Result<void, TransactionError>> results(n, Result<void, TransactionError>());
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([&, i] {
        // The set and the undo target belong to one thread; only the manager, the log and the
        // coordinator are shared.
        TransactionSet own;
        NoTables tables;
        TransactionContext ctx{own, tm_, *wal_, tables, &group};
        auto t = *tm_.begin();
        own.add(t->id());
        const storage::WalRecord r = storage::WalRecord::delete_row(1, i);
        own.append_wal_records(t->id(), {&r, 1});
        results[i] = commit_transaction(ctx, *t, CommitOptions{0, {}});
      });
    }
    // The threads hold references to locals of this call, so they must end before it returns.
    for (auto& t : threads) t.join();
    return results;
  }

  std::shared_ptr<FaultInjectionFileIo> io_;
  std::shared_ptr<storage::LockedWal> wal_;
  TransactionManager tm_;
};

TEST_F(GroupCommitTest, OneCommitterLeadsAndFlushesOnce) {
  storage::GroupCommit group(wal_, std::chrono::milliseconds(1), std::chrono::milliseconds(1));
  auto results = commit_together(group, 1);
  EXPECT_TRUE(results[0].ok());
  EXPECT_EQ(group.flushes(), 1u);
  EXPECT_EQ(wal_->lock()->flushed(), 2u);
}

TEST_F(GroupCommitTest, CommittersWithinOneWindowShareAFlush) {
  // Half a second gives all three threads time to start and join the same flush; a thread arriving
  // too late would need another one, and the counts below would exceed 1.
  storage::GroupCommit group(wal_, std::chrono::milliseconds(500), std::chrono::seconds(5));
  auto results = commit_together(group, 3);
  for (const auto& r : results) EXPECT_TRUE(r.ok());
  EXPECT_EQ(group.flushes(), 1u);
  EXPECT_EQ(io_->count(FaultInjectionFileIo::Op::Sync), 1u);
  EXPECT_EQ(tm_.committed_snapshot().size(), 3u);
}

TEST_F(GroupCommitTest, AFailedFlushFailsEveryCommitterOfTheGroup) {
  storage::GroupCommit group(wal_, std::chrono::milliseconds(500), std::chrono::seconds(5));
  io_->set_errno(EIO);
  // Only one sync is set to fail. All three commits fail from it because they share that flush;
  // with a flush each, two would succeed.
  io_->fail_nth(FaultInjectionFileIo::Op::Sync, 0);
  auto results = commit_together(group, 3);
  for (const auto& r : results) {
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().to_string().starts_with(
        "Commit failed: WAL: Group-commit WAL flush failed during commit: group fsync failed: "))
        << r.error();
  }
  EXPECT_TRUE(tm_.committed_snapshot().empty());
  EXPECT_EQ(tm_.writer_count(), 0u);
}

}  // namespace
}  // namespace ruvo::transaction
