// Write statements through the connection and the engine's plan executor:
// CREATE, SET and DELETE with their transaction's undo and log, over tables
// entered through the binder and mirrored in storage (statements that
// define tables are not run here).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "binder/statement_binding.h"
#include "catalog/catalog_file.h"
#include "main/connection.h"
#include "parser/parse_statement.h"

namespace ruvo::main {
namespace {

namespace fs = std::filesystem;

storage::TableColumn column(std::string name, LogicalType type, bool key = false) {
  return storage::TableColumn{std::move(name), key, CompressionType::Uncompressed, type};
}

// Each test gets its own directory and a database in it with node table T and relationship table
// L. SetUp builds both once; open() may then be called again to load the same path, and the tests
// work through ok(), rows() and live_edges().
class WriteStatements : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ruvo-writes-XXXXXX").string();
    // mkdtemp fills in the X's in place, so it needs the string's writable buffer, and it creates
    // the directory.
    dir_ = ::mkdtemp(pattern.data());
    path_ = dir_ + "/db";
    open();
    for (std::string_view ddl : {"CREATE NODE TABLE T(id INT64, x INT64, y INT64, PRIMARY KEY(id))",
                                 "CREATE REL TABLE L(FROM T TO T, w INT64)"}) {
      binder::BinderContext ctx{db_->catalog(), db_->functions()};
      ASSERT_TRUE(binder::bind_statement(ctx, *parser::parse_statement(ddl)).ok()) << ddl;
    }
    auto& tables = db_->storage().storage_manager();
    auto catalog = db_->catalog()->lock();
    // Storage gets the ids the catalog gave out and the columns in the order of the DDL, so that
    // both sides describe the same tables.
    const uint64_t t = *catalog->name_to_id.get("T");
    tables.restore_node_table(
        storage::NodeTable(t, "T",
                           {column("id", LogicalType::Int64, true), column("x", LogicalType::Int64),
                            column("y", LogicalType::Int64)}));
    tables.restore_rel_table(storage::RelTable(*catalog->name_to_id.get("L"), "L", t, t,
                                               {column("w", LogicalType::Int64)}));
    // Saved by hand, as no statement that defines tables ran through the connection; the later
    // reopens of this path depend on it.
    ASSERT_TRUE(save_catalog_locked(path_, *catalog, db_->io()).ok());
  }
  void TearDown() override {
    connection_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // Lets go of the old connection and database before opening the path again, so the new instance
  // starts from what is on disk. Settings are copied in on each call, so a change to settings_
  // counts from the next open().
  void open() {
    connection_.reset();
    db_.reset();
    DatabaseOptions options;
    options.settings = settings_;
    auto opened = Database::open(path_, std::move(options));
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    db_ = *opened;
    connection_ = std::make_unique<Connection>(db_);
  }

  // The rows as "a|b" texts, or "error: " and the message.
  std::vector<std::string> rows(std::string_view statement) {
    auto result = connection_->query(statement);
    // A failure becomes a single row, so tests compare refusals with the same EXPECT_EQ as
    // answers; an answer without rows stays an empty list.
    if (!result.ok()) return {"error: " + result.error().message()};
    std::vector<std::string> out;
    for (const DataChunk& chunk : result->chunks) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        std::string row;
        for (size_t c = 0; c < chunk.num_columns(); ++c) {
          const auto v = chunk.get_value(c, r);
          if (c > 0) row += '|';
          row += v && !v->is_null() ? v->to_display_string() : "null";
        }
        out.push_back(row);
      }
    }
    return out;
  }
  // The ASSERT ends only this helper: after a failed statement the test is marked failed but
  // carries on with its next line.
  void ok(std::string_view statement) {
    auto result = connection_->query(statement);
    ASSERT_TRUE(result.ok()) << statement << ": " << result.error().message();
  }
  std::vector<std::string> ids() { return rows("MATCH (n:T) RETURN n.id ORDER BY n.id"); }
  // Counts in the storage table itself, past the query engine, so an edge left behind by a delete
  // or a rollback shows up here.
  uint64_t live_edges() {
    auto rel = db_->storage().storage_manager().rel_table_by_name("L");
    uint64_t n = 0;
    (*rel)->for_each_live_edge([&](uint64_t, uint64_t, uint64_t) { ++n; });
    return n;
  }

  DatabaseSettings settings_;
  std::string dir_;
  std::string path_;
  std::shared_ptr<Database> db_;
  // Declared after db_, so it is also destroyed before it, the order that open() and TearDown()
  // keep by hand.
  std::unique_ptr<Connection> connection_;
};

using Rows = std::vector<std::string>;

TEST_F(WriteStatements, CreateSetAndDelete) {
  EXPECT_EQ(rows("UNWIND [1, 2, 3] AS i CREATE (n:T {id: i, x: i * 2, y: i + 100}) "
                 "RETURN n.id, n.x, n.y"),
            (Rows{"1|2|101", "2|4|102", "3|6|103"}));
  ok("MATCH (a:T {id: 1}), (b:T {id: 2}) CREATE (a)-[:L {w: 5}]->(b)");
  EXPECT_EQ(live_edges(), 1u);

  // Both right sides are read before either column is written: x 2 and y 101 become 101 and 2.
  // Assigning one after the other would give 101 and 101.
  ok("MATCH (n:T {id: 1}) SET n.x = n.y, n.y = n.x");
  EXPECT_EQ(rows("MATCH (n:T {id: 1}) RETURN n.x, n.y"), (Rows{"101|2"}));
  // Run twice so that the second statement must build on the first one's result: 4, then 5, then
  // 6.
  ok("MATCH (n:T {id: 2}) SET n.x = n.x + 1");
  ok("MATCH (n:T {id: 2}) SET n.x = n.x + 1");
  EXPECT_EQ(rows("MATCH (n:T {id: 2}) RETURN n.x"), (Rows{"6"}));

  // Changing the primary key must move its index entry: 30 finds the row, and 3 finds nothing.
  ok("MATCH (n:T {id: 3}) SET n.id = 30");
  EXPECT_EQ(rows("MATCH (n:T {id: 30}) RETURN n.y"), (Rows{"103"}));
  EXPECT_EQ(rows("MATCH (n:T {id: 3}) RETURN n.y"), Rows{});
  const struct {
    std::string statement;
    std::string error_start;
  } refused[] = {
      {"MATCH (n:T {id: 30}) SET n.id = 1",
       "Execute error: SET of 'id' in 'T' failed: index: Duplicate primary key value"},
      {"MATCH (n:T {id: 30}) SET n.id = NULL",
       "Execute error: SET of 'id' in 'T' failed: page: NULL value not allowed"},
      {"MATCH (n:T {id: 30}) SET n.x = 'text'",
       "Execute error: type mismatch: expected Int64 for column 'x' of table 'T', got String"},
      {"MATCH (n:T {id: 1}) DELETE n",
       "Execute error: Cannot delete node 0 because it has incident edges (use DETACH DELETE)"},
      {"UNWIND [7, 8, 4611686018427387904] AS i CREATE (:T {id: i, x: i * 2})",
       "Execute error: Int64 multiplication overflow"},
      {"UNWIND [7, 8, 7] AS i CREATE (:T {id: i})",
       "Execute error: INSERT NODE row 2 failed in 'T': index: Duplicate primary key value"},
  };
  // The last two cases fail only at their third row: 4611686018427387904 is 2^62, whose double is
  // one past the largest Int64, and the second 7 is row 2 counted from 0. The rows for 7 and 8
  // must vanish with the statement.
  for (const auto& c : refused) {
    const Rows got = rows(c.statement);
    ASSERT_EQ(got.size(), 1u);
    // rfind with position 0 is a prefix test, so the message may go on after the expected start.
    EXPECT_EQ(got[0].rfind("error: " + c.error_start, 0), 0u) << c.statement << "\n" << got[0];
  }
  // The failed statements left nothing.
  EXPECT_EQ(ids(), (Rows{"1", "2", "30"}));
  // Still the 6 it was created with (3 * 2), so the refused SET statements changed nothing in the
  // row either.
  EXPECT_EQ(rows("MATCH (n:T {id: 30}) RETURN n.x"), (Rows{"6"}));

  ok("MATCH (n:T {id: 1}) DETACH DELETE n");
  EXPECT_EQ(live_edges(), 0u);
  EXPECT_EQ(ids(), (Rows{"2", "30"}));
}

// Reopened either from tables checkpointed at every commit or from the
// tables as created and the log replayed over them.
class WriteStatementsReopen : public WriteStatements, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, whose open() copies the settings. -1 gives the checkpointed
    // mode, 0 the one that leaves changes in the log.
    settings_.checkpoint_threshold = GetParam() ? -1 : 0;
    WriteStatements::SetUp();
  }
  // Reopens; without checkpoints the committed changes are still in the log.
  void reopen() {
    if (!GetParam()) {
      // Without this guard the replay mode could pass while the log is empty and replay untested.
      EXPECT_GT(db_->wal().size_counter(), 0u) << "nothing left to replay";
    }
    open();
  }
};

INSTANTIATE_TEST_SUITE_P(Modes, WriteStatementsReopen, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "Checkpointed" : "Replayed");
});

TEST_P(WriteStatementsReopen, RollbackUndoesAndCommitSurvivesAReopen) {
  ok("UNWIND [1, 2] AS i CREATE (:T {id: i, x: i})");
  ok("MATCH (a:T {id: 1}), (b:T {id: 2}) CREATE (a)-[:L {w: 1}]->(b)");
  // Run twice, first rolled back and then committed. The second run creates keys 40 and 41 again,
  // so it fails as a duplicate if the rollback left them in the index.
  auto changes = [&] {
    ok("UNWIND [40, 41] AS i CREATE (:T {id: i})");
    ok("MATCH (a:T {id: 40}), (b:T {id: 41}) CREATE (a)-[:L {w: 2}]->(b)");
    ok("MATCH (a:T {id: 41}) CREATE (a)-[:L {w: 3}]->(a)");
    ok("MATCH (n:T {id: 1}) SET n.id = 50, n.x = 9");
    ok("MATCH (n:T {id: 2}) DETACH DELETE n");
  };
  ASSERT_TRUE(connection_->begin_explicit().ok());
  changes();
  ASSERT_TRUE(connection_->rollback_explicit().ok());
  EXPECT_EQ(ids(), (Rows{"1", "2"}));
  EXPECT_EQ(rows("MATCH (n:T {id: 1}) RETURN n.x"), (Rows{"1"}));
  EXPECT_EQ(live_edges(), 1u);
  {
    auto rel = db_->storage().storage_manager().rel_table_by_name("L");
    // The rolled-back DETACH DELETE had removed the edge from node 0 to node 1; it must be back in
    // the adjacency lists of both directions, once in each.
    EXPECT_EQ((*rel)->forward().at(0), (std::vector<storage::AdjacentEdge>{{1, 0}}));
    EXPECT_EQ((*rel)->backward().at(1), (std::vector<storage::AdjacentEdge>{{0, 0}}));
  }

  ASSERT_TRUE(connection_->begin_explicit().ok());
  changes();
  ASSERT_TRUE(connection_->commit_explicit().ok());
  reopen();
  EXPECT_EQ(ids(), (Rows{"40", "41", "50"}));
  EXPECT_EQ(rows("MATCH (n:T {id: 50}) RETURN n.x"), (Rows{"9"}));
  // 40 to 41 and the loop on 41 remain; the first edge went with node 2.
  EXPECT_EQ(live_edges(), 2u);
}

// A node written in this session carries version records; a deletion of it
// that is rolled back must leave it to later statements, which can delete it
// for good.
TEST_P(WriteStatementsReopen, RolledBackDeleteLeavesTheNodeToLaterStatements) {
  for (std::string_view remove : {"DELETE", "DETACH DELETE"}) {
    SCOPED_TRACE(remove);
    // Clears what the previous round left, node 1, so that both keys are free again.
    ok("MATCH (n:T) DETACH DELETE n");
    ok("UNWIND [1, 2] AS i CREATE (:T {id: i, x: i})");
    const std::string statement = "MATCH (n:T {id: 2}) " + std::string(remove) + " n";
    ASSERT_TRUE(connection_->begin_explicit().ok());
    ok(statement);
    ASSERT_TRUE(connection_->rollback_explicit().ok());
    EXPECT_EQ(ids(), (Rows{"1", "2"}));
    EXPECT_EQ(rows("MATCH (n:T {id: 2}) RETURN n.x"), (Rows{"2"}));
    // The very statement that was rolled back, now committed on its own: it must find the node and
    // delete it.
    ok(statement);
    EXPECT_EQ(ids(), (Rows{"1"}));
    reopen();
    EXPECT_EQ(ids(), (Rows{"1"}));
  }
}

// COPY logs its rows as one run whose checksum is taken while the run is
// encoded, a block at a time; the runs of several blocks, from CSV and from
// Parquet, and the relationships between their rows, come back whole after
// a reopen.
TEST_P(WriteStatementsReopen, ManyRowsLoadedByCopySurviveAReopen) {
  for (const std::string kind : {"csv", "parquet"}) {
    const std::string file = dir_ + "/rows." + kind;
    // Keeps the keys of the two files apart: CSV fills 1 to 10000, Parquet 20001 to 30000.
    const std::string first = kind == "csv" ? "0" : "20000";
    ok("COPY (UNWIND range(1, 10000) AS i RETURN i + " + first +
       " AS id, i AS x, CASE WHEN i % 3 = 0 THEN NULL ELSE -i END AS y) TO '" + file + "'" +
       (kind == "csv" ? " (HEADER true)" : " (FORMAT PARQUET)"));
    EXPECT_EQ(rows("COPY T FROM '" + file + "'"), Rows{"10000"}) << kind;
  }
  const std::string edges = dir_ + "/edges.csv";
  // Each edge runs from a CSV row to a Parquet row: 1 to 20002, up to 9999 to 30000.
  ok("COPY (UNWIND range(1, 9999) AS i RETURN i AS src, i + 20001 AS dst, i AS w) TO '" + edges +
     "' (HEADER true)");
  EXPECT_EQ(rows("COPY L FROM '" + edges + "'"), Rows{"9999"});
  // For each file x sums to 50005000, and y is null in 3333 rows, leaving 6667 values that sum to
  // -33336667; the figures here are twice that. The ids add 20000 * 10000 for the second file.
  const Rows nodes = {"20000|300010000|100010000|13334|-66673334"};
  const Rows rels = {"9999|49995000"};
  const std::string count_nodes =
      "MATCH (n:T) RETURN count(*), sum(n.id), sum(n.x), count(n.y), sum(n.y)";
  const std::string count_rels = "MATCH (:T)-[r:L]->(:T) RETURN count(*), sum(r.w)";
  // Checked before the reopen too, which tells a faulty load from rows lost by the reopen.
  EXPECT_EQ(rows(count_nodes), nodes);
  EXPECT_EQ(rows(count_rels), rels);
  reopen();
  EXPECT_EQ(rows(count_nodes), nodes);
  EXPECT_EQ(rows(count_rels), rels);
}

}  // namespace
}  // namespace ruvo::main
