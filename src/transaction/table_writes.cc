/*
 * Makes one transaction's changes to node and relationship tables so that they can be rolled back
 * and logged. A change of existing rows takes its locks, records the old image for undo, changes
 * the table and then logs; an insert reserves its undo room, appends, and only then records the
 * undo entry and the lock on the new rows. Conflicts with other running transactions are found
 * through row locks, key locks, runs of new rows and the deletions recorded in their undo entries.
 * Large bulk runs may be noted in the transaction instead of logged, and encode_unlogged_rows
 * encodes them from the tables.
 */
#include "transaction/table_writes.h"

#include <algorithm>
#include <span>
#include <unordered_map>
#include <utility>

#include "storage/column/value_codec.h"
#include "storage/storage_error.h"
#include "storage/wal/wal_insert_run.h"
#include "storage/wal/wal_record.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {
namespace {

using storage::NodeTable;

// The key of a row about to be written, when the table has a key column.
const Value* key_of(const NodeTable& table, const std::vector<Value>& values) {
  const size_t k = table.primary_key_index();
  // A null key and a row too short to reach the key column count as no key. The pointer returned
  // looks into `values`, so callers must be done with it before they move the values on.
  if (k == NodeTable::kNoPrimaryKey || k >= values.size() || values[k].is_null()) return nullptr;
  return &values[k];
}

// The values of a row, read from the files for a column not read yet.
std::vector<Value> node_row(const NodeTable& table, uint64_t row) {
  std::vector<Value> values;
  values.reserve(table.columns().size());
  for (size_t c = 0; c < table.columns().size(); ++c) {
    const storage::StoredValue v = table.peek_value(row, c);
    // A value that cannot be read becomes null rather than being left out: the image must keep one
    // value per column, since undo assigns the values by position.
    values.push_back(v != nullptr ? *v : Value());
  }
  return values;
}

// Forgets the undo entries recorded after the first `mark`, unapplied:
// the change they were recorded for failed and left the table as it was.
void forget_undo_after(Transaction& txn, size_t mark) {
  // The callback does nothing, so each entry is dropped without being applied, from the last one
  // back, until none after the mark is left.
  while (txn.undo_last_after(mark, [](const UndoEntry&) {})) {
  }
}

// Runs a change of rows already in the table whose undo entries were
// recorded (from `mark` on) before it: an entry of a change in place puts
// the row back as it was whether the change was made whole, in part or not
// at all, so a change that throws half way (out of memory) keeps them for
// the rollback. A change that fails as a value left the table as it was.
template <typename Change>
Result<void, TransactionError> change_after_undo(Transaction& txn, size_t mark, Change change) {
  Result<void, StorageError> changed = change();
  // Only a failure returned as a value reaches this point; an exception leaves the function
  // earlier and so keeps the undo entries.
  if (!changed.ok()) {
    forget_undo_after(txn, mark);
    return make_unexpected(TransactionError::passed(changed.error().to_string()));
  }
  return {};
}

// A table's failure, passed on as its text.
Result<void, TransactionError> passed(const Result<void, StorageError>& r) {
  if (!r.ok()) return make_unexpected(TransactionError::passed(r.error().to_string()));
  return {};
}

}  // namespace

TransactionError TableWriter::conflict(uint64_t table_id, uint64_t row, uint64_t holder) const {
  const TransactionError e = TransactionError::write_conflict(table_id, row, holder);
  // The table name only improves the message. Without a name map, or for an id it does not hold,
  // the conflict carries the ids alone.
  if (table_names == nullptr) return e;
  const auto it = table_names->find(table_id);
  return it == table_names->end() ? e : e.with_table_name(it->second);
}

// Rebuilds a conflict from its own ids through conflict(), which adds the table name. Success and
// the other kinds of error pass through unchanged.
Result<void, TransactionError> TableWriter::named(Result<void, TransactionError> r) const {
  if (r.ok() || r.error().kind() != TransactionError::Kind::WriteConflict) return r;
  return make_unexpected(conflict(r.error().table_id(), r.error().row(), r.error().txn_id()));
}

Result<void, TransactionError> TableWriter::lock_row(uint64_t table_id, uint64_t row) {
  return named(manager.lock_row(txn, table_id, row));
}

Result<void, TransactionError> TableWriter::lock_rows(uint64_t table_id,
                                                      std::span<const uint64_t> rows) {
  return named(manager.lock_rows(txn, table_id, rows));
}

// A key can be held in two ways: by a row another transaction has appended, which the key lookup
// and the holder of that row reveal, or by a key lock in the manager. The row is asked about
// first, then the lock is taken.
Result<void, TransactionError> TableWriter::lock_key(const NodeTable& table, const Value& key,
                                                     uint64_t row) {
  // A key a row of another transaction's run holds is that transaction's
  // (runs are held only while their transaction runs).
  if (const auto at = manager.others_running() ? table.find_key(key) : std::nullopt) {
    if (const auto holder = manager.new_row_holder(table.table_id(), *at);
        holder && *holder != txn.id()) {
      return make_unexpected(conflict(table.table_id(), *at, *holder));
    }
  }
  // The key is locked by its display string. check_new_key and find_key ask with the same text,
  // and a different form in one place would miss the lock.
  return named(manager.lock_key(txn.id(), table.table_id(), key.to_display_string(), row));
}

// Asks about the key without locking it. A key found in a row that no other transaction appended
// passes here, and the table's insert then decides whether it is a duplicate.
Result<void, TransactionError> TableWriter::check_new_key(const NodeTable& table,
                                                          const Value& key) {
  // Asking for the table's key locks first spares a bulk insert from building a display string for
  // each key when there are none.
  if (manager.has_key_locks(table.table_id())) {
    RUVO_TRY(named(manager.check_key(txn.id(), table.table_id(), key.to_display_string())));
  }
  if (!manager.others_running()) return {};
  if (const auto at = table.find_key(key)) {
    if (const auto holder = manager.new_row_holder(table.table_id(), *at);
        holder && *holder != txn.id()) {
      return make_unexpected(conflict(table.table_id(), *at, *holder));
    }
  }
  return {};
}

Result<std::optional<uint64_t>, TransactionError> TableWriter::find_key(const NodeTable& table,
                                                                        const Value& key) const {
  // The lock is checked before the lookup because a key that another transaction deleted or moved
  // may lead to no row any more. Without this it would be reported as absent although a rollback
  // can bring it back.
  if (manager.has_key_locks(table.table_id())) {
    RUVO_TRY(named(manager.check_key(txn.id(), table.table_id(), key.to_display_string())));
  }
  const std::optional<uint64_t> at = table.find_key(key);
  // A key that is found may still belong to a row another transaction has locked, and then the
  // answer is a conflict instead of the row.
  if (at) RUVO_TRY(check_row(table.table_id(), *at));
  return at;
}

Result<void, TransactionError> TableWriter::check_row(uint64_t table_id, uint64_t row) const {
  if (!manager.others_running()) return {};
  // A row without a holder and a row this transaction holds itself both pass.
  if (const auto holder = manager.row_holder(table_id, row); holder && *holder != txn.id()) {
    return make_unexpected(conflict(table_id, row, *holder));
  }
  return {};
}

// Goes through the edges of this table that other running transactions have deleted. The adjacency
// lists cannot be relied on for these, so the ends are read from the undo images and given to
// `visit`; the first edge it accepts is returned as a conflict with its deleter.
template <typename Visit>
Result<void, TransactionError> TableWriter::for_deleted_edges(const storage::RelTable& table,
                                                              Visit visit) const {
  for (const TransactionManager::HeldChanges& held : manager.held_changes(txn.id())) {
    const auto entries = held.changes->find(table.table_id());
    if (entries == held.changes->end()) continue;
    for (const UndoEntry& entry : entries->second) {
      if (entry.kind != UndoKind::Delete) continue;
      // An edge its own deleter appended never was anybody else's.
      if (manager.new_row_holder(table.table_id(), entry.row) == held.holder) continue;
      // The two ends lead the image, so the properties behind them need no decoding. An end that
      // is missing or no UInt64 is passed to `visit` as kDeleted.
      const std::vector<Value> ends = storage::value_codec::decode_values(entry.old_bytes, 2);
      const auto end = [&](size_t i) {
        return ends.size() > i && ends[i].kind() == ValueKind::UInt64 ? ends[i].as_uint64()
                                                                      : storage::RelTable::kDeleted;
      };
      if (visit(end(0), end(1))) {
        return make_unexpected(conflict(table.table_id(), entry.row, held.holder));
      }
    }
  }
  return {};
}

Result<void, TransactionError> TableWriter::check_edges_between(const storage::RelTable& table,
                                                                uint64_t src, uint64_t dst) const {
  if (!manager.others_running()) return {};
  // Only edges from src to dst matter, so the forward list of src is enough. One that another
  // transaction holds is a conflict; the edges others deleted are checked after it.
  for (const storage::AdjacentEdge& e : table.forward().of(src)) {
    if (e.neighbour == dst) RUVO_TRY(check_row(table.table_id(), e.edge));
  }
  return for_deleted_edges(table, [&](uint64_t s, uint64_t d) { return s == src && d == dst; });
}

Result<void, TransactionError> TableWriter::check_attached_edges(const storage::RelTable& table,
                                                                 uint64_t node_table,
                                                                 uint64_t node) const {
  if (!manager.others_running()) return {};
  // Both flags are true for a table that links a node table to itself. Its edges may then touch
  // the node at either end, and both adjacency lists are walked.
  const bool starts = table.src_table_id() == node_table;
  const bool ends = table.dst_table_id() == node_table;
  if (!starts && !ends) return {};
  if (starts) {
    for (const storage::AdjacentEdge& e : table.forward().of(node)) {
      RUVO_TRY(check_row(table.table_id(), e.edge));
    }
  }
  if (ends) {
    for (const storage::AdjacentEdge& e : table.backward().of(node)) {
      RUVO_TRY(check_row(table.table_id(), e.edge));
    }
  }
  // The flags guard the comparisons because row numbers repeat between tables. If only the source
  // side is this node table, an edge 9 to 4 is not attached to its node 4: that 4 is a row of
  // another table.
  return for_deleted_edges(
      table, [&](uint64_t s, uint64_t d) { return (starts && s == node) || (ends && d == node); });
}

Result<void, TransactionError> TableWriter::check_endpoints(
    const storage::RelTable& table, const std::vector<storage::EdgeEndpoints>& ends) const {
  // Prevents a new edge from ending at a node whose deletion is still pending in another
  // transaction. The deletions are gathered into maps once, so a large batch needs only two
  // lookups per edge.
  if (!manager.others_running()) return {};
  // The nodes of the two end tables deleted by others, with the deleter.
  std::unordered_map<uint64_t, uint64_t> sources;
  std::unordered_map<uint64_t, uint64_t> destinations;
  for (const TransactionManager::HeldChanges& held : manager.held_changes(txn.id())) {
    for (const auto& [table_id, entries] : *held.changes) {
      const bool src_side = table_id == table.src_table_id();
      const bool dst_side = table_id == table.dst_table_id();
      if (!src_side && !dst_side) continue;
      for (const UndoEntry& entry : entries) {
        if (entry.kind != UndoKind::Delete) continue;
        // A table that is both source and destination enters the row in both maps. For a row that
        // comes up again, emplace keeps the holder seen first.
        if (src_side) sources.emplace(entry.row, held.holder);
        if (dst_side) destinations.emplace(entry.row, held.holder);
      }
    }
  }
  if (sources.empty() && destinations.empty()) return {};
  for (const storage::EdgeEndpoints& e : ends) {
    if (const auto it = sources.find(e.src); it != sources.end()) {
      return make_unexpected(conflict(table.src_table_id(), e.src, it->second));
    }
    if (const auto it = destinations.find(e.dst); it != destinations.end()) {
      return make_unexpected(conflict(table.dst_table_id(), e.dst, it->second));
    }
  }
  return {};
}

Result<uint64_t, TransactionError> TableWriter::insert_node(NodeTable& table,
                                                            std::vector<Value> values) {
  // A key held by another running transaction (one that appended a row
  // with it, deleted it or moved it) fails as a conflict; a key a committed
  // or own row holds fails as a duplicate below. The new row's run then
  // holds the key.
  if (const Value* key = key_of(table, values); key != nullptr) {
    RUVO_TRY(check_new_key(table, *key));
  }
  std::vector<uint8_t> logged;
  // The record is encoded before the values move into the table, with the present row count as the
  // row number, since the insert appends: in a table of 5 rows the new one is row 5.
  if (log != nullptr) storage::encode_insert_at(logged, table.table_id(), table.num_rows(), values);
  // Room for the undo entry is made before the table changes. If the memory ran out only
  // afterwards, a row would be in the table with no entry to take it out on rollback.
  txn.reserve_undo(1);
  auto inserted = table.insert(std::move(values), true, txn.id());
  if (!inserted.ok()) {
    return make_unexpected(TransactionError::passed(inserted.error().to_string()));
  }
  txn.log_undo_insert(table.table_id(), *inserted);
  manager.lock_new_rows(txn, table.table_id(), *inserted, 1);
  storage::log_insert_run(log, std::move(logged));
  return *inserted;
}

// Changing the key from a to b locks both. The lock on b stops others from taking the new key, and
// the one on a keeps the old key free so that a rollback can put it back.
Result<void, TransactionError> TableWriter::update_node(NodeTable& table, uint64_t row,
                                                        size_t column, Value value) {
  RUVO_TRY(lock_row(table.table_id(), row));
  const bool key_column = column == table.primary_key_index();
  if (key_column && !value.is_null()) RUVO_TRY(lock_key(table, value, row));
  if (key_column) {
    if (const storage::StoredValue old = table.get_value(row, column); old && !old->is_null()) {
      RUVO_TRY(lock_key(table, *old, row));
    }
  }
  std::vector<uint8_t> old_bytes = table.encode_value_at(row, column);
  // The log record is written after the change has succeeded, when `value` has already been moved
  // into the table, hence the copy.
  Value logged = value;
  const size_t mark = txn.undo_size();
  txn.log_undo_update(table.table_id(), row, static_cast<uint32_t>(column), std::move(old_bytes));
  RUVO_TRY(change_after_undo(txn, mark,
                             [&] { return table.update_value(row, column, std::move(value)); }));
  storage::WalRecordBuffer::log_update(log, table.table_id(), row, static_cast<uint32_t>(column),
                                       logged);
  return {};
}

Result<void, TransactionError> TableWriter::delete_node(NodeTable& table, uint64_t row) {
  RUVO_TRY(lock_row(table.table_id(), row));
  std::vector<Value> old = node_row(table, row);
  // The key stays locked after its row is gone, so that no other transaction can insert it while
  // this one may still roll back and enter it again.
  if (const Value* key = key_of(table, old)) RUVO_TRY(lock_key(table, *key, row));
  const size_t mark = txn.undo_size();
  txn.log_undo_delete(table.table_id(), row, storage::encode_row(old));
  // Unlike the rollback's delete_row(row, false, 0), this call leaves a version record under the
  // transaction's id.
  RUVO_TRY(change_after_undo(txn, mark, [&] { return table.delete_row(row, true, txn.id()); }));
  storage::WalRecordBuffer::log_delete(log, table.table_id(), row);
  return {};
}

Result<void, TransactionError> TableWriter::delete_nodes(NodeTable& table,
                                                         std::span<const uint64_t> rows) {
  RUVO_TRY(lock_rows(table.table_id(), rows));
  // Each row needs exactly one image and one deletion, so repeated rows are removed: 7, 3, 7
  // becomes 3, 7. Below, the position in this list also tells which undo entry belongs to which
  // row.
  std::vector<uint64_t> distinct(rows.begin(), rows.end());
  std::ranges::sort(distinct);
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // The rows' images as encode_row lays out their values, encoded straight
  // from the columns into one batch, each row's key locked; a key another
  // transaction holds stops the batch before its row.
  DeletedRows batch;
  batch.rows.reserve(distinct.size());
  batch.ends.reserve(distinct.size());
  // An estimate of 16 bytes a value, so 100 rows of 4 columns reserve 6400 bytes. Longer images
  // only make the buffer grow.
  batch.bytes.reserve(distinct.size() * 16 * table.columns().size());
  Result<void, TransactionError> failed;
  {
    const size_t key_column = table.primary_key_index();
    const Value null;
    Value key;
    // A few rows are read from the files for a column not read yet.
    const bool few = distinct.size() <= NodeTable::kFewCells;
    for (uint64_t row : distinct) {
      const size_t start = batch.bytes.size();
      // The key is reset for each row; otherwise a row whose key cannot be read would lock the key
      // of the row before it.
      key = Value();
      for (size_t c = 0; c < table.columns().size(); ++c) {
        const storage::StoredValue v = few ? table.peek_value(row, c) : table.get_value(row, c);
        storage::value_codec::encode_value(batch.bytes, v != nullptr ? *v : null);
        if (c == key_column && v != nullptr) key = *v;
      }
      if (!key.is_null()) {
        if (failed = lock_key(table, key, row); !failed.ok()) {
          // Cuts off the image of the row whose key could not be locked. The rows before it have
          // complete images and are still deleted below, and the conflict is returned at the end.
          batch.bytes.resize(start);
          break;
        }
      }
      batch.close_image(row);
    }
  }
  // The undo entries come before the rows go; a row the table refuses
  // stops the batch, its entry and those after it forgotten.
  const size_t count = batch.size();
  const size_t mark = txn.undo_size();
  txn.log_undo_deleted_rows(table.table_id(), std::move(batch));
  std::vector<uint64_t> logged;
  logged.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (auto gone = table.delete_row(distinct[i], true, txn.id()); !gone.ok()) {
      // Entry mark + i belongs to distinct[i]. If the third row is refused, i is 2, and the two
      // entries of the rows already deleted are kept for the rollback.
      forget_undo_after(txn, mark + i);
      failed = make_unexpected(TransactionError::passed(gone.error().to_string()));
      break;
    }
    logged.push_back(distinct[i]);
  }
  // The rows that did go are logged even when the batch stopped early, so a failure returned here
  // does not mean that the table is unchanged.
  storage::WalRecordBuffer::log_deletes(log, table.table_id(), logged);
  return failed;
}

Result<uint64_t, TransactionError> TableWriter::insert_edge(storage::RelTable& table, uint64_t src,
                                                            uint64_t dst,
                                                            std::vector<Value> properties) {
  RUVO_TRY(check_endpoints(table, {storage::EdgeEndpoints{src, dst}}));
  // insert_edge does not report the number of the new edge, so the next one is read before the
  // call and then used for the log record, the undo entry and the lock.
  const uint64_t edge = table.num_edges();
  std::vector<uint8_t> logged;
  if (log != nullptr) {
    storage::encode_rel_insert_at(logged, table.table_id(), edge, src, dst, properties);
  }
  txn.reserve_undo(1);
  RUVO_TRY(passed(table.insert_edge(src, dst, std::move(properties))));
  txn.log_undo_insert(table.table_id(), edge);
  manager.lock_new_rows(txn, table.table_id(), edge, 1);
  storage::log_insert_run(log, std::move(logged));
  return edge;
}

Result<void, TransactionError> TableWriter::update_edge(storage::RelTable& table, uint64_t edge,
                                                        size_t column, Value value) {
  RUVO_TRY(lock_row(table.table_id(), edge));
  std::vector<uint8_t> old_bytes;
  // A column or edge beyond the stored properties leaves the image empty. The entry is recorded
  // all the same, and forgotten if the table refuses the change.
  if (column < table.properties().size() && edge < table.properties()[column].size()) {
    storage::value_codec::encode_value(old_bytes, table.properties()[column][edge]);
  }
  Value logged = value;
  const size_t mark = txn.undo_size();
  txn.log_undo_update(table.table_id(), edge, static_cast<uint32_t>(column), std::move(old_bytes));
  RUVO_TRY(change_after_undo(
      txn, mark, [&] { return table.update_property(edge, column, std::move(value)); }));
  storage::WalRecordBuffer::log_update(log, table.table_id(), edge, static_cast<uint32_t>(column),
                                       logged);
  return {};
}

Result<void, TransactionError> TableWriter::delete_edge(storage::RelTable& table, uint64_t edge) {
  RUVO_TRY(lock_row(table.table_id(), edge));
  // An edge that is not live has no image to save, so the table's own answer is returned and
  // neither an undo entry nor a log record is made.
  if (!table.is_live(edge)) return passed(table.delete_edge(edge));
  std::vector<Value> old;
  // undo_rel_entry reads the image by position: source, destination, then the properties. The
  // order here must stay the same.
  old.push_back(Value::make_uint64(table.edges()[edge].src));
  old.push_back(Value::make_uint64(table.edges()[edge].dst));
  for (Value& v : table.edge_properties(edge)) old.push_back(std::move(v));
  const size_t mark = txn.undo_size();
  txn.log_undo_delete(table.table_id(), edge, storage::encode_row(old));
  RUVO_TRY(change_after_undo(txn, mark, [&] { return table.delete_edge(edge); }));
  storage::WalRecordBuffer::log_delete(log, table.table_id(), edge);
  return {};
}

Result<void, TransactionError> TableWriter::delete_edges(storage::RelTable& table,
                                                         std::span<const uint64_t> edges) {
  RUVO_TRY(lock_rows(table.table_id(), edges));
  // The images are encoded straight from the columns, as encode_row lays
  // out the ends and the properties; the table reads them all first.
  RUVO_TRY(passed(table.load_all()));
  DeletedRows before;
  before.rows.reserve(edges.size());
  before.ends.reserve(edges.size());
  // An estimate of 10 bytes a value: 100 edges with 3 properties have 5 values each and reserve
  // 5000 bytes.
  before.bytes.reserve(edges.size() * 10 * (2 + table.properties().size()));
  for (uint64_t edge : edges) {
    // Edges that are not live get no undo entry and no log record, although the full list still
    // goes to the table below.
    if (!table.is_live(edge)) continue;
    std::vector<uint8_t>& image = before.bytes;
    storage::value_codec::encode_value(image, Value::make_uint64(table.edges()[edge].src));
    storage::value_codec::encode_value(image, Value::make_uint64(table.edges()[edge].dst));
    for (const storage::PropertyColumn& list : table.properties()) {
      // A property column may be shorter than the edge number. The gap is encoded as null so that
      // the later properties keep their places in the image.
      if (edge < list.size()) {
        storage::value_codec::encode_value(image, list[edge]);
      } else {
        storage::value_codec::encode_value(image, Value());
      }
    }
    before.close_image(edge);
  }
  std::vector<uint64_t> logged;
  // The row numbers are copied now because the batch moves into the undo log before the deletion
  // is logged.
  if (log != nullptr) logged = before.rows;
  const size_t mark = txn.undo_size();
  txn.log_undo_deleted_rows(table.table_id(), std::move(before));
  // The table takes the edges in one call, so a returned failure forgets all the entries of the
  // batch, where delete_nodes keeps those of the rows already gone.
  RUVO_TRY(change_after_undo(txn, mark, [&] { return table.delete_edges(edges); }));
  storage::WalRecordBuffer::log_deletes(log, table.table_id(), logged);
  return {};
}

Result<uint64_t, TransactionError> TableWriter::insert_node_batch(
    NodeTable& table, std::vector<std::vector<Value>> rows) {
  const uint64_t first = table.num_rows();
  // All keys are checked before the first row goes in, so a conflict leaves the table unchanged.
  // With no key locks and no other transaction running, the pass over the rows is skipped.
  if (manager.has_key_locks(table.table_id()) || manager.others_running()) {
    for (const std::vector<Value>& row : rows) {
      if (const Value* key = key_of(table, row); key != nullptr) {
        RUVO_TRY(check_new_key(table, *key));
      }
    }
  }
  // The log records are encoded before the rows move into the table.
  std::vector<uint8_t> logged;
  if (log != nullptr) {
    for (size_t i = 0; i < rows.size(); ++i) {
      storage::encode_insert_at(logged, table.table_id(), first + i, rows[i]);
      // Room for the rest at the first record's size and a little more.
      if (i == 0) logged.reserve(logged.size() * rows.size() + logged.size() * rows.size() / 8);
    }
  }
  // A single entry is enough, since the whole run is recorded as its first row and its count.
  txn.reserve_undo(1);
  auto inserted = table.insert_batch(std::move(rows), true, txn.id());
  if (!inserted.ok()) {
    return make_unexpected(TransactionError::passed(inserted.error().to_string()));
  }
  txn.log_undo_inserts(table.table_id(), first, *inserted);
  manager.lock_new_rows(txn, table.table_id(), first, *inserted);
  storage::log_insert_run(log, std::move(logged));
  return first;
}

Result<uint64_t, TransactionError> TableWriter::insert_node_columns(storage::NodeTable& table,
                                                                    storage::ColumnBatch batch) {
  const uint64_t first = table.num_rows();
  // The count is read here because the batch is moved into the table before it is last needed.
  const uint64_t count = batch.row_count();
  const size_t k = table.primary_key_index();
  const bool keyed = k != NodeTable::kNoPrimaryKey && k < batch.column_count();
  if (keyed && (manager.has_key_locks(table.table_id()) || manager.others_running())) {
    for (uint64_t i = 0; i < count; ++i) {
      const Value& key = batch.at(i, k);
      if (!key.is_null()) RUVO_TRY(check_new_key(table, key));
    }
  }
  // The log records are encoded from each block as it goes into the table,
  // before its values move, and their checksum is taken while they are in
  // the cache.
  std::vector<uint8_t> logged;
  uint32_t logged_crc = 0;
  // Holds pointers to the cells of the current row, so that encoding a record copies no values.
  // They are set again for each row and are good only while the block is in place.
  std::vector<const Value*> row(batch.column_count());
  const storage::InsertAtEncoder encoder(table.table_id());
  auto log_block = [&](const storage::ColumnBatch::Block& block, uint64_t first_row) {
    const size_t rows = block.empty() ? 0 : block[0].size();
    const size_t before = logged.size();
    constexpr size_t kPrefetchAhead = 8;
    for (size_t j = 0; j < rows; ++j) {
      if (j + kPrefetchAhead < rows) storage::ColumnBatch::prefetch_row(block, j + kPrefetchAhead);
      for (size_t c = 0; c < row.size(); ++c) row[c] = &block[c][j];
      // True only for the first record of the whole run, as later blocks find `logged` filled
      // already.
      const bool sizes = logged.empty();
      encoder.append(logged, first_row + j, row);
      // Room for the rest at the first record's size and a little more.
      if (sizes) logged.reserve(logged.size() * count + logged.size() * count / 8);
    }
    // Only the bytes this block added are read, and the checksum so far is carried on. If the
    // first block ends at byte 500 and the second at 900, the second call covers bytes 500 to 899.
    logged_crc = storage::wal_crc32(std::span<const uint8_t>(logged).subspan(before), logged_crc);
  };
  // A run of at least kUnloggedRows rows skips the log when the writer allows it. The transaction
  // then notes the table, first row and count, from which encode_unlogged_rows can build the
  // records.
  const bool unlogged = log != nullptr && unlogged_bulk && count >= kUnloggedRows;
  txn.reserve_undo(1);
  // The visitor is empty when there is no log or the run goes unlogged, so no block is encoded for
  // nothing.
  auto inserted =
      table.append_columns(std::move(batch), true, txn.id(),
                           log != nullptr && !unlogged ? storage::NodeTable::BlockVisitor(log_block)
                                                       : storage::NodeTable::BlockVisitor());
  if (!inserted.ok()) {
    return make_unexpected(TransactionError::passed(inserted.error().to_string()));
  }
  txn.log_undo_inserts(table.table_id(), first, *inserted);
  manager.lock_new_rows(txn, table.table_id(), first, *inserted);
  if (unlogged) {
    txn.add_unlogged({table.table_id(), first, *inserted});
    return first;
  }
  // The checksum is passed along with the number of bytes it covers.
  const storage::KnownCrc known{logged_crc, logged.size()};
  storage::log_insert_run(log, std::move(logged), known);
  return first;
}

Result<uint64_t, TransactionError> TableWriter::insert_edge_batch(
    storage::RelTable& table, std::vector<storage::NewEdge> edges) {
  // Turning the edges into columns needs one value per property column from each edge, so the
  // counts are compared before the conversion.
  for (size_t i = 0; i < edges.size(); ++i) {
    if (edges[i].properties.size() != table.columns().size()) {
      // The table words the refusal.
      auto refused = table.insert_edges(std::move(edges));
      return make_unexpected(TransactionError::passed(refused.error().to_string()));
    }
  }
  return insert_edge_columns(table,
                             storage::edge_columns(std::move(edges), table.columns().size()));
}

Result<uint64_t, TransactionError> TableWriter::insert_edge_columns(storage::RelTable& table,
                                                                    storage::EdgeColumns edges) {
  RUVO_TRY(check_endpoints(table, edges.ends));
  const uint64_t first = table.num_edges();
  storage::RunBuilder logged(log);
  // A failure of the run's file, before the table changed.
  auto spill_failed = [](const IoError& e) {
    return make_unexpected(TransactionError::passed("Log run file: " + e.to_string()));
  };
  const bool unlogged = log != nullptr && unlogged_bulk && edges.ends.size() >= kUnloggedRows &&
                        edges.properties.size() == table.columns().size();
  // When the number of property columns does not match the table's, nothing is encoded, since the
  // loop would pair values with the wrong columns; the table is left to answer the insert.
  if (log != nullptr && !unlogged && edges.properties.size() == table.columns().size()) {
    // Each record as encode_rel_insert_at lays it out: the ends as UInt64
    // values, then the properties.
    const storage::InsertAtEncoder encoder(table.table_id());
    std::vector<Value> cells(2 + edges.properties.size());
    // These pointers are set once and stay on `cells`, whose contents change for each edge.
    // Resizing `cells` inside the loop would leave them dangling.
    std::vector<const Value*> row;
    for (const Value& cell : cells) row.push_back(&cell);
    for (size_t i = 0; i < edges.ends.size(); ++i) {
      cells[0] = Value::make_uint64(edges.ends[i].src);
      cells[1] = Value::make_uint64(edges.ends[i].dst);
      for (size_t c = 0; c < edges.properties.size(); ++c) cells[2 + c] = edges.properties[c][i];
      encoder.append(logged.bytes(), first + i, row);
      // The first record shows how large a record is, so the builder is told there how many to
      // expect; after each later one it only settles.
      auto settled = i == 0 ? logged.expect(edges.ends.size()) : logged.settle();
      if (!settled) return spill_failed(settled.error());
    }
    // The run is finished before the table is touched, so a failing file returns with no edges to
    // take back.
    if (auto finished = logged.finish(); !finished) return spill_failed(finished.error());
  }
  txn.reserve_undo(1);
  auto inserted = table.insert_edge_columns(std::move(edges));
  if (!inserted.ok()) {
    return make_unexpected(TransactionError::passed(inserted.error().to_string()));
  }
  txn.log_undo_inserts(table.table_id(), first, *inserted);
  manager.lock_new_rows(txn, table.table_id(), first, *inserted);
  if (unlogged) {
    txn.add_unlogged({table.table_id(), first, *inserted});
    return first;
  }
  // The run is logged only after the edges are in the table and their undo entry is recorded; a
  // refused insert has returned before this.
  logged.log();
  return first;
}

// Appends one insert record per row of the run to `out`, in the form the logged inserts use. The
// values are read as the table holds them at the time of the call, so an update made in place
// since the insert is already included.
void encode_unlogged_rows(storage::StorageManager& storage, const Transaction::UnloggedRun& run,
                          std::vector<uint8_t>& out) {
  const storage::InsertAtEncoder encoder(run.table_id);
  if (auto node = storage.node_tables().get(run.table_id)) {
    const NodeTable& table = **node;
    std::vector<Value> cells(table.columns().size());
    std::vector<const Value*> row;
    for (const Value& cell : cells) row.push_back(&cell);
    // The run's end and the table's size both bound the loop: a run of 10 rows from row 100 in a
    // table of 105 rows encodes rows 100 to 104.
    for (uint64_t r = run.first; r < run.first + run.count && r < table.num_rows(); ++r) {
      for (size_t c = 0; c < cells.size(); ++c) {
        const storage::StoredValue v = table.get_value(r, c);
        cells[c] = v != nullptr ? *v : Value();
      }
      encoder.append(out, r, row);
    }
    return;
  }
  if (auto rel = storage.rel_tables().get(run.table_id)) {
    const storage::RelTable& table = **rel;
    // The first two cells are the edge's ends, so property c goes to cell 2 + c, as in
    // insert_edge_columns.
    std::vector<Value> cells(2 + table.properties().size());
    std::vector<const Value*> row;
    for (const Value& cell : cells) row.push_back(&cell);
    for (uint64_t e = run.first; e < run.first + run.count && e < table.num_edges(); ++e) {
      cells[0] = Value::make_uint64(table.edges()[e].src);
      cells[1] = Value::make_uint64(table.edges()[e].dst);
      for (size_t c = 0; c < table.properties().size(); ++c) {
        const storage::PropertyColumn& p = table.properties()[c];
        // An edge beyond the end of a property column has no value there and is written as null.
        cells[2 + c] = e < p.size() ? p[e] : Value();
      }
      encoder.append(out, e, row);
    }
  }
}

}  // namespace ruvo::transaction
