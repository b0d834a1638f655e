#pragma once
// StorageEngine: the storage side of an open database: its directory
// (":memory:" for an in-memory database), the shared buffer manager, the
// storage manager, and the current spill handle that node tables receive.
//
// Lock order: a table guard of the storage manager is never held while the
// buffer manager's lock is taken here; the spill handle's lock is held only
// to read or swap the handle.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_io.h"
#include "base/result.h"
#include "storage/buffer/buffer_manager.h"
#include "storage/table/spiller.h"
#include "storage/table/storage_manager.h"
#include "storage/table/table_persistence.h"
#include "storage/storage_error.h"

namespace ruvo::storage {

inline constexpr std::string_view kInMemoryPath = ":memory:";

// Disk use of a database directory.
struct StorageStats {
  uint64_t total_bytes = 0;     // data bytes + wal_file_bytes
  uint64_t num_pages = 0;       // data bytes / page size
  uint64_t wal_file_bytes = 0;  // the size of wal.log
  friend bool operator==(const StorageStats&, const StorageStats&) = default;
};

// Measures `dir`: wal.log's size (0 when it cannot be examined), and as data
// bytes the sizes of the entries directly in `dir` whose name has the
// extension "data" (after the last '.', where a name with no '.' or whose
// only '.' is its first byte has none). Page size 0 counts as 1. An
// in-memory database, or a directory that cannot be listed, has no data.
StorageStats storage_stats(FileIo& io, const std::string& dir, uint64_t page_size);

class StorageEngine {
 public:
  static constexpr uint64_t kDefaultPageSize = 8192;

  // `configured_page_size`: the page size of the buffer configuration, when
  // one was given (what storage_stats divides by; else 8192).
  StorageEngine(std::string db_dir, SharedBufferManager buffer_manager,
                std::optional<uint64_t> configured_page_size = std::nullopt,
                std::shared_ptr<FileIo> io = local_file_io());

  const std::string& db_dir() const { return db_dir_; }
  StorageManager& storage_manager() { return *manager_; }
  const std::shared_ptr<StorageManager>& shared_storage_manager() const { return manager_; }
  const SharedBufferManager& buffer_manager() const { return buffer_manager_; }
  // The registry of the tables' files (persist, load, table removal).
  TablePersistence& persistence() { return persistence_; }

  // Builds the table's ART index, then registers "{index}.art" in the
  // directory with the buffer manager unless that name is registered.
  Result<void, StorageError> create_art_index(std::string_view table_name,
                                              const std::string& index_name);
  // Creates a vector index over a column of a node table, registers
  // "vi_{id}.idx" and fills the graph from the rows; returns the id. A name
  // that is no node table (a relationship table, a foreign table) is refused
  // with "Node table '{}' not found" and nothing is created.
  Result<uint64_t, StorageError> build_vector_index(VectorIndexDefinition definition);
  // Registers "vi_{id}.idx" of an index restored at open.
  void register_vector_index_file(uint64_t index_id);

  // Gives the engine and every node table the handle (only groups made later
  // receive it).
  void set_spiller(std::shared_ptr<Spiller> spiller);
  // Gives one node table the engine's handle, when there is one.
  void attach_spiller(uint64_t table_id);
  std::shared_ptr<Spiller> spiller() const;

  StorageStats storage_stats() const;

 private:
  std::string path_in_dir(const std::string& file) const;

  std::string db_dir_;
  SharedBufferManager buffer_manager_;
  std::optional<uint64_t> configured_page_size_;
  std::shared_ptr<FileIo> io_;
  std::shared_ptr<StorageManager> manager_ = std::make_shared<StorageManager>();
  TablePersistence persistence_{db_dir_, buffer_manager_};
  mutable std::shared_mutex spiller_mutex_;
  std::shared_ptr<Spiller> spiller_;
};

}  // namespace ruvo::storage
