#pragma once

// Stand-alone CREATE and the frame it shares with stand-alone MERGE.
//
// A CREATE that stands alone is carried out here without an operator plan:
// first every node of its pattern, in order, then every relationship
// between nodes the statement created. Per node:
//   - its row starts as one Null per column; each property whose name is a
//     column (exactly) gets its value as RETURN computes it (an evaluation
//     error fails the statement), other properties are ignored; the table
//     converts it to the column's type or refuses it;
//   - each SERIAL column still Null takes the next value of its sequence
//     "{table}_{column}_serial" (a value given explicitly is kept and the
//     sequence stays where it is);
//   - the row is inserted ("storage: {}" on refusal) and, when the node has a
//     variable, the variable names that row;
//   - every vector index over the table takes the row's vector when its
//     value is a numeric list.
// Per relationship: both endpoints must be nodes this statement created
// ("CREATE relationship '{}': source node '{}' not created in this
// statement", "... destination node ..."), of the tables the relationship
// table connects ("Relationship '{}' connects node tables {} -> {}, but the
// endpoints are from {} -> {}"). The answer is "Created {} element(s)".
//
// Inside a transaction every change goes through the transaction's writer:
// row locks, undo entries for the caller's rollback, and log records that
// are handed to the transaction only when the statement has succeeded. A
// failure stops at once; what was written before stays for the caller's
// rollback to undo. The vector indexes of the tables written are refilled
// from their rows when the transaction rolls back (see Connection), so a
// node whose creation was undone is never a search hit.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binder/bound_clause.h"
#include "main/engine_error.h"
#include "processor/operator/write/row_writes.h"
#include "storage/table/node_table.h"
#include "storage/wal/wal_record_buffer.h"
#include "transaction/table_writes.h"
#include "transaction/transaction.h"

namespace ruvo::main {

class Connection;
class Database;

// What a stand-alone write answers: its message, and whether it advanced a
// sequence (the catalog is then saved).
struct WriteAnswer {
  std::string message;
  bool sequences_advanced = false;
};

EngineResult<WriteAnswer> execute_create_statement(Connection& connection,
                                                   const std::vector<binder::CreateItem>& items,
                                                   transaction::Transaction* txn);

// The state of one stand-alone CREATE or MERGE.
class StatementWrites {
 public:
  StatementWrites(Connection& connection, transaction::Transaction* txn);
  StatementWrites(const StatementWrites&) = delete;
  StatementWrites& operator=(const StatementWrites&) = delete;

  Database& db() { return db_; }
  processor::RowWrites& writes() { return writes_; }
  // The statement's transaction writer; null without a transaction.
  const transaction::TableWriter* writer() const { return writer_ ? &*writer_ : nullptr; }

  // The row values of a node: Nulls, then each property that names a column
  // evaluated into it.
  EngineResult<std::vector<Value>> node_values(const storage::NodeTable& table,
                                               const parser::PropertyList& properties);
  // The same for the property columns of a relationship table.
  EngineResult<std::vector<Value>> edge_values(const std::vector<storage::TableColumn>& columns,
                                               const parser::PropertyList& properties);
  EngineResult<Value> evaluate(const parser::Expression& expression);
  // The same over the first row of `row` (the columns an assignment reads).
  EngineResult<Value> evaluate(const parser::Expression& expression, const DataChunk& row);
  // Fills every SERIAL column still Null from its sequence.
  EngineResult<void> fill_serials(const storage::NodeTable& table, std::vector<Value>& values);
  // Inserts a node row, maps the element's variable to it and counts it;
  // the vector indexes of the table take its vector.
  EngineResult<uint64_t> insert_node(storage::NodeTable& table, const binder::CreateNodeSpec& node,
                                     std::vector<Value> values);
  void bind(const std::optional<std::string>& variable, uint64_t row, uint64_t table_id);

  struct Bound {
    uint64_t row;
    uint64_t table_id;
  };
  std::optional<Bound> bound(const std::string& variable) const;
  static constexpr uint64_t kNoTable = ~uint64_t{0};
  // The table id a variable was bound with, kNoTable when none.
  uint64_t table_of(const std::string& variable) const;

  // "Relationship '{}' connects node tables {} -> {}, but the endpoints are
  // from {} -> {}" when the endpoints' tables are not the relationship's.
  static EngineResult<void> check_endpoints(const storage::RelTable& table, const std::string& name,
                                            uint64_t src_table, uint64_t dst_table);
  // Inserts an edge and counts it.
  EngineResult<void> insert_edge(storage::RelTable& table, uint64_t src, uint64_t dst,
                                 std::vector<Value> properties);

  uint64_t created() const { return created_; }
  bool sequences_advanced() const { return sequences_advanced_; }
  // Hands the statement's log records to its transaction.
  EngineResult<void> finish();

 private:
  Connection& connection_;
  Database& db_;
  transaction::Transaction* txn_;
  storage::WalRecordBuffer log_;
  std::optional<transaction::TableWriter> writer_;
  processor::WriteTarget target_;
  processor::RowWrites writes_;
  std::map<std::string, Bound, std::less<>> variables_;
  uint64_t created_ = 0;
  bool sequences_advanced_ = false;
};

}  // namespace ruvo::main
