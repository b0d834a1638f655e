/*
 * Tests that a checkpoint writes the tables first and empties the log only once that has
 * succeeded, and that it does neither while a transaction runs. The fixture's log starts with one
 * flushed Commit record, so there is something to empty. The table half is a callback that counts
 * its calls and can be told to fail; the tests compare that count and the bytes of the log.
 */
#include "transaction/checkpoint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file_io.h"
#include "storage/storage_error.h"

namespace ruvo::transaction {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

const Bytes kCheckpointed = {0x52, 0x55, 0x56, 0x4F, 0x02, 0x00, 0x95, 0x77, 0x0C, 0x33, 0x4B};

class CheckpointTest : public ::testing::Test {
 protected:
  CheckpointTest() : wal_(std::move(*storage::Wal::open(local_file_io(), storage::kMemoryPath))) {
    auto w = wal_.lock();
    w->append(storage::WalRecord::commit(1));
    EXPECT_TRUE(w->flush().ok());
  }
  // A log that is absent or cannot be read gives empty bytes, not a failure.
  Bytes log_file() {
    auto bytes = read_whole_file(*local_file_io(), wal_.lock()->path());
    return bytes.ok() && *bytes ? **bytes : Bytes{};
  }
  CheckpointTarget target(bool persist_fails = false) {
    return {wal_, nullptr, [this, persist_fails]() -> Result<void, StorageError> {
              // Counted before the failure is returned, so a failed attempt counts too.
              ++persists_;
              if (persist_fails) {
                return make_unexpected(StorageError::page("persistence I/O error: disk full"));
              }
              return {};
            }};
  }

  TransactionManager tm_;
  storage::LockedWal wal_;
  int persists_ = 0;
};

TEST_F(CheckpointTest, TwoInARowLeaveTheSameElevenBytes) {
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(checkpoint_statement(tm_, target()).ok());
    EXPECT_EQ(log_file(), kCheckpointed);
    EXPECT_EQ(wal_.size_counter(), 8u);
  }
  EXPECT_EQ(persists_, 2);
}

TEST_F(CheckpointTest, FailedTableHalfLeavesTheLogAlone) {
  const Bytes before = log_file();
  auto r = checkpoint_statement(tm_, target(true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(),
            "Persist tables before checkpoint failed: page: persistence I/O error: disk full");
  EXPECT_EQ(log_file(), before);
}

TEST_F(CheckpointTest, RunningTransactionsKeepTheCheckpointOut) {
  const Bytes before = log_file();
  auto running = *tm_.begin();
  auto quiet = checkpoint_when_quiet(tm_, target(), 0ms);
  ASSERT_TRUE(quiet.ok());
  EXPECT_FALSE(*quiet);
  auto statement = checkpoint_statement(tm_, target(), 1ms);
  ASSERT_FALSE(statement.ok());
  EXPECT_EQ(statement.error().to_string(), "Checkpoint failed: transactions are still active");
  // Zero shows that both calls gave up before the table half; the first reports this as false, the
  // statement as an error.
  EXPECT_EQ(persists_, 0);
  EXPECT_EQ(log_file(), before);

  tm_.release(*running);
  auto after = checkpoint_when_quiet(tm_, target(), 0ms);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(*after);
  EXPECT_EQ(log_file(), kCheckpointed);
}

}  // namespace
}  // namespace ruvo::transaction
