#pragma once

// Recovery of a database directory at open: the tables are loaded from
// their files (TablePersistence), then the log is replayed over them
// (recover_wal), passing over the records a table's files already hold,
// the replayed tables persisted with the log position they include, and
// the log checkpointed.
//
// Any failure, of the load or of the log, fails the open with
//   "Cannot open Ruvo database at {directory}: WAL recovery failed (database
//    may need manual repair): {error}. Refusing to start with an empty
//    database — check the WAL."
// and leaves the table files and the log as they were found.

#include <string>

#include "base/file_io.h"
#include "base/result.h"
#include "storage/buffer/buffer_manager.h"
#include "storage/storage_error.h"
#include "storage/table/storage_manager.h"
#include "storage/table/table_persistence.h"
#include "storage/wal/log_position.h"
#include "storage/wal/wal.h"

namespace ruvo::storage {

// The position of the log file as it is now (read through io).
Result<LogPosition, StorageError> log_position_now(FileIo& io, const std::string& log_path);

// The table half of a checkpoint: persists the tables with the position of
// the log file as it is now (read through io).
Result<void, StorageError> persist_tables_at_log(TablePersistence& persistence,
                                                 StorageManager& storage, FileIo& io,
                                                 const std::string& log_path);
// The same for the log of `wal`: its position as the Wal follows it when it
// knows it (Wal::file_position), else read from the file.
Result<void, StorageError> persist_tables_at_log(TablePersistence& persistence,
                                                 StorageManager& storage, FileIo& io,
                                                 LockedWal& wal);

// The position of the log of `wal` now: as the Wal follows it when it
// knows it (Wal::file_position), else read from the file.
Result<LogPosition, StorageError> log_position_of_wal(FileIo& io, LockedWal& wal);

Result<void, std::string> recover_database(const std::string& directory,
                                           TablePersistence& persistence, LockedWal& wal,
                                           FileIo& io, StorageManager& storage,
                                           LockedBufferManager* buffers);

// The open failure text for a recovery error.
std::string open_failure(const std::string& directory, const std::string& error);

}  // namespace ruvo::storage
