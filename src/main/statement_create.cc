/*
 * Carries out a stand-alone CREATE by writing rows straight into the storage tables.
 * StatementWrites holds the state of one statement: the write target, the variables bound to new
 * rows, the log records and the count of elements. Each node passes through property evaluation,
 * serial filling and insertion, which binds its variable; relationships then find their endpoints
 * through those bindings. The log records reach the transaction only through finish(), which has
 * to be the last step after every write has succeeded.
 */
#include "main/statement_create.h"

#include <utility>

#include "main/connection.h"
#include "main/database.h"
#include "main/sequences.h"
#include "main/table_storage.h"
#include "processor/execution_context.h"
#include "processor/operator/column_position.h"
#include "processor/operator/write/row_value.h"
#include "storage/wal/wal_insert_run.h"

namespace ruvo::main {
namespace {

std::string storage_text(const std::string& text) { return "storage: " + text; }

}  // namespace

// With a transaction, writer_ keeps the address of log_ and target_ the address of writer_, so
// these members must stay where they are for the whole statement; a copied object would point into
// the first one. Without a transaction, target_.writer is not set here and log_ is given to no
// writer.
StatementWrites::StatementWrites(Connection& connection, transaction::Transaction* txn)
    : connection_(connection), db_(connection.database()), txn_(txn), writes_(target_) {
  // The rows' vectors go into the vector indexes of their tables.
  target_.storage = db_.storage().shared_storage_manager();
  if (txn_ != nullptr) {
    log_.spill_runs_to(db_.shared_io(), storage::kSpillRunBytes);
    writer_.emplace(transaction::TableWriter{db_.transaction_manager(), *txn_, &log_});
    writer_->table_names = connection.table_names();
    target_.txn_id = txn_->id();
    target_.writer = &*writer_;
  }
}

namespace {

// Gives property expressions the database's functions and the connection's sequence callback, so
// nextval in a property value reaches the sequences.
processor::EvalContext write_evaluation(Database& db, Connection& connection) {
  processor::EvalContext eval;
  eval.function_registry = db.functions();
  eval.sequence_callback = connection.sequence_callback();
  eval.row_routines = processor::executor_row_routines();
  return eval;
}

}  // namespace

EngineResult<Value> StatementWrites::evaluate(const parser::Expression& expression) {
  auto value = processor::evaluate_write_constant(write_evaluation(db_, connection_), expression);
  if (!value.ok()) return engine_error(value.error().to_string());
  return std::move(*value);
}

EngineResult<Value> StatementWrites::evaluate(const parser::Expression& expression,
                                              const DataChunk& row) {
  // The context is a named local because its address is passed on and must stay valid during the
  // call. The final 0 selects the first row of the chunk.
  const processor::EvalContext eval = write_evaluation(db_, connection_);
  auto value = processor::evaluate_write_value(&eval, expression, row, 0);
  if (!value.ok()) return engine_error(value.error().to_string());
  return std::move(*value);
}

EngineResult<std::vector<Value>> StatementWrites::edge_values(
    const std::vector<storage::TableColumn>& columns, const parser::PropertyList& properties) {
  // Values stand in column order whatever the order of the properties. With columns id, name, age,
  // the list {age: 30, foo: 1} gives Null, Null, 30. The expression of foo is skipped before
  // evaluation, so it can neither fail the statement nor step a sequence.
  std::vector<Value> values(columns.size());
  for (const auto& [name, expression] : properties) {
    const std::optional<size_t> at = processor::column_position(columns, name);
    if (!at) continue;
    RUVO_ASSIGN_OR_RETURN(values[*at], evaluate(expression));
  }
  return values;
}

EngineResult<std::vector<Value>> StatementWrites::node_values(
    const storage::NodeTable& table, const parser::PropertyList& properties) {
  return edge_values(table.columns(), properties);
}

EngineResult<void> StatementWrites::fill_serials(const storage::NodeTable& table,
                                                 std::vector<Value>& values) {
  const std::vector<storage::TableColumn>& columns = table.columns();
  // This first pass needs no catalog, so a row without a Null SERIAL column neither waits for the
  // lock nor fails when it is poisoned.
  bool any = false;
  for (size_t c = 0; c < columns.size(); ++c) {
    any = any || (columns[c].logical_type == LogicalType::Serial && values[c].is_null());
  }
  if (!any) return {};
  if (db_.catalog()->poisoned()) {
    return engine_error("Lock poisoned: " + std::string(kPoisonedLockText));
  }
  auto catalog = db_.catalog()->lock();
  for (size_t c = 0; c < columns.size(); ++c) {
    if (columns[c].logical_type != LogicalType::Serial || !values[c].is_null()) continue;
    const std::string name = serial_sequence_name(table.name(), columns[c].name);
    const CatalogEntry* entry = catalog->find_entry(name);
    // When no sequence has the expected name, the column stays Null and is passed on to the insert
    // like that.
    if (entry == nullptr || entry->kind() != CatalogEntryKind::Sequence) continue;
    // A sequence standing at 7 with increment 1 fills in 7 and moves to 8, so the next node of the
    // statement gets 8. An error leaves this column Null and fails the statement.
    RUVO_ASSIGN_OR_RETURN(const int64_t next, next_sequence_value(*catalog, name));
    values[c] = Value::make_int64(next);
    sequences_advanced_ = true;
  }
  return {};
}

void StatementWrites::bind(const std::optional<std::string>& variable, uint64_t row,
                           uint64_t table_id) {
  // Binding a variable again replaces its earlier row. An element without a variable is not
  // recorded, so no relationship can name it as an endpoint.
  if (variable) variables_[*variable] = Bound{row, table_id};
}

std::optional<StatementWrites::Bound> StatementWrites::bound(const std::string& variable) const {
  const auto it = variables_.find(variable);
  if (it == variables_.end()) return std::nullopt;
  return it->second;
}

uint64_t StatementWrites::table_of(const std::string& variable) const {
  const auto b = bound(variable);
  return b ? b->table_id : kNoTable;
}

EngineResult<uint64_t> StatementWrites::insert_node(storage::NodeTable& table,
                                                    const binder::CreateNodeSpec& node,
                                                    std::vector<Value> values) {
  // Binding and counting wait until the table has accepted the row, so a refused node leaves
  // neither a variable nor a count behind.
  auto row = writes_.insert_node(table, std::move(values));
  if (!row.ok()) return engine_error(storage_text(row.error()));
  bind(node.variable, *row, node.table_id);
  ++created_;
  return *row;
}

EngineResult<void> StatementWrites::check_endpoints(const storage::RelTable& table,
                                                    const std::string& name, uint64_t src_table,
                                                    uint64_t dst_table) {
  // Direction counts: a relationship table from 1 to 2 refuses an edge from 2 to 1.
  if (table.src_table_id() == src_table && table.dst_table_id() == dst_table) return {};
  return engine_error("Relationship '" + name + "' connects node tables " +
                      std::to_string(table.src_table_id()) + " -> " +
                      std::to_string(table.dst_table_id()) + ", but the endpoints are from " +
                      std::to_string(src_table) + " -> " + std::to_string(dst_table));
}

EngineResult<void> StatementWrites::insert_edge(storage::RelTable& table, uint64_t src,
                                                uint64_t dst, std::vector<Value> properties) {
  std::vector<storage::NewEdge> edge;
  // insert_edges takes a batch, so the single edge is wrapped in a vector of one.
  edge.push_back(storage::NewEdge{src, dst, std::move(properties)});
  auto first = writes_.insert_edges(table, std::move(edge));
  if (!first.ok()) return engine_error(storage_text(first.error()));
  ++created_;
  return {};
}

EngineResult<void> StatementWrites::finish() {
  // Without a transaction there is nobody to hand log records to, and finishing simply succeeds.
  if (txn_ == nullptr) return {};
  return connection_.hand_over_wal_records(txn_->id(), log_.take());
}

namespace {

EngineResult<void> create_node(StatementWrites& w, const binder::CreateNodeSpec& node) {
  auto table = w.db().storage().storage_manager().node_table_by_name_mut(node.table_name);
  if (!table) return engine_error("Table '" + node.table_name + "' not found in storage");
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values, w.node_values(**table, node.properties));
  // Runs after the properties are evaluated, since a value given there keeps its sequence from
  // stepping, and before the insert, which takes the values away.
  RUVO_TRY(w.fill_serials(**table, values));
  RUVO_TRY(w.insert_node(**table, node, std::move(values)));
  return {};
}

EngineResult<void> create_rel(StatementWrites& w, const binder::CreateRelSpec& rel) {
  const auto src = w.bound(rel.src_node_name);
  if (!src) {
    return engine_error("CREATE relationship '" + rel.table_name + "': source node '" +
                        rel.src_node_name + "' not created in this statement");
  }
  const auto dst = w.bound(rel.dst_node_name);
  if (!dst) {
    return engine_error("CREATE relationship '" + rel.table_name + "': destination node '" +
                        rel.dst_node_name + "' not created in this statement");
  }
  auto table = w.db().storage().storage_manager().rel_table_by_name_mut(rel.table_name);
  if (!table) return engine_error("Rel table '" + rel.table_name + "' not found in storage");
  // Checked before the properties are evaluated, so a relationship between the wrong tables fails
  // without running a nextval in its property list.
  RUVO_TRY(StatementWrites::check_endpoints(**table, rel.table_name, src->table_id, dst->table_id));
  RUVO_ASSIGN_OR_RETURN(std::vector<Value> values,
                        w.edge_values((*table)->columns(), rel.properties));
  return w.insert_edge(**table, src->row, dst->row, std::move(values));
}

}  // namespace

EngineResult<WriteAnswer> execute_create_statement(Connection& connection,
                                                   const std::vector<binder::CreateItem>& items,
                                                   transaction::Transaction* txn) {
  StatementWrites w(connection, txn);
  // A node without a table names one created before in the statement.
  for (const binder::CreateItem& item : items) {
    if (item.node && !item.node->table_name.empty()) RUVO_TRY(create_node(w, *item.node));
  }
  // A second pass, because a relationship may come before one of its nodes in the items; by now
  // every new node with a variable is bound.
  for (const binder::CreateItem& item : items) {
    if (item.rel) RUVO_TRY(create_rel(w, *item.rel));
  }
  // A failure above returns before this step, so the records of a failed statement are dropped
  // together with w.
  RUVO_TRY(w.finish());
  // Nodes and relationships share one count: two nodes joined by one edge give "Created 3
  // element(s)".
  return WriteAnswer{"Created " + std::to_string(w.created()) + " element(s)",
                     w.sequences_advanced()};
}

}  // namespace ruvo::main
