#include "transaction/commit.h"

#include <new>
#include <optional>
#include <vector>

#include "storage/storage_error.h"
#include "transaction/fts_maintenance.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {
namespace {

bool checkpoint_due(int64_t threshold, uint64_t logged_bytes) {
  if (threshold < 0) return true;
  return threshold > 0 && logged_bytes > static_cast<uint64_t>(threshold);
}

// A commit that ran short of memory before its changes were durable: rolled
// back, as a statement that does is.
Result<void, TransactionError> out_of_memory(const TransactionContext& ctx, Transaction& txn) {
  (void)rollback_transaction(ctx, txn);
  return make_unexpected(TransactionError::commit_failed(
      StorageError::wal("Out of memory: the commit could not allocate the memory it needed")));
}

// The steps after the commit is durable: none of them may take it back, and
// one short of memory is passed over (the checkpoint is left for a later
// commit; the full-text rows are indexed at the next open's check).
void after_durable(const TransactionContext& ctx, Transaction& txn, const CommitOptions& options,
                   const std::vector<fts::WrittenRow>& written, bool checkpoint) {
  ctx.manager.settle_durable(txn);
  try {
    if (checkpoint && options.checkpoint != nullptr &&
        checkpoint_due(options.checkpoint_threshold, ctx.wal.size_counter())) {
      (void)checkpoint_when_quiet(ctx.manager, *options.checkpoint, std::chrono::milliseconds(0));
    }
  } catch (const std::bad_alloc&) {
  }
  try {
    if (options.fts != nullptr) (void)sync_written_rows(*options.fts, written);
  } catch (const std::bad_alloc&) {
  }
  ctx.manager.finish(txn);
}

}  // namespace

Result<void, TransactionError> commit_transaction(const TransactionContext& ctx, Transaction& txn,
                                                  const CommitOptions& options) {
  // Rows of a table dropped since they were written would be reported
  // committed and be gone: such a commit fails and is rolled back.
  std::vector<fts::WrittenRow> written;
  std::optional<TransactionResources> resources;
  try {
    const std::vector<uint64_t> tables = txn.written_tables();
    for (uint64_t table : tables) {
      if (ctx.tables.holds_table(table)) continue;
      (void)rollback_transaction(ctx, txn);
      return make_unexpected(TransactionError::commit_failed(StorageError::table_not_found(
          "table " + std::to_string(table) + " was dropped while the transaction wrote to it")));
    }
    // The written rows are listed only when a full-text index covers one of
    // the tables: a large load into other tables pays nothing for them.
    if (options.fts != nullptr && indexes_any_of(*options.fts, tables)) {
      written = written_rows_of(txn.undo());
      // A crash from the moment the commit is durable until the indexes
      // hold its rows is repaired at the next open.
      if (auto marked = mark_indexes_unsettled(*options.fts, tables); !marked.ok()) {
        (void)rollback_transaction(ctx, txn);
        return make_unexpected(std::move(marked).error());
      }
    }
    resources = ctx.own.take(txn.id());
  } catch (const std::bad_alloc&) {
    return out_of_memory(ctx, txn);
  }
  if (!resources) {
    (void)rollback_transaction(ctx, txn);
    return make_unexpected(TransactionError::no_resources(txn.id()));
  }
  // Joining runs that wait in files with the bytes around them allocates.
  std::optional<IoResult<std::optional<storage::WalRecord>>> joined;
  try {
    joined.emplace(resources->take_batch());
  } catch (const std::bad_alloc&) {
    return out_of_memory(ctx, txn);
  }
  auto& batch = *joined;
  if (!batch.ok()) {
    (void)rollback_transaction(ctx, txn);
    return make_unexpected(TransactionError::commit_failed(
        StorageError::wal("WAL flush failed during commit: " + batch.error().message)));
  }
  try {
    ctx.manager.mark_committed(txn);
  } catch (const std::bad_alloc&) {
    return out_of_memory(ctx, txn);
  }
  // With a checkpoint after every commit, a transaction alone whose changes
  // add rows or change rows in place is committed by that checkpoint: its
  // changes go into the table files (durable once the journal block is),
  // and its log records are not written at all. Otherwise it is logged as usual; rows a bulk
  // insert did not log are logged now, from their table.
  std::vector<Transaction::UnloggedRun> unlogged;
  try {
    unlogged = txn.unlogged();
  } catch (const std::bad_alloc&) {
    return out_of_memory(ctx, txn);
  }
  if ((*batch || !unlogged.empty()) && options.checkpoint != nullptr &&
      options.checkpoint_threshold < 0 &&
      checkpoint_unlogged(ctx.manager, txn, *options.checkpoint)) {
    after_durable(ctx, txn, options, written, false);
    return {};
  }
  std::optional<storage::WalRecord> unlogged_batch;
  if (!unlogged.empty()) {
    // Rows that can be neither checkpointed nor logged for want of memory
    // are not committed: the transaction is rolled back, its rows undone.
    bool encoded = true;
    try {
      std::vector<uint8_t> bytes;
      if (options.checkpoint != nullptr && options.checkpoint->encode_unlogged) {
        for (const Transaction::UnloggedRun& run : unlogged) {
          options.checkpoint->encode_unlogged(run, bytes);
        }
      }
      if (!bytes.empty()) unlogged_batch = storage::WalRecord::batch(std::move(bytes));
    } catch (const std::bad_alloc&) {
      encoded = false;
    }
    if (!encoded) {
      (void)rollback_transaction(ctx, txn);
      return make_unexpected(TransactionError::commit_failed(
          StorageError::wal("Out of memory: the rows written without a log record could not be "
                            "logged for the commit")));
    }
  }
  IoResult<void> flushed;
  uint64_t commit_seq = 0;
  try {
    auto wal = ctx.wal.lock();
    if (*batch) wal->append(std::move(**batch));
    if (unlogged_batch) wal->append(std::move(*unlogged_batch));
    commit_seq = wal->append(storage::WalRecord::commit(txn.id()));
    if (ctx.group == nullptr) flushed = wal->flush();
  } catch (const std::bad_alloc&) {
    // No commit record reached the log: replay passes over the records.
    return out_of_memory(ctx, txn);
  }
  if (ctx.group != nullptr) flushed = ctx.group->commit(commit_seq);
  if (!flushed.ok()) {
    (void)rollback_transaction(ctx, txn);
    const char* what = ctx.group != nullptr ? "Group-commit WAL flush failed during commit: "
                                            : "WAL flush failed during commit: ";
    return make_unexpected(
        TransactionError::commit_failed(StorageError::wal(what + flushed.error().message)));
  }
  after_durable(ctx, txn, options, written, true);
  return {};
}

}  // namespace ruvo::transaction
