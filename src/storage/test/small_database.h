#pragma once

// A small database for the tests that damage stored files: a catalog with a
// node table Person(id key, name, score) and a relationship table
// Knows(since), three Person rows and two edges in the table files, and two
// more Person rows committed in the log.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/catalog_file.h"
#include "storage/table/table_persistence.h"
#include "storage/test/test_util.h"
#include "storage/wal/database_recovery.h"
#include "storage/wal/log_position.h"
#include "storage/wal/wal.h"
#include "storage/wal/wal_record_buffer.h"

namespace ruvo::storage::testing {

constexpr uint64_t kPageSize = 1280;

inline std::vector<CatalogColumn> person_columns() {
  return {{"id", LogicalType::Int64, true, CompressionType::Uncompressed, std::nullopt},
          {"name", LogicalType::String, false, CompressionType::Uncompressed, std::nullopt},
          {"score", LogicalType::Double, false, CompressionType::Uncompressed, std::nullopt}};
}

inline std::vector<Value> person(int64_t id) {
  return {Value::make_int64(id), Value::make_string("p" + std::to_string(id)),
          Value::make_double(static_cast<double>(id) / 4)};
}

// The tables of a catalog, opened over a directory whose files are reached
// through `io`.
struct Opened {
  Opened(const std::string& dir, const Catalog& catalog,
         std::shared_ptr<FileIo> io = local_file_io())
      : buffers(std::make_shared<LockedBufferManager>(
            std::make_shared<MemoryAccount>(), BufferManagerOptions{.page_size = kPageSize}, io)),
        persistence(dir, buffers),
        wal(std::move(*Wal::open(io, dir))) {
    // In id order, so that the tables get the ids the catalog gives them.
    std::vector<uint64_t> ids;
    for (const auto& [id, entry] : catalog.entries) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    for (uint64_t id : ids) {
      const CatalogEntry& entry = catalog.entries.at(id);
      std::vector<TableColumn> columns;
      for (const CatalogColumn& c : *entry.columns()) {
        columns.push_back({c.name, c.is_primary_key, c.compression, c.logical_type});
      }
      if (const auto* rel = entry.as<RelTableEntry>()) {
        storage.create_rel_table(rel->name, rel->src_table_id, rel->dst_table_id,
                                 std::move(columns));
      } else {
        storage.create_node_table(entry.name(), std::move(columns));
      }
    }
  }

  // Every value of every table, as text.
  std::vector<std::string> content() {
    std::vector<std::string> out;
    for (uint64_t id : storage.node_tables().keys()) {
      auto t = storage.node_tables().get(id);
      for (uint64_t row = 0; row < (*t)->num_rows(); ++row) {
        for (size_t c = 0; c < (*t)->columns().size(); ++c) {
          const storage::StoredValue v = (*t)->get_value(row, c);
          out.push_back(v ? v->to_debug_string() : "none");
        }
      }
    }
    for (uint64_t id : storage.rel_tables().keys()) {
      auto t = storage.rel_tables().get(id);
      for (const EdgeEndpoints& e : (*t)->edges()) {
        out.push_back(std::to_string(e.src) + "->" + std::to_string(e.dst));
      }
      for (const auto& column : (*t)->properties()) {
        for (const Value& v : column) out.push_back(v.to_debug_string());
      }
    }
    return out;
  }

  StorageManager storage;
  SharedBufferManager buffers;
  TablePersistence persistence;
  LockedWal wal;
};

// A database of a node table (3 persisted rows, 2 more in the log) and a
// relationship table (2 persisted edges).
inline Catalog make_database(const std::string& dir) {
  Catalog catalog;
  const uint64_t person_id = catalog.create_node_table("Person", person_columns()).table_id;
  catalog.create_rel_table(
      "Knows", person_id, person_id,
      {{"since", LogicalType::Int64, false, CompressionType::Uncompressed, std::nullopt}});
  EXPECT_TRUE(save_catalog_locked(dir, catalog).ok());
  Opened db(dir, catalog);
  {
    auto people = db.storage.node_tables().get_mut(*db.storage.node_table_id("Person"));
    for (int64_t id = 1; id <= 3; ++id) {
      auto inserted = (*people)->insert(person(id), false, 0);
      EXPECT_TRUE(inserted.ok()) << inserted.error().to_string();
    }
    auto knows = db.storage.rel_tables().get_mut(*db.storage.rel_table_id("Knows"));
    auto edge = (*knows)->insert_edge(0, 1, {Value::make_int64(2019)});
    EXPECT_TRUE(edge.ok()) << edge.error().to_string();
    EXPECT_TRUE((*knows)->insert_edge(1, 2, {Value::make_int64(2021)}).ok());
  }
  std::vector<uint8_t> log(std::begin(kWalHeader), std::end(kWalHeader));
  EXPECT_TRUE(db.persistence.persist_tables(db.storage, log_position_of(log)).ok());
  for (int64_t id = 4; id <= 5; ++id) {
    const std::vector<WalRecord> batch = {
        WalRecord::insert(*db.storage.node_table_id("Person"), encode_row(person(id)))};
    append_wal_frame(WalRecord::batch(encode_batch(batch)), log);
    append_wal_frame(WalRecord::commit(static_cast<uint64_t>(id)), log);
  }
  write_file_bytes(dir + "/" + kWalFileName, log);
  return catalog;
}

// Opens the database in dir as the engine does (committed staging, catalog,
// table files, log)
// and gives its content, or the first error.
inline Result<std::vector<std::string>, std::string> open_database(
    const std::string& dir, const std::shared_ptr<FileIo>& io = local_file_io()) {
  auto settled = TablePersistence::settle_all_staging(*io, dir);
  if (!settled.ok()) return make_unexpected(settled.error().to_string());
  auto catalog = load_catalog(dir, *io);
  if (!catalog.ok()) return make_unexpected(std::move(catalog).error().to_string());
  Opened db(dir, *catalog, io);
  RUVO_TRY(recover_database(dir, db.persistence, db.wal, *io, db.storage, db.buffers.get()));
  std::vector<std::string> content = db.content();
  // Values are read on first use; a read that failed where its reader could
  // not return the error fails what read it, as the engine fails the
  // statement.
  if (auto failed = db.storage.load_failures()->since(0)) {
    return make_unexpected(failed->to_string());
  }
  return content;
}

}  // namespace ruvo::storage::testing
