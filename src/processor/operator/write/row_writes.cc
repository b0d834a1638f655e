/*
 * Applies inserts, updates and deletes of nodes and edges to the tables, by one of two routes
 * chosen by target_.writer. With a writer, the change is handed to it and its error is turned into
 * text. Without one, the table is changed directly, and the code here records an undo entry and a
 * write-ahead record itself. Old contents are read before the change that destroys them, while log
 * records are kept only once the table has accepted the change. Node inserts and updates also
 * check list values against the table's vector indexes first and add the new rows to those indexes
 * afterwards, on both routes.
 */
#include "processor/operator/write/row_writes.h"

#include <utility>

#include "storage/column/value_codec.h"

namespace ruvo::processor {
namespace {

using transaction::UndoEntry;
using transaction::UndoKind;

// Turns a writer's result into one whose error is plain text, the form the methods here return. A
// Result<void> holds no value to move out, hence the compile-time branch.
template <typename T>
Result<T, std::string> writer_result(Result<T, TransactionError> r) {
  if (!r.ok()) return make_unexpected(r.error().to_string());
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

WriteResult storage_result(const Result<void, StorageError>& r) {
  if (!r.ok()) return make_unexpected(r.error().to_string());
  return {};
}

// Encodes the whole row, column by column, for the undo entry of a delete. A cell without a stored
// value is still written, as a default Value, so that the position in the bytes keeps telling the
// column.
std::vector<uint8_t> node_row_bytes(const storage::NodeTable& table, uint64_t row) {
  std::vector<uint8_t> out;
  for (size_t c = 0; c < table.columns().size(); ++c) {
    const storage::StoredValue v = table.get_value(row, c);
    storage::value_codec::encode_value(out, v != nullptr ? *v : Value());
  }
  return out;
}

// Source and destination as UInt64 values, then the properties.
std::vector<uint8_t> edge_bytes(const storage::RelTable& table, uint64_t edge) {
  std::vector<uint8_t> out;
  // An edge number past the end of the table gets kDeleted for both ends instead of reading
  // outside the edge array.
  const bool in_range = edge < table.edges().size();
  const uint64_t src = in_range ? table.edges()[edge].src : storage::RelTable::kDeleted;
  const uint64_t dst = in_range ? table.edges()[edge].dst : storage::RelTable::kDeleted;
  storage::value_codec::encode_value(out, Value::make_uint64(src));
  storage::value_codec::encode_value(out, Value::make_uint64(dst));
  for (const Value& v : table.edge_properties(edge)) storage::value_codec::encode_value(out, v);
  return out;
}

}  // namespace

// Log records gather in log_ while this object lives and reach the shared list only here, in the
// order they were made. Code that reads wal_list earlier does not see them. Changes made before a
// later call failed are handed over too, since the tables already hold them.
RowWrites::~RowWrites() {
  if (!target_.wal_list) return;
  for (storage::WalRecord& record : log_.take()) target_.wal_list->append(std::move(record));
}

Result<uint64_t, std::string> RowWrites::insert_node(storage::NodeTable& table,
                                                     std::vector<Value> values) {
  // A vector that does not fit ends the insert before the table is touched. Columns past the end
  // of values are skipped. This loop's own call has already put the table into the vector_columns_
  // cache, so the lookup inside check_vector finds the entry and adds none while the loop runs.
  for (const storage::VectorColumn& vc : vector_columns(table)) {
    if (vc.column < values.size()) RUVO_TRY(check_vector(table, vc.column, values[vc.column]));
  }
  auto row = add_node(table, std::move(values));
  if (row.ok()) index_vectors(table, *row, *row + 1);
  return row;
}

Result<uint64_t, std::string> RowWrites::add_node(storage::NodeTable& table,
                                                  std::vector<Value> values) {
  if (target_.writer != nullptr) {
    return writer_result(target_.writer->insert_node(table, std::move(values)));
  }
  // The values are moved into the table below, so the log needs its own copy, made only when there
  // is a list to log to.
  std::vector<Value> logged;
  if (target_.wal_list) logged = values;
  // The transaction travels as a flag and an id; without one the flag is false and the id 0 is
  // only a filler. The row number is known only after the insert, so the log record and undo entry
  // have to follow it.
  auto row =
      table.insert(std::move(values), target_.txn_id.has_value(), target_.txn_id.value_or(0));
  if (!row.ok()) return make_unexpected(row.error().to_string());
  storage::WalRecordBuffer::log_insert_at(log(), target_.table_id, *row, logged);
  undo(UndoEntry{{}, target_.table_id, *row, 0, UndoKind::Insert});
  return *row;
}

Result<uint64_t, std::string> RowWrites::insert_nodes(storage::NodeTable& table,
                                                      std::vector<std::vector<Value>> rows) {
  // All rows are checked before any is inserted, so one misfit rejects the whole batch.
  for (const storage::VectorColumn& vc : vector_columns(table)) {
    for (const std::vector<Value>& values : rows) {
      if (vc.column < values.size()) RUVO_TRY(check_vector(table, vc.column, values[vc.column]));
    }
  }
  auto first = add_nodes(table, std::move(rows));
  if (first.ok()) index_vectors(table, *first, table.num_rows());
  return first;
}

Result<uint64_t, std::string> RowWrites::add_nodes(storage::NodeTable& table,
                                                   std::vector<std::vector<Value>> rows) {
  if (target_.writer != nullptr) {
    return writer_result(target_.writer->insert_node_batch(table, std::move(rows)));
  }
  // Row numbers are worked out ahead from the current end of the table: with 10 rows present, a
  // batch of 3 is logged as rows 10, 11 and 12. This relies on insert_batch appending in order.
  const uint64_t first = table.num_rows();
  // The records are made before the rows move into the table.
  std::vector<storage::WalRecord> records;
  if (log() != nullptr) {
    records.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      records.push_back(
          storage::WalRecord::insert_at(target_.table_id, first + i, storage::encode_row(rows[i])));
    }
  }
  auto inserted =
      table.insert_batch(std::move(rows), target_.txn_id.has_value(), target_.txn_id.value_or(0));
  if (!inserted.ok()) return make_unexpected(inserted.error().to_string());
  // Records prepared above enter the log only now, so a refused batch leaves none behind.
  for (storage::WalRecord& record : records) log_.append(std::move(record));
  // The undo entries of the batch are built first and added with a single append_all, instead of
  // one call for each row.
  if (target_.undo_list) {
    std::vector<UndoEntry> entries;
    entries.reserve(*inserted);
    for (uint64_t i = 0; i < *inserted; ++i) {
      entries.push_back(UndoEntry{{}, target_.table_id, first + i, 0, UndoKind::Insert});
    }
    target_.undo_list->append_all(std::move(entries));
  }
  return first;
}

Result<uint64_t, std::string> RowWrites::insert_node_columns(storage::NodeTable& table,
                                                             storage::ColumnBatch batch) {
  for (const storage::VectorColumn& vc : vector_columns(table)) {
    // A batch may carry fewer columns than the table; an indexed column it lacks has nothing to
    // check.
    if (vc.column >= batch.column_count()) continue;
    for (uint64_t row = 0; row < batch.row_count(); ++row) {
      RUVO_TRY(check_vector(table, vc.column, batch.at(row, vc.column)));
    }
  }
  // Without a writer the columns are turned back into rows. They go to add_nodes and not
  // insert_nodes, because the vectors were checked above and are indexed below.
  auto first = target_.writer != nullptr
                   ? writer_result(target_.writer->insert_node_columns(table, std::move(batch)))
                   : add_nodes(table, batch.take_rows());
  if (first.ok()) index_vectors(table, *first, table.num_rows());
  return first;
}

Result<uint64_t, std::string> RowWrites::insert_edges(storage::RelTable& table,
                                                      std::vector<storage::NewEdge> edges) {
  const uint64_t first = table.num_edges();
  if (target_.writer != nullptr) {
    // The writer inserts one edge at a time; the property counts are
    // checked first so that the batch stays all or nothing.
    for (const storage::NewEdge& e : edges) {
      if (e.properties.size() != table.columns().size()) {
        return make_unexpected("Column count mismatch: expected " +
                               std::to_string(table.columns().size()) + " values, got " +
                               std::to_string(e.properties.size()));
      }
    }
    for (storage::NewEdge& e : edges) {
      RUVO_TRY(
          writer_result(target_.writer->insert_edge(table, e.src, e.dst, std::move(e.properties))));
    }
    return first;
  }
  // The edges are moved into the table, so a copy is kept for the log. Without a list the copy
  // stays empty and the logging loop does nothing, while the undo loop counts by the number
  // inserted.
  std::vector<storage::NewEdge> logged;
  if (target_.wal_list) logged = edges;
  auto inserted = table.insert_edges(std::move(edges));
  if (!inserted.ok()) return make_unexpected(inserted.error().to_string());
  for (size_t i = 0; i < logged.size(); ++i) {
    storage::WalRecordBuffer::log_rel_insert_at(log(), target_.table_id, first + i, logged[i].src,
                                                logged[i].dst, logged[i].properties);
  }
  for (uint64_t i = 0; i < *inserted; ++i) {
    undo(UndoEntry{{}, target_.table_id, first + i, 0, UndoKind::Insert});
  }
  return first;
}

WriteResult RowWrites::update_node(storage::NodeTable& table, uint64_t row, size_t column,
                                   Value value) {
  if (auto fits = check_vector(table, column, value); !fits.ok()) {
    return make_unexpected(std::move(fits).error());
  }
  auto updated = change_node(table, row, column, std::move(value));
  // Only this row is indexed again, and the column is passed along to narrow the work to the value
  // that changed.
  if (updated.ok()) index_vectors(table, row, row + 1, column);
  return updated;
}

// Covers the rows from first up to but not including end, so an empty range returns at once.
// Without a storage in the target there are no indexes to maintain.
void RowWrites::index_vectors(const storage::NodeTable& table, uint64_t first, uint64_t end,
                              std::optional<size_t> column) {
  if (!target_.storage || first >= end) return;
  const std::vector<storage::VectorColumn>& indexes = vector_columns(table);
  if (indexes.empty()) return;
  target_.storage->index_row_vectors(table, indexes, first, end, column);
}

// The vector columns are asked of the storage once for each table name and then served from this
// object's cache, since the checks call this for every value. The static empty list gives the case
// without storage something to return by reference.
const std::vector<storage::VectorColumn>& RowWrites::vector_columns(
    const storage::NodeTable& table) {
  static const std::vector<storage::VectorColumn> kNone;
  if (!target_.storage) return kNone;
  auto known = vector_columns_.find(table.name());
  if (known == vector_columns_.end()) {
    known = vector_columns_.emplace(table.name(), target_.storage->vector_columns(table)).first;
  }
  return known->second;
}

Result<void, std::string> RowWrites::check_vector(const storage::NodeTable& table, size_t column,
                                                  const Value& value) {
  // Only lists are checked; a value of another kind, Null included, passes here.
  if (value.kind() != ValueKind::List || !target_.storage) return {};
  if (auto misfit = target_.storage->vector_misfit(table, vector_columns(table), column, value)) {
    return make_unexpected(std::move(*misfit));
  }
  return {};
}

WriteResult RowWrites::change_node(storage::NodeTable& table, uint64_t row, size_t column,
                                   Value value) {
  if (target_.writer != nullptr) {
    return writer_result(target_.writer->update_node(table, row, column, std::move(value)));
  }
  // The old value must be encoded before update_value overwrites it.
  undo(UndoEntry{table.encode_value_at(row, column), target_.table_id, row,
                 static_cast<uint32_t>(column), UndoKind::Update});
  Value logged = target_.wal_list ? value : Value();
  RUVO_TRY(storage_result(table.update_value(row, column, std::move(value))));
  storage::WalRecordBuffer::log_update(log(), target_.table_id, row, static_cast<uint32_t>(column),
                                       logged);
  return {};
}

WriteResult RowWrites::update_edge(storage::RelTable& table, uint64_t edge, size_t column,
                                   Value value) {
  if (target_.writer != nullptr) {
    return writer_result(target_.writer->update_edge(table, edge, column, std::move(value)));
  }
  std::vector<Value> old = table.edge_properties(edge);
  std::vector<uint8_t> old_bytes;
  // An edge may hold fewer properties than the column asked for; the old value is then taken as a
  // default Value.
  storage::value_codec::encode_value(old_bytes, column < old.size() ? old[column] : Value());
  undo(UndoEntry{std::move(old_bytes), target_.table_id, edge, static_cast<uint32_t>(column),
                 UndoKind::Update});
  Value logged = target_.wal_list ? value : Value();
  RUVO_TRY(storage_result(table.update_property(edge, column, std::move(value))));
  storage::WalRecordBuffer::log_update(log(), target_.table_id, edge, static_cast<uint32_t>(column),
                                       logged);
  return {};
}

WriteResult RowWrites::delete_node(storage::NodeTable& table, uint64_t row) {
  if (target_.writer != nullptr) return writer_result(target_.writer->delete_node(table, row));
  // The undo entry carries the entire row and must be built while its cells can still be read.
  undo(UndoEntry{node_row_bytes(table, row), target_.table_id, row, 0, UndoKind::Delete});
  RUVO_TRY(storage_result(
      table.delete_row(row, target_.txn_id.has_value(), target_.txn_id.value_or(0))));
  storage::WalRecordBuffer::log_delete(log(), target_.table_id, row);
  return {};
}

WriteResult RowWrites::delete_nodes(storage::NodeTable& table, std::span<const uint64_t> rows) {
  if (target_.writer != nullptr) return writer_result(target_.writer->delete_nodes(table, rows));
  // Stops at the first row that fails; the rows before it are already deleted by then, each with
  // its own undo entry and log record.
  for (uint64_t row : rows) RUVO_TRY(delete_node(table, row));
  return {};
}

// Row locks belong to the writer, so without one this succeeds and does nothing.
WriteResult RowWrites::lock_rows(uint64_t table_id, std::span<const uint64_t> rows) {
  if (target_.writer == nullptr) return {};
  return writer_result(target_.writer->lock_rows(table_id, rows));
}

// The table id comes from the table passed in, not from target_, so the entries name the right
// table even when the target describes another. The logged flag matters only without a writer:
// false leaves out the log record but still deletes and keeps the undo entry.
WriteResult RowWrites::delete_edge(storage::RelTable& table, uint64_t edge, bool logged) {
  if (target_.writer != nullptr) return writer_result(target_.writer->delete_edge(table, edge));
  // An edge already gone keeps no undo entry: restoring its empty slot
  // would put an edge between no nodes back into the adjacency maps.
  if (table.is_live(edge)) {
    undo(UndoEntry{edge_bytes(table, edge), table.table_id(), edge, 0, UndoKind::Delete});
  }
  RUVO_TRY(storage_result(table.delete_edge(edge)));
  if (logged) storage::WalRecordBuffer::log_delete(log(), table.table_id(), edge);
  return {};
}

WriteResult RowWrites::delete_logged_edges(storage::RelTable& table,
                                           std::span<const uint64_t> edges) {
  if (target_.writer != nullptr) return writer_result(target_.writer->delete_edges(table, edges));
  // The undo entries for all edges are taken before the batch delete, while their ends and
  // properties are still in place. No log record is made here; log_edge_delete adds one
  // separately.
  for (uint64_t edge : edges) {
    if (table.is_live(edge)) {
      undo(UndoEntry{edge_bytes(table, edge), table.table_id(), edge, 0, UndoKind::Delete});
    }
  }
  return storage_result(table.delete_edges(edges));
}

void RowWrites::log_edge_delete(uint64_t rel_table_id, uint64_t edge) {
  // With a writer, nothing is added to this object's log.
  if (target_.writer != nullptr) return;
  storage::WalRecordBuffer::log_delete(log(), rel_table_id, edge);
}

}  // namespace ruvo::processor
