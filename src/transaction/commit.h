#pragma once

// Commit: makes a write transaction's changes durable and ends it.
//
// In order: a transaction that wrote to a table dropped since is rolled
// back and commit fails with "Commit failed: table not found: table {} was
// dropped while the transaction wrote to it"; the connection's resources
// for the transaction are taken (none: the transaction is rolled back and
// commit fails with "No resources found for txn#{}"); the transaction takes the next commit
// version; under the WAL lock its batch bytes (when it logged anything) are appended as one Batch
// record, then a Commit record, and the log is flushed, or with a
// group-commit coordinator the lock is released and the flush shared with
// other committers (GroupCommit); a failed flush rolls the transaction back
// (its records have left the log, see Wal) and commit fails with "Commit
// failed: WAL: WAL flush failed during commit: {}" (with a coordinator "...
// Group-commit WAL flush failed during commit: {}"). Only once the flush has
// succeeded does the transaction stop counting as active (so no checkpoint
// runs while its changes are in the tables but not yet in the log). Then the
// checkpoint rule of the threshold: below 0 after every commit, 0 never,
// above 0 when the log's counter exceeds it (a failed checkpoint does not
// fail the commit). Then, with a full-text target, the rows the transaction
// wrote are re-indexed (see fts_maintenance.h; a failed maintenance does not
// fail the commit either); the transaction still holds their locks, so no
// other writes them meanwhile. Last the transaction is recorded as committed
// and gives back its locks and writer slot.
//
// Write conflicts cannot reach commit: the row locks refuse a second writer
// of a row when it writes (TransactionManager::lock_row).

#include <cstdint>

#include "base/error.h"
#include "base/result.h"
#include "transaction/checkpoint.h"
#include "transaction/rollback.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {

struct FtsCommitTarget;

struct CommitOptions {
  int64_t checkpoint_threshold = -1;
  // The storage checkpoint after the commit; absent: none is made. It runs
  // only while no other transaction is active and never waits for one
  // (checkpoint_when_quiet without a wait); its failure is passed over.
  const CheckpointTarget* checkpoint = nullptr;
  // The full-text indexes kept in step with the written rows; absent: none.
  const FtsCommitTarget* fts = nullptr;
};

Result<void, TransactionError> commit_transaction(const TransactionContext& ctx, Transaction& txn,
                                                  const CommitOptions& options);

}  // namespace ruvo::transaction
