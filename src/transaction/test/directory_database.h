#pragma once

// DirectoryDatabase: a database directory with the node table
// Person(id key, name) (table 0) and the relationship table
// Person-Knows(since)->Person (table 1), every file reached through one
// file system: its buffers, table files and log, a transaction manager and
// undo over its tables. open() recovers the directory as the engine's open
// does (tables loaded, log replayed); `checkpoint` is the storage
// checkpoint of the engine (table half with the log position, then the log
// half).

#include <memory>
#include <string>
#include <utility>

#include "common/memory_account.h"
#include "storage/storage_error.h"
#include "storage/wal/database_recovery.h"
#include "transaction/checkpoint.h"
#include "transaction/table_undo.h"

namespace ruvo::transaction {

inline storage::TableColumn test_column(std::string name, bool key = false) {
  return {std::move(name), key, CompressionType::Uncompressed, LogicalType::Any};
}

struct DirectoryDatabase {
  static constexpr uint64_t kPerson = 0;
  static constexpr uint64_t kKnows = 1;

  DirectoryDatabase(std::string dir, std::shared_ptr<FileIo> io)
      : dir(std::move(dir)),
        io(std::move(io)),
        buffers(std::make_shared<storage::LockedBufferManager>(
            std::make_shared<MemoryAccount>(), storage::BufferManagerOptions{}, this->io)),
        persistence(this->dir, buffers),
        wal(open_wal()),
        tables(storage) {}

  // The open's recovery; empty when it succeeded, else its failure text.
  std::string open() {
    auto opened = storage::recover_database(dir, persistence, wal, *io, storage, buffers.get());
    return opened.ok() ? "" : opened.error();
  }
  Result<void, StorageError> persist() {
    return storage::persist_tables_at_log(persistence, storage, *io,
                                          dir + "/" + storage::kWalFileName);
  }

  std::string dir;
  std::shared_ptr<FileIo> io;
  storage::StorageManager storage;
  storage::SharedBufferManager buffers;
  storage::TablePersistence persistence;
  storage::LockedWal wal;
  TransactionManager tm;
  TableUndo tables;
  Result<bool, StorageError> persist_appended() {
    RUVO_ASSIGN_OR_RETURN(const storage::LogPosition position,
                          storage::log_position_of_wal(*io, wal));
    return persistence.persist_appended_tables(storage, position);
  }

  CheckpointTarget checkpoint{wal, buffers.get(), [this] { return persist(); },
                              [this] { return persist_appended(); }};

 private:
  std::unique_ptr<storage::Wal> open_wal() {
    storage.create_node_table("Person", {test_column("id", true), test_column("name")});
    storage.create_rel_table("Knows", kPerson, kPerson, {test_column("since")});
    return std::move(*storage::Wal::open(io, dir));
  }
};

}  // namespace ruvo::transaction
