#include <algorithm>
#include <array>
#include <charconv>
#include <new>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/task_system.h"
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

  // The files of every table are opened first, one table after another;
  // then the values are read on the data-parallel pool, a node table or a
  // relationship table's column to a task, and the tables take them.
  struct NodeLoad {
    uint64_t id;
    Entry entry;
  };
  struct RelLoad {
    uint64_t id;
    Entry entry;
    std::array<uint64_t, 2> ends_of{};
    std::array<uint64_t, 2> node_rows{};
    std::array<std::vector<uint64_t>, 2> ends;
    std::vector<PropertyColumn> properties;
  };
  std::vector<NodeLoad> nodes;
  std::vector<RelLoad> rels;
  std::unordered_map<uint64_t, uint64_t> node_rows;
  for (uint64_t id : storage.node_tables().keys()) {
    auto guard = storage.node_tables().get_mut(id);
    if (!guard) continue;
    RUVO_ASSIGN_OR_RETURN(std::optional<Entry> entry, read_one(stored(**guard)));
    if (!entry) continue;
    node_rows[id] = entry->files.persisted_rows;
    nodes.push_back({id, std::move(*entry)});
  }
  for (uint64_t id : storage.rel_tables().keys()) {
    auto guard = storage.rel_tables().get_mut(id);
    if (!guard) continue;
    const RelTable& table = **guard;
    RUVO_ASSIGN_OR_RETURN(std::optional<Entry> entry, read_one(stored(table)));
    if (!entry) continue;
    RelLoad& load = rels.emplace_back();
    load.id = id;
    load.ends_of = {table.src_table_id(), table.dst_table_id()};
    for (size_t c = 0; c < 2; ++c) {
      auto found = node_rows.find(load.ends_of[c]);
      load.node_rows[c] = found == node_rows.end() ? 0 : found->second;
    }
    load.properties.resize(table.columns().size());
    load.entry = std::move(*entry);
  }
  constexpr uint64_t kStretch = uint64_t{1} << 16;
  // One task per node table and per stored column of a relationship table.
  struct Task {
    size_t table;
    bool node;
    size_t column;
  };
  std::vector<Task> tasks;
  for (size_t n = 0; n < nodes.size(); ++n) tasks.push_back({n, true, 0});
  for (size_t r = 0; r < rels.size(); ++r) {
    for (size_t c = 0; c < kRelEndpointColumns + rels[r].properties.size(); ++c) {
      tasks.push_back({r, false, c});
    }
  }
  // A node table takes its rows a group at a time, in order; the values of
  // the next groups are read ahead on the pool, a group's column to a task.
  constexpr uint64_t kGroupsAhead = 16;
  auto node_task = [&](NodeLoad& load) -> Result<void, StorageError> {
    auto guard = storage.node_tables().get_mut(load.id);
    if (!guard) return {};
    TableFiles& files = load.entry.files;
    const size_t width = (*guard)->columns().size();
    const uint64_t rows = files.persisted_rows;
    // ahead[g][c]: the values of column c of the g-th group from
    // `ahead_first` on.
    std::vector<std::vector<std::vector<Value>>> ahead;
    uint64_t ahead_first = 0;
    auto read_ahead = [&](uint64_t first) -> Result<void, StorageError> {
      const uint64_t groups = std::min<uint64_t>(
          kGroupsAhead, (rows - first + NodeGroup::kCapacity - 1) / NodeGroup::kCapacity);
      ahead.assign(groups, std::vector<std::vector<Value>>(width));
      for (auto& group : ahead) {
        for (std::vector<Value>& column : group) column.reserve(ColumnChunk::kReservedValues);
      }
      ahead_first = first;
      std::vector<std::optional<StorageError>> failed(groups * width);
      std::vector<char> short_of_memory(groups * width, 0);
      auto ran = parallel_for(groups * width, 1, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
          const uint64_t from = first + (i / width) * NodeGroup::kCapacity;
          const uint64_t count = std::min<uint64_t>(NodeGroup::kCapacity, rows - from);
          try {
            auto done = persistence::read_persisted_values(
                files.overflow, files.columns, i % width, from, count, ahead[i / width][i % width]);
            if (!done.ok()) failed[i] = std::move(done).error();
          } catch (const std::bad_alloc&) {
            short_of_memory[i] = 1;
          }
        }
      });
      drop_read_pages();
      if (!ran.ok()) return make_unexpected(StorageError::page("persistence: " + ran.error()));
      for (size_t i = 0; i < failed.size(); ++i) {
        if (short_of_memory[i]) throw std::bad_alloc();
        if (failed[i]) return make_unexpected(std::move(*failed[i]));
      }
      return {};
    };
    return (*guard)->load_persisted_blocks(
        rows,
        [&](uint64_t first, uint64_t count,
            std::vector<std::vector<Value>>& block) -> Result<void, StorageError> {
          if (first < ahead_first || first >= ahead_first + ahead.size() * NodeGroup::kCapacity) {
            RUVO_TRY(read_ahead(first));
          }
          std::vector<std::vector<Value>>& group =
              ahead[(first - ahead_first) / NodeGroup::kCapacity];
          for (size_t c = 0; c < block.size() && c < group.size(); ++c) {
            if (group[c].size() != count) {
              // Not the rows asked for: read them as they come.
              group[c].clear();
              RUVO_TRY(persistence::read_persisted_values(files.overflow, files.columns, c, first,
                                                          count, group[c]));
            }
            block[c].swap(group[c]);
            group[c] = {};
          }
          return {};
        });
  };
  auto rel_task = [&](RelLoad& load, size_t c) -> Result<void, StorageError> {
    TableFiles& files = load.entry.files;
    const uint64_t edges = files.persisted_rows;
    std::vector<Value> stretch;
    if (c < kRelEndpointColumns) load.ends[c].reserve(edges);
    if (c >= kRelEndpointColumns) load.properties[c - kRelEndpointColumns].reserve(edges);
    for (uint64_t first = 0; first < edges; first += kStretch) {
      const uint64_t count = std::min<uint64_t>(kStretch, edges - first);
      stretch.clear();
      RUVO_TRY(persistence::read_persisted_values(files.overflow, files.columns, c, first, count,
                                                  stretch));
      drop_read_pages();
      if (c >= kRelEndpointColumns) {
        PropertyColumn& column = load.properties[c - kRelEndpointColumns];
        for (Value& v : stretch) column.push_back(std::move(v));
        continue;
      }
      for (uint64_t i = 0; i < count; ++i) {
        RUVO_ASSIGN_OR_RETURN(uint64_t end,
                              checked_endpoint(load.node_rows[c], load.ends_of[c], stretch[i],
                                               first + i, files.columns[c].path()));
        load.ends[c].push_back(end);
      }
    }
    return {};
  };
  std::vector<std::optional<StorageError>> failed(tasks.size());
  std::vector<char> short_of_memory(tasks.size(), 0);
  auto ran = parallel_for(tasks.size(), 1, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      const Task& task = tasks[i];
      try {
        Result<void, StorageError> done =
            task.node ? node_task(nodes[task.table]) : rel_task(rels[task.table], task.column);
        if (!done.ok()) failed[i] = std::move(done).error();
      } catch (const std::bad_alloc&) {
        short_of_memory[i] = 1;
      }
    }
  });
  if (!ran.ok()) return make_unexpected(StorageError::page("persistence: " + ran.error()));
  for (size_t i = 0; i < tasks.size(); ++i) {
    if (short_of_memory[i]) throw std::bad_alloc();
    if (failed[i]) return make_unexpected(std::move(*failed[i]));
  }
  uint64_t loaded = 0;
  auto register_entry = [&](uint64_t id, Entry entry) {
    if (entry.files.persisted_rows > 0) ++loaded;
    std::lock_guard lock(mutex_);
    entries_[id] = std::move(entry);
  };
  for (NodeLoad& load : nodes) register_entry(load.id, std::move(load.entry));
  for (RelLoad& load : rels) {
    auto guard = storage.rel_tables().get_mut(load.id);
    if (!guard) continue;
    const uint64_t count = load.entry.files.persisted_rows;
    EdgeEnds edges;
    edges.resize(count);
    for (uint64_t e = 0; e < count; ++e) {
      const uint64_t src = load.ends[0][e];
      const uint64_t dst = load.ends[1][e];
      if ((src == RelTable::kDeleted) != (dst == RelTable::kDeleted)) {
        return make_unexpected(
            damaged_endpoint(load.entry.files.columns[0].path(), e,
                             "its source and destination disagree on whether it is deleted"));
      }
      edges.set(e, {src, dst});
    }
    load.ends = {};
    (*guard)->load_persisted_edges(std::move(edges), std::move(load.properties));
    register_entry(load.id, std::move(load.entry));
  }
  return loaded;
}

}  // namespace ruvo::storage
