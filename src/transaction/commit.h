#pragma once

// Commit: makes a write transaction's changes durable and ends it.
//
// In order: the connection's resources for the transaction are taken (none:
// the transaction is rolled back and commit fails with "No resources found
// for txn#{}"); the transaction takes the next commit version and leaves the
// active list; under the WAL lock its batch bytes (when it logged anything)
// are appended as one Batch record, then a Commit record, and the log is
// flushed, or with a group-commit coordinator the lock is released and the
// flush shared with other committers (GroupCommit); a failed flush rolls the
// transaction back (its records have left the log, see Wal) and commit fails
// with "Commit failed: WAL: WAL flush failed during commit: {}" (with a
// coordinator "... Group-commit WAL flush failed during commit: {}"). Then the checkpoint rule of
// the threshold: below 0 after every commit, 0 never, above 0 when the log's counter exceeds it (a
// failed checkpoint does not fail the commit). Last the transaction is recorded as committed and
// gives back its locks and writer slot.
//
// Write conflicts cannot reach commit: the row locks refuse a second writer
// of a row when it writes (TransactionManager::lock_row).

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "transaction/rollback.h"

namespace ruvo::transaction {

struct CommitOptions {
  int64_t checkpoint_threshold = -1;
  // The storage checkpoint; absent: none is made.
  std::function<void()> checkpoint;
};

Result<void, std::string> commit_transaction(const TransactionContext& ctx, Transaction& txn,
                                             const CommitOptions& options);

}  // namespace ruvo::transaction
