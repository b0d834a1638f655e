/*
 * Rolls back transactions of a real TransactionManager and checks the three places where that
 * shows: the records in the write-ahead log, the undo entries handed to the target, and the locks
 * and counts left in the manager. The fixture ties these together in one context, which the
 * rollback functions take. Undo goes to a target that changes no data and only records the calls,
 * so a test can compare their order and see what the manager still held at that moment.
 */
#include "transaction/rollback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "base/file_io.h"
#include "storage/storage_error.h"

namespace ruvo::transaction {
namespace {

// Records what it is asked to undo, and what the manager held meanwhile;
// fails the update of one chosen row.
class RecordingTarget : public UndoTarget {
 public:
  explicit RecordingTarget(TransactionManager& tm) : tm_(tm) {}
  Result<void, StorageError> undo(const UndoEntry& entry) override {
    seen.push_back(entry);
    writers_during_undo = tm_.writer_count();
    active_during_undo = tm_.active_count();
    // The entry is already in seen here, so a failing update counts as visited. Only updates can
    // fail: an insert or delete entry on the same row succeeds.
    if (entry.kind == UndoKind::Update && entry.row == failing_row) {
      return make_unexpected(StorageError::page("Row index 9 out of range (num_rows=3)"));
    }
    return {};
  }
  std::vector<UndoEntry> seen;
  // 99 is a count no test reaches, so an expectation on it also fails if undo never ran.
  uint32_t writers_during_undo = 99;
  uint32_t active_during_undo = 99;
  uint64_t failing_row = UINT64_MAX;

 private:
  TransactionManager& tm_;
};

// Members are built in declaration order: target_ keeps a reference to tm_, and ctx_ is built from
// the four before it, so it stays last.
class RollbackTest : public ::testing::Test {
 protected:
  RollbackTest()
      : wal_(std::move(*storage::Wal::open(local_file_io(), storage::kMemoryPath))),
        target_(tm_),
        ctx_{own_, tm_, wal_, target_} {}

  // Also enters the id in own_, the set of this connection's open transactions. A test that wants
  // a transaction of another connection calls tm_.begin() directly.
  TransactionPtr begin() {
    auto t = tm_.begin();
    EXPECT_TRUE(t.ok());
    own_.add((*t)->id());
    return *t;
  }
  std::vector<storage::WalRecordKind> logged_kinds() {
    std::vector<storage::WalRecordKind> kinds;
    for (const auto& r : wal_.lock()->pending()) kinds.push_back(r.kind);
    return kinds;
  }

  TransactionManager tm_;
  TransactionSet own_;
  storage::LockedWal wal_;
  RecordingTarget target_;
  TransactionContext ctx_;
};

TEST_F(RollbackTest, EmptyTransactionWritesOneRollbackRecord) {
  auto t = begin();
  ASSERT_TRUE(rollback_transaction(ctx_, *t).ok());
  EXPECT_EQ(logged_kinds(), std::vector{storage::WalRecordKind::Rollback});
  EXPECT_EQ(wal_.lock()->pending()[0].txn_id(), t->id());
  EXPECT_EQ(wal_.lock()->flushed(), 1u);
  EXPECT_EQ(wal_.size_counter(), 8u);
  EXPECT_TRUE(target_.seen.empty());
  EXPECT_EQ(t->state(), TransactionState::Aborted);
  EXPECT_FALSE(own_.contains(t->id()));
  EXPECT_EQ(tm_.active_count(), 0u);
  EXPECT_TRUE(tm_.committed_snapshot().empty());
}

// The transaction keeps its locks and slot and counts as active while its
// changes are put back: nobody else may write its rows or checkpoint them in
// the meantime.
TEST_F(RollbackTest, UndoRunsInReverseBeforeTheLocksAreGiven) {
  auto t = begin();
  ASSERT_TRUE(tm_.lock_row(*t, 1, 0).ok());
  t->log_undo_insert(1, 0);
  t->log_undo_update(1, 0, 2, {0xA});
  // Same place as the entry before, so order matters: 0xB must go back before 0xA for the oldest
  // value to be the one that remains.
  t->log_undo_update(1, 0, 2, {0xB});
  t->log_undo_delete(2, 4, {1, 2});
  ASSERT_TRUE(rollback_transaction(ctx_, *t).ok());
  auto expected = t->undo();
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(target_.seen, expected);
  // Each undo call overwrites this count, so it shows the slot was still held at the last entry
  // undone.
  EXPECT_EQ(target_.writers_during_undo, 1u);
  EXPECT_EQ(target_.active_during_undo, 1u);
  EXPECT_EQ(tm_.writer_count(), 0u);
  EXPECT_EQ(tm_.active_count(), 0u);
  // The row is free for another transaction.
  auto other = begin();
  EXPECT_TRUE(tm_.lock_row(*other, 1, 0).ok());
}

TEST_F(RollbackTest, AnEndedTransactionIsLeftAsItIs) {
  auto rolled = begin();
  rolled->log_undo_insert(1, 0);
  ASSERT_TRUE(rollback_transaction(ctx_, *rolled).ok());
  ASSERT_TRUE(rollback_transaction(ctx_, *rolled).ok());
  auto committed = begin();
  // Gives the committed transaction an entry of its own, so an undo run by mistake would show in
  // seen.
  committed->log_undo_insert(1, 1);
  tm_.mark_committed(*committed);
  tm_.finish(*committed);
  ASSERT_TRUE(rollback_transaction(ctx_, *committed).ok());
  EXPECT_EQ(target_.seen.size(), 1u);  // the first rollback's entry only
  EXPECT_EQ(logged_kinds(), std::vector{storage::WalRecordKind::Rollback});
  EXPECT_EQ(committed->state(), TransactionState::Committed);
  EXPECT_EQ(tm_.writer_count(), 0u);
}

TEST_F(RollbackTest, FailedNodeUpdateStopsTheWalk) {
  auto t = begin();
  t->log_undo_insert(1, 1);
  t->log_undo_update(7, 9, 0, {0});
  t->log_undo_insert(1, 2);
  target_.failing_row = 9;
  auto r = rollback_transaction(ctx_, *t);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "Storage rollback failed: undo: Undo failed for table 7 row 9: page: Row index 9 out "
            "of range (num_rows=3)");
  // The walk goes row 2, then row 9, which fails; the insert of row 1 is never reached.
  ASSERT_EQ(target_.seen.size(), 2u);  // the last insert, then the failing update
  EXPECT_EQ(tm_.writer_count(), 0u);   // released although the undo failed
  EXPECT_EQ(logged_kinds(), std::vector{storage::WalRecordKind::Rollback});
}

TEST_F(RollbackTest, OpenTransactionsOfAConnectionAreRolledBack) {
  auto a = begin();
  auto b = begin();
  a->log_undo_insert(1, 1);
  b->log_undo_insert(1, 2);
  TransactionSet other_connection;
  // Not entered in own_, so the rollback below must pass it by; it is the one still active at the
  // end.
  auto c = tm_.begin();
  ASSERT_TRUE(c.ok());
  other_connection.add((*c)->id());

  rollback_open_transactions(ctx_);
  EXPECT_EQ(a->state(), TransactionState::Aborted);
  EXPECT_EQ(b->state(), TransactionState::Aborted);
  EXPECT_EQ((*c)->state(), TransactionState::Active);
  EXPECT_EQ(target_.seen.size(), 2u);
  EXPECT_TRUE(own_.ids().empty());
  EXPECT_EQ(tm_.active_count(), 1u);
}

// Insert runs are undone row by row from the last row, a statement's
// part of a run after its mark only, and the rest with the transaction.
TEST_F(RollbackTest, InsertRunsAreUndoneRowByRowFromTheLast) {
  auto t = begin();
  t->log_undo_inserts(1, 10, 3);
  t->log_undo_update(2, 4, 0, {7});
  const size_t mark = t->undo_size();  // 4
  t->log_undo_inserts(2, 0, 2);
  t->log_undo_inserts(2, 2, 3);  // joins the run before: rows 0..4 of table 2
  // The undo size counts rows, not runs: 3 inserts and 1 update make 4, and the joined run brings
  // it to 9. Going back to 5 undoes rows 4 to 1 of table 2 and splits the run, leaving row 0.
  ASSERT_TRUE(undo_after(target_, *t, mark + 1).ok());
  const auto rows = [](const std::vector<UndoEntry>& entries) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const UndoEntry& e : entries) out.emplace_back(e.table_id, e.row);
    return out;
  };
  EXPECT_EQ(rows(target_.seen),
            (std::vector<std::pair<uint64_t, uint64_t>>{{2, 4}, {2, 3}, {2, 2}, {2, 1}}));
  // The undone entries are dropped from the log, so the later rollback does not undo them a second
  // time.
  EXPECT_EQ(t->undo_size(), mark + 1);
  target_.seen.clear();
  ASSERT_TRUE(rollback_transaction(ctx_, *t).ok());
  EXPECT_EQ(rows(target_.seen), (std::vector<std::pair<uint64_t, uint64_t>>{
                                    {2, 0}, {2, 4}, {1, 12}, {1, 11}, {1, 10}}));
  // The pairs leave out the kind, and {2, 4} was also an insert undone earlier; this one must be
  // the update.
  EXPECT_EQ(target_.seen[1].kind, UndoKind::Update);
}

}  // namespace
}  // namespace ruvo::transaction
