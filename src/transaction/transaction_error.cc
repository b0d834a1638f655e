/*
 * Renders a transaction error as text and builds the three kinds that wrap a storage failure.
 * Those three keep only the storage error's text, taken when they are built, so the original
 * error's type is gone afterwards. Both the stream operator and the stage-prefixed form go through
 * to_string(), so a change of wording there shows in each.
 */
#include "transaction/transaction_error.h"

#include <ostream>

#include "base/error.h"
#include "storage/storage_error.h"

namespace ruvo {

std::string TransactionError::to_string() const {
  switch (kind_) {
    case Kind::TableLocked:
      return "table " + std::to_string(table_id_) + " already locked by txn#" +
             std::to_string(txn_id_);
    case Kind::WriteConflict:
      // The message slot doubles as the table's name, set by with_table_name(); while it is empty
      // the id stands in. Table 7, row 3, other transaction 9 gives "write conflict on table 7 row
      // 3: txn#9 also modified this row".
      return "write conflict on table " +
             (message_.empty() ? std::to_string(table_id_) : message_) + " row " +
             std::to_string(row_) + ": txn#" + std::to_string(txn_id_) + " also modified this row";
    case Kind::ConcurrentWriteNotAllowed:
      return "concurrent write not allowed";
    case Kind::ShuttingDown:
      return "transaction manager is shutting down";
    case Kind::NoActiveWriteTransaction:
      return "no active write transaction";
    case Kind::LockPoisoned:
      return "lock poisoned: " + message_;
    case Kind::NoResources:
      return "No resources found for txn#" + std::to_string(txn_id_);
    case Kind::CommitFailed:
      return "Commit failed: " + message_;
    case Kind::RollbackFailed:
      return "Storage rollback failed: " + message_;
    case Kind::CheckpointBusy:
      return "Checkpoint failed: transactions are still active";
    case Kind::PersistFailed:
      return "Persist tables before checkpoint failed: " + message_;
    case Kind::Passed:
      return message_;
  }
  // Every enumerator returns inside the switch, so this is reached only by a kind_ outside the
  // enum.
  return message_;
}

TransactionError TransactionError::commit_failed(const StorageError& cause) {
  return {Kind::CommitFailed, 0, 0, 0, cause.to_string()};
}

TransactionError TransactionError::rollback_failed(const StorageError& cause) {
  return {Kind::RollbackFailed, 0, 0, 0, cause.to_string()};
}

TransactionError TransactionError::persist_failed(const StorageError& cause) {
  return {Kind::PersistFailed, 0, 0, 0, cause.to_string()};
}

std::ostream& operator<<(std::ostream& os, const TransactionError& e) {
  return os << e.to_string();
}

std::string format_transaction_error(const TransactionError& e) {
  return with_stage_prefix(Stage::Transaction, e.to_string());
}

}  // namespace ruvo
