#include "transaction/transaction_manager.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "transaction/transaction_error.h"

namespace ruvo::transaction {
namespace {

using namespace std::chrono_literals;

TransactionPtr must_begin(TransactionManager& tm) {
  auto t = tm.begin();
  EXPECT_TRUE(t.ok());
  return t.ok() ? *t : nullptr;
}

TEST(TransactionManagerTest, IdsAndVersions) {
  TransactionManager tm;
  EXPECT_TRUE(tm.committed_snapshot().empty());
  auto first = must_begin(tm);
  EXPECT_EQ(first->id(), 1u);
  EXPECT_EQ(first->read_version(), 1u);
  EXPECT_EQ(first->state(), TransactionState::Active);
  EXPECT_EQ(tm.active_count(), 1u);
  EXPECT_EQ(tm.mark_committed(*first), 1u);
  EXPECT_EQ(first->state(), TransactionState::Committed);
  EXPECT_EQ(tm.active_count(), 1u);  // until its log records are durable
  tm.settle_durable(*first);
  EXPECT_EQ(tm.active_count(), 0u);
  tm.finish(*first);

  auto second = must_begin(tm);
  EXPECT_EQ(second->id(), 2u);
  EXPECT_EQ(second->read_version(), 2u);
  tm.mark_committed(*second);
  tm.finish(*second);
  auto third = must_begin(tm);
  tm.mark_committed(*third);
  tm.finish(*third);
  const auto snapshot = tm.committed_snapshot();
  EXPECT_EQ(snapshot, (std::unordered_map<uint64_t, uint64_t>{{1, 1}, {2, 2}, {3, 3}}));
  // The commits after the first one, in order, and the count of all.
  std::vector<std::pair<uint64_t, uint64_t>> since;
  EXPECT_EQ(tm.committed_since(1, since), 3u);
  EXPECT_EQ(since, (std::vector<std::pair<uint64_t, uint64_t>>{{2, 2}, {3, 3}}));
  EXPECT_EQ(tm.committed_since(3, since), 3u);
  EXPECT_EQ(since.size(), 2u);
  EXPECT_EQ(tm.committed_count(), 3u);
  EXPECT_EQ(tm.committed_version(), 4u);
  EXPECT_EQ(tm.writer_count(), 0u);
}

TEST(TransactionManagerTest, WriterGate) {
  TransactionManager tm;
  // Concurrent writes: every writer is admitted.
  auto a = must_begin(tm);
  auto b = must_begin(tm);
  EXPECT_EQ(tm.writer_count(), 2u);
  tm.release(*a);
  tm.release(*a);  // given back once only
  EXPECT_EQ(tm.writer_count(), 1u);
  tm.release(*b);
  EXPECT_EQ(tm.writer_count(), 0u);

  // One writer at a time: the second fails at once and takes nothing.
  tm.set_concurrent_writes(false);
  auto c = must_begin(tm);
  const uint64_t next = tm.next_txn_id();
  auto refused = tm.begin();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(format_transaction_error(refused.error()), "transaction: concurrent write not allowed");
  EXPECT_EQ(tm.next_txn_id(), next);
  EXPECT_EQ(tm.active_count(), 1u);
  tm.mark_committed(*c);
  tm.finish(*c);
  auto d = must_begin(tm);  // admitted once the first has ended
  tm.release(*d);
  EXPECT_EQ(tm.writer_count(), 0u);
}

TEST(TransactionManagerTest, LocksAndTheirTexts) {
  TransactionManager tm;
  auto a = must_begin(tm);
  auto b = must_begin(tm);
  EXPECT_TRUE(tm.lock_table(a->id(), 3).ok());
  EXPECT_TRUE(tm.lock_table(a->id(), 3).ok());  // again by the holder
  auto table = tm.lock_table(b->id(), 3);
  ASSERT_FALSE(table.ok());
  EXPECT_EQ(format_transaction_error(table.error()),
            "transaction: table 3 already locked by txn#1");

  // A row written by a running transaction refuses every other writer, in
  // either order of the two.
  struct Case {
    Transaction* first;
    Transaction* second;
    uint64_t row;
    std::string text;
  } cases[] = {
      {a.get(), b.get(), 5, "write conflict on table 3 row 5: txn#1 also modified this row"},
      {b.get(), a.get(), 6, "write conflict on table 3 row 6: txn#2 also modified this row"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(tm.lock_row(*c.first, 3, c.row).ok());
    EXPECT_TRUE(tm.lock_row(*c.first, 3, c.row).ok());
    auto conflict = tm.lock_row(*c.second, 3, c.row);
    ASSERT_FALSE(conflict.ok());
    EXPECT_EQ(conflict.error().to_string(), c.text);
  }
  EXPECT_TRUE(tm.lock_row(*b, 4, 5).ok());  // another table
  EXPECT_EQ(a->written_rows(), (std::vector<std::pair<uint64_t, uint64_t>>{{3, 5}}));

  EXPECT_TRUE(tm.lock_key(a->id(), 3, "k", 9).ok());
  auto key = tm.lock_key(b->id(), 3, "k", 12);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error().to_string(),
            "write conflict on table 3 row 9: txn#1 also modified this row");
  // A writer that knows the table's name gives it in place of the id; no
  // other error takes a name.
  EXPECT_EQ(key.error().with_table_name("Person").to_string(),
            "write conflict on table Person row 9: txn#1 also modified this row");
  EXPECT_EQ(table.error().with_table_name("Person").to_string(), "table 3 already locked by txn#1");

  // Ending a frees its locks for b.
  tm.release(*a);
  EXPECT_TRUE(tm.lock_table(b->id(), 3).ok());
  EXPECT_TRUE(tm.lock_row(*b, 3, 5).ok());
  EXPECT_TRUE(tm.lock_key(b->id(), 3, "k", 12).ok());
  EXPECT_TRUE(tm.lock_row(*b, 3, 6).ok());
  tm.release(*b);
  EXPECT_FALSE(tm.key_holder(3, "k").has_value());
}

// A transaction that gives back its locks, whether it holds every lock
// (they go at once) or shares the tables with another, leaves exactly the
// other's locks, rows and keys; a statement undone gives back only its own.
TEST(TransactionManagerTest, ReleaseLeavesOnlyOtherHoldersLocks) {
  for (const bool other_holds : {false, true}) {
    TransactionManager tm;
    auto a = must_begin(tm);
    auto b = must_begin(tm);
    std::vector<uint64_t> rows;
    for (uint64_t r = 0; r < 5000; r += 2) rows.push_back(r);
    ASSERT_TRUE(tm.lock_rows(*a, 3, rows).ok());
    for (uint64_t r = 0; r < 50; ++r)
      ASSERT_TRUE(tm.lock_key(a->id(), 3, std::to_string(r), r).ok());
    if (other_holds) {
      ASSERT_TRUE(tm.lock_row(*b, 3, 1).ok());
      ASSERT_TRUE(tm.lock_key(b->id(), 3, "b", 1).ok());
    }
    const auto mark = tm.lock_mark(*a);
    ASSERT_TRUE(tm.lock_row(*a, 3, 4999).ok());
    tm.release_locks_after(*a, mark);
    EXPECT_FALSE(tm.row_holder(3, 4999).has_value());
    EXPECT_EQ(tm.row_holder(3, 4998), a->id());
    tm.release(*a);
    for (uint64_t r : {uint64_t{0}, uint64_t{2}, uint64_t{4998}}) {
      EXPECT_FALSE(tm.row_holder(3, r).has_value()) << r;
    }
    EXPECT_FALSE(tm.key_holder(3, "7").has_value());
    EXPECT_EQ(tm.row_holder(3, 1), other_holds ? std::optional<uint64_t>(b->id()) : std::nullopt);
    EXPECT_EQ(tm.key_holder(3, "b"), other_holds ? std::optional<uint64_t>(b->id()) : std::nullopt);
    EXPECT_EQ(tm.has_key_locks(3), other_holds);
    // The rows a gave back can be taken by b.
    EXPECT_TRUE(tm.lock_row(*b, 3, 2).ok());
    tm.release(*b);
    EXPECT_FALSE(tm.row_holder(3, 1).has_value());
  }
}

// Which tables a running transaction has written to, by each kind of lock,
// and the runs of rows they appended; ending the transaction clears both.
TEST(TransactionManagerTest, TableWritersAndAppendedRuns) {
  TransactionManager tm;
  auto a = must_begin(tm);
  auto b = must_begin(tm);
  EXPECT_TRUE(tm.lock_table(a->id(), 1).ok());
  EXPECT_TRUE(tm.lock_row(*a, 2, 5).ok());
  EXPECT_TRUE(tm.lock_key(b->id(), 3, "k", 0).ok());
  tm.lock_new_rows(*b, 4, 10, 2);
  tm.lock_new_rows(*b, 4, 12, 1);
  tm.lock_new_rows(*a, 4, 3, 1);
  const std::pair<uint64_t, std::optional<uint64_t>> writers[] = {
      {1, a->id()}, {2, a->id()}, {3, b->id()}, {4, a->id()}, {5, std::nullopt}};
  for (const auto& [table, writer] : writers) EXPECT_EQ(tm.table_writer(table), writer) << table;
  const auto runs = tm.new_row_runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(std::tuple(runs[0].table_id, runs[0].first, runs[0].end, runs[0].holder),
            std::tuple(uint64_t{4}, uint64_t{3}, uint64_t{4}, a->id()));
  EXPECT_EQ(std::tuple(runs[1].table_id, runs[1].first, runs[1].end, runs[1].holder),
            std::tuple(uint64_t{4}, uint64_t{10}, uint64_t{13}, b->id()));
  tm.release(*a);
  tm.release(*b);
  for (const auto& [table, writer] : writers) EXPECT_FALSE(tm.table_writer(table)) << table;
  EXPECT_TRUE(tm.new_row_runs().empty());
}

TEST(TransactionManagerTest, RowHoldersAndLocksGivenBackAfterAMark) {
  TransactionManager tm;
  auto a = must_begin(tm);
  EXPECT_FALSE(tm.others_running());
  auto b = must_begin(tm);
  EXPECT_TRUE(tm.others_running());
  EXPECT_TRUE(tm.lock_row(*a, 1, 5).ok());
  EXPECT_TRUE(tm.lock_key(a->id(), 1, "k", 5).ok());
  tm.lock_new_rows(*b, 1, 10, 2);
  const std::pair<uint64_t, std::optional<uint64_t>> holders[] = {
      {5, a->id()}, {10, b->id()}, {11, b->id()}, {12, std::nullopt}, {4, std::nullopt}};
  for (const auto& [row, holder] : holders) EXPECT_EQ(tm.row_holder(1, row), holder) << row;

  // What a statement takes after the mark goes back with it; what came
  // before, and a lock it met already held, stay.
  const auto mark = tm.lock_mark(*a);
  EXPECT_TRUE(tm.lock_row(*a, 1, 5).ok());
  EXPECT_TRUE(tm.lock_row(*a, 1, 6).ok());
  EXPECT_TRUE(tm.lock_key(a->id(), 1, "k", 5).ok());
  EXPECT_TRUE(tm.lock_key(a->id(), 1, "m", 6).ok());
  tm.release_locks_after(*a, mark);
  EXPECT_EQ(tm.row_holder(1, 5), a->id());
  EXPECT_EQ(tm.row_holder(1, 6), std::nullopt);
  EXPECT_EQ(tm.key_holder(1, "k"), a->id());
  EXPECT_EQ(tm.key_holder(1, "m"), std::nullopt);
  EXPECT_TRUE(tm.lock_row(*b, 1, 6).ok());
  EXPECT_TRUE(tm.lock_key(b->id(), 1, "m", 6).ok());
  EXPECT_EQ(a->written_rows(), (std::vector<std::pair<uint64_t, uint64_t>>{{1, 5}}));
  tm.release(*a);
  tm.release(*b);
  for (const auto& [row, holder] : holders) EXPECT_FALSE(tm.row_holder(1, row)) << row;
  EXPECT_FALSE(tm.has_key_locks(1));
}

TEST(TransactionManagerTest, ActiveCopiesCarryTheirEntries) {
  TransactionManager tm;
  auto a = must_begin(tm);
  a->log_undo_insert(1, 2);
  a->log_undo_update(1, 3, 4, {7});
  const auto copy = tm.active_transactions();
  ASSERT_EQ(copy.count(a->id()), 1u);
  EXPECT_EQ(copy.at(a->id()).undo(), a->undo());
  EXPECT_EQ(tm.find_active(a->id()), a);
  tm.release(*a);
  EXPECT_EQ(a->state(), TransactionState::Active);  // the rollback sets it
  EXPECT_TRUE(tm.active_transactions().empty());
  EXPECT_EQ(tm.find_active(a->id()), nullptr);
}

// The in-place changes of the running transactions other than the one
// skipped: their update and delete entries in order, no insert entries,
// none once a transaction has ended.
TEST(TransactionManagerTest, HeldChangesOfOtherTransactions) {
  TransactionManager tm;
  auto a = must_begin(tm);
  auto b = must_begin(tm);
  auto c = must_begin(tm);
  a->log_undo_inserts(1, 0, 3);
  a->log_undo_update(1, 5, 2, {7});
  a->log_undo_insert(1, 9);
  a->log_undo_delete(2, 6, {8, 9});
  b->log_undo_update(1, 7, 0, {1});
  c->log_undo_inserts(1, 20, 2);
  const auto held = tm.held_changes(b->id());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].holder, a->id());
  const ChangesByTable expected = {{1, {{{7}, 1, 5, 2, UndoKind::Update}}},
                                   {2, {{{8, 9}, 2, 6, 0, UndoKind::Delete}}}};
  EXPECT_EQ(*held[0].changes, expected);
  // Asked again without a change between, the same entries are shared.
  EXPECT_EQ(tm.held_changes(b->id())[0].changes, held[0].changes);
  a->log_undo_update(1, 5, 3, {4});
  EXPECT_EQ(tm.held_changes(b->id())[0].changes->at(1).size(), 2u);
  EXPECT_EQ(*held[0].changes, expected);
  EXPECT_EQ(tm.held_changes(std::nullopt).size(), 2u);
  tm.release(*a);
  const auto after = tm.held_changes(std::nullopt);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].holder, b->id());
}

TEST(TransactionManagerTest, WaitForWriters) {
  TransactionManager tm;
  EXPECT_TRUE(tm.wait_for_writers(0ms));
  auto a = must_begin(tm);
  EXPECT_FALSE(tm.wait_for_writers(1ms));
  std::thread ender([&] { tm.release(*a); });
  EXPECT_TRUE(tm.wait_for_writers(std::chrono::hours(1)));
  ender.join();
}

}  // namespace
}  // namespace ruvo::transaction
