/*
 * Opens a database over a directory or in memory, puts its engine together and takes it apart
 * again. An open of a directory goes through a process-wide table of live databases, then the
 * claim of the directory, then start(), whose steps build on each other: the catalog names the
 * tables, the empty tables receive the recovered rows, and the indexes are filled or opened over
 * those rows. Checkpoint work is handed to the transaction layer as callbacks that reach back into
 * the database. The spill handle can be rebuilt later, so its state sits under a mutex of its own.
 */
#include "main/database.h"

#include <unordered_map>
#include <utility>

#include "base/memory_trim.h"
#include "catalog/case_mapping.h"
#include "catalog/catalog_file.h"
#include "fts/index_dir.h"
#include "fts/index_settle.h"
#include "main/sequences.h"
#include "main/table_storage.h"
#include "storage/index/vector_index_file.h"
#include "storage/storage_error.h"
#include "storage/wal/database_recovery.h"
#include "transaction/fts_maintenance.h"
#include "transaction/table_writes.h"

namespace ruvo::main {
namespace {

// The live databases over directories, by lock-file path. Opens of
// directories are serialised under its lock.
struct OpenDatabases {
  // Held through a whole open of a directory, start() included, so a second opener waits and then
  // finds the finished database instead of racing for the claim.
  std::mutex mutex;
  // Weak, so that the table does not keep a database alive. An expired entry stays until the next
  // open of the same path erases it.
  std::unordered_map<std::string, std::weak_ptr<Database>> by_lock_path;
};

OpenDatabases& open_databases() {
  static OpenDatabases instance;
  return instance;
}

// The directory a database at `path` works in, created when missing. The
// path named may itself be a link to the directory: the database then
// works in the directory it leads to, where links in place of its own
// files are refused as anywhere.
EngineResult<std::string> database_directory(FileIo& io, const std::string& path) {
  // The directory is asked for twice. Following links, the first call accepts a path that is a
  // link; refusing them, the second tells whether the path itself is one. If /data/db leads to
  // /mnt/a, the second call fails and the resolved path is returned, while a plain directory keeps
  // the spelling it was given.
  if (auto made = io.create_dir(path, Links::Follow); !made.ok()) {
    return engine_error("Failed to create database directory '" + path +
                        "': " + made.error().message);
  }
  if (io.create_dir(path, Links::Refuse).ok()) return path;
  auto real = io.canonical_path(path);
  if (!real.ok()) {
    return engine_error("Failed to create database directory '" + path +
                        "': " + real.error().message);
  }
  return std::move(real).value();
}

}  // namespace

// Only stores what was passed; start() does the work that can fail. The initialisers depend on
// member order: path_ is declared before in_memory_, and io_ before file_systems_, which read
// them.
Database::Database(Key, std::string path, DatabaseOptions options)
    : path_(std::move(path)),
      in_memory_(path_ == storage::kInMemoryPath),
      settings_(options.settings),
      services_(options.services.completed()),
      io_(std::move(options.io)),
      file_systems_(std::make_shared<FileSystemRegistry>(io_)) {}

// Also runs on a database whose start() failed halfway, hence the null checks. Users go before
// what they use: the full-text target, the checkpoint callbacks and the undo were built over the
// storage manager, so they are released while storage_ still exists.
Database::~Database() {
  {
    std::lock_guard guard(spill_mutex_);
    spill_directory_.reset();
  }
  if (fts_ && !settings_.read_only) transaction::settle_marked_indexes(*fts_);
  fts_.reset();
  checkpoint_.reset();
  undo_.reset();
  if (storage_) storage_->set_spiller(nullptr);
  storage_.reset();
  wal_.reset();
  catalog_.reset();
  transaction_manager_.reset();
  functions_.reset();
  memory_account_.reset();
  worker_pool_.reset();
  // Set only when build_spiller() made a directory for an in-memory database. It is removed after
  // the storage engine, whose spill handle pointed into it, is let go.
  if (!private_dir_.empty()) (void)io_->remove_dir(private_dir_);
  // The extensions go with the members; the claim of the directory last.
}

EngineResult<std::shared_ptr<Database>> Database::open(const std::string& path,
                                                       DatabaseOptions options) {
  // Each in-memory open gives a new, separate database, which is not entered in the table of live
  // ones.
  if (path == storage::kInMemoryPath) {
    auto db = std::make_shared<Database>(Key{}, path, std::move(options));
    auto started = db->start(nullptr);
    if (!started.ok()) return make_unexpected(std::move(started).error());
    return db;
  }
  FileIo& io = *options.io;
  RUVO_ASSIGN_OR_RETURN(const std::string dir, database_directory(io, path));
  OpenDatabases& open = open_databases();
  std::lock_guard guard(open.mutex);
  const std::string lock_path = OpenPathRegistry::lock_path(io, path);
  auto held = open.by_lock_path.find(lock_path);
  if (held != open.by_lock_path.end()) {
    // The caller gets the running database with the settings it was first opened with; the options
    // of this call are not applied.
    if (auto db = held->second.lock()) return db;
    open.by_lock_path.erase(held);
  }
  auto claimed = OpenPathRegistry::acquire(io, path);
  if (!claimed.ok()) return make_unexpected(std::move(claimed).error());
  auto db = std::make_shared<Database>(Key{}, dir, std::move(options));
  auto started = db->start(std::move(*claimed));
  // Returning here destroys the half-started database, and with it the claim it took over, before
  // the guard is released, so a waiting opener does not meet a stale claim.
  if (!started.ok()) return make_unexpected(std::move(started).error());
  // Entered only after start() succeeded, so no opener is handed an incomplete database.
  open.by_lock_path[lock_path] = db;
  return db;
}

EngineResult<void> Database::start(std::unique_ptr<DatabaseLock> lock) {
  // Taken over before anything can fail, so each error return below leaves the claim to the
  // destructor.
  lock_ = std::move(lock);
  memory_account_ = std::make_shared<MemoryAccount>();
  auto pool = WorkerPool::create(settings_.max_num_threads);
  if (!pool.ok()) return engine_error(std::move(pool).error());
  worker_pool_ = std::move(*pool);
  start_data_parallel_pool();

  // A change committed together with its catalog (a dropped column) is
  // finished before the catalog is read.
  if (!in_memory_) {
    auto settled = storage::TablePersistence::settle_all_staging(*io_, path_);
    if (!settled.ok()) {
      return engine_error(storage::open_failure(path_, settled.error().to_string()));
    }
  }
  auto loaded = load_catalog(path_, *io_);
  if (!loaded.ok()) return engine_error(std::move(loaded).error().to_string());
  catalog_ = std::make_shared<SharedCatalog>(std::move(*loaded));
  // Skipped for a read-only database because it deletes directories. It needs the loaded catalog,
  // which decides which index directories are kept.
  if (!in_memory_ && !settings_.read_only) {
    const auto catalog = catalog_->read();
    fts::remove_unlisted_index_dirs(
        *io_, path_, [&](std::string_view name) { return catalog->fts_indexes.contains(name); });
  }

  transaction_manager_ = std::make_shared<transaction::TransactionManager>();
  functions_ = SharedFunctionRegistry::with_builtins();

  auto buffers = std::make_shared<storage::LockedBufferManager>(
      memory_account_, storage::BufferManagerOptions{}, io_);
  storage_ = std::make_shared<storage::StorageEngine>(path_, buffers, std::nullopt, io_);
  auto wal = storage::Wal::open(io_, path_);
  if (!wal.ok()) {
    return engine_error(storage::open_failure(path_, "WAL: " + wal.error().message));
  }
  wal_ = std::make_shared<storage::LockedWal>(std::move(*wal));
  undo_ = std::make_unique<transaction::TableUndo>(storage_->storage_manager());
  // Left empty for an in-memory database, which has no table files to write. The callbacks capture
  // this, which holds because checkpoint_ belongs to the database and is reset before the storage
  // engine and the log.
  std::function<Result<void, StorageError>()> persist;
  if (!in_memory_) {
    persist = [this]() -> Result<void, StorageError> {
      RUVO_TRY(storage::persist_tables_at_log(storage_->persistence(), storage_->storage_manager(),
                                              *io_, *wal_));
      // Reached only when the tables were written. It returns nothing, so the outcome of saving
      // the vector indexes does not change the checkpoint's result.
      persist_vector_indexes();
      return {};
    };
  }
  std::function<Result<bool, StorageError>()> persist_appended;
  if (!in_memory_) {
    persist_appended = [this]() -> Result<bool, StorageError> {
      // The log position is read first; if that fails, no table is touched.
      RUVO_ASSIGN_OR_RETURN(const storage::LogPosition position,
                            storage::log_position_of_wal(*io_, *wal_));
      return storage_->persistence().persist_appended_tables(storage_->storage_manager(), position);
    };
  }
  checkpoint_ = std::make_unique<transaction::CheckpointTarget>(transaction::CheckpointTarget{
      *wal_, storage_->buffer_manager().get(), std::move(persist), std::move(persist_appended),
      [this](const transaction::Transaction::UnloggedRun& run, std::vector<uint8_t>& out) {
        transaction::encode_unlogged_rows(storage_->storage_manager(), run, out);
      }});
  fts_ = std::make_unique<transaction::FtsCommitTarget>(
      transaction::FtsCommitTarget{*catalog_, storage_->storage_manager(), *io_});

  // Must come before recovery, which puts rows into these tables, and after the catalog is loaded,
  // which defines them.
  restore_tables();
  storage_->set_spiller(build_spiller());

  add_builtin_extensions(extensions_, extension::ExtensionContext{functions_});
  register_sequence_functions(*functions_, catalog_, sequences_advanced_);

  auto recovered =
      storage::recover_database(path_, storage_->persistence(), *wal_, *io_,
                                storage_->storage_manager(), storage_->buffer_manager().get());
  if (!recovered.ok()) return engine_error(std::move(recovered).error());

  auto& manager = storage_->storage_manager();
  if (in_memory_) {
    // Without index files, the vector indexes are filled from the table values instead.
    for (uint64_t id : manager.vector_index_map().keys()) manager.populate_vector_index(id);
  } else {
    storage::open_vector_indexes(manager, *io_, path_);
    // Runs after recovery so that a rebuilt index sees the recovered rows, and not when read-only,
    // since it may rewrite index files.
    if (!settings_.read_only) RUVO_TRY(settle_fts_indexes());
  }
  // A read of table values during the open whose reader could not return
  // its failure refuses the open.
  if (const auto failed = manager.load_failures()->since(0)) {
    return engine_error(failed->to_string());
  }
  // What the open read and freed (pages of the pool, the values on their
  // way into the tables) goes back to the system rather than staying with
  // the allocator.
  storage_->buffer_manager()->lock()->drop_clean_frames();
  give_back_free_memory();
  return {};
}

EngineResult<void> Database::settle_fts_indexes() {
  const std::vector<FtsIndexEntry> entries = catalog_->read()->list_fts_indexes();
  for (const FtsIndexEntry& entry : entries) {
    auto dir = fts::fts_index_dir(path_, entry.name);
    if (!dir.ok()) continue;
    // Passed as a callable, so the table is read only if settle_index asks for the documents. A
    // missing table or column gives an empty list.
    auto rows = [&] {
      std::vector<fts::FtsRowUpdate> documents;
      auto table = storage_->storage_manager().node_table_by_name(entry.table_name);
      if (!table) return documents;
      const auto& columns = (*table)->columns();
      size_t column = 0;
      while (column < columns.size() && columns[column].name != entry.column_name) ++column;
      // With columns id, title, body, a search for body stops at 2; an unknown name runs to 3, the
      // column count.
      if (column == columns.size()) return documents;
      (*table)->for_each_value(column, [&](uint64_t row, const Value& value) {
        // A value that is not a string becomes an empty document, so its row is still listed.
        documents.push_back(fts::FtsRowUpdate{
            row, value.kind() == ValueKind::String ? value.as_string() : std::string()});
      });
      return documents;
    };
    auto settled = fts::settle_index(*io_, *dir, entry.column_name, rows);
    if (!settled.ok()) return engine_error(storage::open_failure(path_, settled.error()));
  }
  return {};
}

void Database::persist_vector_indexes() {
  storage::save_vector_indexes(storage_->storage_manager(), *io_, path_);
}

// Rebuilds the tables and index definitions from the catalog under their recorded ids, without
// rows; recovery supplies those. Entries of other kinds are passed over.
void Database::restore_tables() {
  auto& manager = storage_->storage_manager();
  const auto catalog = catalog_->read();
  for (const auto& [id, entry] : catalog->entries) {
    if (const auto* node = entry.as<NodeTableEntry>()) {
      manager.restore_node_table(
          storage::NodeTable(node->table_id, node->name, storage_column_defs(node->columns)));
      // Both index types are the ART over the key.
      if (node->index_name) (void)storage_->create_art_index(node->name, *node->index_name);
    } else if (const auto* rel = entry.as<RelTableEntry>()) {
      manager.restore_rel_table(storage::RelTable(rel->table_id, rel->name, rel->src_table_id,
                                                  rel->dst_table_id,
                                                  storage_column_defs(rel->columns)));
    } else if (const auto* index = entry.as<VectorIndexEntry>()) {
      // A metric word the statement road would refuse is read as cosine.
      const DistanceMetric metric =
          distance_metric_of(unicode_to_lower(index->metric)).value_or(DistanceMetric::Cosine);
      manager.restore_vector_index(
          index->index_id,
          storage::VectorIndexDefinition{index->name, index->table_name, index->column_name, metric,
                                         static_cast<uint32_t>(index->dimensions)});
      storage_->register_vector_index_file(index->index_id);
    }
  }
}

const transaction::CheckpointTarget* Database::checkpoint_target() const {
  return settings_.request_checkpoints ? checkpoint_.get() : nullptr;
}

std::optional<uint64_t> Database::spill_override() const {
  std::lock_guard guard(spill_mutex_);
  return spill_override_;
}

// The inner scope ends the lock before build_spiller(), which takes the same non-recursive mutex
// and would otherwise deadlock.
void Database::set_spill_override(uint64_t bytes) {
  {
    std::lock_guard guard(spill_mutex_);
    spill_override_ = bytes;
  }
  storage_->set_spiller(build_spiller());
}

std::shared_ptr<storage::Spiller> Database::build_spiller() {
  std::lock_guard guard(spill_mutex_);
  // A setting of 0 means not given and is passed as absent, whereas an override of 0 is passed on
  // as a real value.
  const std::optional<uint64_t> setting = settings_.spill_threshold != 0
                                              ? std::optional<uint64_t>(settings_.spill_threshold)
                                              : std::nullopt;
  const uint64_t threshold =
      storage::Spiller::effective_threshold(spill_override_, setting, settings_.buffer_pool_size);
  if (threshold == 0) return nullptr;
  if (!spill_directory_) {
    std::string base = path_;
    if (in_memory_) {
      // Never a directory named ":memory:" in the working directory.
      if (private_dir_.empty()) {
        auto made = io_->make_private_dir("ruvo-spill-");
        // Failing to get a private directory means running without a spill handle, not an error.
        if (!made.ok()) return nullptr;
        private_dir_ = *made;
      }
      base = private_dir_;
    }
    // Opened once and kept, so a handle built after a changed threshold uses the same directory.
    spill_directory_ = storage::SpillDirectory::open(base, io_);
  }
  return storage::Spiller::create(spill_directory_, threshold);
}

// Returns a copy, since the directory object may change once the lock is released.
std::string Database::spill_directory() const {
  std::lock_guard guard(spill_mutex_);
  return spill_directory_ ? spill_directory_->path() : std::string();
}

}  // namespace ruvo::main
