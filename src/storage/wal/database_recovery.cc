/*
 * Brings the tables of a database directory up to date with its log at open, and persists tables
 * together with the log position they include. Recovery loads the table files first, then replays
 * the log with two hooks: one persists the tables, the other tells how many leading records a
 * table already holds. The position stored with the tables is what a later open compares with the
 * log, so both persist paths take it just before they write the tables.
 */
#include "storage/wal/database_recovery.h"

#include "storage/storage_error.h"
#include "storage/wal/log_position.h"
#include "storage/wal/wal_recovery.h"

namespace ruvo::storage {

Result<LogPosition, StorageError> log_position_now(FileIo& io, const std::string& log_path) {
  auto log = read_whole_file(io, log_path);
  if (!log.ok()) return make_unexpected(persistence::persist_error(log.error()));
  // A read that succeeds without a value counts as an empty log, not as a failure.
  const std::vector<uint8_t> bytes = *log ? std::move(**log) : std::vector<uint8_t>{};
  return log_position_of(bytes);
}

Result<void, StorageError> persist_tables_at_log(TablePersistence& persistence,
                                                 StorageManager& storage, FileIo& io,
                                                 const std::string& log_path) {
  RUVO_ASSIGN_OR_RETURN(const LogPosition position, log_position_now(io, log_path));
  return persistence.persist_tables(storage, position);
}

Result<LogPosition, StorageError> log_position_of_wal(FileIo& io, LockedWal& wal) {
  std::optional<LogPosition> known;
  std::string log_path;
  {
    // Both values are copied out under one lock, which is released before the file is read, so
    // other users of the log do not wait for that read.
    auto locked = wal.lock();
    known = locked->file_position();
    log_path = locked->path();
  }
  if (known) return *known;
  return log_position_now(io, log_path);
}

Result<void, StorageError> persist_tables_at_log(TablePersistence& persistence,
                                                 StorageManager& storage, FileIo& io,
                                                 LockedWal& wal) {
  RUVO_ASSIGN_OR_RETURN(const LogPosition position, log_position_of_wal(io, wal));
  return persistence.persist_tables(storage, position);
}

std::string open_failure(const std::string& directory, const std::string& error) {
  return "Cannot open Ruvo database at " + directory +
         ": WAL recovery failed (database may need manual repair): " + error +
         ". Refusing to start with an empty database — check the WAL.";
}

Result<void, std::string> recover_database(const std::string& directory,
                                           TablePersistence& persistence, LockedWal& wal,
                                           FileIo& io, StorageManager& storage,
                                           LockedBufferManager* buffers) {
  auto loaded = persistence.load_tables(storage);
  // A failed load returns before recover_wal runs, so the log is not replayed over partly loaded
  // tables.
  if (!loaded.ok()) return make_unexpected(open_failure(directory, loaded.error().to_string()));
  // With the path copied here, the persist hook can read the log file without taking the WAL lock
  // itself.
  const std::string log_path = wal.lock()->path();
  RecoveryHooks hooks{[&] { return persist_tables_at_log(persistence, storage, io, log_path); },
                      [&](uint64_t table, std::span<const uint8_t> log) -> uint64_t {
                        auto position = persistence.log_position(table);
                        // A table without a stored position gets 0, so none of its records is
                        // passed over.
                        return position ? records_held(*position, log) : 0;
                      }};
  auto recovered = recover_wal(wal, io, storage, buffers, hooks);
  if (!recovered.ok()) return make_unexpected(open_failure(directory, recovered.error().message));
  return {};
}

}  // namespace ruvo::storage
