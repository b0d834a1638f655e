#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "storage/column/disk_column.h"
#include "storage/storage_engine.h"
#include "storage/storage_error.h"
#include "storage/table/changed_rows.h"
#include "storage/table/stored_table.h"
#include "storage/table/table_persistence.h"
#include "storage/table/table_staging.h"

namespace ruvo::storage {

using persistence::or_persist_error;
namespace {

StorageError incomplete(uint64_t table_id, const std::string& what) {
  return StorageError::page("persistence: files of table " + std::to_string(table_id) +
                            " are incomplete: " + what);
}

}  // namespace

Result<void, StorageError> TablePersistence::settle_all_staging(FileIo& io,
                                                                const std::string& directory) {
  if (directory == kInMemoryPath) return {};
  RUVO_TRY(or_persist_error(TableJournal::replay(io, directory)));
  auto names = io.list_dir(directory);
  if (!names.ok()) {
    if (names.error().kind == IoErrorKind::NotFound) return {};
    return make_unexpected(persistence::persist_error(names.error()));
  }
  for (const std::string& name : *names) {
    constexpr std::string_view kPrefix = "col_";
    constexpr std::string_view kSuffix = ".staging";
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) continue;
    const std::string_view digits = std::string_view(name).substr(
        kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    uint64_t id = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) {
      continue;
    }
    const std::string staging = directory + "/" + name;
    RUVO_TRY(or_persist_error(settle_staging(io, directory, staging, id)));
    remove_staging(io, staging);
  }
  return {};
}

Result<uint64_t, StorageError> TablePersistence::load_tables(StorageManager& storage) {
  if (in_memory()) return uint64_t{0};
  const uint64_t page_size = buffer_manager_->lock()->page_size();
  FileIo& fio = io();
  {
    std::lock_guard lock(mutex_);
    if (journal_.length() == 0) RUVO_TRY(or_persist_error(TableJournal::replay(fio, directory_)));
  }

  // The tables keep every value they load, so the pages read for them are
  // dropped from the pool as soon as they were read: caching them would only
  // add to the memory the open holds.
  auto drop_read_pages = [&] { buffer_manager_->lock()->drop_clean_frames(); };

  // Opens a table's files; nullopt for a table that has none. Their values
  // are read a stretch at a time by the caller, so that they are never all
  // held as values.
  auto read_one = [&](const StoredTable& t) -> Result<std::optional<Entry>, StorageError> {
    const std::string staging = path(staging_dir_name(t.id));
    RUVO_TRY(or_persist_error(settle_staging(fio, directory_, staging, t.id)));
    remove_staging(fio, staging);
    TableFiles files;
    for (size_t c = 0; c < t.columns.size(); ++c) {
      RUVO_ASSIGN_OR_RETURN(DiskColumn column,
                            or_persist_error(DiskColumn::open(
                                t.columns[c].logical_type, t.id, static_cast<uint32_t>(c),
                                directory_, buffer_manager_, page_size, t.columns[c].compression)));
      RUVO_ASSIGN_OR_RETURN(MetaLoad meta, or_persist_error(column.read_meta()));
      if (meta == MetaLoad::Absent) {
        // Columns from the first absent one on were added after the last
        // persist; any file of one of them means a column was lost.
        for (size_t later = c; later < t.columns.size(); ++later) {
          const std::string data = path(column_file_name(t.id, later));
          for (const std::string& name : {data, data + ".meta"}) {
            RUVO_ASSIGN_OR_RETURN(auto size, or_persist_error(fio.file_size(name)));
            if (size) return make_unexpected(incomplete(t.id, column.meta_path() + " is missing"));
          }
        }
        break;
      }
      files.columns.push_back(std::move(column));
    }
    const std::string pos_path = path(position_file_name(t.id));
    RUVO_ASSIGN_OR_RETURN(auto pos, or_persist_error(read_whole_file(fio, pos_path)));
    if (files.columns.empty()) {
      RUVO_ASSIGN_OR_RETURN(
          auto ovf, or_persist_error(fio.file_size(path(persistence::overflow_file_name(t.id)))));
      if (pos || ovf) return make_unexpected(incomplete(t.id, "no stored column"));
      return std::optional<Entry>();
    }
    if (files.columns.size() < t.required_columns) {
      return make_unexpected(incomplete(t.id, "a structural column is missing"));
    }
    const std::optional<LogPosition> position = pos ? LogPosition::decode(*pos) : std::nullopt;
    if (!position) return make_unexpected(incomplete(t.id, pos_path + " is missing or damaged"));
    const uint64_t rows = files.columns[0].num_values();
    for (const DiskColumn& column : files.columns) {
      if (column.num_values() != rows) {
        return make_unexpected(incomplete(t.id, column.meta_path() + " counts " +
                                                    std::to_string(column.num_values()) +
                                                    " values, not " + std::to_string(rows)));
      }
    }
    RUVO_ASSIGN_OR_RETURN(files.overflow,
                          persistence::read_overflow_file(t.id, files.columns, directory_, fio));
    files.persisted_rows = rows;
    const std::string marks_path = path(deletion_marks_file_name(t.id));
    RUVO_ASSIGN_OR_RETURN(auto marks, or_persist_error(read_whole_file(fio, marks_path)));
    if (marks) {
      auto decoded = DeletionMarks::decode(*marks);
      if (!decoded.ok()) {
        return make_unexpected(persistence::persist_error(
            IoError::make(decoded.error().kind,
                          "deletion marks " + marks_path + ": " + decoded.error().message)));
      }
      files.deleted = std::move(decoded).value();
      // Marks past the rows the columns hold were never part of their state.
      files.deleted.truncate(rows);
    }
    files.deleted.end_columns = t.own_columns_from;
    return std::optional<Entry>(Entry{std::move(files), *position});
  };

  // The open reads each table's metadata; the values are read on first use
  // (LazyColumns), a column at a time. The tables keep copies of the file
  // handles to read them from; the files do not change while a table has
  // values left to read, since any change reads the whole table first.
  const std::shared_ptr<LoadFailures>& failures = storage.load_failures();
  std::unordered_map<uint64_t, uint64_t> node_rows;
  uint64_t loaded = 0;
  auto register_entry = [&](uint64_t id, Entry entry) {
    if (entry.files.persisted_rows > 0) ++loaded;
    std::lock_guard lock(mutex_);
    entries_[id] = std::move(entry);
  };
  for (uint64_t id : storage.node_tables().keys()) {
    auto guard = storage.node_tables().get_mut(id);
    if (!guard) continue;
    NodeTable& table = **guard;
    RUVO_ASSIGN_OR_RETURN(std::optional<Entry> entry, read_one(stored(table)));
    if (!entry) continue;
    TableFiles& files = entry->files;
    const uint64_t rows = files.persisted_rows;
    node_rows[id] = rows;
    if (table.spiller() && table.spiller()->exceeds_threshold(NodeGroup::kCapacity)) {
      // Rows that go to spill files as they are read are read now, a group
      // at a time, as appends would spill them.
      RUVO_TRY(table.load_persisted_blocks(
          rows,
          [&](uint64_t first, uint64_t count,
              std::vector<std::vector<Value>>& block) -> Result<void, StorageError> {
            for (size_t c = 0; c < block.size(); ++c) {
              const size_t base = block[c].size();
              RUVO_TRY(persistence::read_persisted_values(files.overflow, files.columns, c, first,
                                                          count, block[c]));
              files.deleted.blank(c, first, std::span(block[c]).subspan(base));
            }
            return {};
          }));
      drop_read_pages();
    } else {
      table.load_persisted_lazily(
          std::make_shared<LazyColumns>(table.columns().size() + 1, files, failures));
    }
    register_entry(id, std::move(*entry));
  }
  for (uint64_t id : storage.rel_tables().keys()) {
    auto guard = storage.rel_tables().get_mut(id);
    if (!guard) continue;
    RelTable& table = **guard;
    RUVO_ASSIGN_OR_RETURN(std::optional<Entry> entry, read_one(stored(table)));
    if (!entry) continue;
    std::array<uint64_t, 2> end_rows{};
    const std::array<uint64_t, 2> ends_of{table.src_table_id(), table.dst_table_id()};
    for (size_t c = 0; c < 2; ++c) {
      auto found = node_rows.find(ends_of[c]);
      end_rows[c] = found == node_rows.end() ? 0 : found->second;
    }
    table.load_persisted_lazily(
        std::make_shared<LazyColumns>(table.columns().size() + 1, entry->files, failures),
        end_rows);
    register_entry(id, std::move(*entry));
  }
  return loaded;
}

}  // namespace ruvo::storage
