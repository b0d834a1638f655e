#pragma once

// WriteTransaction: one connection's write transaction as the statement path
// runs it: begun in the manager and held by a connection of its own, with a
// writer whose log records collect in the statement's buffer until commit
// moves them into the connection's batch bytes.

#include "storage/wal/wal_record_buffer.h"
#include "transaction/commit.h"
#include "transaction/table_writes.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {

struct WriteTransaction {
  // Begins the transaction; the manager must admit it.
  WriteTransaction(TransactionManager& tm, storage::LockedWal& wal, UndoTarget& tables,
                   storage::GroupCommit* group = nullptr)
      : ctx{own, tm, wal, tables, group}, txn(*tm.begin()), writer{tm, *txn, &log} {
    own.add(txn->id());
  }

  Result<void, TransactionError> commit(const CommitOptions& options = {0, {}}) {
    own.append_wal_records(txn->id(), log.take());
    return commit_transaction(ctx, *txn, options);
  }
  Result<void, TransactionError> rollback() { return rollback_transaction(ctx, *txn); }

  TransactionSet own;
  TransactionContext ctx;
  TransactionPtr txn;
  storage::WalRecordBuffer log;
  TableWriter writer;
};

}  // namespace ruvo::transaction
