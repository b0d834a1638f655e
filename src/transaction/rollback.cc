#include "transaction/rollback.h"

#include "base/error.h"

namespace ruvo::transaction {

Result<void, std::string> rollback_transaction(const TransactionContext& ctx, Transaction& txn) {
  (void)ctx.own.take(txn.id());
  // A transaction that already ended (committed, or rolled back before) has
  // nothing left to undo: its rows may belong to others by now.
  if (!ctx.manager.release(txn)) return {};
  txn.set_state(TransactionState::Aborted);
  {
    auto wal = ctx.wal.lock();
    wal->append(storage::WalRecord::rollback(txn.id()));
    (void)wal->flush();
  }
  const auto undo = txn.undo();
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
    auto r = ctx.tables.undo(*it);
    if (!r.ok()) {
      const StorageError error =
          StorageError::undo("Undo failed for table " + std::to_string(it->table_id) + " row " +
                             std::to_string(it->row) + ": " + r.error());
      return make_unexpected("Storage rollback failed: " + error.to_string());
    }
  }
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
