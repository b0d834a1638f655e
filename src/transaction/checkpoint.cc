#include "transaction/checkpoint.h"

#include <new>

#include "transaction/transaction_error.h"

namespace ruvo::transaction {
namespace {

Result<void, TransactionError> checkpoint_now(const CheckpointTarget& target) {
  if (target.persist_tables) {
    auto persisted = target.persist_tables();
    if (!persisted.ok()) {
      return make_unexpected(TransactionError::persist_failed(persisted.error()));
    }
  }
  auto wal = target.wal.lock();
  auto r = wal->checkpoint(target.buffers);
  if (!r.ok()) return make_unexpected(TransactionError::passed(std::move(r).error().message));
  return {};
}

}  // namespace

Result<bool, TransactionError> checkpoint_when_quiet(TransactionManager& manager,
                                                     const CheckpointTarget& target,
                                                     std::chrono::milliseconds wait) {
  Result<void, TransactionError> result;
  const bool ran = manager.run_quiesced(wait, [&] { result = checkpoint_now(target); });
  if (!result.ok()) return make_unexpected(std::move(result).error());
  return ran;
}

bool checkpoint_unlogged(TransactionManager& manager, const Transaction& txn,
                         const CheckpointTarget& target) {
  if (!target.persist_appended) return false;
  bool durable = false;
  manager.run_alone(txn, [&] {
    try {
      auto persisted = target.persist_appended();
      durable = persisted.ok() && *persisted;
      // The rows are in the table files; a log that stays is read at the
      // next open against the positions the files record.
      if (durable) (void)target.wal.lock()->checkpoint(target.buffers);
    } catch (const std::bad_alloc&) {
      // Short of memory before its block is committed, the table half
      // commits nothing (and the commit logs the rows instead); after, the
      // rows are durable and the log is emptied by a later checkpoint.
    }
  });
  return durable;
}

Result<void, TransactionError> checkpoint_statement(TransactionManager& manager,
                                                    const CheckpointTarget& target,
                                                    std::chrono::milliseconds wait) {
  RUVO_ASSIGN_OR_RETURN(const bool ran, checkpoint_when_quiet(manager, target, wait));
  if (!ran) return make_unexpected(TransactionError::checkpoint_busy());
  return {};
}

Result<void, TransactionError> checkpoint_then(TransactionManager& manager,
                                               const CheckpointTarget& target,
                                               const std::function<void()>& then,
                                               std::chrono::milliseconds wait) {
  Result<void, TransactionError> result;
  const bool ran = manager.run_quiesced(wait, [&] {
    result = checkpoint_now(target);
    if (result.ok()) then();
  });
  if (!result.ok()) return make_unexpected(std::move(result).error());
  if (!ran) return make_unexpected(TransactionError::checkpoint_busy());
  return {};
}

}  // namespace ruvo::transaction
