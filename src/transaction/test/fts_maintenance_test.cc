/*
 * Runs small write transactions on one node table and checks what full-text search finds
 * afterwards. A commit hands the commit step a full-text target made of catalog, storage and file
 * system; the indexes recorded in the catalog for the table are then brought up to date from the
 * rows in the transaction's undo entries. The tests compare search results with expected row
 * numbers, and call the maintenance again by hand to see its own result, which the commit does not
 * report. They also cover commits that write no row and a database whose path is the in-memory
 * one.
 */
#include "transaction/fts_maintenance.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/test/temp_dir.h"
#include "fts/index.h"
#include "fts/index_dir.h"
#include "fts/index_schema.h"
#include "transaction/commit.h"
#include "transaction/table_undo.h"
#include "transaction/table_writes.h"
#include "transaction/transaction_error.h"

namespace ruvo::transaction {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<uint64_t>;

Value i64(int64_t v) { return Value::make_int64(v); }
Value str(std::string v) { return Value::make_string(std::move(v)); }

storage::TableColumn fts_col(std::string name, bool pk = false) {
  return {std::move(name), pk, CompressionType::Uncompressed, LogicalType::Any};
}

// One database in a temporary directory: a keyed node table Doc(id, body),
// a catalog, a manager and an in-memory log; every commit runs the
// full-text step.
class FtsDb {
 public:
  using Write = std::function<void(TableWriter&, storage::NodeTable&)>;

  FtsDb()
      : wal_(std::move(*storage::Wal::open(io_, storage::kMemoryPath))),
        undo_(storage_),
        ctx_{own_, tm_, wal_, undo_} {
    // The maintenance finds index directories through this path, so it must be the same root that
    // index_dir() uses.
    storage_.set_db_path(dir_.path());
    doc_id_ = storage_.create_node_table("Doc", {fts_col("id", true), fts_col("body")});
  }

  std::string index_dir(const std::string& name) {
    return fts::fts_index_dir(dir_.path(), name).value();
  }
  // An index directory over the given text fields, recorded in the catalog
  // as an index of Doc.<column>.
  void create_index(const std::string& name, const std::string& column,
                    const std::vector<std::string>& fields) {
    // A failed creation returns here, before the catalog lists an index that was not made.
    auto made = fts::fts_create_index(*io_, index_dir(name), fts::text_schema(fields, "en_stem"));
    ASSERT_TRUE(made.ok()) << made.error();
    record_index(name, column);
  }
  // Writes the catalog entry alone and touches no directory, so a test can record an index whose
  // directory is incomplete or whose name gives no valid path.
  void record_index(const std::string& name, const std::string& column) {
    ASSERT_TRUE(catalog_.lock()->register_fts_index(name, "Doc", column).ok());
  }

  // Runs `write` in a transaction of its own and commits it.
  Result<void, TransactionError> commit(const Write& write) {
    auto t = *tm_.begin();
    own_.add(t->id());
    {
      // The writer ends with this block, before the transaction is committed.
      TableWriter writer{tm_, *t, nullptr};
      write(writer, **storage_.node_tables().get_mut(doc_id_));
    }
    // Read from the undo entries while the transaction is still open, and kept so that a test can
    // pass the same rows to sync_written_rows() again.
    last_written_ = written_rows_of(t->undo());
    // The checkpoint member stays empty; the third member is what makes the commit run the
    // full-text step.
    auto r = commit_transaction(ctx_, *t, CommitOptions{0, {}, &target_});
    // Checked for both outcomes: a commit that fails must leave its transaction aborted, and
    // either way the manager may count no writer afterwards.
    EXPECT_EQ(t->state(), r.ok() ? TransactionState::Committed : TransactionState::Aborted);
    EXPECT_EQ(tm_.writer_count(), 0u);
    return r;
  }
  // The rows of Doc whose document in the index matches `query`, ascending.
  Rows search(const std::string& name, const std::string& column, const std::string& query) {
    auto handle = fts::find_or_open_fts_index(storage_.fts_indexes(), *io_, name, index_dir(name));
    EXPECT_TRUE(handle.ok()) << handle.error();
    auto hits = (*handle)->reader().value()->search(column, query, 100);
    EXPECT_TRUE(hits.ok()) << hits.error();
    Rows out;
    for (const fts::FtsHit& h : *hits) out.push_back(h.row);
    // Hits arrive in the search's own order, so they are sorted to compare with literal row lists.
    // Duplicates are kept: a row indexed twice would show up twice and fail the comparison.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are initialized in declaration order, whatever the constructor lists: io_ must precede
  // wal_, storage_ must precede undo_, and ctx_ and target_ must follow the members they are built
  // from.
  std::shared_ptr<FileIo> io_ = local_file_io();
  testing::TempDir dir_{"ruvo-fts-commit"};
  storage::StorageManager storage_;
  uint64_t doc_id_ = 0;
  SharedCatalog catalog_;
  TransactionManager tm_;
  TransactionSet own_;
  storage::LockedWal wal_;
  TableUndo undo_;
  TransactionContext ctx_;
  FtsCommitTarget target_{catalog_, storage_, *io_};
  std::vector<fts::WrittenRow> last_written_;
};

void insert(TableWriter& w, storage::NodeTable& t, int64_t id, const std::string& body) {
  ASSERT_TRUE(w.insert_node(t, {i64(id), str(body)}).ok());
}
// Column 1 is body; row is the row number in the table, not the id key.
void update(TableWriter& w, storage::NodeTable& t, uint64_t row, const std::string& body) {
  ASSERT_TRUE(w.update_node(t, row, 1, str(body)).ok());
}
void remove(TableWriter& w, storage::NodeTable& t, uint64_t row) {
  ASSERT_TRUE(w.delete_node(t, row).ok());
}
void insert_fox(TableWriter& w, storage::NodeTable& t) { insert(w, t, 1, "quick fox"); }

TEST(WrittenRows, EachPairOnceInOrderOfFirstAppearance) {
  struct Case {
    std::vector<std::pair<uint64_t, uint64_t>> undo;  // (table, row) of each entry
    std::vector<std::pair<uint64_t, uint64_t>> written;
  } cases[] = {
      {{}, {}},
      {{{1, 0}}, {{1, 0}}},
      {{{1, 5}, {1, 2}, {1, 5}, {1, 2}}, {{1, 5}, {1, 2}}},
      // The same row number of another table is another row.
      {{{1, 3}, {2, 3}, {1, 3}, {2, 4}}, {{1, 3}, {2, 3}, {2, 4}}},
  };
  // For the undo rows (1,5), (1,2), (1,5), (1,2) the result is (1,5), (1,2): repeats are dropped
  // and the order is not sorted by row.
  for (const auto& c : cases) {
    std::vector<UndoEntry> undo;
    for (auto [table, row] : c.undo) undo.push_back({{}, table, row, 0, UndoKind::Insert});
    std::vector<std::pair<uint64_t, uint64_t>> written;
    for (const fts::WrittenRow& w : written_rows_of(undo)) written.emplace_back(w.table_id, w.row);
    EXPECT_EQ(written, c.written);
  }
}

// The steps share one database and build on each other, so their order matters. Expected values
// are row numbers counted from 0: keys 1, 2 and 3 sit in rows 0, 1 and 2. The en_stem schema lets
// the query "cat" match "cats".
TEST(FtsCommit, CommittedWritesAreSearchable) {
  FtsDb db;
  db.create_index("docs", "body", {"body"});
  struct Step {
    const char* what;
    FtsDb::Write write;
    std::map<std::string, Rows> found;  // query -> rows
  } steps[] = {
      {"insert",
       [](TableWriter& w, storage::NodeTable& t) {
         insert(w, t, 1, "cats are running");
         insert(w, t, 2, "dogs are running");
         insert(w, t, 3, "a sleeping cat");
       },
       {{"cat", {0, 2}}, {"running", {0, 1}}}},
      {"update",
       [](TableWriter& w, storage::NodeTable& t) { update(w, t, 0, "birds are flying"); },
       {{"cat", {2}}, {"bird", {0}}, {"running", {1}}}},
      {"delete",
       [](TableWriter& w, storage::NodeTable& t) { remove(w, t, 1); },
       {{"running", {}}, {"dog", {}}, {"bird", {0}}}},
      // A row written several times is indexed with its final text.
      {"insert, update and delete in one transaction",
       [](TableWriter& w, storage::NodeTable& t) {
         // Key 4 lands in row 3, which the next line updates, so "red" must find nothing. Row 2
         // held the last text with "cat".
         insert(w, t, 4, "red fox");
         update(w, t, 3, "blue fox");
         remove(w, t, 2);
       },
       {{"fox", {3}}, {"red", {}}, {"cat", {}}}},
      {"insert then delete of one row",
       [](TableWriter& w, storage::NodeTable& t) {
         // Key 5 takes row 4 although rows 1 and 2 were deleted: their numbers are not used again
         // here.
         insert(w, t, 5, "ghost");
         remove(w, t, 4);
       },
       {{"ghost", {}}, {"fox", {3}}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(db.commit(step.write).ok());
    for (const auto& [query, rows] : step.found) {
      EXPECT_EQ(db.search("docs", "body", query), rows) << query;
    }
  }
}

// Each case puts a troublesome index beside a sound one. The commit must succeed and the sound
// index must find row 0 in every case.
TEST(FtsCommit, FailedMaintenanceDoesNotFailTheCommit) {
  struct Case {
    const char* what;
    std::function<void(FtsDb&)> setup;
    std::string failure;  // of the maintenance; empty: the index is passed over
  } cases[] = {
      {"directory without meta.json",
       [](FtsDb& db) {
         fs::create_directories(db.index_dir("bare"));
         db.record_index("bare", "body");
       },
       ""},
      {"name that is no path component", [](FtsDb& db) { db.record_index("../escape", "body"); },
       ""},
      {"column missing from the index",
       [](FtsDb& db) { db.create_index("titles", "body", {"title"}); },
       "FTS: sync index 'titles': FTS: column 'body' is not indexable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FtsDb db;
    db.create_index("docs", "body", {"body"});
    c.setup(db);
    ASSERT_TRUE(db.commit(insert_fox).ok());
    // The sound index is maintained all the same.
    EXPECT_EQ(db.search("docs", "body", "fox"), Rows{0});
    // The commit succeeds without telling of a failed index, so the same rows are synced once more
    // to get the error text.
    auto again = sync_written_rows(db.target_, db.last_written_);
    EXPECT_EQ(again.ok() ? std::string() : again.error().to_string(), c.failure);
    EXPECT_FALSE(fs::exists(db.dir_.file("escape")));
  }
}

TEST(FtsCommit, NoWrittenRowTakesNoCatalogLock) {
  FtsDb db;
  db.create_index("docs", "body", {"body"});
  // Held until the test ends, so the direct sync_written_rows() call below runs under it too.
  auto held = db.catalog_.lock();
  // Holding the catalog lock here would block a commit that took it.
  std::thread other([&] { EXPECT_TRUE(db.commit([](TableWriter&, storage::NodeTable&) {}).ok()); });
  // A commit that took the catalog lock would hang the test here instead of failing an
  // expectation.
  other.join();
  EXPECT_TRUE(db.last_written_.empty());
  EXPECT_EQ(sync_written_rows(db.target_, db.last_written_).value(), 0u);
  // No index was opened for an empty list of rows. The test avoids search(), which opens the index
  // itself.
  EXPECT_EQ(db.storage_.get_fts_index("docs"), nullptr);
}

TEST(FtsCommit, MemoryDatabaseHasNoIndexDirectories) {
  FtsDb db;
  db.create_index("docs", "body", {"body"});
  // Changed after the index was created, so a real directory and a catalog entry exist and a row
  // is written; the path alone makes the sync count 0.
  db.storage_.set_db_path(std::string(fts::kMemoryPath));
  ASSERT_TRUE(db.commit(insert_fox).ok());
  EXPECT_EQ(sync_written_rows(db.target_, db.last_written_).value(), 0u);
  EXPECT_EQ(db.storage_.get_fts_index("docs"), nullptr);
}

}  // namespace
}  // namespace ruvo::transaction
