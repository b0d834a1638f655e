#include "transaction/checkpoint.h"

namespace ruvo::transaction {
namespace {

Result<void, std::string> checkpoint_now(const CheckpointTarget& target) {
  if (target.persist_tables) {
    auto persisted = target.persist_tables();
    if (!persisted.ok()) {
      return make_unexpected("Persist tables before checkpoint failed: " +
                             persisted.error().to_string());
    }
  }
  auto wal = target.wal.lock();
  auto r = wal->checkpoint(target.buffers);
  if (!r.ok()) return make_unexpected(r.error().message);
  return {};
}

}  // namespace

Result<bool, std::string> checkpoint_when_quiet(TransactionManager& manager,
                                                const CheckpointTarget& target,
                                                std::chrono::milliseconds wait) {
  Result<void, std::string> result;
  const bool ran = manager.run_quiesced(wait, [&] { result = checkpoint_now(target); });
  if (!result.ok()) return make_unexpected(std::move(result).error());
  return ran;
}

Result<void, std::string> checkpoint_statement(TransactionManager& manager,
                                               const CheckpointTarget& target,
                                               std::chrono::milliseconds wait) {
  RUVO_ASSIGN_OR_RETURN(const bool ran, checkpoint_when_quiet(manager, target, wait));
  if (!ran) return make_unexpected(std::string("Checkpoint failed: transactions are still active"));
  return {};
}

}  // namespace ruvo::transaction
