#pragma once

// Rollback: ends a write transaction without keeping its changes. The
// tables were changed in place while its statements ran; each change left an
// undo entry in the transaction, and rollback puts them back from the last to
// the first.
//
// In order: the connection's resources for the transaction are dropped; the
// transaction is marked Aborted; a Rollback record is appended to the log
// and flushed (a failed flush is ignored: replay ignores Rollback records);
// the undo entries are applied in reverse; last, whether the undo succeeded
// or not, the transaction leaves the active list and gives back its locks
// and writer slot. Until then no other transaction can write its rows or
// keys (an undo by before-image would overwrite such a write), and no
// checkpoint can persist the rows being put back. Only putting back a node's
// old value can fail the walk, which then stops there; an entry that runs
// out of memory is tried again a few times, the free memory given back to
// the system before each try, and then fails the walk as well. The walk
// copies nothing: a rollback short of memory still runs. A transaction
// whose outcome is already settled (its commit durable, or rolled back
// before) is left as it is.

#include "base/error.h"
#include "base/result.h"
#include "storage/storage_error.h"
#include "storage/wal/group_commit.h"
#include "storage/wal/wal.h"
#include "transaction/transaction.h"
#include "transaction/transaction_error.h"
#include "transaction/transaction_manager.h"
#include "transaction/transaction_set.h"

namespace ruvo::transaction {

// Where undo entries are applied: the database's tables.
class UndoTarget {
 public:
  virtual ~UndoTarget() = default;
  // Puts back one change. The only reported failure is that of putting back
  // a node's old value; everything else that cannot be undone is passed
  // over.
  virtual Result<void, StorageError> undo(const UndoEntry& entry) = 0;
  // Whether the table of that id is still there: a commit of rows of a
  // table dropped meanwhile fails.
  virtual bool holds_table(uint64_t /*table_id*/) const { return true; }
};

// What commit and rollback act on besides the transaction.
struct TransactionContext {
  TransactionSet& own;  // the connection's transactions
  TransactionManager& manager;
  storage::LockedWal& wal;
  UndoTarget& tables;
  // When present, commits share flushes through it instead of flushing
  // under the WAL lock themselves.
  storage::GroupCommit* group = nullptr;
};

// Rolls the transaction back. Fails with "Storage rollback failed: undo:
// Undo failed for table {} row {}: {}" when a node's old value cannot be put
// back; the entries before it (in undo order) are then not undone.
Result<void, TransactionError> rollback_transaction(const TransactionContext& ctx,
                                                    Transaction& txn);

// Undoes the changes whose undo entries `txn` recorded after the first
// `mark`, last first, and forgets each entry once undone (one the walk
// stopped at stays, with those before it); the transaction stays
// open with the changes made before. A statement that fails inside a
// transaction is taken back this way: its log records were never appended,
// so its changes must not stay for a later commit. Fails like
// rollback_transaction when a node's old value cannot be put back (the
// entries before it are then not undone).
Result<void, TransactionError> undo_after(UndoTarget& tables, Transaction& txn, size_t mark);

// Rolls back every transaction the connection still holds (ignoring the
// results), as when the connection closes.
void rollback_open_transactions(const TransactionContext& ctx);

}  // namespace ruvo::transaction
