#pragma once

// Recovery of the log at open: the records of "wal.log" are read (see
// wal_reader.h) and applied to the tables in file order, then the log is
// checkpointed so that it holds only its header and a Checkpoint record.
//
// Replay of one record (replay_wal_record): the node tables are searched
// first, then the relationship tables; a record of a table in neither is
// passed over. Every applied Insert, W, Delete or Update adds one to the
// counter. A Batch is parsed (parse_batch) and its records replayed in
// order; Commit, Rollback, Checkpoint and the reserved kinds do nothing.
// Values are decoded with decode_values: missing or undecodable ones are
// Null.
//
//   kind    node table                      relationship table
//   Insert  insert the row ("WAL recovery   (source, destination, properties)
//           insert failed: {}")             from the row bytes ("WAL recovery:
//                                           rel insert payload too short",
//                                           "WAL recovery: rel insert
//                                           endpoints missing", "WAL recovery
//                                           rel insert failed: {}")
//   W       as Insert, under the record's row (edge) number: numbers
//           between the count and it are added as deleted rows (edges); a
//           number below the count fills that deleted row, and a live one
//           there fails with "WAL recovery: insert at row {} over a live row"
//   Delete  "WAL recovery delete failed: {}"   "WAL recovery edge delete failed: {}"
//   Update  one value (empty bytes: skipped); "WAL recovery update failed: {}",
//           "WAL recovery edge update failed: {}"
//
// All failures are I/O errors of kind Other.

#include <cstdint>
#include <functional>
#include <span>

#include "base/file_io.h"
#include "storage/buffer/buffer_manager.h"
#include "storage/table/storage_manager.h"
#include "storage/wal/wal.h"
#include "storage/wal/wal_record.h"
#include "storage/storage_error.h"

namespace ruvo::storage {

// `skip_table`, when given, passes over the Insert, Delete and Update
// records of the tables for which it answers true.
IoResult<void> replay_wal_record(const WalRecord& record, StorageManager& storage,
                                 uint64_t& applied,
                                 const std::function<bool(uint64_t)>& skip_table = {});

struct RecoveryHooks {
  // Writes the tables to their files after a replay that applied anything;
  // absent for a database without files.
  std::function<Result<void, StorageError>()> persist_tables;
  // How many leading records of the log (given whole) a table's files
  // already hold; replay passes over those records of that table, so a log
  // left by a crash between a checkpoint's table half and its truncation
  // is not applied twice. Absent: none.
  std::function<uint64_t(uint64_t table_id, std::span<const uint8_t> log)> records_held;
};

// Reads the log file through io, takes it over in the Wal, replays its
// records and, when it held any, checkpoints the log (with the buffer
// manager when given). A missing or empty file changes nothing; a file that
// held a header and no record is kept, new records going after it.
IoResult<void> recover_wal(LockedWal& wal, FileIo& io, StorageManager& storage,
                           LockedBufferManager* buffers, const RecoveryHooks& hooks);

}  // namespace ruvo::storage
