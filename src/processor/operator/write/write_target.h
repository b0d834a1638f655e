#pragma once

// WriteTarget: what every writing operator record holds besides its own
// fields: the statement's transaction id, the target table (name and id),
// the table store, where the changes are recorded and how values are
// computed. Records own copies of
// the names and lists they need and share the handles, so none refers into
// the plan.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "processor/execution_context.h"

namespace ruvo::processor {

struct WriteTarget {
  std::optional<uint64_t> txn_id;
  std::string table_name;
  uint64_t table_id = 0;
  std::shared_ptr<storage::StorageManager> storage;
  std::shared_ptr<SharedList<transaction::UndoEntry>> undo_list;
  std::shared_ptr<SharedList<storage::WalRecord>> wal_list;
  // When set, rows change through the transaction writer, which keeps the
  // undo entries and log records itself; the two lists stay untouched.
  transaction::TableWriter* writer = nullptr;
  // How property values are computed: the operator's evaluation services
  // (none without a function registry).
  std::optional<EvalContext> eval;
  // What the statement does not see of other transactions' writes (null:
  // it sees every row).
  std::shared_ptr<const UnseenRows> unseen_rows;

  const EvalContext* evaluation() const { return eval ? &*eval : nullptr; }

  static WriteTarget of(const OperatorContext& context, std::string table_name, uint64_t table_id) {
    return WriteTarget{context.txn_id,
                       std::move(table_name),
                       table_id,
                       context.storage,
                       context.execution_context.undo_entries,
                       context.execution_context.wal_records,
                       context.execution_context.writer,
                       context.eval_context(),
                       context.unseen_rows};
  }
};

}  // namespace ruvo::processor
