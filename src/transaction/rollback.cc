#include "transaction/rollback.h"

#include <new>
#include <optional>

#include "base/memory_trim.h"
#include "storage/storage_error.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {

namespace {

// How often one entry's undo is tried again after it ran out of memory,
// the free memory given back to the system before each try.
constexpr int kUndoTries = 4;

// Applies the entries after the first `mark` from the last to the first,
// an insert run's rows from its last; stops at the first failure. A
// statement's entries (`forget`) are forgotten as they are applied, a whole
// transaction's stay. Out of memory while an entry is put back, the entry
// is tried again: a failed statement's memory is released by the time it
// is undone, and an undo entry needs little.
Result<void, TransactionError> undo_in_reverse(UndoTarget& tables, Transaction& txn, size_t mark,
                                               bool forget) {
  std::optional<Result<void, StorageError>> failed;
  uint64_t table_id = 0;
  uint64_t row = 0;
  Transaction::UndoCursor cursor;
  const auto apply = [&](const UndoEntry& entry) {
    auto r = tables.undo(entry);
    if (!r.ok()) {
      failed.emplace(std::move(r));
      table_id = entry.table_id;
      row = entry.row;
    }
  };
  for (int tries = 0;;) {
    try {
      while (!failed &&
             (forget ? txn.undo_last_after(mark, apply) : txn.undo_next(cursor, apply))) {
        tries = 0;
      }
      break;
    } catch (const std::bad_alloc&) {
      if (++tries == kUndoTries) {
        return make_unexpected(TransactionError::rollback_failed(
            StorageError::undo("Undo ran out of memory; the changes not undone stay")));
      }
      give_back_free_memory();
    }
  }
  if (failed) {
    return make_unexpected(TransactionError::rollback_failed(
        StorageError::undo("Undo failed for table " + std::to_string(table_id) + " row " +
                           std::to_string(row) + ": " + failed->error().to_string())));
  }
  return {};
}

}  // namespace

Result<void, TransactionError> undo_after(UndoTarget& tables, Transaction& txn, size_t mark) {
  return undo_in_reverse(tables, txn, mark, true);
}

Result<void, TransactionError> rollback_transaction(const TransactionContext& ctx,
                                                    Transaction& txn) {
  (void)ctx.own.take(txn.id());
  // A settled transaction has nothing left to undo: its rows may belong to
  // others by now.
  if (!txn.take_end()) return {};
  txn.set_state(TransactionState::Aborted);
  try {
    auto wal = ctx.wal.lock();
    wal->append(storage::WalRecord::rollback(txn.id()));
    (void)wal->flush();
  } catch (const std::bad_alloc&) {
    // Replay passes over a transaction without a commit record as it does
    // over one with a rollback record.
  }
  auto undone = undo_in_reverse(ctx.tables, txn, 0, false);
  // Only now may other transactions write the rows, and a checkpoint run.
  ctx.manager.release(txn);
  return undone;
}

void rollback_open_transactions(const TransactionContext& ctx) {
  // One at a time, each taken out of the set as it goes: a list of them
  // would be memory a connection closing short of it may not have.
  while (const std::optional<uint64_t> id = ctx.own.any_id()) {
    if (TransactionPtr txn = ctx.manager.find_active(*id)) {
      (void)rollback_transaction(ctx, *txn);
    }
    (void)ctx.own.take(*id);
  }
}

}  // namespace ruvo::transaction
