#pragma once

// RowWrites: the row changes of one write operator, with their bookkeeping.
//
// With a transaction writer every change goes through it (row and key
// locks, the transaction's undo entries, the statement's log buffer). Without
// one the table is changed directly and:
//   - an insert, once the table accepted it, appends its log record and
//     then its undo entry (kind insert, column 0); a batch of edges takes
//     consecutive undo rows from the edge count before the batch;
//   - an update or delete appends its undo entry before the change (it stays
//     when the change fails) and its log record after the change succeeded.
// Log records are collected here and handed to the target's list when the
// RowWrites goes away, on every path, so records of rows written before a
// failure stay with the statement.
//
// Failures are the table's (or the writer's) text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/value.h"
#include "processor/operator/write/write_target.h"
#include "storage/table/column_batch.h"
#include "storage/table/node_table.h"
#include "storage/table/rel_table.h"
#include "storage/wal/wal_record_buffer.h"

namespace ruvo::processor {

using WriteResult = Result<void, std::string>;

class RowWrites {
 public:
  explicit RowWrites(const WriteTarget& target) : target_(target) {}
  ~RowWrites();
  RowWrites(const RowWrites&) = delete;
  RowWrites& operator=(const RowWrites&) = delete;

  // The new row's number.
  Result<uint64_t, std::string> insert_node(storage::NodeTable& table, std::vector<Value> values);
  // All or nothing; the first new row's number.
  Result<uint64_t, std::string> insert_nodes(storage::NodeTable& table,
                                             std::vector<std::vector<Value>> rows);
  // insert_nodes of the rows of a column batch: the same checks, texts,
  // undo entries and log bytes.
  Result<uint64_t, std::string> insert_node_columns(storage::NodeTable& table,
                                                    storage::ColumnBatch batch);
  // All or nothing; the first new edge's number.
  Result<uint64_t, std::string> insert_edges(storage::RelTable& table,
                                             std::vector<storage::NewEdge> edges);
  // The inserts and the update of a node row also bring the vector indexes
  // over the table's columns up to the row's new vectors, so that a search
  // in the statement's transaction ranks the row by them.
  WriteResult update_node(storage::NodeTable& table, uint64_t row, size_t column, Value value);
  WriteResult update_edge(storage::RelTable& table, uint64_t edge, size_t column, Value value);
  WriteResult delete_node(storage::NodeTable& table, uint64_t row);
  // delete_node of each of the rows (a writer locks them all first, deletes
  // each once and logs them together).
  WriteResult delete_nodes(storage::NodeTable& table, std::span<const uint64_t> rows);
  // Through a writer, the rows of a batch of deletions are locked at once
  // before the first goes (each deletion finds its row locked); nothing
  // without one.
  WriteResult lock_rows(uint64_t table_id, std::span<const uint64_t> rows);
  // `logged`: whether a successful deletion appends its delete record (the
  // detach pass has logged its edges before).
  WriteResult delete_edge(storage::RelTable& table, uint64_t edge, bool logged = true);
  // delete_edge(table, e, false) of each of the distinct edges (sorted,
  // without repeats), the table's lists rewritten once for all of them.
  WriteResult delete_logged_edges(storage::RelTable& table, std::span<const uint64_t> edges);
  // A delete record for an edge about to go (the detach pass logs every
  // attached edge before deleting any); nothing through a writer, which logs
  // each deletion itself.
  void log_edge_delete(uint64_t rel_table_id, uint64_t edge);

 private:
  Result<uint64_t, std::string> add_node(storage::NodeTable& table, std::vector<Value> values);
  Result<uint64_t, std::string> add_nodes(storage::NodeTable& table,
                                          std::vector<std::vector<Value>> rows);
  WriteResult change_node(storage::NodeTable& table, uint64_t row, size_t column, Value value);
  // The vector indexes of the table take the vectors of rows [first, end)
  // (of `column` only, when given).
  void index_vectors(const storage::NodeTable& table, uint64_t first, uint64_t end,
                     std::optional<size_t> column = std::nullopt);
  // The vector indexes over the table's columns.
  const std::vector<storage::VectorColumn>& vector_columns(const storage::NodeTable& table);
  // A refusal of `value` for column `column` when a vector index covers the
  // column and the value is a list of another length than its dimension:
  // the index could not hold the row.
  Result<void, std::string> check_vector(const storage::NodeTable& table, size_t column,
                                         const Value& value);

  storage::WalRecordBuffer* log() { return target_.wal_list ? &log_ : nullptr; }
  void undo(transaction::UndoEntry entry) {
    if (target_.undo_list) target_.undo_list->append(std::move(entry));
  }

  const WriteTarget& target_;
  storage::WalRecordBuffer log_;
  // The vector indexes over each table's columns, looked up once.
  std::unordered_map<std::string, std::vector<storage::VectorColumn>> vector_columns_;
};

}  // namespace ruvo::processor
