/*
 * Rebuilds table contents from the log when a database is opened. recover_wal holds the log's lock
 * throughout, reads the file, hands its records to the Wal and passes each pending one to
 * replay_wal_record, which unpacks batches and sends every change to replay_node or replay_rel by
 * its table id. The first failure ends recovery before the checkpoint. Changes are applied
 * strictly in log order, because later records name rows by the numbers earlier ones produced. The
 * tables are persisted before the log is checkpointed.
 */
#include "storage/wal/wal_recovery.h"

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "storage/column/value_codec.h"
#include "storage/wal/wal_reader.h"

namespace ruvo::storage {
namespace {

using value_codec::decode_values;

IoError other(std::string message) { return IoError::make(IoErrorKind::Other, std::move(message)); }

// A template because the table calls differ in their error types; each error is flattened to its
// text behind the given prefix.
template <typename R>
IoResult<void> or_fail(const R& result, const char* what) {
  if (!result.ok()) return make_unexpected(other(what + result.error().to_string()));
  return {};
}

// A non-negative Int64 is accepted as well as a UInt64: Int64 7 gives 7, while -1 or a Null, such
// as decoding leaves for missing bytes, gives none.
std::optional<uint64_t> endpoint(const Value& v) {
  if (v.kind() == ValueKind::UInt64) return v.as_uint64();
  if (v.kind() == ValueKind::Int64 && v.as_int64() >= 0) return static_cast<uint64_t>(v.as_int64());
  return std::nullopt;
}

IoError slot_taken(uint64_t row) {
  return other("WAL recovery: insert at row " + std::to_string(row) + " over a live row");
}

// W: the row goes back under its number; numbers skipped meanwhile (rows
// of transactions that rolled back) become deleted rows, and a number
// below the count is a deleted row filled by a transaction that committed
// after a later one.
IoResult<void> replay_node_at(const WalRecord& r, NodeTable& table) {
  // With five rows in the table, a record for row 3 fills that slot, one for row 5 is a plain
  // append, and one for row 8 first adds deleted rows 5, 6 and 7.
  std::vector<Value> values = decode_values(r.bytes, table.columns().size());
  if (r.row() < table.num_rows()) {
    // One non-null value in any column is enough to call the slot taken, and the check runs before
    // restore_row so that existing data is not overwritten.
    for (size_t c = 0; c < table.columns().size(); ++c) {
      const StoredValue v = table.get_value(r.row(), c);
      if (v != nullptr && !v->is_null()) return make_unexpected(slot_taken(r.row()));
    }
    return or_fail(table.restore_row(r.row(), std::move(values)), "WAL recovery insert failed: ");
  }
  // insert appends at the end, so the count has to equal the record's row first. The subtraction
  // cannot wrap, as smaller rows were handled above; it is 0 when the row is next in line.
  RUVO_TRY(or_fail(table.append_deleted_rows(r.row() - table.num_rows()),
                   "WAL recovery insert failed: "));
  return or_fail(table.insert(std::move(values), false, 0), "WAL recovery insert failed: ");
}

IoResult<void> replay_node(const WalRecord& r, NodeTable& table) {
  switch (r.kind) {
    case WalRecordKind::W:
      return replay_node_at(r, table);
    case WalRecordKind::Insert:
      return or_fail(table.insert(decode_values(r.bytes, table.columns().size()), false, 0),
                     "WAL recovery insert failed: ");
    case WalRecordKind::Delete:
      return or_fail(table.delete_row(r.row(), false, 0), "WAL recovery delete failed: ");
    case WalRecordKind::DeleteRows: {
      // The whole list is decoded before the first delete, so a damaged list removes nothing. A
      // delete that fails midway leaves the earlier rows deleted.
      RUVO_ASSIGN_OR_RETURN(const std::vector<uint64_t> rows, r.deleted_rows());
      for (uint64_t row : rows) {
        RUVO_TRY(or_fail(table.delete_row(row, false, 0), "WAL recovery delete failed: "));
      }
      return {};
    }
    // Only Update gets here, since replay_wal_record lets no other kind through. values[0] exists
    // even for undecodable bytes, which decode to Null.
    default: {
      auto values = decode_values(r.bytes, 1);
      return or_fail(table.update_value(r.row(), r.column, std::move(values[0])),
                     "WAL recovery update failed: ");
    }
  }
}

IoResult<void> replay_rel(const WalRecord& r, RelTable& table) {
  switch (r.kind) {
    case WalRecordKind::W:
    case WalRecordKind::Insert: {
      // Two more than the property columns, for the source and destination in front.
      auto values = decode_values(r.bytes, table.columns().size() + 2);
      if (values.size() < 2) {
        return make_unexpected(other("WAL recovery: rel insert payload too short"));
      }
      const auto src = endpoint(values[0]);
      const auto dst = endpoint(values[1]);
      if (!src || !dst) return make_unexpected(other("WAL recovery: rel insert endpoints missing"));
      std::vector<Value> properties(std::make_move_iterator(values.begin() + 2),
                                    std::make_move_iterator(values.end()));
      if (r.kind == WalRecordKind::W) {
        if (r.row() < table.num_edges()) {
          if (table.is_live(r.row())) return make_unexpected(slot_taken(r.row()));
          return or_fail(table.restore_edge(r.row(), *src, *dst, std::move(properties)),
                         "WAL recovery rel insert failed: ");
        }
        // insert_edge takes the next number, so the gap is closed first: with 10 edges and a
        // record for edge 12, edges 10 and 11 are added as deleted.
        table.append_deleted_edges(r.row() - table.num_edges());
      }
      return or_fail(table.insert_edge(*src, *dst, std::move(properties)),
                     "WAL recovery rel insert failed: ");
    }
    case WalRecordKind::Delete:
      return or_fail(table.delete_edge(r.row()), "WAL recovery edge delete failed: ");
    case WalRecordKind::DeleteRows: {
      RUVO_ASSIGN_OR_RETURN(const std::vector<uint64_t> edges, r.deleted_rows());
      return or_fail(table.delete_edges(edges), "WAL recovery edge delete failed: ");
    }
    default: {
      auto values = decode_values(r.bytes, 1);
      return or_fail(table.update_property(r.row(), r.column, std::move(values[0])),
                     "WAL recovery edge update failed: ");
    }
  }
}

}  // namespace

// Calls itself for the records of a Batch, with the same counter and skip test. The counter rises
// only after a change succeeded, once per record: a Batch of an Insert and a DeleteRows of fifty
// rows adds 2.
IoResult<void> replay_wal_record(const WalRecord& record, StorageManager& storage,
                                 uint64_t& applied,
                                 const std::function<bool(uint64_t)>& skip_table) {
  switch (record.kind) {
    case WalRecordKind::Batch: {
      // The batch is parsed as a whole first, so one that does not parse applies none of its
      // records.
      RUVO_ASSIGN_OR_RETURN(auto records, parse_batch(record.bytes));
      for (const WalRecord& r : records) {
        RUVO_TRY(replay_wal_record(r, storage, applied, skip_table));
      }
      return {};
    }
    case WalRecordKind::Insert:
    case WalRecordKind::W:
    case WalRecordKind::Delete:
    case WalRecordKind::DeleteRows:
    case WalRecordKind::Update:
      break;
    default:
      return {};
  }
  // An Update without value bytes has nothing to put.
  if (record.kind == WalRecordKind::Update && record.bytes.empty()) return {};
  // Asked before the table lookup; a skipped record does not raise the counter.
  if (skip_table && skip_table(record.table_id())) return {};
  if (auto node = storage.node_tables().get_mut(record.table_id())) {
    RUVO_TRY(replay_node(record, **node));
  } else if (auto rel = storage.rel_tables().get_mut(record.table_id())) {
    RUVO_TRY(replay_rel(record, **rel));
  } else {
    return {};
  }
  ++applied;
  return {};
}

IoResult<void> recover_wal(LockedWal& locked, FileIo& io, StorageManager& storage,
                           LockedBufferManager* buffers, const RecoveryHooks& hooks) {
  auto wal = locked.lock();
  RUVO_ASSIGN_OR_RETURN(auto bytes, read_whole_file(io, wal->path()));
  if (!bytes || bytes->empty()) return {};
  RUVO_ASSIGN_OR_RETURN(WalFileRecords read, read_wal_bytes(*bytes, wal->path()));
  // Must come before the loop, which replays what the Wal then reports as pending.
  wal->adopt_file(std::move(read.records), read.valid_end, bytes->size());
  if (wal->pending().empty()) return {};
  uint64_t applied = 0;
  // Filled on first use, so the hook, which is given the whole log, runs at most once per table.
  std::map<uint64_t, uint64_t> held;  // table id -> leading records its files hold
  uint64_t index = 0;
  auto skip_table = [&](uint64_t table_id) {
    if (!hooks.records_held) return false;
    auto it = held.find(table_id);
    if (it == held.end()) it = held.emplace(table_id, hooks.records_held(table_id, *bytes)).first;
    // index is the place of the top-level record, so all records inside one Batch share it. If a
    // table's files hold 3 records, those at 0, 1 and 2 are passed over for that table and replay
    // starts at 3.
    return index < it->second;
  };
  for (const WalRecord& record : wal->pending()) {
    RUVO_TRY(replay_wal_record(record, storage, applied, skip_table));
    // Raised only after the replay, because skip_table reads it by reference during the call.
    ++index;
  }
  // This has to succeed before the checkpoint empties the log; on failure the function returns
  // with the records still there. When nothing was applied the tables are not written, but the log
  // is still checkpointed.
  if (applied > 0 && hooks.persist_tables) {
    auto persisted = hooks.persist_tables();
    if (!persisted.ok()) {
      return make_unexpected(
          other("WAL recovery: persist tables failed: " + persisted.error().to_string()));
    }
  }
  return wal->checkpoint(buffers);
}

}  // namespace ruvo::storage
