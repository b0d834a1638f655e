#include "transaction/rollback.h"

#include <optional>

#include "storage/storage_error.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {

namespace {

// Applies the entries from the last to the first, an insert run's rows
// from its last; stops at the first failure.
Result<void, TransactionError> undo_in_reverse(UndoTarget& tables,
                                               const std::vector<Transaction::UndoRun>& runs) {
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    for (uint64_t i = run->count; i-- > 0;) {
      const UndoEntry* entry = &run->entry;
      UndoEntry row_entry;
      if (run->entry.kind == UndoKind::Insert) {
        row_entry = {{}, run->entry.table_id, run->entry.row + i, 0, UndoKind::Insert};
        entry = &row_entry;
      }
      auto r = tables.undo(*entry);
      if (!r.ok()) {
        return make_unexpected(TransactionError::rollback_failed(StorageError::undo(
            "Undo failed for table " + std::to_string(entry->table_id) + " row " +
            std::to_string(entry->row) + ": " + r.error().to_string())));
      }
    }
  }
  return {};
}

}  // namespace

Result<void, TransactionError> undo_after(UndoTarget& tables, Transaction& txn, size_t mark) {
  return undo_in_reverse(tables, txn.take_undo_runs_after(mark));
}

Result<void, TransactionError> rollback_transaction(const TransactionContext& ctx,
                                                    Transaction& txn) {
  (void)ctx.own.take(txn.id());
  // A settled transaction has nothing left to undo: its rows may belong to
  // others by now.
  if (!txn.take_end()) return {};
  txn.set_state(TransactionState::Aborted);
  {
    auto wal = ctx.wal.lock();
    wal->append(storage::WalRecord::rollback(txn.id()));
    (void)wal->flush();
  }
  auto undone = undo_in_reverse(ctx.tables, txn.undo_runs());
  // Only now may other transactions write the rows, and a checkpoint run.
  ctx.manager.release(txn);
  return undone;
}

void rollback_open_transactions(const TransactionContext& ctx) {
  for (uint64_t id : ctx.own.ids()) {
    if (TransactionPtr txn = ctx.manager.find_active(id)) {
      (void)rollback_transaction(ctx, *txn);
    } else {
      (void)ctx.own.take(id);
    }
  }
}

}  // namespace ruvo::transaction
