#include "transaction/rollback.h"
#include "storage/storage_error.h"
#include "transaction/transaction_error.h"

#include <optional>

namespace ruvo::transaction {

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
  std::optional<TransactionError> failed;
  const auto undo = txn.undo();
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    auto r = ctx.tables.undo(*it);
    if (!r.ok()) {
      failed = TransactionError::rollback_failed(
          StorageError::undo("Undo failed for table " + std::to_string(it->table_id) + " row " +
                             std::to_string(it->row) + ": " + r.error().to_string()));
      break;
    }
  }
  // Only now may other transactions write the rows, and a checkpoint run.
  ctx.manager.release(txn);
  if (failed) return make_unexpected(std::move(*failed));
  return {};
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
