// The storage manager and engine: ids across the three kinds, lookups and
// drops by exact name, the primary-key ART index and its range scan, vector
// index builds over a column, the spill handle, disk statistics, and
// concurrent lookups and drops.

#include "storage/table/storage_manager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/memory_account.h"
#include "storage/storage_engine.h"
#include "storage/test/test_util.h"

namespace ruvo::storage {
namespace {

using testing::TempDir;

Value int_of(int64_t v) { return Value::make_int64(v); }
Value vec(std::vector<Value> items) { return Value::make_list(std::move(items)); }

// Gives a column list that starts with "id", whose second field is true; the ART index and key
// lookups below work on that column. Extra names follow it with the default for that field, so
// keyed({"emb"}) has two columns and each inserted row needs its values in that order.
std::vector<TableColumn> keyed(std::vector<std::string> extra = {}) {
  std::vector<TableColumn> cols{{"id", true}};
  for (std::string& name : extra) cols.push_back({std::move(name)});
  return cols;
}

// Success becomes the empty string, so a table of cases can hold good and failing calls alike and
// compare them all as text.
std::string error_of(const auto& result) { return result.ok() ? "" : result.error().to_string(); }

// Member order matters here: the engine is built from the directory path and the buffer manager,
// so both are declared before it and destroyed after it. sm_ is only a reference into engine_,
// which lets a test go through the engine or straight to the manager on the same state.
class StorageEngineTest : public ::testing::Test {
 protected:
  TempDir dir_;
  SharedBufferManager bm_ =
      std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
  StorageEngine engine_{dir_.path(), bm_};
  StorageManager& sm_ = engine_.storage_manager();

  // An ASSERT inside a helper ends the helper, not the test, so a failed insert is reported while
  // the test runs on. The table guard is released on return, before the caller looks anything up.
  // Rows are numbered from 0 in insertion order, which the expected row lists below rely on.
  void insert(std::string_view table, std::vector<Value> row) {
    auto t = sm_.node_table_by_name_mut(table);
    ASSERT_TRUE(t);
    ASSERT_TRUE((*t)->insert(std::move(row), false, 0).ok());
  }
  // The lock is held across both calls, so the id from intern is used under the same guard that
  // produced it.
  std::optional<std::string> registered(const FileKey& key) {
    auto bm = bm_->lock();
    return bm->registered_path(bm->intern(key));
  }
};

TEST_F(StorageEngineTest, OneIdCounterForAllKinds) {
  // Ids run 0, 1, 2 over a node table, a vector index and a relationship table. Restoring id 12
  // moves the counter past it, so City gets 13 and the next id is 14.
  EXPECT_EQ(sm_.create_node_table("Person", keyed()), 0u);
  EXPECT_EQ(engine_.build_vector_index({"v", "Person", "id", DistanceMetric::L2, 2}).value(), 1u);
  EXPECT_EQ(sm_.create_rel_table("Knows", 0, 0, {}), 2u);
  sm_.restore_vector_index(12, {"old", "Person", "id", DistanceMetric::Cosine, 2});
  EXPECT_GE(sm_.create_node_table("City", keyed()), 13u);
  sm_.restore_vector_index(5, {"older", "Person", "id", DistanceMetric::Cosine, 2});
  EXPECT_EQ(sm_.next_id(), 14u);  // a lower restored id leaves the counter alone
  // The index file is named after the id, not the index name: "v" received id 1, hence vi_1.idx in
  // the database directory.
  EXPECT_EQ(registered(FileKey::vector_index("vi_1")), dir_.file("vi_1.idx"));
}

TEST_F(StorageEngineTest, NamesAreExactAndDropsLeaveOthers) {
  sm_.create_node_table("Person", keyed());
  sm_.create_rel_table("Knows", 0, 0, {});
  EXPECT_TRUE(sm_.node_table_by_name("Person"));
  EXPECT_FALSE(sm_.node_table_by_name("person"));
  // The kinds are looked up apart: a relationship name is not found as a node table, and the drop
  // of "Knows" as a node table below must fail and leave it in place.
  EXPECT_FALSE(sm_.node_table_by_name("Knows"));
  EXPECT_TRUE(sm_.rel_table_by_name("Knows"));
  EXPECT_FALSE(sm_.drop_node_table("Nobody"));
  EXPECT_FALSE(sm_.drop_node_table("Knows"));
  EXPECT_EQ(sm_.node_tables().size(), 1u);
  EXPECT_EQ(sm_.rel_tables().size(), 1u);
  EXPECT_TRUE(sm_.drop_node_table("Person"));
  EXPECT_FALSE(sm_.drop_node_table("Person"));
  EXPECT_FALSE(sm_.node_table_by_name("Person"));
  EXPECT_TRUE(sm_.drop_rel_table("Knows"));
  EXPECT_EQ(sm_.rel_tables().size(), 0u);
}

// A name looked up again and again sees every change of what it names: a
// rename, a drop, a new table under the name, another manager holding the
// name (also one made where a destroyed one was), and a table taken out by
// its id alone.
TEST_F(StorageEngineTest, RepeatedLookupsFollowNameChanges) {
  // Returns the id and not the guard, so no lookup is still holding the table when the rename or
  // drop that follows runs.
  auto id_of = [](const StorageManager& sm, std::string_view name) -> std::optional<uint64_t> {
    auto table = sm.node_table_by_name(name);
    if (!table) return std::nullopt;
    return (*table)->table_id();
  };
  const uint64_t first = sm_.create_node_table("Person", keyed());
  EXPECT_EQ(id_of(sm_, "Person"), first);
  // The same lookup twice, so that an answer kept from the first would be in use before the rename
  // puts it to the test.
  EXPECT_EQ(id_of(sm_, "Person"), first);
  ASSERT_TRUE(sm_.rename_table("Person", "People"));
  EXPECT_EQ(id_of(sm_, "Person"), std::nullopt);
  EXPECT_EQ(id_of(sm_, "People"), first);
  ASSERT_TRUE(sm_.drop_node_table("People"));
  EXPECT_EQ(id_of(sm_, "People"), std::nullopt);
  const uint64_t second = sm_.create_node_table("People", keyed());
  EXPECT_EQ(id_of(sm_, "People"), second);

  std::optional<StorageManager> other(std::in_place);
  // Three tables take ids 0 to 2 in this manager, so id 1, which People has in sm_, belongs to B
  // here. A lookup that carried the id over from sm_ would return B instead of nothing.
  for (const char* name : {"A", "B", "C"}) other->create_node_table(name, keyed());
  EXPECT_EQ(id_of(*other, "People"), std::nullopt);  // not the table of id 1 there
  const uint64_t theirs = other->create_node_table("People", keyed());
  EXPECT_EQ(id_of(*other, "People"), theirs);
  EXPECT_EQ(id_of(sm_, "People"), second);
  EXPECT_EQ(id_of(*other, "People"), theirs);
  // An optional builds its value in its own storage, so an answer remembered by the manager's
  // address alone would still find the People table of the destroyed manager.
  other.reset();
  other.emplace();  // most likely at the same address
  EXPECT_EQ(id_of(*other, "People"), std::nullopt);

  // Removes the table from the map directly, without going through drop_node_table, so the lookup
  // has to notice the change by itself.
  EXPECT_TRUE(sm_.node_tables().remove(second));
  EXPECT_EQ(id_of(sm_, "People"), std::nullopt);
}

TEST_F(StorageEngineTest, ArtIndexLifecycle) {
  sm_.create_node_table("Person", keyed());
  sm_.create_rel_table("Knows", 0, 0, {});
  // Keys 3, 1, 2 land in rows 0, 1, 2, so the scan from 1 to 3 below gives rows 1, 2, 0.
  for (int64_t k : {3, 1, 2}) insert("Person", {int_of(k)});
  struct Case {
    std::string name;
    std::string error;
    std::string expected;
  };
  // The calls run while the list is being built, and a braced list is evaluated left to right.
  // "again" therefore meets the index that "build" has just made; reordering the entries changes
  // their results.
  const std::vector<Case> cases = {
      {"build", error_of(engine_.create_art_index("Person", "Person_pk_idx")), ""},
      {"again", error_of(engine_.create_art_index("Person", "other")),
       "index: Table 'Person' already has an ART index"},
      {"absent", error_of(engine_.create_art_index("Nobody", "i")),
       "table not found: Node table 'Nobody' not found"},
      {"relationship", error_of(sm_.build_art_index("Knows", "i")),
       "table not found: Node table 'Knows' not found"},
      {"drop absent", error_of(sm_.drop_art_index("Nobody")),
       "table not found: Node table 'Nobody' not found"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
  {
    // The inner block ends the guard before the index is dropped and created again below.
    auto t = sm_.node_table_by_name("Person");
    EXPECT_EQ((*t)->art_index_name(), "Person_pk_idx");
    EXPECT_EQ((*t)->art_range_scan(int_of(1), true, int_of(3), true, 10),
              (std::vector<uint64_t>{1, 2, 0}));
  }
  const FileKey key = FileKey::index("Person_pk_idx");
  EXPECT_EQ(registered(key), dir_.file("Person_pk_idx.art"));
  // A registered name is left as it is across drop and create.
  bm_->lock()->register_file(key, "elsewhere");
  ASSERT_TRUE(sm_.drop_art_index("Person").ok());
  ASSERT_TRUE(sm_.drop_art_index("Person").ok());  // none left: still fine
  ASSERT_TRUE(engine_.create_art_index("Person", "Person_pk_idx").ok());
  EXPECT_EQ(registered(key), "elsewhere");
}

TEST_F(StorageEngineTest, ArtRangeScan) {
  sm_.create_node_table("T", keyed());
  // In key order the rows are 1 (10), 2 (20), 0 (30), 4 (40), 3 (50), which is why the expected
  // lists are not ascending.
  for (int64_t k : {30, 10, 20, 50, 40}) insert("T", {int_of(k)});  // rows 0..4
  auto scan = [&](std::optional<Value> lo, bool lo_in, std::optional<Value> hi, bool hi_in,
                  uint64_t limit) {
    auto t = sm_.node_table_by_name("T");
    return (*t)->art_range_scan(lo, lo_in, hi, hi_in, limit);
  };
  using Rows = std::vector<uint64_t>;
  constexpr uint64_t kAll = UINT64_MAX;
  // Key 10 is in row 1, but without an index the scan returns an empty list instead of falling
  // back to reading the rows.
  EXPECT_EQ(scan(int_of(10), true, int_of(10), true, 1), Rows{});  // no index yet
  ASSERT_TRUE(sm_.build_art_index("T", "T_pk_idx").ok());
  struct Case {
    std::string name;
    Rows got;
    Rows expected;
  };
  // A missing bound leaves its side open, and so does a null value, even when marked exclusive:
  // null to 20 inclusive gives keys 10 and 20, rows 1 and 2. With both ends exclusive, 20 to 50
  // leaves 30 and 40, rows 0 and 4. A point needs both ends inclusive; one exclusive end makes it
  // empty.
  const std::vector<Case> cases = {
      {"everything in key order",
       scan(std::nullopt, true, std::nullopt, true, kAll),
       {1, 2, 0, 4, 3}},
      {"point", scan(int_of(20), true, int_of(20), true, 1), {2}},
      {"absent point", scan(int_of(25), true, int_of(25), true, 1), {}},
      {"lower exclusive", scan(int_of(20), false, int_of(20), true, 1), {}},
      {"upper exclusive", scan(int_of(20), true, int_of(20), false, 1), {}},
      {"limit 2 of 5", scan(std::nullopt, true, std::nullopt, true, 2), {1, 2}},
      {"upper only, inclusive", scan(std::nullopt, true, int_of(30), true, kAll), {1, 2, 0}},
      {"upper only, exclusive", scan(std::nullopt, true, int_of(30), false, kAll), {1, 2}},
      {"null lower is no bound", scan(Value(), false, int_of(20), true, kAll), {1, 2}},
      {"open range", scan(int_of(20), false, int_of(50), false, kAll), {0, 4}},
      {"limit 0", scan(std::nullopt, true, std::nullopt, true, 0), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;
}

// Keys of one table looked up together under one guard, by display text.
TEST_F(StorageEngineTest, KeyLookupsInOneGuard) {
  sm_.create_node_table("T", keyed());
  for (int64_t k : {30, 10, 20}) insert("T", {int_of(k)});  // rows 0..2
  insert("T", {Value::make_string("x")});                // row 3
  // The types differ from the stored ones on purpose: the string "30" finds the integer 30 in row
  // 0 and the uint8 10 finds row 1. 25 has no row and gives nullopt. No ART index is built in this
  // test, so the lookup must work without one.
  const std::vector<Value> keys = {int_of(20), Value::make_string("30"), int_of(25),
                                   Value::make_string("x"), Value::make_uint8(10)};
  std::vector<std::optional<uint64_t>> rows(keys.size());
  ASSERT_TRUE(sm_.find_node_keys("T", keys, rows));
  EXPECT_EQ(rows, (std::vector<std::optional<uint64_t>>{2, 0, std::nullopt, 3, 1}));
  // Filled with 9 so that any write would show: an unknown table name, here "t" for "T", returns
  // false and leaves the output as it was.
  std::vector<std::optional<uint64_t>> untouched(keys.size(), 9);
  EXPECT_FALSE(sm_.find_node_keys("t", keys, untouched));
  EXPECT_EQ(untouched, std::vector<std::optional<uint64_t>>(keys.size(), 9));
}

TEST_F(StorageEngineTest, VectorIndexBuildSkipsNullsAndNonNumbers) {
  sm_.create_node_table("Doc", keyed({"emb"}));
  insert("Doc", {int_of(0), vec({int_of(1), int_of(2)})});
  insert("Doc", {int_of(1), Value()});
  insert("Doc", {int_of(2), vec({Value::make_double(3), Value::make_double(4)})});
  insert("Doc", {int_of(3), vec({int_of(1), Value::make_string("a")})});
  insert("Doc", {int_of(4), vec({int_of(5), int_of(6)})});
  {
    auto t = sm_.node_table_by_name_mut("Doc");
    // Row 4 holds a valid vector but is deleted before the build, so only rows 0 and 2 remain to
    // be indexed: integer and double lists both count, while the null and the list with a string
    // are skipped.
    ASSERT_TRUE((*t)->delete_row(4, false, 0).ok());
  }
  const uint64_t id =
      engine_.build_vector_index({"e", "Doc", "emb", DistanceMetric::L2, 2}).value();
  // Finds the index by name on each call and probes it by table row number, so it shows the state
  // after the latest build.
  auto rows = [&] {
    auto index = sm_.vector_index_by_name("e");
    std::vector<uint64_t> out;
    for (uint64_t r = 0; r < 5; ++r) {
      if ((*index)->hnsw.find(r)) out.push_back(r);
    }
    return out;
  };
  EXPECT_EQ(rows(), (std::vector<uint64_t>{0, 2}));
  EXPECT_TRUE(sm_.vector_index_by_name("e").value()->modified);

  // A column name that differs in case finds nothing: the index stays empty.
  engine_.build_vector_index({"E", "Doc", "EMB", DistanceMetric::L2, 2}).value();
  EXPECT_TRUE((*sm_.vector_index_by_name("E"))->hnsw.empty());

  {
    auto t = sm_.node_table_by_name_mut("Doc");
    for (uint64_t r = 0; r < 4; ++r) ASSERT_TRUE((*t)->delete_row(r, false, 0).ok());
  }
  // Populating again replaces the contents rather than adding to them: with all five rows deleted,
  // the earlier entries 0 and 2 must be gone.
  sm_.populate_vector_index(id);
  EXPECT_EQ(rows(), std::vector<uint64_t>{});
}

TEST_F(StorageEngineTest, VectorIndexFollowsItsNodeTable) {
  sm_.create_node_table("Doc", keyed({"emb"}));
  // The relationship table has an "emb" column as well, so the build below fails because of the
  // table's kind and not for want of the column.
  sm_.create_rel_table("Cites", 0, 0, {{"emb"}});
  EXPECT_EQ(error_of(engine_.build_vector_index({"r", "Cites", "emb", DistanceMetric::L2, 2})),
            "table not found: Node table 'Cites' not found");
  EXPECT_FALSE(sm_.vector_index_by_name("r"));
  const uint64_t id =
      engine_.build_vector_index({"e", "Doc", "emb", DistanceMetric::L2, 2}).value();
  ASSERT_TRUE(sm_.drop_node_table("Doc"));
  EXPECT_FALSE(sm_.vector_index_by_name("e"));
  EXPECT_FALSE(sm_.vector_index_map().get(id));
  sm_.populate_vector_index(id);  // gone: nothing happens
  // A new table of the same name starts without the old index.
  sm_.create_node_table("Doc", keyed({"emb"}));
  EXPECT_EQ(sm_.vector_indexes().size(), 0u);
}

TEST_F(StorageEngineTest, SpillerReachesEveryNodeTable) {
  auto dir = SpillDirectory::open(dir_.path());
  auto spiller = Spiller::create(dir, 1 << 20);
  const uint64_t a = sm_.create_node_table("A", keyed());
  engine_.attach_spiller(a);  // no handle yet
  EXPECT_EQ(sm_.node_tables().get(a).value()->spiller(), nullptr);
  sm_.create_node_table("B", keyed());
  // Setting the handle reaches tables that already exist, A and B here. A table created later
  // through the manager, like C, is given it by attach_spiller.
  engine_.set_spiller(spiller);
  EXPECT_EQ(sm_.node_table_by_name("A").value()->spiller(), spiller);
  EXPECT_EQ(sm_.node_table_by_name("B").value()->spiller(), spiller);
  const uint64_t c = sm_.create_node_table("C", keyed());
  engine_.attach_spiller(c);
  EXPECT_EQ(sm_.node_tables().get(c).value()->spiller(), spiller);
  engine_.set_spiller(nullptr);
  EXPECT_EQ(sm_.node_table_by_name("C").value()->spiller(), nullptr);
}

TEST(StorageStats, CountsDataFilesAndLog) {
  TempDir dir;
  auto write = [&](const std::string& name, size_t bytes) {
    // The temporary stream is closed at the end of the statement, so the full size is on disk
    // before the statistics are read.
    std::ofstream(dir.file(name), std::ios::binary) << std::string(bytes, 'x');
  };
  write("wal.log", 11);
  write("ruvo.lock", 0);
  write("catalog.json", 300);
  write("col_1_0", 9000);  // column files have no extension
  write("x.data", 20000);
  FileIo& io = *local_file_io();
  // Only x.data and the log make up the total: 20000 + 11 = 20011. The middle number is whole
  // blocks of data, 20000 / 8192 rounded down to 2; a block size of 0 below counts as 1 and gives
  // 20000.
  EXPECT_EQ(storage_stats(io, dir.path(), 8192), (StorageStats{20011, 2, 11}));
  EXPECT_EQ(storage_stats(io, dir.path(), 0), (StorageStats{20011, 20000, 11}));
  // A name that is nothing but ".data" has no extension by the filesystem library's rules, so the
  // file drops out and only the 11 log bytes remain.
  std::filesystem::rename(dir.file("x.data"), dir.file(".data"));
  EXPECT_EQ(storage_stats(io, dir.path(), 8192), (StorageStats{11, 0, 11}));
  std::filesystem::create_directory(dir.file("d.data"));  // counted by its listed size
  struct stat st{};
  ASSERT_EQ(::stat(dir.file("d.data").c_str(), &st), 0);
  const auto dir_size = static_cast<uint64_t>(st.st_size);
  EXPECT_EQ(storage_stats(io, dir.path(), 1), (StorageStats{11 + dir_size, dir_size, 11}));
  EXPECT_EQ(storage_stats(io, ":memory:", 8192), StorageStats{});
  EXPECT_EQ(storage_stats(io, dir.file("missing"), 8192), StorageStats{});
}

// Lookups, scans and drops of tables from 8 threads at once (run under the
// sanitizers): every guard stays valid while others drop and create.
TEST_F(StorageEngineTest, ConcurrentLookupsAndDrops) {
  constexpr int kTables = 32;
  for (int i = 0; i < kTables; ++i) {
    const std::string name = "T" + std::to_string(i);
    sm_.create_node_table(name, keyed());
    insert(name, {int_of(i)});
  }
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        // 7 and 32 share no factor, so each thread passes through all 32 names before repeating
        // one; thread 1 starts with T1, T8, T15. Even threads read while odd threads drop and
        // create, offset by t.
        const std::string name = "T" + std::to_string((round * 7 + t) % kTables);
        if (t % 2 == 0) {
          if (auto table = sm_.node_table_by_name(name)) found += (*table)->num_rows() == 1;
          const auto all = sm_.node_tables().collect_refs();
          // A table holds at most one row here, so this adds nothing to found; it is there to read
          // every table through the collected guards while others are dropped.
          for (const auto& entry : all) found += entry.value->num_rows() > 1;
        } else if (sm_.drop_node_table(name)) {
          // Of several threads dropping one name, only the one whose drop succeeded creates it
          // again. Every create is thus paired with a drop, which keeps the count at 32 or below.
          const uint64_t id = sm_.create_node_table(name, keyed());
          // Another thread may already have dropped the new table by name, so the lookup by id can
          // come back empty and the insert is then skipped.
          if (auto table = sm_.node_tables().get_mut(id)) {
            (void)(*table)->insert({int_of(round)}, false, 0);
          }
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_LE(sm_.node_tables().size(), static_cast<size_t>(kTables));
  EXPECT_GT(found.load(), 0);
}

}  // namespace
}  // namespace ruvo::storage
