/*
 * Measures a database directory's disk use, and ties index building and spilling to the files and
 * locks they need. The engine leaves table and index work to the storage manager, and registers
 * index files with the buffer manager under that manager's lock. The current spill handle is kept
 * here: set_spiller stores a new one and hands it to the existing node tables, while
 * attach_spiller gives the stored one to a single table.
 */
#include "storage/storage_engine.h"

#include <mutex>
#include <utility>

#include "storage/storage_error.h"

namespace ruvo::storage {

namespace {

// The part of a name after its last '.', when it has one ("x.data" -> data;
// ".data", "..", "x" -> none).
bool has_data_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return false;
  // Only the text after the last dot counts: "a.b.data" matches, "a.data.bak" does not.
  return name.substr(dot + 1) == "data";
}

}  // namespace

StorageStats storage_stats(FileIo& io, const std::string& dir, uint64_t page_size) {
  StorageStats stats;
  if (dir != kInMemoryPath) {
    auto wal = io.file_size(dir + "/wal.log");
    // A failed lookup and an absent size both leave the count at 0.
    if (wal.ok() && *wal) stats.wal_file_bytes = **wal;
    uint64_t data = 0;
    if (auto names = io.list_dir(dir, Links::Follow); names.ok()) {
      for (const std::string& name : *names) {
        if (!has_data_extension(name)) continue;
        auto size = io.file_size(dir + "/" + name);
        if (size.ok() && *size) data += **size;
      }
    }
    stats.total_bytes = data + stats.wal_file_bytes;
    // Rounds down and leaves the log out: 20000 data bytes in pages of 8192 give 2.
    stats.num_pages = data / (page_size == 0 ? 1 : page_size);
  }
  return stats;
}

StorageEngine::StorageEngine(std::string db_dir, SharedBufferManager buffer_manager,
                             std::optional<uint64_t> configured_page_size,
                             std::shared_ptr<FileIo> io)
    : db_dir_(std::move(db_dir)),
      buffer_manager_(std::move(buffer_manager)),
      configured_page_size_(configured_page_size),
      io_(std::move(io)) {
  manager_->set_db_path(db_dir_);
}

std::string StorageEngine::path_in_dir(const std::string& file) const {
  return db_dir_ + "/" + file;
}

Result<void, StorageError> StorageEngine::create_art_index(std::string_view table_name,
                                                           const std::string& index_name) {
  RUVO_TRY(manager_->build_art_index(table_name, index_name));
  auto bm = buffer_manager_->lock();
  const FileKey key = FileKey::index(index_name);
  // One hold of the lock covers both the test and the registration, so no other holder can
  // register the name in between.
  if (!bm->is_registered(bm->intern(key))) bm->register_file(key, path_in_dir(index_name + ".art"));
  return {};
}

Result<uint64_t, StorageError> StorageEngine::build_vector_index(VectorIndexDefinition definition) {
  if (!manager_->node_table_id(definition.table_name)) {
    return make_unexpected(
        StorageError::table_not_found("Node table '" + definition.table_name + "' not found"));
  }
  // Rows already stored must fit the index as every later write must.
  if (auto misfit = manager_->stored_vector_misfit(definition.table_name, definition.column_name,
                                                   definition.name, definition.dimensions)) {
    return make_unexpected(StorageError::index(std::move(*misfit)));
  }
  // The definition is moved away here, so the checks that read its fields must come before.
  const uint64_t id = manager_->create_vector_index(std::move(definition));
  register_vector_index_file(id);
  manager_->populate_vector_index(id);
  return id;
}

void StorageEngine::register_vector_index_file(uint64_t index_id) {
  const std::string name = "vi_" + std::to_string(index_id);
  auto bm = buffer_manager_->lock();
  bm->register_file(FileKey::vector_index(name), path_in_dir(name + ".idx"));
}

void StorageEngine::set_spiller(std::shared_ptr<Spiller> spiller) {
  {
    std::unique_lock lock(spiller_mutex_);
    spiller_ = spiller;
  }
  // The handle is stored before this walk, so a table attached meanwhile picks up the new one. An
  // id whose table has gone since keys() is skipped.
  for (uint64_t id : manager_->node_tables().keys()) {
    if (auto table = manager_->node_tables().get_mut(id)) (*table)->set_spiller(spiller);
  }
}

void StorageEngine::attach_spiller(uint64_t table_id) {
  // The copy shares ownership, so the handle stays alive after its lock is released.
  std::shared_ptr<Spiller> spiller = this->spiller();
  if (!spiller) return;
  if (auto table = manager_->node_tables().get_mut(table_id)) (*table)->set_spiller(spiller);
}

std::shared_ptr<Spiller> StorageEngine::spiller() const {
  std::shared_lock lock(spiller_mutex_);
  return spiller_;
}

StorageStats StorageEngine::storage_stats() const {
  const uint64_t page_size = configured_page_size_.value_or(kDefaultPageSize);
  // The qualified name is needed: a plain storage_stats would find this method, which hides the
  // free function.
  return ruvo::storage::storage_stats(*io_, db_dir_, page_size);
}

}  // namespace ruvo::storage
