#pragma once

// TablePersistence: writes every node and relationship table into its files
// in the database directory and loads them back at open, keeping per table
// the open stored columns and the rows they hold (TableFiles).
//
// Stored columns: a node table stores its columns in declaration order; a
// relationship table stores the source and destination row of each edge
// slot as UInt64 (u64 max for a deleted edge) in columns 0 and 1, then its
// properties. Files per table: "col_{t}_{c}" and "col_{t}_{c}.meta" per
// stored column, "col_{t}.ovf" while some value overflows a page, and
// "col_{t}.pos" with the log position the files include (log_position.h).
//
// In place. A table that gained rows, or changed rows the table tracks
// (ChangedRows) whose pages can be rebuilt holding the same rows, changes
// its files in place through the journal (TableJournal): the pages holding
// those rows, its last pages, the metadata and the position file, all in
// one block. A page whose values no longer fit, a row whose value lives in
// the overflow file, too many changed rows or a change of the columns make
// the table go the way below.
//
// Crash safety. A changed table is written whole into the staging directory
// "col_{t}.staging" inside the database directory; every file there is
// synced, and so is the staging directory. Then the marker file "complete"
// is written into it (synced), and only then are the staged files renamed
// over the table's files, the database directory synced, the marker
// removed, and the empty staging directory removed. At load a staging directory holding the marker
// is finished first (its files renamed into place, and column files of positions the new
// state does not have removed); one without it is emptied, the table's old
// files being untouched; either is then removed. A change that must land
// with a table's files (the catalog of a dropped column) is staged beside
// them and moved with them; settle_all_staging finishes such changes at
// open before the catalog is read. So the files of a table always describe either the
// old or the new table, whole, whatever moment a crash hits.
//
// Loading: a table without any file is new and stays empty. A table whose
// files are present but unreadable or incomplete (a stored column missing
// while a later one exists, a structural column missing, a damaged file)
// fails the load, and its files are left as they are. Stored columns past
// the last present one are columns added after the persist: Nulls.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_io.h"
#include "base/result.h"
#include "storage/buffer/buffer_manager.h"
#include "storage/storage_error.h"
#include "storage/table/persistence.h"
#include "storage/table/storage_manager.h"
#include "storage/table/table_journal.h"
#include "storage/wal/log_position.h"

namespace ruvo::storage {

// A file written into a table's staging directory beside the table's files
// and moved into the database directory with them, as part of one change.
struct StagedFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

class TablePersistence {
 public:
  // `directory` ":memory:" makes persist and load do nothing.
  TablePersistence(std::string directory, SharedBufferManager buffer_manager);
  // Makes what the journal holds durable in the table files and empties it
  // (a failure leaves it for the next open).
  ~TablePersistence();
  TablePersistence(const TablePersistence&) = delete;
  TablePersistence& operator=(const TablePersistence&) = delete;

  // Writes every table changed since its last persist (or never persisted)
  // and records `position` as the log prefix its files include. Stops at the first
  // failing table (Page "persistence I/O error: {}" or the column's error);
  // tables before it keep their new files, that one its old files.
  Result<void, StorageError> persist_tables(StorageManager& storage, LogPosition position = {});
  // persist_tables for a commit whose changes were not logged: only when
  // every changed table only gained rows or changed rows in pages that can
  // be rebuilt in place, so that all changes go into one journal block
  // (false, and nothing written, otherwise). True once that block is
  // durable, also when writing it into the table files failed afterwards
  // (the next open does that); a failure before is the error, and changes
  // nothing on disk but the registration of empty tables.
  Result<bool, StorageError> persist_appended_tables(StorageManager& storage, LogPosition position);

  // Rewrites the files of the node table `table`, else of the relationship
  // table of that name, as they are once its column `column` (exact name)
  // is gone: the stored columns behind it take the position before, and
  // column files past the new last position are removed. `also` is staged
  // with the table and moved into the directory with its files (the catalog
  // of the changed schema), so the change is committed, whole, once the
  // staging marker is durable. `position` must be the position of an empty
  // log: no log record may address the old positions. A failure before the
  // commit leaves the table's files and the directory as they were (the
  // staging is emptied at its next use or at open) and is the error; one
  // after it is no error: the table's next persist, or the next open,
  // finishes the move. The table in memory is not changed. Errors also:
  // TableNotFound "Table '{}' not found", ColumnNotFound "Column '{}' not
  // found in '{}'". Nothing is written for an in-memory database.
  Result<void, StorageError> persist_without_column(StorageManager& storage, std::string_view table,
                                                    std::string_view column, LogPosition position,
                                                    std::span<const StagedFile> also);

  // Finishes every committed staging directory of `directory` (its files
  // moved into place) and empties the others. Run at open before anything
  // else of the directory is read, since a committed change may carry the
  // catalog.
  static Result<void, StorageError> settle_all_staging(FileIo& io, const std::string& directory);

  // Loads every table of the storage manager from its files; returns the
  // number of tables loaded with at least one row. The first table that
  // fails to load fails the load.
  Result<uint64_t, StorageError> load_tables(StorageManager& storage);

  // The rows (edge slots) a table's files hold, when registered.
  std::optional<uint64_t> persisted_rows(uint64_t table_id) const;
  // The log position the files of a loaded or persisted table include.
  std::optional<LogPosition> log_position(uint64_t table_id) const;
  // Removes a table's files (also a staging directory) and forgets it.
  void forget_table(uint64_t table_id, size_t stored_columns);

  // "col_{t}.staging", "col_{t}.pos".
  static std::string staging_dir_name(uint64_t table_id);
  static std::string position_file_name(uint64_t table_id);

 private:
  struct Entry {
    TableFiles files;
    LogPosition log_position;
    // The files miss an in-place change that did not take effect: the next
    // persist writes the table whole.
    bool rewrite = false;
  };
  Result<bool, StorageError> persist(StorageManager& storage, LogPosition position,
                                     bool appends_only);
  bool in_memory() const;
  std::string path(const std::string& name) const;
  FileIo& io() const;

  std::string directory_;
  SharedBufferManager buffer_manager_;
  mutable std::mutex mutex_;
  std::map<uint64_t, Entry> entries_;
  // The in-place changes of tables that gained rows (guarded by mutex_).
  TableJournal journal_;
};

}  // namespace ruvo::storage
