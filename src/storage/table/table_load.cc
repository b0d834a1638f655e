#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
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

StorageError damaged_endpoint(const std::string& file, uint64_t edge, const std::string& what) {
  return StorageError::page("persistence: " + file + " is damaged: edge " + std::to_string(edge) +
                            ": " + what);
}

// An endpoint as stored: kDeleted for a deleted edge, else the offset of a
// row of the node table `node_table`, which holds `rows` rows. Anything else is damage of the
// endpoint column, which reading on would turn into a lost or moved edge.
// The row may be deleted: node tables are written before relationship
// tables, so a crash between the two leaves edges that the log's replay
// deletes with their nodes; but it is never past the node table's rows.
Result<uint64_t, StorageError> checked_endpoint(uint64_t rows, uint64_t node_table,
                                                const Value& stored, uint64_t edge,
                                                const std::string& file) {
  if (stored.kind() != ValueKind::UInt64) {
    return make_unexpected(damaged_endpoint(
        file, edge,
        "holds a " + std::string(value_kind_name(stored.kind())) + ", not a node offset"));
  }
  const uint64_t offset = stored.as_uint64();
  if (offset == RelTable::kDeleted) return offset;
  if (offset >= rows) {
    return make_unexpected(damaged_endpoint(file, edge,
                                            "node offset " + std::to_string(offset) +
                                                " is past the " + std::to_string(rows) +
                                                " rows of table " + std::to_string(node_table)));
  }
  return offset;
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
    return std::optional<Entry>(Entry{std::move(files), *position});
  };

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
    RUVO_TRY(table.load_persisted_blocks(
        files.persisted_rows,
        [&](uint64_t first, uint64_t count,
            std::vector<std::vector<Value>>& block) -> Result<void, StorageError> {
          for (size_t c = 0; c < block.size(); ++c) {
            RUVO_TRY(persistence::read_persisted_values(files.overflow, files.columns, c, first,
                                                        count, block[c]));
          }
          drop_read_pages();
          return {};
        }));
    register_entry(id, std::move(*entry));
  }
  for (uint64_t id : storage.rel_tables().keys()) {
    auto guard = storage.rel_tables().get_mut(id);
    if (!guard) continue;
    RelTable& table = **guard;
    const StoredTable t = stored(table);
    RUVO_ASSIGN_OR_RETURN(std::optional<Entry> entry, read_one(t));
    if (!entry) continue;
    TableFiles& files = entry->files;
    EdgeEnds edges;
    edges.resize(files.persisted_rows);
    const std::array<uint64_t, 2> ends_of = {table.src_table_id(), table.dst_table_id()};
    std::array<uint64_t, 2> node_rows{};
    for (size_t c = 0; c < 2; ++c) {
      auto nodes = storage.node_tables().get(ends_of[c]);
      node_rows[c] = nodes ? (*nodes)->num_rows() : 0;
    }
    constexpr uint64_t kStretch = uint64_t{1} << 16;
    std::array<std::vector<Value>, 2> stretch;
    for (uint64_t first = 0; first < edges.size(); first += kStretch) {
      const uint64_t count = std::min<uint64_t>(kStretch, edges.size() - first);
      for (size_t c = 0; c < 2; ++c) {
        stretch[c].clear();
        RUVO_TRY(persistence::read_persisted_values(files.overflow, files.columns, c, first, count,
                                                    stretch[c]));
      }
      drop_read_pages();
      for (uint64_t i = 0; i < count; ++i) {
        const uint64_t e = first + i;
        std::array<uint64_t, 2> ends{};
        for (size_t c = 0; c < 2; ++c) {
          RUVO_ASSIGN_OR_RETURN(ends[c], checked_endpoint(node_rows[c], ends_of[c], stretch[c][i],
                                                          e, files.columns[c].path()));
        }
        if ((ends[0] == RelTable::kDeleted) != (ends[1] == RelTable::kDeleted)) {
          return make_unexpected(
              damaged_endpoint(files.columns[0].path(), e,
                               "its source and destination disagree on whether it is deleted"));
        }
        edges.set(e, {ends[0], ends[1]});
      }
    }
    std::vector<PropertyColumn> properties(t.columns.size() - 2);
    for (size_t c = 2; c < t.columns.size(); ++c) {
      PropertyColumn& column = properties[c - 2];
      column.reserve(edges.size());
      for (uint64_t first = 0; first < edges.size(); first += kStretch) {
        const uint64_t count = std::min<uint64_t>(kStretch, edges.size() - first);
        stretch[0].clear();
        RUVO_TRY(persistence::read_persisted_values(files.overflow, files.columns, c, first, count,
                                                    stretch[0]));
        drop_read_pages();
        for (Value& v : stretch[0]) column.push_back(std::move(v));
      }
    }
    table.load_persisted_edges(std::move(edges), std::move(properties));
    register_entry(id, std::move(*entry));
  }
  return loaded;
}

}  // namespace ruvo::storage
