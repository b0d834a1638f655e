// Dropping a column: the table's files are rewritten without it, the
// catalog of the changed schema lands with them, and the columns behind it
// keep their values; a failure or a crash anywhere before the change is
// committed leaves the database as it was, whole.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "catalog/catalog_file.h"
#include "storage/storage_error.h"
#include "storage/test/small_database.h"

namespace ruvo::storage {
namespace {

using testing::make_database;
using testing::open_database;
using testing::Opened;
using testing::TempDir;
using Fault = FaultInjectionFileIo::Fault;
using Op = FaultInjectionFileIo::Op;
using Content = std::vector<std::string>;

struct Drop {
  std::string table;
  std::string column;
};

// Opens the database of `dir` through io, drops the column from its files
// and catalog and then from the open tables, as the engine does once the
// log is empty. `arm` sets the faults once the database is open.
Result<void, StorageError> drop_column(
    const std::string& dir, const Drop& drop, const std::shared_ptr<FaultInjectionFileIo>& io,
    const std::function<void()>& arm = [] {}) {
  auto catalog = load_catalog(dir, *io);
  EXPECT_TRUE(catalog.ok());
  Opened db(dir, *catalog, io);
  auto recovered = recover_database(dir, db.persistence, db.wal, *io, db.storage, db.buffers.get());
  EXPECT_TRUE(recovered.ok()) << recovered.error();
  // An unknown column leaves the catalog as it is; the files refuse it.
  (void)catalog->drop_column(drop.table, drop.column);
  const std::string document = catalog->write_json();
  const StagedFile staged{std::string(kCatalogFileName),
                          std::vector<uint8_t>(document.begin(), document.end())};
  arm();
  auto position = log_position_now(*io, db.wal.lock()->path());
  if (!position.ok()) return make_unexpected(std::move(position).error());
  RUVO_TRY(db.persistence.persist_without_column(db.storage, drop.table, drop.column, *position,
                                                 std::span<const StagedFile>(&staged, 1)));
  return db.storage.drop_column(drop.table, drop.column);
}

Content opened_content(const std::string& dir) {
  auto content = open_database(dir);
  EXPECT_TRUE(content.ok()) << content.error();
  return content.ok() ? *content : Content{};
}

class DropColumnTest : public ::testing::Test {
 protected:
  void fresh() {
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    make_database(dir_.path());
  }
  bool exists(const std::string& name) const {
    return std::filesystem::exists(dir_.path() + "/" + name);
  }

  TempDir dir_;
};

TEST_F(DropColumnTest, OtherColumnsKeepTheirValuesAfterAReopen) {
  // Person(id key, name, score) with five rows, Knows(since) with two edges.
  const struct {
    Drop drop;
    Content expected;
  } cases[] = {
      {{"Person", "name"},
       {"Int64(1)", "Double(0.25)", "Int64(2)", "Double(0.5)", "Int64(3)", "Double(0.75)",
        "Int64(4)", "Double(1.0)", "Int64(5)", "Double(1.25)", "0->1", "1->2", "Int64(2019)",
        "Int64(2021)"}},
      {{"Person", "score"},
       {"Int64(1)", "String(\"p1\")", "Int64(2)", "String(\"p2\")", "Int64(3)", "String(\"p3\")",
        "Int64(4)", "String(\"p4\")", "Int64(5)", "String(\"p5\")", "0->1", "1->2", "Int64(2019)",
        "Int64(2021)"}},
      {{"Knows", "since"},
       {"Int64(1)", "String(\"p1\")", "Double(0.25)", "Int64(2)", "String(\"p2\")", "Double(0.5)",
        "Int64(3)", "String(\"p3\")", "Double(0.75)", "Int64(4)", "String(\"p4\")", "Double(1.0)",
        "Int64(5)", "String(\"p5\")", "Double(1.25)", "0->1", "1->2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drop.table + "." + c.drop.column);
    fresh();
    auto dropped = drop_column(dir_.path(), c.drop, std::make_shared<FaultInjectionFileIo>());
    ASSERT_TRUE(dropped.ok()) << dropped.error().to_string();
    EXPECT_EQ(opened_content(dir_.path()), c.expected);
    auto catalog = load_catalog(dir_.path());
    ASSERT_TRUE(catalog.ok());
    EXPECT_EQ(catalog->column_type(c.drop.table, c.drop.column), std::nullopt);
    // Both tables stored three columns: the files of the position that no
    // longer exists are gone, so a column added there later starts empty.
    const uint64_t id = *catalog->name_to_id.get(c.drop.table);
    const size_t last = 2;
    EXPECT_FALSE(exists(column_file_name(id, last)));
    EXPECT_FALSE(exists(column_file_name(id, last) + ".meta"));
    EXPECT_FALSE(exists(TablePersistence::staging_dir_name(id)));
  }
}

// A table without rows stores its columns as metadata only; they stay
// through a later persist that the drop does not touch.
TEST_F(DropColumnTest, EmptyTableKeepsItsColumnFiles) {
  Catalog catalog;
  catalog.create_node_table("Empty", testing::person_columns());
  ASSERT_TRUE(save_catalog_locked(dir_.path(), catalog).ok());
  {
    Opened db(dir_.path(), catalog);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    (*db.storage.node_table_by_name_mut("Empty"))->add_column({"extra"});
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  }
  auto dropped =
      drop_column(dir_.path(), {"Empty", "name"}, std::make_shared<FaultInjectionFileIo>());
  ASSERT_TRUE(dropped.ok()) << dropped.error().to_string();
  EXPECT_EQ(opened_content(dir_.path()), Content{});
}

TEST_F(DropColumnTest, UnknownColumnChangesNothing) {
  fresh();
  const Content before = opened_content(dir_.path());
  auto dropped =
      drop_column(dir_.path(), {"Person", "nope"}, std::make_shared<FaultInjectionFileIo>());
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.error().to_string(), "column not found: Column 'nope' not found in 'Person'");
  EXPECT_EQ(opened_content(dir_.path()), before);
}

// A failed write, rename or sync at any point, or a crash after any number
// of calls, leaves the old schema and rows whole, or (once the change is
// committed) the new ones: never a mix of catalog and files.
TEST_F(DropColumnTest, FaultsLeaveTheOldOrTheNewStateWhole) {
  const Drop drop{"Person", "name"};
  fresh();
  const Content before = opened_content(dir_.path());
  fresh();
  ASSERT_TRUE(drop_column(dir_.path(), drop, std::make_shared<FaultInjectionFileIo>()).ok());
  const Content after = opened_content(dir_.path());

  for (Op op : {Op::Write, Op::Rename, Op::Sync, Op::SyncDir}) {
    for (uint64_t point = 0;; ++point) {
      SCOPED_TRACE("op " + std::to_string(static_cast<int>(op)) + " at " + std::to_string(point));
      ASSERT_LT(point, 1000u);
      fresh();
      auto io = std::make_shared<FaultInjectionFileIo>();
      auto dropped = drop_column(dir_.path(), drop, io, [&] {
        io->set_rule([&](Op o, const std::string&, uint64_t n) {
          return o == op && n == point ? Fault::Fail : Fault::None;
        });
      });
      const Content now = opened_content(dir_.path());
      if (dropped.ok()) {
        EXPECT_EQ(now, after);
        break;
      }
      EXPECT_TRUE(now == before || now == after);
    }
  }
  for (uint64_t calls = 0;; ++calls) {
    SCOPED_TRACE("crash after " + std::to_string(calls) + " calls");
    ASSERT_LT(calls, 2000u);
    fresh();
    auto io = std::make_shared<FaultInjectionFileIo>();
    const bool done = drop_column(dir_.path(), drop, io, [&] { io->crash_after(calls); }).ok();
    ASSERT_TRUE(io->drop_unsynced_writes().ok());
    const Content now = opened_content(dir_.path());
    if (done) {
      EXPECT_EQ(now, after);
      break;
    }
    EXPECT_TRUE(now == before || now == after);
  }
}

}  // namespace
}  // namespace ruvo::storage
