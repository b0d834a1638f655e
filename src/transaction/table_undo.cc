/*
 * Takes one recorded change back by running its opposite on the table: an old value is written
 * again, an inserted row is deleted, a deleted one restored from its image. TableUndo::undo finds
 * the table by id and hands the entry to the helper for its kind of table.
 */
#include "transaction/table_undo.h"

#include <limits>
#include <span>
#include <utility>
#include <vector>

#include "storage/column/value_codec.h"
#include "storage/storage_error.h"

namespace ruvo::transaction {
namespace {

using storage::value_codec::decode_values;

// UInt64 7 and Int64 7 both give 7, while Int64 -1 or a string gives 2^64 - 1.
uint64_t endpoint(const Value& v) {
  if (v.kind() == ValueKind::UInt64) return v.as_uint64();
  if (v.kind() == ValueKind::Int64 && v.as_int64() >= 0) {
    return static_cast<uint64_t>(v.as_int64());
  }
  return std::numeric_limits<uint64_t>::max();
}

}  // namespace

Result<void, StorageError> undo_node_entry(storage::NodeTable& table, const UndoEntry& entry) {
  switch (entry.kind) {
    case UndoKind::Update: {
      auto values = decode_values(entry.old_bytes, 1);
      // With no old value decoded there is nothing to put back, and the entry counts as undone.
      if (values.empty()) return {};
      return table.update_value(entry.row, entry.column, std::move(values[0]));
    }
    case UndoKind::Insert:
      (void)table.delete_row(entry.row, false, 0);
      return {};
    case UndoKind::Delete:
      (void)table.restore_row(entry.row, decode_values(entry.old_bytes, table.columns().size()));
      return {};
  }
  return {};
}

void undo_rel_entry(storage::RelTable& table, const UndoEntry& entry) {
  switch (entry.kind) {
    case UndoKind::Update: {
      auto values = decode_values(entry.old_bytes, 1);
      if (!values.empty())
        (void)table.update_property(entry.row, entry.column, std::move(values[0]));
      return;
    }
    case UndoKind::Insert:
      (void)table.delete_edge(entry.row);
      return;
    case UndoKind::Delete: {
      // The image holds source, destination, then the properties, as delete_edge encodes them, so
      // a table with 3 property columns asks for 5 values.
      auto values = decode_values(entry.old_bytes, table.columns().size() + 2);
      const uint64_t src = endpoint(values[0]);
      const uint64_t dst = endpoint(values[1]);
      std::vector<Value> properties(std::make_move_iterator(values.begin() + 2),
                                    std::make_move_iterator(values.end()));
      (void)table.restore_edge(entry.row, src, dst, std::move(properties));
      return;
    }
  }
}

Result<void, StorageError> TableUndo::undo(const UndoEntry& entry) {
  if (auto node = storage_.node_tables().get_mut(entry.table_id)) {
    // The result is kept rather than returned at once, so that the indexes are synced even after a
    // failed undo.
    auto undone = undo_node_entry(**node, entry);
    // The vector indexes follow the row back.
    const uint64_t row = entry.row;
    storage_.sync_row_vectors(**node, std::span<const uint64_t>(&row, 1));
    return undone;
  }
  if (auto rel = storage_.rel_tables().get_mut(entry.table_id)) undo_rel_entry(**rel, entry);
  return {};
}

bool TableUndo::holds_table(uint64_t table_id) const {
  return storage_.node_tables().get(table_id).has_value() ||
         storage_.rel_tables().get(table_id).has_value();
}

}  // namespace ruvo::transaction
