/*
 * Pins the exact wording of the database's error messages and how a message grows as it passes
 * from one layer to the next. The first test is a table of actual and expected strings; the second
 * sends storage errors through the conversion to an execution error and on through the stage
 * prefix; the third reads an error's fields without going through its text. The tests share no
 * state, so their order does not matter. Whole strings are compared, so a change of case or
 * punctuation in a message needs the same change here.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/test/text_cases.h"
#include "planner/planner_error.h"
#include "processor/execution_error.h"
#include "storage/storage_error.h"
#include "transaction/transaction_error.h"

namespace ruvo {
namespace {

// The table is kept by hand, so a new variant needs its own row. Wrapped errors are built from the
// inner error's to_string(): StorageError::wal("m") gives "WAL: m", and commit_failed around it
// gives "Commit failed: WAL: m", without the "storage: " that from_storage adds in the next test.
TEST(ErrorTexts, EveryVariant) {
  testing::expect_texts({
      {PlannerError::make("no plan").to_string(), "no plan"},
      {PlannerError::make("").to_string(), ""},

      {ExecutionError::expression("bad").to_string(), "expression: bad"},
      {ExecutionError::other("m").to_string(), "m"},
      {ExecutionError::other("").to_string(), ""},
      {ExecutionError::io("m").to_string(), "I/O error: m"},

      {TransactionError::table_locked(3, 7).to_string(), "table 3 already locked by txn#7"},
      {TransactionError::write_conflict(3, 10, 7).to_string(),
       "write conflict on table 3 row 10: txn#7 also modified this row"},
      {TransactionError::concurrent_write_not_allowed().to_string(),
       "concurrent write not allowed"},
      {TransactionError::shutting_down().to_string(), "transaction manager is shutting down"},
      {TransactionError::no_active_write_transaction().to_string(), "no active write transaction"},
      {TransactionError::lock_poisoned("p").to_string(), "lock poisoned: p"},
      {TransactionError::no_resources(4).to_string(), "No resources found for txn#4"},
      {TransactionError::commit_failed(StorageError::wal("m")).to_string(),
       "Commit failed: WAL: m"},
      {TransactionError::rollback_failed(StorageError::undo("m")).to_string(),
       "Storage rollback failed: undo: m"},
      {TransactionError::checkpoint_busy().to_string(),
       "Checkpoint failed: transactions are still active"},
      {TransactionError::persist_failed(StorageError::page("m")).to_string(),
       "Persist tables before checkpoint failed: page: m"},
      {TransactionError::passed("index: m").to_string(), "index: m"},

      {StorageError::wal("m").to_string(), "WAL: m"},
      {StorageError::buffer_manager("m").to_string(), "buffer manager: m"},
      {StorageError::table_not_found("m").to_string(), "table not found: m"},
      {StorageError::column_not_found("m").to_string(), "column not found: m"},
      {StorageError::type_mismatch("INT64", "STRING").to_string(),
       "type mismatch: expected INT64, got STRING"},
      {StorageError::page("m").to_string(), "page: m"},
      {StorageError::shadow_file("m").to_string(), "shadow file: m"},
      {StorageError::undo("m").to_string(), "undo: m"},
      {StorageError::local_storage("m").to_string(), "local storage: m"},
      {StorageError::spiller("m").to_string(), "spiller: m"},
      {StorageError::index("m").to_string(), "index: m"},
      {StorageError::reader("m").to_string(), "reader: m"},
  });
}

TEST(ErrorTexts, ConversionsAndStagePrefixes) {
  // The conversion keeps the storage error only as text: its own kind is gone, the result is of
  // kind Other, and "storage: " goes in front of "spiller: m".
  const ExecutionError from = ExecutionError::from_storage(StorageError::spiller("m"));
  EXPECT_EQ(from.kind(), ExecutionError::Kind::Other);
  EXPECT_EQ(from.to_string(), "storage: spiller: m");
  EXPECT_EQ(StorageError::table_not_found("m").to_message(), "storage: table not found: m");

  // Texts nest by plain substitution, nothing trimmed or quoted.
  EXPECT_EQ(with_stage_prefix(
                Stage::Execute,
                ExecutionError::from_storage(StorageError::table_not_found(" m ")).to_string()),
            "Execute error: storage: table not found:  m ");
  // The prefix works on any string, so a bare parser message and an error's to_string() are
  // treated alike.
  EXPECT_EQ(with_stage_prefix(Stage::Parse, "bad token"), "Parse error: bad token");
  EXPECT_EQ(with_stage_prefix(Stage::Plan, PlannerError::make("x").to_string()), "Plan error: x");
  EXPECT_EQ(with_stage_prefix(Stage::Bind, "t"), "Bind error: t");
  EXPECT_EQ(format_transaction_error(TransactionError::shutting_down()),
            "transaction: transaction manager is shutting down");
}

TEST(ErrorFields, KeptForCallers) {
  // The three numbers differ so that swapped arguments or accessors would show: table 3, row 10,
  // and 7 for the other transaction.
  const auto t = TransactionError::write_conflict(3, 10, 7);
  EXPECT_EQ(t.kind(), TransactionError::Kind::WriteConflict);
  EXPECT_EQ(t.table_id(), 3u);
  EXPECT_EQ(t.row(), 10u);
  EXPECT_EQ(t.txn_id(), 7u);
}

}  // namespace
}  // namespace ruvo
