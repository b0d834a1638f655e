#pragma once

// Database: one open database, shared by its connections. open() claims the
// directory (see OpenPathRegistry), loads the catalog, builds the storage
// engine and restores the catalog's tables and vector indexes into it under
// their ids, installs the spill handle, loads the built-in extensions,
// recovers the tables from their files and the log, and refills the vector
// indexes; it also starts the database's worker pool. It returns a complete
// database or an error, and a failed open
// gives its claim back and leaves every file as it found it.
//
// ":memory:" (exactly these bytes) is a database without a directory: no
// lock, no catalog file, no table files; its log and its spill files live in
// private temporary directories that go with it.
//
// A directory is opened once per process: a second open of it, by any
// spelling of its path, while the first database is alive gives the same
// database (two engines over one directory would each write the log and
// the table files over the other's).
//
// Teardown writes nothing: commits made their changes durable and DDL saved
// the catalog when they happened. The parts go in the order storage engine,
// catalog, transaction manager, function registry, memory account,
// extensions, and last the claim of the directory.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_io.h"
#include "base/file_system.h"
#include "catalog/shared_catalog.h"
#include "common/memory_account.h"
#include "common/task_system.h"
#include "extension/extension_manager.h"
#include "function/function_registry.h"
#include "main/engine_error.h"
#include "main/engine_services.h"
#include "main/open_path_registry.h"
#include "optimizer/table_statistics.h"
#include "storage/storage_engine.h"
#include "storage/table/spiller.h"
#include "storage/wal/wal.h"
#include "transaction/checkpoint.h"
#include "transaction/fts_maintenance.h"
#include "transaction/table_undo.h"
#include "transaction/transaction_manager.h"

namespace ruvo::main {

// Fixed for the life of a database.
struct DatabaseSettings {
  int64_t checkpoint_threshold = -1;
  bool read_only = false;
  uint64_t buffer_pool_size = 0;
  uint64_t max_num_threads = 0;
  uint64_t spill_threshold = 0;
  bool request_checkpoints = true;
};

struct DatabaseOptions {
  DatabaseSettings settings;
  EngineServices services;
  std::shared_ptr<FileIo> io = local_file_io();
};

class Database {
 public:
  // Errors: "Failed to create database directory '{}': {}", the claim's
  // errors, "Failed to load persisted catalog: ...", and the recovery's
  // "Cannot open Ruvo database at {}: WAL recovery failed ...".
  static EngineResult<std::shared_ptr<Database>> open(const std::string& path,
                                                      DatabaseOptions options = {});

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::string& path() const { return path_; }
  bool in_memory() const { return in_memory_; }
  const DatabaseSettings& settings() const { return settings_; }
  const EngineServices& services() const { return services_; }
  FileIo& io() const { return *io_; }
  const std::shared_ptr<FileIo>& shared_io() const { return io_; }

  storage::StorageEngine& storage() { return *storage_; }
  storage::LockedWal& wal() { return *wal_; }
  const std::shared_ptr<SharedCatalog>& catalog() const { return catalog_; }
  transaction::TransactionManager& transaction_manager() { return *transaction_manager_; }
  const std::shared_ptr<SharedFunctionRegistry>& functions() const { return functions_; }
  transaction::UndoTarget& undo_target() { return *undo_; }
  // The checkpoint a commit asks for; null when the settings ask for none.
  const transaction::CheckpointTarget* checkpoint_target() const;
  // The full-text indexes a commit keeps in step with the rows it wrote.
  const transaction::FtsCommitTarget* fts_target() const { return fts_.get(); }
  // The checkpoint a CHECKPOINT statement runs, whatever the settings ask of
  // commits.
  const transaction::CheckpointTarget& checkpoint_runner() const { return *checkpoint_; }
  extension::ExtensionManager& extensions() { return extensions_; }
  // The handlers input files are opened through (none: the database's own
  // FileIo serves every path), shared with every statement.
  const std::shared_ptr<FileSystemRegistry>& file_systems() const { return file_systems_; }
  // What ANALYZE found, read by the optimizer's estimates; empty after
  // every open.
  const std::shared_ptr<optimizer::TableStatistics>& table_statistics() const {
    return table_statistics_;
  }
  // The database's own worker pool: `max_num_threads` threads (0: one per
  // slot of the data-parallel pool), named "ruvo-worker-{}".
  WorkerPool& worker_pool() { return *worker_pool_; }
  // Set by every nextval that hands out a value; whoever clears it saves
  // the catalog.
  const std::shared_ptr<std::atomic<bool>>& sequences_advanced() const {
    return sequences_advanced_;
  }

  // The value of SET spill_threshold, once given.
  std::optional<uint64_t> spill_override() const;
  // Stores the value and installs the spill handle it gives.
  void set_spill_override(uint64_t bytes);
  // The spill handle the settings and the override give: none when the
  // threshold is 0. Creates the spill directory.
  std::shared_ptr<storage::Spiller> build_spiller();
  // The directory spill files go to ("{directory}/spill", for ":memory:"
  // under a private temporary directory); empty until a handle was built.
  std::string spill_directory() const;

 private:
  struct Key {};

 public:
  Database(Key, std::string path, DatabaseOptions options);

 private:
  EngineResult<void> start(std::unique_ptr<DatabaseLock> lock);
  void restore_tables();
  // Builds again every full-text index that may miss committed rows or
  // whose database no longer opens (fts/index_settle.h).
  EngineResult<void> settle_fts_indexes();
  // The checkpoint's part for the vector indexes: their files, beside the
  // table files (storage::save_vector_indexes).
  void persist_vector_indexes();

  std::string path_;
  bool in_memory_;
  DatabaseSettings settings_;
  EngineServices services_;
  std::shared_ptr<FileIo> io_;

  // Released last: the claim of the directory, then the private directory of
  // an in-memory database's spill files.
  std::unique_ptr<DatabaseLock> lock_;
  std::string private_dir_;

  std::shared_ptr<MemoryAccount> memory_account_;
  std::shared_ptr<FileSystemRegistry> file_systems_;
  std::shared_ptr<optimizer::TableStatistics> table_statistics_ =
      std::make_shared<optimizer::TableStatistics>();
  std::unique_ptr<WorkerPool> worker_pool_;
  std::shared_ptr<std::atomic<bool>> sequences_advanced_ = std::make_shared<std::atomic<bool>>();
  extension::ExtensionManager extensions_;
  std::shared_ptr<SharedFunctionRegistry> functions_;
  std::shared_ptr<transaction::TransactionManager> transaction_manager_;
  std::shared_ptr<SharedCatalog> catalog_;
  std::shared_ptr<storage::StorageEngine> storage_;
  std::shared_ptr<storage::LockedWal> wal_;
  std::unique_ptr<transaction::TableUndo> undo_;
  std::unique_ptr<transaction::CheckpointTarget> checkpoint_;
  std::unique_ptr<transaction::FtsCommitTarget> fts_;

  mutable std::mutex spill_mutex_;
  std::optional<uint64_t> spill_override_;
  std::shared_ptr<storage::SpillDirectory> spill_directory_;
};

}  // namespace ruvo::main
