#include "transaction/commit.h"

#include "base/error.h"

namespace ruvo::transaction {
namespace {

bool checkpoint_due(int64_t threshold, uint64_t logged_bytes) {
  if (threshold < 0) return true;
  return threshold > 0 && logged_bytes > static_cast<uint64_t>(threshold);
}

}  // namespace

Result<void, std::string> commit_transaction(const TransactionContext& ctx, Transaction& txn,
                                             const CommitOptions& options) {
  auto resources = ctx.own.take(txn.id());
  if (!resources) {
    (void)rollback_transaction(ctx, txn);
    return make_unexpected("No resources found for txn#" + std::to_string(txn.id()));
  }
  ctx.manager.mark_committed(txn);
  IoResult<void> flushed;
  uint64_t logged_bytes = 0;
  {
    auto wal = ctx.wal.lock();
    if (!resources->wal_bytes.empty()) {
      wal->append(storage::WalRecord::batch(std::move(resources->wal_bytes)));
    }
    wal->append(storage::WalRecord::commit(txn.id()));
    flushed = wal->flush();
    logged_bytes = wal->logged_bytes();
  }
  if (!flushed.ok()) {
    (void)rollback_transaction(ctx, txn);
    const StorageError error =
        StorageError::wal("WAL flush failed during commit: " + flushed.error().message);
    return make_unexpected("Commit failed: " + error.to_string());
  }
  if (options.checkpoint && checkpoint_due(options.checkpoint_threshold, logged_bytes)) {
    options.checkpoint();
  }
  ctx.manager.finish(txn);
  return {};
}

}  // namespace ruvo::transaction
