#include "storage/table/table_persistence.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "storage/buffer/page.h"
#include "storage/column/dense_page.h"
#include "storage/column/disk_column.h"
#include "storage/storage_engine.h"
#include "storage/table/table_journal.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using testing::TempDir;
using Op = FaultInjectionFileIo::Op;

constexpr uint64_t kPerson = 0;
constexpr uint64_t kKnows = 1;
// A data page starts with its value count and the end of each of its 256
// values (u32 each); a UInt64 value is its kind byte and 8 bytes.
constexpr size_t kPageHeaderBytes = 4 + 4 * 256;

// A database of one node table Person(id Int64 key, name String) and one
// relationship table Knows(since Int64) from Person to Person.
struct Db {
  Db(const std::string& dir, std::shared_ptr<FileIo> io)
      : buffers(std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>(),
                                                      BufferManagerOptions{}, std::move(io))),
        persistence(dir, buffers) {
    EXPECT_EQ(storage.create_node_table(
                  "Person", {{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
                             {"name", false, CompressionType::Uncompressed, LogicalType::String}}),
              kPerson);
    EXPECT_EQ(storage.create_rel_table(
                  "Knows", kPerson, kPerson,
                  {{"since", false, CompressionType::Uncompressed, LogicalType::Int64}}),
              kKnows);
  }
  NodeTable& person() { return **storage.node_tables().get_mut(kPerson); }
  RelTable& knows() { return **storage.rel_tables().get_mut(kKnows); }
  void add_person(int64_t id, std::string name) {
    auto guard = storage.node_tables().get_mut(kPerson);
    ASSERT_TRUE((*guard)
                    ->insert({Value::make_int64(id), Value::make_string(std::move(name))}, false, 0)
                    .ok());
  }
  void add_knows(uint64_t src, uint64_t dst, int64_t since) {
    auto guard = storage.rel_tables().get_mut(kKnows);
    ASSERT_TRUE((*guard)->insert_edge(src, dst, {Value::make_int64(since)}).ok());
  }
  // Every row and edge slot, as text; each table's part alone.
  std::vector<std::string> snapshot() {
    std::vector<std::string> out = person_rows();
    std::vector<std::string> edges = knows_edges();
    out.insert(out.end(), edges.begin(), edges.end());
    return out;
  }
  std::vector<std::string> person_rows() {
    std::vector<std::string> out;
    auto p = storage.node_tables().get(kPerson);
    for (uint64_t r = 0; r < (*p)->num_rows(); ++r) {
      std::string row = "row " + std::to_string(r);
      for (size_t c = 0; c < (*p)->columns().size(); ++c) {
        const storage::StoredValue v = (*p)->get_value(r, c);
        row += " " + (v ? v->to_display_string() : std::string("-"));
      }
      out.push_back(row);
    }
    out.push_back("keys " + std::to_string((*p)->pk_map().size()));
    return out;
  }
  std::vector<std::string> knows_edges() {
    std::vector<std::string> out;
    auto k = storage.rel_tables().get(kKnows);
    for (uint64_t e = 0; e < (*k)->num_edges(); ++e) {
      std::string edge = "edge " + std::to_string(e) + " " + std::to_string((*k)->edges()[e].src) +
                         "->" + std::to_string((*k)->edges()[e].dst);
      for (const Value& v : (*k)->edge_properties(e)) edge += " " + v.to_display_string();
      out.push_back(edge);
    }
    size_t linked = 0;
    (*k)->forward().for_each(
        [&](uint64_t, Adjacency::List adjacent) { linked += adjacent.size(); });
    out.push_back("forward " + std::to_string(linked));
    return out;
  }

  StorageManager storage;
  SharedBufferManager buffers;
  TablePersistence persistence;
};

class TablePersistenceTest : public ::testing::Test {
 protected:
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path())) {
      names.insert(std::filesystem::relative(e.path(), dir_.path()).string());
    }
    return names;
  }
  // Fills a database: 3 people, 2 edges.
  static void fill(Db& db) {
    db.add_person(10, "ann");
    db.add_person(20, "bob");
    db.add_person(30, "cy");
    db.add_knows(0, 1, 2001);
    db.add_knows(1, 2, 2002);
  }

  TempDir dir_;
};

TEST_F(TablePersistenceTest, TablesPersistAndLoadBack) {
  std::vector<std::string> expected;
  {
    Db db(dir_.path(), local_file_io());
    fill(db);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage, {70, 7, 77}).ok());
    EXPECT_FALSE(db.person().dirty());
    expected = db.snapshot();
  }
  const std::set<std::string> names = files();
  for (const char* name : {"col_0_0", "col_0_1", "col_0_0.meta", "col_0_1.meta", "col_0.pos",
                           "col_1_0", "col_1_1", "col_1_2", "col_1_2.meta", "col_1.pos"}) {
    EXPECT_TRUE(names.contains(name)) << name;
  }
  // The staging directories are gone once their files are in place.
  EXPECT_FALSE(names.contains(TablePersistence::staging_dir_name(kPerson)));
  EXPECT_FALSE(names.contains(TablePersistence::staging_dir_name(kKnows)));
  Db db(dir_.path(), local_file_io());
  auto loaded = db.persistence.load_tables(db.storage);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(*loaded, 2u);
  EXPECT_EQ(db.person().num_rows(), 3u);
  EXPECT_EQ(db.person().pk_map().size(), 3u);
  EXPECT_EQ(db.persistence.persisted_rows(kPerson), 3u);
  EXPECT_EQ(db.persistence.log_position(kKnows), (LogPosition{70, 7, 77}));
  EXPECT_EQ(db.snapshot(), expected);
  EXPECT_EQ(db.person().find_key(Value::make_int64(20)), 1u);
}

// Tables of many pages per column (several runs of pages written at once),
// with Nulls and values kept in the overflow file, load back equal, also
// after rows were added and the tables written again.
TEST_F(TablePersistenceTest, LargeTablesPersistAndLoadBack) {
  auto name = [](int64_t i) {
    if (i % 997 == 5) return std::string(9000 + static_cast<size_t>(i % 7), 'o');  // overflow
    return std::string(static_cast<size_t>(i % 61), static_cast<char>('a' + i % 26));
  };
  std::vector<std::string> expected;
  {
    Db db(dir_.path(), local_file_io());
    for (int rows : {9000, 2500}) {
      const int64_t first = db.person().num_rows();
      for (int64_t i = first; i < first + rows; ++i) {
        if (i % 11 == 3) {
          auto guard = db.storage.node_tables().get_mut(kPerson);
          ASSERT_TRUE((*guard)->insert({Value::make_int64(i), Value::null()}, false, 0).ok());
        } else {
          db.add_person(i, name(i));
        }
        if (i % 3 == 0) db.add_knows(static_cast<uint64_t>(i), static_cast<uint64_t>(i / 2), i);
      }
      ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    }
    expected = db.snapshot();
  }
  Db db(dir_.path(), local_file_io());
  auto loaded = db.persistence.load_tables(db.storage);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(db.person().num_rows(), 11500u);
  EXPECT_EQ(db.snapshot(), expected);
}

TEST_F(TablePersistenceTest, APersistWithoutChangesWritesNothing) {
  auto io = std::make_shared<FaultInjectionFileIo>();
  Db db(dir_.path(), io);
  fill(db);
  ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  const uint64_t writes = io->count(Op::Write);
  const uint64_t renames = io->count(Op::Rename);
  ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  EXPECT_EQ(io->count(Op::Write), writes);
  EXPECT_EQ(io->count(Op::Rename), renames);
}

TEST_F(TablePersistenceTest, DeletedRowsAndEdgesKeepTheirSlots) {
  {
    Db db(dir_.path(), local_file_io());
    fill(db);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    ASSERT_TRUE(db.person().delete_row(1, false, 0).ok());
    ASSERT_TRUE(db.knows().delete_edge(0).ok());
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  }
  Db db(dir_.path(), local_file_io());
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  EXPECT_EQ(db.person().num_rows(), 3u);
  EXPECT_EQ(db.person().pk_map().size(), 2u);
  EXPECT_FALSE(db.person().find_key(Value::make_int64(20)).has_value());
  EXPECT_EQ(db.knows().num_edges(), 2u);
  EXPECT_FALSE(db.knows().is_live(0));
  EXPECT_FALSE(db.knows().forward().contains(0));
  EXPECT_FALSE(db.knows().backward().contains(1));
  EXPECT_TRUE(db.knows().is_live(1));
}

// A reopened table gives one end of its edges, or the ends of its first
// edges, from its files without the other end or the rest, deleted edges
// as kDeleted; once the ends are in memory it gives neither.
TEST_F(TablePersistenceTest, OneEndOrTheFirstEdgesOfAReopenedTableAreReadAlone) {
  {
    Db db(dir_.path(), local_file_io());
    fill(db);
    db.add_knows(2, 0, 2003);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    ASSERT_TRUE(db.knows().delete_edge(0).ok());
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  }
  Db db(dir_.path(), local_file_io());
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  const RelTable& knows = db.knows();
  const EdgeEndColumn* sources = knows.stored_end(true);
  const EdgeEndColumn* destinations = knows.stored_end(false);
  ASSERT_NE(sources, nullptr);
  ASSERT_NE(destinations, nullptr);
  const std::vector<uint64_t> want_sources = {RelTable::kDeleted, 1, 2};
  const std::vector<uint64_t> want_destinations = {RelTable::kDeleted, 2, 0};
  ASSERT_EQ(sources->size(), 3u);
  ASSERT_EQ(destinations->size(), 3u);
  for (size_t e = 0; e < 3; ++e) {
    EXPECT_EQ((*sources)[e], want_sources[e]) << e;
    EXPECT_EQ((*destinations)[e], want_destinations[e]) << e;
  }
  EXPECT_EQ(knows.stored_end(true), sources);  // read once
  const std::optional<EdgeEnds> first = knows.stored_ends_before(2);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (std::vector<EdgeEndpoints>{{RelTable::kDeleted, RelTable::kDeleted}, {1, 2}}));
  EXPECT_FALSE(knows.stored_ends_before(3).has_value());  // every edge
  const Adjacency* backward = knows.stored_lists_before(false, 2);
  ASSERT_NE(backward, nullptr);
  EXPECT_EQ(backward->at(2), (std::vector<AdjacentEdge>{{1, 1}}));
  EXPECT_FALSE(backward->contains(0));                       // edge 2 is past the first two
  EXPECT_EQ(knows.stored_lists_before(false, 2), backward);  // laid out once
  EXPECT_FALSE(knows.laid_out(true));
  ASSERT_TRUE(knows.load_columns(true, {}).ok());
  EXPECT_EQ(knows.stored_end(true), nullptr);
  EXPECT_FALSE(knows.stored_ends_before(1).has_value());
  EXPECT_EQ(knows.stored_lists_before(true, 1), nullptr);
}

// The endpoint columns are structure: an endpoint that is not a node
// offset, lies past its node table's rows, or disagrees with the other end
// on whether the edge is deleted fails the load naming the file, where
// reading on would lose or move an edge.
TEST_F(TablePersistenceTest, DamagedEndpointsFailTheLoad) {
  // Every byte of the two endpoint values of each column, flipped in turn,
  // in pages of either form: a tag and eight bytes each in the offset
  // form, eight bytes each after the presence bits in the dense form.
  for (const bool offset_pages : {true, false}) {
    for (const char* file : {"col_1_0", "col_1_1"}) {
      for (size_t at = 0; at < 2 * (offset_pages ? 9 : 8); ++at) {
        SCOPED_TRACE(std::string(file) + " byte " + std::to_string(at) +
                     (offset_pages ? " (offset form)" : " (dense form)"));
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directory(dir_.path());
        {
          if (offset_pages) ::setenv("RUVO_COLUMN_PAGES", "offset", 1);
          Db db(dir_.path(), local_file_io());
          fill(db);
          const bool persisted = db.persistence.persist_tables(db.storage).ok();
          ::unsetenv("RUVO_COLUMN_PAGES");
          ASSERT_TRUE(persisted);
        }
        std::vector<uint8_t> bytes = testing::read_file_bytes(dir_.file(file));
        ASSERT_EQ(dense::is_dense(bytes), !offset_pages);
        const uint64_t first =
            offset_pages ? kPageHeaderBytes : (*dense::layout_of(bytes)).payload_at;
        bytes.at(first + at) ^= 0xFF;
        testing::write_file_bytes(dir_.file(file), bytes);
        Db db(dir_.path(), local_file_io());
        // The endpoints are read on first use: that read fails.
        ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
        auto read = db.knows().load_columns(true, {});
        ASSERT_FALSE(read.ok());
        EXPECT_NE(read.error().to_string().find(file), std::string::npos)
            << read.error().to_string();
      }
    }
  }
  // The first edge's source set to the deleted mark, its destination kept
  // (in pages of the offset form, whose bytes it changes).
  {
    ::setenv("RUVO_COLUMN_PAGES", "offset", 1);
    Db db(dir_.path(), local_file_io());
    fill(db);
    const bool persisted = db.persistence.persist_tables(db.storage).ok();
    ::unsetenv("RUVO_COLUMN_PAGES");
    ASSERT_TRUE(persisted);
  }
  // (In a column without page checksums, where the endpoint check is what
  // notices it.)
  testing::make_meta_unchecked(dir_.file("col_1_0.meta"));
  std::vector<uint8_t> bytes = testing::read_file_bytes(dir_.file("col_1_0"));
  std::fill_n(bytes.begin() + kPageHeaderBytes + 1, 8, 0xFF);
  testing::write_file_bytes(dir_.file("col_1_0"), bytes);
  Db db(dir_.path(), local_file_io());
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  auto read = db.knows().load_columns(true, {});
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().to_string(),
            "page: persistence: " + dir_.file("col_1_0") +
                " is damaged: edge 0: its source and destination disagree on whether it is "
                "deleted");
}

TEST_F(TablePersistenceTest, AnInMemoryDatabaseWritesNoFile) {
  Db db(std::string(kInMemoryPath), local_file_io());
  fill(db);
  ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(*db.persistence.load_tables(db.storage), 0u);
}

TEST_F(TablePersistenceTest, AColumnAddedAfterThePersistLoadsAsNulls) {
  {
    Db db(dir_.path(), local_file_io());
    fill(db);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  }
  Db db(dir_.path(), local_file_io());
  db.person().add_column({"age", false, CompressionType::Uncompressed, LogicalType::Int64});
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  EXPECT_EQ(db.person().num_rows(), 3u);
  const storage::StoredValue age = db.person().get_value(2, 2);
  EXPECT_TRUE(age == nullptr || age->is_null());
}

// Damaged or incomplete files fail the load and are left exactly as found.
TEST_F(TablePersistenceTest, DamagedFilesFailTheLoadAndStayUntouched) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> damage;
  };
  const std::vector<Case> cases = {
      {"first metadata missing",
       [](const TempDir& d) { std::filesystem::remove(d.file("col_0_0.meta")); }},
      {"middle metadata missing",
       [](const TempDir& d) { std::filesystem::remove(d.file("col_1_1.meta")); }},
      {"log position missing",
       [](const TempDir& d) { std::filesystem::remove(d.file("col_0.pos")); }},
      {"metadata cut short",
       [](const TempDir& d) { std::filesystem::resize_file(d.file("col_0_1.meta"), 20); }},
      {"data file cut short",
       [](const TempDir& d) { std::filesystem::resize_file(d.file("col_1_2"), 100); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    {
      Db db(dir_.path(), local_file_io());
      fill(db);
      ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    }
    c.damage(dir_);
    const std::set<std::string> before = files();
    {
      Db db(dir_.path(), local_file_io());
      auto loaded = db.persistence.load_tables(db.storage);
      ASSERT_FALSE(loaded.ok());
      EXPECT_TRUE(loaded.error().to_string().starts_with("page: persistence"))
          << loaded.error().to_string();
    }
    EXPECT_EQ(files(), before);
  }
}

// A crash at any file-system call of a persist, with every write not yet
// synced dropped, loads each table as the previous persist or the new one
// wrote it, whole (tables are written one after another).
TEST_F(TablePersistenceTest, CrashDuringPersistLoadsTheOldOrTheNewTables) {
  using State = std::pair<std::vector<std::string>, std::vector<std::string>>;
  State old_state;
  State new_state;
  for (uint64_t calls = 0;; ++calls) {
    SCOPED_TRACE("crash after " + std::to_string(calls) + " calls");
    ASSERT_LT(calls, 2000u);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    auto io = std::make_shared<FaultInjectionFileIo>();
    bool done = false;
    {
      Db db(dir_.path(), io);
      fill(db);
      ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
      old_state = {db.person_rows(), db.knows_edges()};
      ASSERT_TRUE(db.person().update_value(0, 1, Value::make_string(std::string(9000, 'x'))).ok());
      ASSERT_TRUE(db.person().delete_row(2, false, 0).ok());
      db.add_person(40, "dee");
      ASSERT_TRUE(db.knows().delete_edge(1).ok());
      db.add_knows(3, 0, 2004);
      new_state = {db.person_rows(), db.knows_edges()};
      io->crash_after(calls);
      done = db.persistence.persist_tables(db.storage).ok();
    }
    ASSERT_TRUE(io->drop_unsynced_writes().ok());
    io->clear_faults();
    Db db(dir_.path(), io);
    auto loaded = db.persistence.load_tables(db.storage);
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    const State state = {db.person_rows(), db.knows_edges()};
    // A staging directory a crash left is settled and removed by the load.
    EXPECT_FALSE(files().contains(TablePersistence::staging_dir_name(kPerson)));
    if (done) {
      EXPECT_EQ(state, new_state);
      break;
    }
    EXPECT_TRUE(state.first == old_state.first || state.first == new_state.first);
    EXPECT_TRUE(state.second == old_state.second || state.second == new_state.second);
  }
}

// Rows added to persisted tables, a few (their pages go through the
// journal) and many (new pages go straight to the column files), with
// values kept in the overflow file.
void add_rows(Db& db, int64_t first, int64_t count) {
  for (int64_t i = first; i < first + count; ++i) {
    db.add_person(i, i % 500 == 7 ? std::string(9000, 'v') : "p" + std::to_string(i));
    if (i % 2 == 0) db.add_knows(static_cast<uint64_t>(i), static_cast<uint64_t>(i / 3), i);
  }
}

// Changes rows of tables persisted by add_rows(db, 0, 702) in place: values
// of fixed and variable width set, one set to Null, rows and edges deleted,
// a row set and then deleted, and two rows added.
void change_rows(Db& db) {
  ASSERT_TRUE(db.person().update_value(5, 0, Value::make_int64(100005)).ok());
  ASSERT_TRUE(db.person().update_value(300, 1, Value::make_string("longer than before")).ok());
  ASSERT_TRUE(db.person().update_value(9, 1, Value::null()).ok());
  ASSERT_TRUE(db.person().delete_row(400, false, 0).ok());
  ASSERT_TRUE(db.person().update_value(650, 1, Value::make_string("gone")).ok());
  ASSERT_TRUE(db.person().delete_row(650, false, 0).ok());
  ASSERT_TRUE(db.knows().update_property(10, 0, Value::make_int64(-10)).ok());
  ASSERT_TRUE(db.knows().delete_edge(3).ok());
  add_rows(db, 702, 2);
}

// A persist of rows changed in place rewrites only the pages holding them,
// through the journal (no file renamed, a journal block of a few pages),
// and the rows read back after a reopen; a change a page cannot take in
// place writes the table whole. Each case persists after each of its steps.
TEST_F(TablePersistenceTest, RowsChangedInPlaceRewriteOnlyTheirPages) {
  using Step = std::function<void(Db&)>;
  auto set_name = [](uint64_t row, Value v) {
    return [row, v](Db& db) { ASSERT_TRUE(db.person().update_value(row, 1, v).ok()); };
  };
  auto remove = [](uint64_t row) {
    return [row](Db& db) { ASSERT_TRUE(db.person().delete_row(row, false, 0).ok()); };
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool in_place;
  };
  const std::vector<Case> cases = {
      {"SET of a fixed-width column",
       {[](Db& db) { ASSERT_TRUE(db.person().update_value(1234, 0, Value::make_int64(-1)).ok()); }},
       true},
      {"SET of a relationship property",
       {[](Db& db) { ASSERT_TRUE(db.knows().update_property(77, 0, Value::make_int64(-7)).ok()); }},
       true},
      {"SET to Null", {set_name(2100, Value::null())}, true},
      {"SET of a longer string", {set_name(0, Value::make_string(std::string(40, 's')))}, true},
      {"DELETE", {remove(1500)}, true},
      {"DELETE of an edge", {[](Db& db) { ASSERT_TRUE(db.knows().delete_edge(600).ok()); }}, true},
      {"SET then DELETE",
       {[&](Db& db) {
         set_name(2999, Value::make_string("x"))(db);
         remove(2999)(db);
       }},
       true},
      {"SET and rows added",
       {[&](Db& db) {
         set_name(2998, Value::make_string("last page"))(db);
         add_rows(db, 3000, 3);
       }},
       true},
      {"several commits",
       {set_name(1, Value::make_string("one")), remove(2), set_name(1, Value::make_string("again")),
        [](Db& db) {
          ASSERT_TRUE(
              db.person().restore_row(2, {Value::make_int64(2), Value::make_string("back")}).ok());
        }},
       true},
      {"SET beside a value kept in the overflow file",
       {set_name(8, Value::make_string("s"))},
       true},
      {"SET of a value kept in the overflow file",
       {set_name(7, Value::make_string("small"))},
       false},
      {"SET of a value too large for a page",
       {set_name(8, Value::make_string(std::string(9000, 'b')))},
       false},
      {"SET of a page's values past its room",
       {[](Db& db) {
         for (uint64_t row = 0; row < 40; ++row) {
           ASSERT_TRUE(
               db.person().update_value(row, 1, Value::make_string(std::string(300, 'w'))).ok());
         }
       }},
       false},
      {"more rows changed than are tracked",
       {[](Db& db) {
         for (uint64_t row = 0; row <= ChangedRows::kLimit; ++row) {
           ASSERT_TRUE(db.person().update_value(row, 0, Value::make_int64(-int64_t(row) - 1)).ok());
         }
       }},
       false},
  };
  const std::string journal = dir_.path() + "/" + TableJournal::kFileName;
  // The bytes of the journal's blocks (the zeros behind them left out).
  const auto journal_end = [&] {
    return TableJournal::parse(testing::read_file_bytes(journal))->end;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    auto io = std::make_shared<FaultInjectionFileIo>();
    std::vector<std::string> expected;
    {
      Db db(dir_.path(), io);
      add_rows(db, 0, 3000);
      ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
      for (const Step& step : c.steps) {
        const uint64_t renames = io->count(Op::Rename);
        const uint64_t journal_before = journal_end();
        step(db);
        ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
        EXPECT_FALSE(db.person().dirty());
        EXPECT_FALSE(db.knows().dirty());
        EXPECT_EQ(io->count(Op::Rename) == renames, c.in_place);
        if (c.in_place) {
          // A page or two per changed cell, whatever the table holds.
          EXPECT_LT(journal_end() - journal_before, 6 * page::kPageSize);
        }
      }
      expected = db.snapshot();
    }
    Db db(dir_.path(), io);
    auto loaded = db.persistence.load_tables(db.storage);
    ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
    EXPECT_EQ(db.snapshot(), expected);
  }
}

// A persist of tables that only gained rows changes their files in place
// through the journal: no staging directory, no file renamed.
TEST_F(TablePersistenceTest, APersistOfAppendedRowsRenamesNoFile) {
  auto io = std::make_shared<FaultInjectionFileIo>();
  std::vector<std::string> expected;
  {
    Db db(dir_.path(), io);
    add_rows(db, 0, 3000);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    const uint64_t renames = io->count(Op::Rename);
    for (auto [first, count] : {std::pair<int64_t, int64_t>{3000, 1}, {3001, 5000}, {8001, 2}}) {
      add_rows(db, first, count);
      ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
      EXPECT_FALSE(db.person().dirty());
    }
    EXPECT_EQ(io->count(Op::Rename), renames);
    EXPECT_EQ(db.persistence.persisted_rows(kPerson), 8003u);
    expected = db.snapshot();
  }
  Db db(dir_.path(), io);
  auto loaded = db.persistence.load_tables(db.storage);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(db.snapshot(), expected);
  // The journal was applied and emptied.
  EXPECT_EQ(std::filesystem::file_size(dir_.path() + "/" + TableJournal::kFileName),
            TableJournal::kHeaderSize);
}

// A crash at any file-system call of persists that append rows, with every
// write not yet synced dropped, loads the tables of the last persist that
// succeeded or of the one that crashed, both tables alike (they change in
// one journal block); the journal a crash left is applied at the load.
TEST_F(TablePersistenceTest, CrashDuringAnAppendingPersistLoadsTheOldOrTheNewTables) {
  // Rows added, few or many, or rows changed in place (-1).
  for (int64_t added : {3, 2500, -1}) {
    std::vector<std::string> old_state;
    std::vector<std::string> new_state;
    for (uint64_t calls = 0;; ++calls) {
      SCOPED_TRACE("added " + std::to_string(added) + ", crash after " + std::to_string(calls) +
                   " calls");
      ASSERT_LT(calls, 2000u);
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      auto io = std::make_shared<FaultInjectionFileIo>();
      bool done = false;
      {
        Db db(dir_.path(), io);
        add_rows(db, 0, 700);
        ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
        add_rows(db, 700, 2);
        ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
        old_state = db.snapshot();
        if (added < 0) {
          change_rows(db);
        } else {
          add_rows(db, 702, added);
        }
        new_state = db.snapshot();
        io->crash_after(calls);
        done = db.persistence.persist_tables(db.storage).ok();
      }
      ASSERT_TRUE(io->drop_unsynced_writes().ok());
      io->clear_faults();
      ASSERT_TRUE(TablePersistence::settle_all_staging(*io, dir_.path()).ok());
      Db db(dir_.path(), io);
      auto loaded = db.persistence.load_tables(db.storage);
      ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
      const std::vector<std::string> state = db.snapshot();
      if (done) {
        EXPECT_EQ(state, new_state);
        break;
      }
      EXPECT_TRUE(state == old_state || state == new_state);
    }
  }
}

// A persist that fails at any file-system call leaves the tables to be
// written whole by the next persist, which then loads back every row. Of
// rows changed in place, one that fails once its block counts leaves the
// block to the next open instead, which loads its rows (the next persist
// fails meanwhile, since the journal must stay).
TEST_F(TablePersistenceTest, AFailedAppendingPersistIsMadeGoodByTheNext) {
  for (bool changed : {false, true}) {
    for (uint64_t fail_at = 0;; ++fail_at) {
      SCOPED_TRACE((changed ? "rows changed, failing call " : "failing call ") +
                   std::to_string(fail_at));
      ASSERT_LT(fail_at, 2000u);
      std::filesystem::remove_all(dir_.path());
      std::filesystem::create_directory(dir_.path());
      auto io = std::make_shared<FaultInjectionFileIo>();
      std::vector<std::string> expected;
      bool failed = false;
      {
        Db db(dir_.path(), io);
        add_rows(db, 0, changed ? 702 : 600);
        ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
        if (changed) {
          change_rows(db);
        } else {
          add_rows(db, 600, 1500);
        }
        uint64_t seen = 0;
        io->set_rule([&](Op, const std::string&, uint64_t) {
          return seen++ == fail_at ? FaultInjectionFileIo::Fault::Fail
                                   : FaultInjectionFileIo::Fault::None;
        });
        failed = !db.persistence.persist_tables(db.storage).ok();
        io->clear_faults();
        const std::vector<std::string> committed = db.snapshot();
        add_rows(db, changed ? 704 : 2100, 3);
        if (changed) {
          ASSERT_TRUE(db.person().update_value(1, 1, Value::make_string("next")).ok());
        }
        auto again = db.persistence.persist_tables(db.storage);
        if (changed && !again.ok()) {
          EXPECT_NE(again.error().to_string().find("was not written into the table files"),
                    std::string::npos)
              << again.error().to_string();
          expected = committed;
        } else {
          ASSERT_TRUE(again.ok()) << again.error().to_string();
          expected = db.snapshot();
        }
      }
      Db db(dir_.path(), io);
      ASSERT_TRUE(TablePersistence::settle_all_staging(*io, dir_.path()).ok());
      auto loaded = db.persistence.load_tables(db.storage);
      ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
      EXPECT_EQ(db.snapshot(), expected);
      if (!failed) break;
    }
  }
}

// The persist of a commit whose changes were not logged takes tables that
// gained rows (a table never written before too) or changed rows whose
// pages can be rebuilt in place, in one journal block; it refuses, writing
// nothing, while a table holds a change that cannot be made in place (here
// a value grown into the overflow file), which the next full persist makes.
TEST_F(TablePersistenceTest, AnAppendedPersistTakesAddedAndChangedRows) {
  auto io = std::make_shared<FaultInjectionFileIo>();
  std::vector<std::string> expected;
  {
    Db db(dir_.path(), io);
    add_rows(db, 0, 5000);
    auto first = db.persistence.persist_appended_tables(db.storage, {});
    ASSERT_TRUE(first.ok() && *first);
    add_rows(db, 5000, 10);
    ASSERT_TRUE(db.person().update_value(3, 1, Value::make_string("changed")).ok());
    ASSERT_TRUE(db.person().delete_row(4, false, 0).ok());
    const uint64_t syncs = io->count(Op::Sync);
    auto changed = db.persistence.persist_appended_tables(db.storage, {});
    ASSERT_TRUE(changed.ok() && *changed);
    EXPECT_FALSE(db.person().dirty());
    // The block's sync is the commit: the table files are not synced.
    EXPECT_EQ(io->count(Op::Sync), syncs + 1);

    add_rows(db, 5010, 2);
    ASSERT_TRUE(db.person().update_value(5, 1, Value::make_string(std::string(9000, 'o'))).ok());
    const uint64_t writes = io->count(Op::Write);
    auto refused = db.persistence.persist_appended_tables(db.storage, {});
    ASSERT_TRUE(refused.ok());
    EXPECT_FALSE(*refused);
    EXPECT_EQ(io->count(Op::Write), writes);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    add_rows(db, 5012, 3);
    ASSERT_TRUE(db.person().update_value(6, 1, Value::make_string("changed too")).ok());
    auto again = db.persistence.persist_appended_tables(db.storage, {});
    ASSERT_TRUE(again.ok() && *again);
    expected = db.snapshot();
  }
  Db db(dir_.path(), io);
  auto loaded = db.persistence.load_tables(db.storage);
  ASSERT_TRUE(loaded.ok()) << loaded.error().to_string();
  EXPECT_EQ(db.snapshot(), expected);
}

// A reopened table builds its key map at the first use, not at the open.
// Readers that look keys up together, each under its own read guard, one
// key at a time or many at once, all find the rows the keys were written
// to, and none finds a key that was never written.
TEST_F(TablePersistenceTest, ReadersLookingKeysUpTogetherAfterReopenFindTheirRows) {
  constexpr int64_t kRows = 3 * NodeGroup::kCapacity + 17;
  {
    Db db(dir_.path(), local_file_io());
    std::vector<std::vector<Value>> rows;
    for (int64_t i = 0; i < kRows; ++i) {
      rows.push_back({Value::make_int64(i * 7), Value::make_string("p")});
    }
    ASSERT_TRUE(db.person().insert_batch(std::move(rows), false, 0).ok());
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  }
  Db db(dir_.path(), local_file_io());
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  EXPECT_FALSE(db.person().key_map_built());
  constexpr int kReaders = 8;
  std::latch start(kReaders);
  std::vector<int64_t> wrong(kReaders, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      std::vector<Value> keys;
      std::vector<uint64_t> expected;
      for (int64_t i = 0; i < kRows; ++i) {
        const int64_t r = (i + t * 997) % kRows;
        keys.push_back(Value::make_int64(r * 7));
        expected.push_back(static_cast<uint64_t>(r));
        keys.push_back(Value::make_int64(r * 7 + 1));  // never written
      }
      std::vector<std::optional<uint64_t>> found(keys.size());
      auto table = db.storage.node_tables().get(kPerson);
      start.arrive_and_wait();
      if (t % 2 == 0) {
        for (size_t k = 0; k < keys.size(); ++k) found[k] = (*table)->find_key(keys[k]);
      } else {
        (*table)->find_keys(keys, found);
      }
      for (size_t k = 0; k < keys.size(); ++k) {
        const std::optional<uint64_t> want =
            k % 2 == 0 ? std::optional<uint64_t>(expected[k / 2]) : std::nullopt;
        wrong[t] += found[k] != want;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < kReaders; ++t) EXPECT_EQ(wrong[t], 0) << "reader " << t;
  EXPECT_TRUE(db.person().key_map_built());
  EXPECT_EQ(db.person().key_count(), static_cast<size_t>(kRows));
}

// The first change after a reopen checks keys against the rows the files
// hold, with the texts of a table built in memory, and what it changed
// reads back after the next reopen.
TEST_F(TablePersistenceTest, FirstChangeAfterReopenChecksKeysAsAlways) {
  using Keys = std::vector<std::pair<int64_t, std::optional<uint64_t>>>;
  const Keys kept = {{10, 0}, {20, 1}, {30, 2}};
  struct Case {
    const char* what;
    std::function<Result<void, StorageError>(NodeTable&)> change;
    std::string error;
    Keys keys;  // key -> row after the change
  };
  auto i64 = [](int64_t v) { return Value::make_int64(v); };
  auto ok = [](const auto& result) -> Result<void, StorageError> {
    if (!result.ok()) return make_unexpected(result.error());
    return {};
  };
  const std::vector<Case> cases = {
      {"insert of a held key",
       [&](NodeTable& t) { return ok(t.insert({i64(20), Value::make_string("x")}, false, 0)); },
       "index: Duplicate primary key value: '20' in table 'Person'", kept},
      {"insert of a Null key",
       [&](NodeTable& t) { return ok(t.insert({Value(), Value::make_string("x")}, false, 0)); },
       "page: NULL value not allowed for primary key column 'id' in table 'Person'", kept},
      {"insert of a new key",
       [&](NodeTable& t) { return ok(t.insert({i64(40), Value::make_string("x")}, false, 0)); },
       "",
       {{10, 0}, {20, 1}, {30, 2}, {40, 3}}},
      {"batch holding a held key",
       [&](NodeTable& t) {
         return ok(t.insert_batch(
             {{i64(40), Value::make_string("x")}, {i64(10), Value::make_string("y")}}, false, 0));
       },
       "index: Duplicate primary key value: '10' in table 'Person'",
       {{10, 0}, {20, 1}, {30, 2}, {40, std::nullopt}}},
      {"key updated to a held one", [&](NodeTable& t) { return t.update_value(0, 0, i64(30)); },
       "index: Duplicate primary key value: '30' in table 'Person'", kept},
      {"key updated to a new one",
       [&](NodeTable& t) { return t.update_value(0, 0, i64(11)); },
       "",
       {{10, std::nullopt}, {11, 0}, {20, 1}, {30, 2}}},
      {"row deleted",
       [&](NodeTable& t) { return t.delete_row(1, false, 0); },
       "",
       {{10, 0}, {20, std::nullopt}, {30, 2}}},
  };
  auto check_keys = [&](Db& db, const Keys& keys) {
    for (const auto& [key, row] : keys) EXPECT_EQ(db.person().find_key(i64(key)), row) << key;
    size_t live = 0;
    for (const auto& entry : keys) live += entry.second.has_value();
    EXPECT_EQ(db.person().key_count(), live);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_.path());
    std::filesystem::create_directory(dir_.path());
    {
      Db db(dir_.path(), local_file_io());
      fill(db);
      ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    }
    {
      Db db(dir_.path(), local_file_io());
      ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
      ASSERT_FALSE(db.person().key_map_built());
      const auto changed = c.change(db.person());
      EXPECT_EQ(changed.ok() ? "" : changed.error().to_string(), c.error);
      check_keys(db, c.keys);
      ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    }
    Db db(dir_.path(), local_file_io());
    ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
    check_keys(db, c.keys);
  }
}

// A copy of a reopened table taken before its key map is built builds its
// own from its own rows; one taken after holds the built map. Neither
// follows a later change of the table, which reads back after a reopen.
TEST_F(TablePersistenceTest, CopiesOfAReopenedTableHoldTheirOwnKeys) {
  {
    Db db(dir_.path(), local_file_io());
    fill(db);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  }
  const Value bob = Value::make_int64(20);
  {
    Db db(dir_.path(), local_file_io());
    ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
    const NodeTable before = db.person().clone();
    EXPECT_FALSE(before.key_map_built());
    EXPECT_EQ(db.person().find_key(bob), 1u);
    EXPECT_FALSE(before.key_map_built());
    const NodeTable after = db.person().clone();
    EXPECT_TRUE(after.key_map_built());
    ASSERT_TRUE(db.person().delete_row(1, false, 0).ok());
    EXPECT_FALSE(db.person().find_key(bob));
    for (const NodeTable* copy : {&before, &after}) {
      EXPECT_EQ(copy->find_key(bob), 1u);
      EXPECT_EQ(copy->key_count(), 3u);
    }
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  }
  Db db(dir_.path(), local_file_io());
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  EXPECT_FALSE(db.person().find_key(bob));
  EXPECT_EQ(db.person().find_key(Value::make_int64(30)), 2u);
}

// A reopened table reads a column's values when the column is first read,
// and that column's alone; a relationship table its endpoints, and each
// property, the same way. Every value reads back as written.
TEST_F(TablePersistenceTest, AReopenedTableReadsEachColumnOnFirstUse) {
  std::vector<std::string> expected;
  {
    Db db(dir_.path(), local_file_io());
    fill(db);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    expected = db.snapshot();
  }
  Db db(dir_.path(), local_file_io());
  // The open restores the key's ART index before the tables load.
  ASSERT_TRUE(db.person().build_art_index("pk").ok());
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  EXPECT_FALSE(db.person().all_loaded());
  EXPECT_FALSE(db.knows().all_loaded());
  EXPECT_EQ(db.person().num_rows(), 3u);
  EXPECT_EQ(db.knows().num_edges(), 2u);
  EXPECT_EQ(db.person().get_value(1, 1)->to_display_string(), "bob");
  EXPECT_EQ(db.knows().property(0)[1], Value::make_int64(2002));
  EXPECT_FALSE(db.person().all_loaded());
  EXPECT_FALSE(db.knows().all_loaded());
  EXPECT_EQ(db.snapshot(), expected);
  // Every column read leaves the ART index unbuilt until a lookup asks
  // for it.
  (void)db.person().node_groups();
  EXPECT_FALSE(db.person().all_loaded());
  const ArtIndex* art = db.person().art_index();
  ASSERT_NE(art, nullptr);
  EXPECT_EQ(art->entry_count(), 3u);
  EXPECT_TRUE(db.person().all_loaded());
  EXPECT_TRUE(db.knows().all_loaded());
}

// Readers that read a reopened table for the first time all at once, each
// by another road (cell by cell, a column in order, the groups, the keys,
// the ART index, the edges and their lists, a property), see every value,
// deleted rows and edges and Nulls included.
TEST_F(TablePersistenceTest, ReadersReadingAReopenedTableTogetherSeeEveryValue) {
  constexpr int64_t kRows = 3 * NodeGroup::kCapacity + 17;
  auto name = [](int64_t i) {
    return i % 13 == 0 ? Value::null() : Value::make_string("p" + std::to_string(i));
  };
  std::vector<std::string> expected;
  {
    Db db(dir_.path(), local_file_io());
    std::vector<std::vector<Value>> rows;
    for (int64_t i = 0; i < kRows; ++i) rows.push_back({Value::make_int64(i * 7), name(i)});
    ASSERT_TRUE(db.person().insert_batch(std::move(rows), false, 0).ok());
    for (int64_t i = 0; i < kRows; ++i) {
      db.add_knows(static_cast<uint64_t>(i), static_cast<uint64_t>((i * 5) % kRows), i);
    }
    for (int64_t i = 0; i < kRows; i += 101) {
      ASSERT_TRUE(db.person().delete_row(static_cast<uint64_t>(i), false, 0).ok());
      ASSERT_TRUE(db.knows().delete_edge(static_cast<uint64_t>(i)).ok());
    }
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
    expected = db.snapshot();
  }
  Db db(dir_.path(), local_file_io());
  ASSERT_TRUE(db.person().build_art_index("pk").ok());
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  ASSERT_FALSE(db.person().all_loaded());
  constexpr int kReaders = 8;
  std::latch start(kReaders);
  std::vector<int64_t> wrong(kReaders, 0);
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&, t] {
      auto person = db.storage.node_tables().get(kPerson);
      auto knows = db.storage.rel_tables().get(kKnows);
      const NodeTable& p = **person;
      const RelTable& k = **knows;
      auto deleted = [](int64_t i) { return i % 101 == 0; };
      start.arrive_and_wait();
      switch (t % 4) {
        case 0:
          for (int64_t i = 0; i < kRows; ++i) {
            const StoredValue v = p.get_value(static_cast<uint64_t>(i), 1);
            const Value want = deleted(i) ? Value::null() : name(i);
            wrong[t] += !v || *v != want;
          }
          break;
        case 1:
          p.for_each_value(0, [&](uint64_t row, const Value& v) {
            const auto i = static_cast<int64_t>(row);
            wrong[t] += v != (deleted(i) ? Value::null() : Value::make_int64(i * 7));
          });
          for (int64_t i = 1; i < kRows; i += 7) {
            wrong[t] += p.find_key(Value::make_int64(i * 7)) !=
                        (deleted(i) ? std::nullopt : std::optional<uint64_t>(i));
          }
          break;
        case 2: {
          uint64_t linked = 0;
          k.forward().for_each(
              [&](uint64_t, Adjacency::List adjacent) { linked += adjacent.size(); });
          wrong[t] += linked != kRows - (kRows + 100) / 101;
          for (int64_t i = 0; i < kRows; ++i) {
            const EdgeEndpoints ends = k.edges()[static_cast<size_t>(i)];
            const EdgeEndpoints want = deleted(i)
                                           ? EdgeEndpoints{RelTable::kDeleted, RelTable::kDeleted}
                                           : EdgeEndpoints{static_cast<uint64_t>(i),
                                                           static_cast<uint64_t>((i * 5) % kRows)};
            wrong[t] += ends != want;
          }
          break;
        }
        default: {
          const PropertyColumn& since = k.property(0);
          for (int64_t i = 0; i < kRows; ++i) {
            wrong[t] += since[static_cast<size_t>(i)] !=
                        (deleted(i) ? Value::null() : Value::make_int64(i));
          }
          std::vector<uint64_t> found =
              p.art_range_scan(Value::make_int64(14), true, Value::make_int64(14), true, 10);
          wrong[t] += found != std::vector<uint64_t>{2};
          uint64_t rows = 0;
          for (const NodeGroup& group : p.node_groups()) rows += group.row_count();
          wrong[t] += rows != kRows;
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (int t = 0; t < kReaders; ++t) EXPECT_EQ(wrong[t], 0) << "reader " << t;
  EXPECT_EQ(db.snapshot(), expected);
}

// A damaged page of a column the open did not read fails the column's first
// read and every read after it, and every change of its table, with an
// error naming the file; the table's other columns read as stored, and the
// damaged file is never written over.
TEST_F(TablePersistenceTest, ADamagedColumnFailsEveryReadOfIt) {
  {
    Db db(dir_.path(), local_file_io());
    fill(db);
    ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  }
  const std::string file = dir_.file("col_0_1");
  std::vector<uint8_t> bytes = testing::read_file_bytes(file);
  bytes.at(kPageHeaderBytes + 2) ^= 0xFF;
  testing::write_file_bytes(file, bytes);
  Db db(dir_.path(), local_file_io());
  ASSERT_TRUE(db.persistence.load_tables(db.storage).ok());
  auto names_file = [&](const StorageError& error) {
    return error.to_string().find(file) != std::string::npos;
  };
  EXPECT_EQ(db.person().get_value(2, 0)->as_int64(), 30);
  EXPECT_EQ(db.storage.load_failures()->count(), 0u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto read = db.person().load_columns(std::vector<size_t>{1});
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(names_file(read.error())) << read.error().to_string();
  }
  // A reader without an error path notes it for its statement.
  const StoredValue stand_in = db.person().get_value(0, 1);
  EXPECT_TRUE(stand_in && stand_in->is_null());
  ASSERT_TRUE(db.storage.load_failures()->since(0));
  EXPECT_TRUE(names_file(*db.storage.load_failures()->since(0)));
  auto inserted = db.person().insert({Value::make_int64(40), Value::make_string("dee")}, false, 0);
  ASSERT_FALSE(inserted.ok());
  EXPECT_TRUE(names_file(inserted.error()));
  EXPECT_EQ(db.person().num_rows(), 3u);
  ASSERT_TRUE(db.persistence.persist_tables(db.storage).ok());
  // A change without an error path goes on over the stand-ins; the table
  // is then refused a write.
  const uint64_t noted = db.storage.load_failures()->count();
  db.person().add_column({"age", false, CompressionType::Uncompressed, LogicalType::Int64});
  EXPECT_GT(db.storage.load_failures()->count(), noted);
  auto persisted = db.persistence.persist_tables(db.storage);
  ASSERT_FALSE(persisted.ok());
  EXPECT_TRUE(names_file(persisted.error())) << persisted.error().to_string();
  EXPECT_EQ(testing::read_file_bytes(file), bytes);
}

}  // namespace
}  // namespace ruvo::storage
