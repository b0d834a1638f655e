#pragma once

// The changes a write transaction makes to the tables, each in the order
// that keeps undo sound:
//   1. lock what the change touches in the transaction manager: the row (or
//      edge), and for a node table with a key the key of a deleted row (old
//      and new key of an update of the key column); the key of a row about
//      to be inserted is only tested against the key locks of others. A
//      holder other than this transaction fails the change with its
//      WriteConflict text before anything changed;
//   2. for a change of rows already there (update, delete), record the
//      undo entry: it puts the row back whether the change is then made
//      whole, in part (out of memory half way) or not at all;
//   3. change the table (the rows or edges it appends are then locked as
//      one run: they are nobody else's, and the run holds their keys);
//   4. record the undo entry of an append, in room made before step 3 (so
//      that recording it cannot fail for want of memory), and the log
//      record in the statement's buffer (when there is one).
// A failed change (step 3) leaves the table as it was and records nothing;
// the locks it took stay with the transaction until it ends.
//
// Errors: the manager's TransactionError, or the table's StorageError text
// passed on as it is.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "base/value.h"
#include "storage/storage_error.h"
#include "storage/table/column_batch.h"
#include "storage/table/node_table.h"
#include "storage/table/rel_table.h"
#include "storage/table/storage_manager.h"
#include "storage/wal/wal_record_buffer.h"
#include "transaction/transaction_error.h"
#include "transaction/transaction_manager.h"

namespace ruvo::transaction {

// Table id -> name.
using TableNames = std::unordered_map<uint64_t, std::string>;

struct TableWriter {
  TransactionManager& manager;
  Transaction& txn;
  storage::WalRecordBuffer* log = nullptr;  // none: nothing is logged
  // A column batch of at least kUnloggedRows rows is not logged but noted
  // in the transaction (Transaction::add_unlogged), for a commit that
  // writes the table files itself.
  bool unlogged_bulk = false;
  static constexpr uint64_t kUnloggedRows = 4096;
  // The names a WriteConflict gives its table by; a table not here is
  // given by its id.
  std::shared_ptr<const TableNames> table_names = nullptr;

  // Inserts a node row; returns its row number.
  Result<uint64_t, TransactionError> insert_node(storage::NodeTable& table,
                                                 std::vector<Value> values);
  Result<void, TransactionError> update_node(storage::NodeTable& table, uint64_t row, size_t column,
                                             Value value);
  Result<void, TransactionError> delete_node(storage::NodeTable& table, uint64_t row);
  // delete_node of each of the rows (in any order, a row may repeat): every
  // row is locked first, in the order given, then each distinct row goes,
  // ascending, its log records together. A failure stops it; the rows
  // deleted before it stay deleted, with their undo entries and records.
  Result<void, TransactionError> delete_nodes(storage::NodeTable& table,
                                              std::span<const uint64_t> rows);
  // Locks the rows (edges) of a table in order, as each change would, ahead
  // of a batch of changes to them; the first conflict stops it, the rows
  // locked before it staying locked.
  Result<void, TransactionError> lock_rows(uint64_t table_id, std::span<const uint64_t> rows);
  // Inserts an edge; returns its edge number.
  Result<uint64_t, TransactionError> insert_edge(storage::RelTable& table, uint64_t src,
                                                 uint64_t dst, std::vector<Value> properties);
  Result<void, TransactionError> update_edge(storage::RelTable& table, uint64_t edge, size_t column,
                                             Value value);
  Result<void, TransactionError> delete_edge(storage::RelTable& table, uint64_t edge);
  // delete_edge of each of the distinct edges, the table's lists rewritten
  // once for all of them: every edge is locked first, then all go.
  Result<void, TransactionError> delete_edges(storage::RelTable& table,
                                              std::span<const uint64_t> edges);

  // The row that holds the key as this transaction's statements read it (a
  // committed row, or one of its own), for a write that takes that row or
  // makes it (MERGE). WriteConflict when another running transaction holds
  // the key (it appended the row holding it, deleted that row, or moved a
  // key to or from it) or has written the row holding it: the answer would
  // hang on that transaction's outcome, so the first writer wins.
  Result<std::optional<uint64_t>, TransactionError> find_key(const storage::NodeTable& table,
                                                             const Value& key) const;
  // WriteConflict when another running transaction has written the row
  // (edge): appended, changed or deleted it.
  Result<void, TransactionError> check_row(uint64_t table_id, uint64_t row) const;
  // WriteConflict when another running transaction has written an edge of
  // the table from src to dst (a MERGE of such an edge would hang on its
  // outcome), or, with `node` alone, an edge attached to that node of
  // `node_table` (deleting the node would leave it dangling, or its undo
  // would bring it back to a deleted node).
  Result<void, TransactionError> check_edges_between(const storage::RelTable& table, uint64_t src,
                                                     uint64_t dst) const;
  Result<void, TransactionError> check_attached_edges(const storage::RelTable& table,
                                                      uint64_t node_table, uint64_t node) const;

  // Batches, all or nothing: every key of a node batch is tested and the
  // table checks the whole batch before any row is written; then the new
  // rows (edges) are locked as one run and each gets its undo entry and log
  // record, in batch order. Return the first new row (edge) number.
  Result<uint64_t, TransactionError> insert_node_batch(storage::NodeTable& table,
                                                       std::vector<std::vector<Value>> rows);
  // insert_node_batch of the rows of a column batch.
  Result<uint64_t, TransactionError> insert_node_columns(storage::NodeTable& table,
                                                         storage::ColumnBatch batch);
  Result<uint64_t, TransactionError> insert_edge_batch(storage::RelTable& table,
                                                       std::vector<storage::NewEdge> edges);
  // insert_edge_batch of a batch in columns.
  Result<uint64_t, TransactionError> insert_edge_columns(storage::RelTable& table,
                                                         storage::EdgeColumns edges);

 private:
  // A WriteConflict of another running transaction's row, its table named.
  TransactionError conflict(uint64_t table_id, uint64_t row, uint64_t holder) const;
  // `r`, a WriteConflict among its errors with its table named.
  Result<void, TransactionError> named(Result<void, TransactionError> r) const;
  Result<void, TransactionError> lock_row(uint64_t table_id, uint64_t row);
  Result<void, TransactionError> lock_key(const storage::NodeTable& table, const Value& key,
                                          uint64_t row);
  // WriteConflict when another running transaction has deleted an endpoint
  // of an edge about to be inserted: the edge would dangle once it commits.
  Result<void, TransactionError> check_endpoints(
      const storage::RelTable& table, const std::vector<storage::EdgeEndpoints>& ends) const;
  // The edges of the table other running transactions have deleted, with
  // their ends, to a visitor that stops the walk with an error.
  template <typename Visit>
  Result<void, TransactionError> for_deleted_edges(const storage::RelTable& table,
                                                   Visit visit) const;
  // WriteConflict when another running transaction holds the key of a row
  // about to be inserted: a key lock, or the key of a row it appended (the
  // insert is then no duplicate of anything this transaction reads, and no
  // insert of its own either, whatever that transaction's outcome). Takes
  // nothing.
  Result<void, TransactionError> check_new_key(const storage::NodeTable& table, const Value& key);
};

// Appends the log records of the rows of an unlogged run, as the table
// holds them now (the records the insert would have logged).
void encode_unlogged_rows(storage::StorageManager& storage, const Transaction::UnloggedRun& run,
                          std::vector<uint8_t>& out);

}  // namespace ruvo::transaction
