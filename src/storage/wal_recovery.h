#pragma once

// Recovery of the log at open: the records of "wal.log" are read (see
// wal_reader.h) and applied to the tables in file order, then the log is
// checkpointed so that it holds only its header and a Checkpoint record.
//
// Replay of one record (replay_wal_record): the node tables are searched
// first, then the relationship tables; a record of a table in neither is
// passed over. Every applied Insert, Delete or Update adds one to the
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
//   Delete  "WAL recovery delete failed: {}"   "WAL recovery edge delete failed: {}"
//   Update  one value (empty bytes: skipped); "WAL recovery update failed: {}",
//           "WAL recovery edge update failed: {}"
//
// All failures are I/O errors of kind Other.

#include <cstdint>
#include <functional>

#include "base/file_io.h"
#include "storage/buffer_manager.h"
#include "storage/storage_manager.h"
#include "storage/wal.h"
#include "storage/wal_record.h"

namespace ruvo::storage {

IoResult<void> replay_wal_record(const WalRecord& record, StorageManager& storage,
                                 uint64_t& applied);

struct RecoveryHooks {
  // Writes the tables to their files after a replay that applied anything;
  // absent for a database without files.
  std::function<Result<void, StorageError>()> persist_tables;
};

// Reads the log file through io, takes it over in the Wal, replays its
// records and, when it held any, checkpoints the log (with the buffer
// manager when given). A missing or empty file changes nothing; a file that
// held a header and no record is kept, new records going after it.
IoResult<void> recover_wal(LockedWal& wal, FileIo& io, StorageManager& storage,
                           LockedBufferManager* buffers, const RecoveryHooks& hooks);

}  // namespace ruvo::storage
