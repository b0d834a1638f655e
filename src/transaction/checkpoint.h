#pragma once

// The storage checkpoint: the table half writes every changed table to its
// files, then the log half writes back the dirty pages and empties the log
// (Wal::checkpoint). Afterwards the files hold every committed change and
// the log 11 bytes.
//
// Running transactions are kept out: the checkpoint runs only once no
// transaction is active (see TransactionManager: a committing transaction
// stays active until its log records are durable, a rolling-back one until
// its undo has run), and no transaction begins until it ends. Otherwise the
// table half would write changes not yet in the log, and the log half could
// drop the records of a transaction committing in between. So the log
// position the table half records is the log the truncation empties. The
// checkpoint after a commit does not wait: with other transactions active it
// is left for a later commit or CHECKPOINT. CHECKPOINT waits up to 30
// seconds and then fails with "Checkpoint failed: transactions are still
// active" (the log keeps every change meanwhile).
//
// With a checkpoint after every commit, a committing transaction that is
// the only active one and only added rows, or changed rows whose pages can
// be rebuilt in place, is committed by the checkpoint itself
// (checkpoint_unlogged): its changes go into the table files in one journal
// block, whose sync is the commit, and its log records are never written;
// the log stays empty.
//
// Errors: "Persist tables before checkpoint failed: {}" (the log untouched),
// or the log half's I/O error text.

#include <chrono>
#include <functional>

#include "base/error.h"
#include "base/result.h"
#include "storage/buffer/buffer_manager.h"
#include "storage/storage_error.h"
#include "storage/wal/wal.h"
#include "transaction/transaction_error.h"
#include "transaction/transaction_manager.h"

namespace ruvo::transaction {

struct CheckpointTarget {
  storage::LockedWal& wal;
  storage::LockedBufferManager* buffers = nullptr;
  // The table half; absent for a database without table files.
  std::function<Result<void, StorageError>()> persist_tables;
  // The table half of a commit whose rows were not logged
  // (TablePersistence::persist_appended_tables): true once they are durable
  // in the table files, false when it could not take them (nothing
  // written). Absent: such commits log their rows.
  std::function<Result<bool, StorageError>()> persist_appended = {};
  // The log records of an unlogged run, made from its table.
  std::function<void(const Transaction::UnloggedRun&, std::vector<uint8_t>&)> encode_unlogged = {};
};

inline constexpr std::chrono::milliseconds kCheckpointWait{30'000};

// Checkpoints once no transaction is active, waiting up to `wait`; returns
// whether it ran.
Result<bool, TransactionError> checkpoint_when_quiet(TransactionManager& manager,
                                                     const CheckpointTarget& target,
                                                     std::chrono::milliseconds wait);

// The checkpoint that commits `txn`, whose rows were not logged, while it
// is the only active transaction: its rows go into the table files and the
// log is emptied. True when the rows are durable; false when it could not
// run or take them (nothing of the transaction written), so that the commit
// logs them instead.
bool checkpoint_unlogged(TransactionManager& manager, const Transaction& txn,
                         const CheckpointTarget& target);

// The CHECKPOINT statement: waits up to kCheckpointWait (or `wait`).
Result<void, TransactionError> checkpoint_statement(
    TransactionManager& manager, const CheckpointTarget& target,
    std::chrono::milliseconds wait = kCheckpointWait);

// Checkpoints once no transaction is active, waiting up to `wait`, then runs
// `then` before any transaction can begin: while it runs, the log holds no
// record and the table files hold every committed change. `then` does not
// run when the checkpoint fails or transactions stay active (the errors of
// checkpoint_statement).
Result<void, TransactionError> checkpoint_then(TransactionManager& manager,
                                               const CheckpointTarget& target,
                                               const std::function<void()>& then,
                                               std::chrono::milliseconds wait = kCheckpointWait);

}  // namespace ruvo::transaction
