/*
 * Runs statements as text through a Connection and checks three things after them: the answer
 * text, the catalog, and the tables in the storage manager. Tests without files of their own build
 * an EngineFixture; the persistence tests mostly open a database below a TempDir, often through a
 * fault-injecting file layer, close it by leaving a block, and open it again. Tables of texts run
 * in order on one connection, so a row often relies on what the rows before it created, dropped or
 * failed to change. The sequence tests also call the sequence functions on a bare Catalog, with no
 * database around it.
 */
#include "main/statement_executor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "main/sequences.h"
#include "main/statement_kinds.h"
#include "main/test/engine_fixture.h"
#include "parser/parse_statement.h"

namespace ruvo::main {
namespace {

namespace fs = std::filesystem;
using testing::EngineFixture;
using testing::expect_outcomes;
using testing::outcome;
using testing::TextCase;

// Owns a fresh directory and removes it with all its contents on destruction. The tests declare it
// before any database or connection, so it is destroyed after them and the files outlive their
// users.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string and not
    // a literal.
    std::string pattern = (fs::temp_directory_path() / "ruvo-ddl-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A std::string copy, so that it fits the string fields of RouteCase and compares by content.
// Equality with it also decides below which cases get the check of an unchanged catalog.
const std::string kGuard(kDdlInTransactionRefusal);

// Stands in for the real answer of a statement that ran a plan, so the route table need not spell
// out what plan execution says.
constexpr const char* kDeclined = "declined";

// What a statement gives: "declined" when it reached plan execution, else
// "ok: " and its message, or its error text.
std::string road(EngineFixture& f, Connection& c, const std::string& text) {
  // Only growth during this one statement counts; runs caused by a setup statement or BEGIN on the
  // same fixture are already in the number.
  const int runs = f.log->runs;
  std::string out = outcome(c, text);
  // Any growth will do, not just one: a statement such as UNION may run several inner queries. The
  // answer text is dropped in that case, even if it is an error.
  return f.log->runs > runs ? kDeclined : out;
}

// One statement with the result road() must give for it outside and inside an explicit
// transaction. The setup, when not null, runs in both fixtures.
struct RouteCase {
  std::string text;
  std::string outside;
  std::string inside;
  const char* setup = nullptr;  // run first, outside a transaction
};

// Each case gets two new fixtures, one per column. That is why MERGE on id 5 can report a created
// node both times, and why no case sees the tables or indexes of another.
TEST(StatementRoutes, EveryKindOutsideAndInsideAnExplicitTransaction) {
  TempDir dir;
  const std::string csv = dir.path() + "/people.csv";
  // The stream is a temporary, closed at the end of the statement, so the row is in the file
  // before COPY reads it.
  std::ofstream(csv) << "9,Ida,40\n";
  const std::string import_dir = dir.path() + "/import";
  fs::create_directory(import_dir);
  // Opening the stream creates the file and nothing is written to it. The import thus finds both
  // scripts and has no statement to run; the directory must exist first, as a stream does not
  // create one.
  std::ofstream(import_dir + "/schema.cypher") << "";
  std::ofstream(import_dir + "/copy.cypher") << "";

  // An inside result of kGuard says two things: the text is the refusal, and no plan ran, since
  // road() would otherwise give kDeclined. COPY Person FROM shows the difference: a plan runs
  // outside, none inside. Rows with the same text in both columns are statements that a
  // transaction does not hold back.
  const std::vector<RouteCase> cases = {
      {"MATCH (p:Person) RETURN p.name", kDeclined, kDeclined},
      {"CALL show_tables()", kDeclined, kDeclined},
      {"CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))", "ok: Node table 'T' created", kGuard},
      {"CREATE REL TABLE R(FROM Person TO Person)", "ok: Rel table 'R' created", kGuard},
      {"DROP TABLE KNOWS", "ok: Table 'KNOWS' dropped", kGuard},
      {"COPY Person FROM '" + csv + "'", kDeclined, kGuard},
      // COPY TO, UNION and EXPORT are carried out here; the inner queries
      // they run reach plan execution.
      {"COPY (MATCH (p:Person) RETURN p.id) TO '" + dir.path() + "/out.csv'", kDeclined, kDeclined},
      {"ALTER TABLE Person ADD email STRING", "ok: Column 'email' added to table 'Person'", kGuard},
      {"CREATE VECTOR INDEX v ON (Person.age) WITH (metric = cosine, dims = 3)",
       "ok: Vector index 'v' created", kGuard},
      {"CREATE HASH INDEX pidx FOR (n:Person) ON (n.id)",
       "ok: HASH index 'pidx' created on table 'Person'", kGuard},
      {"DROP INDEX idx ON Person", "ok: Index 'idx' dropped from table 'Person'", kGuard,
       "CREATE HASH INDEX idx FOR (n:Person) ON (n.id)"},
      {"RETURN 1 AS x UNION RETURN 2 AS x", kDeclined, kDeclined},
      {"MERGE (p:Person {id: 5})", "ok: Created new node in 'Person' (1 element(s) created)",
       "ok: Created new node in 'Person' (1 element(s) created)"},
      {"CREATE (:Person {id: 5})", "ok: Created 1 element(s)", "ok: Created 1 element(s)"},
      {"FOREACH (x IN [5] | CREATE (:Person {id: x}))",
       "ok: FOREACH: processed 1 items with 1 statements",
       "ok: FOREACH: processed 1 items with 1 statements"},
      {"EXPLAIN MATCH (p:Person) RETURN p.name", kDeclined, kDeclined},
      {"CREATE SEQUENCE s", "ok: Sequence 's' created", kGuard},
      {"DROP SEQUENCE IF EXISTS s", "ok: Sequence 's' not found", kGuard},
      {"CREATE MACRO one() AS 1", "ok: Macro 'one' created", kGuard},
      {"EXPORT DATABASE '" + dir.path() + "/export'", kDeclined, kGuard},
      {"IMPORT DATABASE '" + import_dir + "'", "ok: Database imported from '" + import_dir + "'",
       kGuard},
      {"CREATE FTS INDEX docs ON (Person.name)", kDeclined, kGuard},
      {"ANALYZE *", "ok: Statistics collected for all tables",
       "ok: Statistics collected for all tables"},
      {"CHECKPOINT", "ok: Checkpoint completed",
       "Checkpoint failed: CHECKPOINT cannot run inside an explicit transaction"},
      {"INSTALL EXTENSION Vector",
       "ok: INSTALL EXTENSION 'Vector' is not yet supported in Ruvo. Extensions are compile-time "
       "features; rebuild with --features vector-extension.",
       "ok: INSTALL EXTENSION 'Vector' is not yet supported in Ruvo. Extensions are compile-time "
       "features; rebuild with --features vector-extension."},
      {"ATTACH 'other.db' AS o", "ok: Database attached as 'o' from 'other.db'", kGuard},
      {"DETACH o", "ok: Database 'o' detached", kGuard, "ATTACH 'x.db' AS o"},
      {"USE DATABASE o",
       "ok: Using database 'o' (schema switching will be available in a future release)",
       "ok: Using database 'o' (schema switching will be available in a future release)"},
      {"LOAD FROM 'x.csv' (FORMAT = 'parquet')",
       "ok: LOAD FROM 'x.csv' (format=csv): external scan will be available in a future release",
       "ok: LOAD FROM 'x.csv' (format=csv): external scan will be available in a future release"},
      {"CREATE TYPE M AS DOUBLE", "ok: Type alias 'M' created", kGuard},
      {"COMMENT ON TABLE Person IS 'people'", "ok: Comment set on table 'Person'", kGuard},
      {"CREATE GRAPH g", "ok: Graph 'g' created", kGuard},
      {"DROP GRAPH g", "ok: Graph 'g' dropped", kGuard, "CREATE GRAPH g"},
  };
  // Collects the kinds the texts reach, each counted once however many texts share it. The count
  // at the end makes a newly added statement kind fail this test until a case for it is added
  // here.
  std::set<binder::BoundStatementKind> kinds;
  for (const RouteCase& tc : cases) {
    // Parsed here only to learn the kind; road() hands the text to the connection again.
    auto parsed = parser::parse_statement(tc.text);
    ASSERT_TRUE(parsed.ok()) << tc.text;
    kinds.insert(bound_kind_of(parsed->kind()));
    {
      // The inner block ends this fixture before the one for the inside run is built.
      EngineFixture f;
      Connection c(f.db);
      if (tc.setup) {
        ASSERT_TRUE(c.query(tc.setup).ok()) << tc.setup;
      }
      EXPECT_EQ(road(f, c, tc.text), tc.outside) << tc.text;
    }
    // The setup has to come before BEGIN here, because setups such as CREATE GRAPH are themselves
    // refused inside a transaction.
    EngineFixture f;
    Connection c(f.db);
    if (tc.setup) {
      ASSERT_TRUE(c.query(tc.setup).ok()) << tc.setup;
    }
    ASSERT_TRUE(c.query("BEGIN TRANSACTION").ok());
    // Takes a copy and not a reference. The handle from lock() is a temporary that ends with this
    // line, so it is not held while the statement runs.
    const Catalog before = *f.db->catalog()->lock();
    EXPECT_EQ(road(f, c, tc.text), tc.inside) << tc.text << " (inside)";
    if (tc.inside == kGuard) {
      // Nothing of a refused statement stays, not even what binding entered.
      Catalog after = *f.db->catalog()->lock();
      // The version may have moved even though the contents are back, so it is evened out and the
      // comparison covers the rest of the catalog.
      after.version = before.version;
      EXPECT_EQ(after, before) << tc.text;
    }
    // Holds for refused, failed and successful statements alike: none of them ends the transaction
    // the user opened, not even the failed CHECKPOINT.
    EXPECT_TRUE(c.in_explicit_transaction()) << tc.text;
  }
  // Every kind but USE GRAPH, which no text reaches: the grammar tries
  // USE <database> first, which takes GRAPH as the name and fails on the rest.
  EXPECT_EQ(kinds.size(), binder::kBoundStatementKinds.size() - 1);
}

// Pins the length of the refusal text, which the other tests compare only with the constant
// itself, and shows that a message result carries no chunks, rows or columns.
TEST(StatementRoutes, GuardTextAndMessageResults) {
  EXPECT_EQ(kDdlInTransactionRefusal.size(), 154u);
  EngineFixture f;
  Connection c(f.db);
  auto created = c.query("CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))");
  ASSERT_TRUE(created.ok());
  EXPECT_TRUE(created->chunks.empty());
  EXPECT_EQ(created->total_rows, 0u);
  EXPECT_EQ(created->num_columns, 0u);
}

// Walks one connection through both ways of ending a transaction, so each answer depends on the
// state the line before it left.
TEST(TransactionStatements, TextsAndTheFlag) {
  EngineFixture f;
  Connection c(f.db);
  EXPECT_EQ(outcome(c, "COMMIT"), "No active transaction to commit");
  EXPECT_EQ(outcome(c, "ROLLBACK"), "No active transaction to rollback");
  // Read before BEGIN to build the expected text; it holds because nothing else starts a
  // transaction in between.
  const uint64_t id = f.db->transaction_manager().next_txn_id();
  EXPECT_EQ(outcome(c, "BEGIN TRANSACTION"),
            "ok: Transaction started (txn#" + std::to_string(id) + ")");
  EXPECT_TRUE(f.db->transaction_manager().active_transactions().contains(id));
  EXPECT_EQ(outcome(c, "CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))"), kGuard);
  // The refusal is more than a message: the name never entered the catalog. The COMMIT that
  // follows still succeeds, so the refused statement left the transaction open.
  EXPECT_FALSE(f.db->catalog()->lock()->name_to_id.get("T"));
  EXPECT_EQ(outcome(c, "COMMIT"), "ok: Transaction committed");
  // The same error as at the start shows that the first COMMIT cleared the state.
  EXPECT_EQ(outcome(c, "COMMIT"), "No active transaction to commit");
  // The text refused above now goes through, so the refusal hung on the open transaction and not
  // on the statement.
  EXPECT_EQ(outcome(c, "CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))"),
            "ok: Node table 'T' created");
  ASSERT_TRUE(c.query("BEGIN TRANSACTION").ok());
  EXPECT_EQ(outcome(c, "ROLLBACK"), "ok: Transaction rolled back");
  EXPECT_FALSE(c.in_explicit_transaction());
  // Counts what the manager still holds after a commit, a rollback and a statement run on its own;
  // one left behind by any of them would show here.
  EXPECT_EQ(f.db->transaction_manager().active_count(), 0u);
}

TEST(TransactionStatements, LogRecordsOfAnUnknownTransactionFail) {
  EngineFixture f;
  Connection c(f.db);
  const storage::WalRecord record = storage::WalRecord::checkpoint();
  // No transaction 77 was begun, yet an empty list is accepted; the unknown id becomes an error
  // only when there is a record to append.
  EXPECT_TRUE(c.append_wal_records(77, {}).ok());
  // The braces make a span over the single record. A span owns nothing, so the record has to stay
  // alive through the call.
  auto appended = c.append_wal_records(77, {&record, 1});
  ASSERT_FALSE(appended.ok());
  EXPECT_EQ(appended.error().message(), "No active transaction txn#77");
}

// --- tables and indexes --------------------------------------------------------

TEST(TableStatements, StorageFollowsTheCatalog) {
  EngineFixture f;
  Connection c(f.db);
  // A reference to the live storage manager, so the checks below see what later statements do to
  // it.
  auto& tables = f.db->storage().storage_manager();
  // The order carries the meaning. IF NOT EXISTS goes by the name alone: Doc with an INT64 key is
  // still reported as existing although the first one has a SERIAL key. The ART index on the key
  // is refused while Doc_pk_idx, which came with the table, is there; the same text succeeds once
  // that index is dropped.
  const TextCase cases[] = {
      {"CREATE NODE TABLE Doc(id SERIAL, code SERIAL, body STRING, PRIMARY KEY(id))",
       "ok: Node table 'Doc' created"},
      {"CREATE NODE TABLE IF NOT EXISTS Doc(id INT64, PRIMARY KEY(id))",
       "ok: Node table 'Doc' already exists"},
      {"CREATE NODE TABLE Doc(id INT64, PRIMARY KEY(id))",
       "Bind error: Table 'Doc' already exists"},
      {"CREATE REL TABLE Cites(FROM Doc TO Doc, at SERIAL)", "ok: Rel table 'Cites' created"},
      {"CREATE REL TABLE IF NOT EXISTS Cites(FROM Doc TO Doc)",
       "ok: Rel table 'Cites' already exists"},
      {"CREATE ART INDEX again FOR (d:Doc) ON (d.id)", "storage: ..."},
      {"DROP INDEX whatever ON Doc", "Bind error: ..."},
      {"DROP INDEX Doc_pk_idx ON Doc", "ok: Index 'Doc_pk_idx' dropped from table 'Doc'"},
      {"CREATE ART INDEX again FOR (d:Doc) ON (d.id)",
       "ok: ART index 'again' created on table 'Doc'"},
      {"CREATE VECTOR INDEX v ON (Doc.body) WITH (metric = manhattan, dims = 3)",
       "Parse error: ..."},
      {"ALTER TABLE Doc ADD score NOPE", "Bind error: ..."},
  };
  expect_outcomes(c, cases);
  // The catalog and the storage manager must know a table by the same id, so the id from one side
  // is the expected value for the other.
  const uint64_t doc = *f.db->catalog()->lock()->name_to_id.get("Doc");
  EXPECT_EQ(tables.node_table_id("Doc"), doc);
  EXPECT_EQ(tables.rel_table_id("Cites"), f.db->catalog()->lock()->name_to_id.get("Cites"));
  {
    // The block limits how long the catalog lock is held; the statements further down need the
    // catalog themselves.
    auto catalog = f.db->catalog()->lock();
    for (const char* name : {"Doc_id_serial", "Doc_code_serial"}) {
      const CatalogEntry* entry = catalog->find_entry(name);
      ASSERT_NE(entry, nullptr) << name;
      const SequenceEntry* s = entry->as<SequenceEntry>();
      // Both SERIAL columns get a sequence, not only the key. Each starts at 0, steps by 1 and
      // runs to the largest int64 without wrapping.
      EXPECT_EQ(std::make_tuple(s->curr_val, s->increment, s->min_value, s->max_value, s->cycle),
                std::make_tuple(int64_t{0}, int64_t{1}, int64_t{0},
                                std::numeric_limits<int64_t>::max(), false));
    }
    // A SERIAL column of a rel table is accepted but gets no sequence.
    EXPECT_EQ(catalog->find_entry("Cites_at_serial"), nullptr);
  }
  // The store's own record of the key index has to follow the drop and the new index; otherwise it
  // would still say Doc_pk_idx.
  EXPECT_EQ((*tables.node_table_by_name("Doc"))->art_index_name(), "again");

  // DROP TABLE takes the table's SERIAL sequences; a new table of the name
  // counts from 0 again.
  {
    // Moves the sequence from 0 to 1. Without this the final check for 0 could not tell a new
    // sequence from the old one left in place.
    auto catalog = f.db->catalog()->lock();
    (void)next_sequence_value(*catalog, "Doc_id_serial");
  }
  EXPECT_EQ(outcome(c, "DROP TABLE Cites"), "ok: Table 'Cites' dropped");
  EXPECT_EQ(outcome(c, "DROP TABLE Doc"), "ok: Table 'Doc' dropped");
  EXPECT_FALSE(tables.node_table_id("Doc"));
  EXPECT_FALSE(tables.rel_table_id("Cites"));
  EXPECT_EQ(f.db->catalog()->lock()->find_entry("Doc_id_serial"), nullptr);
  ASSERT_TRUE(c.query("CREATE NODE TABLE Doc(id SERIAL, PRIMARY KEY(id))").ok());
  EXPECT_EQ(*current_sequence_value(*f.db->catalog()->lock(), "Doc_id_serial"), 0);
}

TEST(TableStatements, AlterChangesCatalogAndStoreTogether) {
  EngineFixture f;
  Connection c(f.db);
  auto& tables = f.db->storage().storage_manager();
  // The alias must exist before the first ALTER below names it as a column type; the last check
  // shows that the store holds the type it stands for, Double.
  ASSERT_TRUE(c.query("CREATE TYPE Score AS DOUBLE").ok());
  // Each row works on the table as the one before left it. The last one shows that node and rel
  // tables share one set of names: KNOWS cannot become People once Person has taken that name.
  const TextCase cases[] = {
      {"ALTER TABLE Person ADD score Score", "ok: Column 'score' added to table 'Person'"},
      {"ALTER TABLE Person RENAME name TO full_name",
       "ok: Column 'name' renamed to 'full_name' in table 'Person'"},
      {"ALTER TABLE Person DROP age", "ok: Column 'age' dropped from table 'Person'"},
      {"ALTER TABLE Person DROP id", "ALTER DROP: Cannot drop primary key column 'id'"},
      {"ALTER TABLE Person RENAME TO People", "ok: Table 'Person' renamed to 'People'"},
      {"ALTER TABLE KNOWS RENAME TO People", "ALTER RENAME TABLE: ..."},
  };
  expect_outcomes(c, cases);
  EXPECT_FALSE(tables.node_table_id("Person"));
  auto people = tables.node_table_by_name("People");
  ASSERT_TRUE(people);
  std::vector<std::string> names;
  for (const auto& column : (*people)->columns()) names.push_back(column.name);
  // Adding puts a column at the end, renaming keeps its place and dropping closes the gap: id,
  // name, age becomes id, name, age, score, then id, full_name, age, score, then id, full_name,
  // score.
  EXPECT_EQ(names, (std::vector<std::string>{"id", "full_name", "score"}));
  EXPECT_EQ((*people)->columns().back().logical_type, LogicalType::Double);
}

// --- catalog objects --------------------------------------------------------------

TEST(CatalogObjects, AnswersAndRefusals) {
  EngineFixture f;
  Connection c(f.db);
  // Names are looked up together with their sort. Person exists but is a table, so DROP SEQUENCE
  // answers that no such sequence exists, with IF EXISTS as a success. A second macro of the same
  // name is refused even though its body differs; it does not replace the first.
  const TextCase cases[] = {
      {"CREATE SEQUENCE s", "ok: Sequence 's' created"},
      {"CREATE SEQUENCE s", "Sequence 's' already exists"},
      {"CREATE SEQUENCE IF NOT EXISTS s", "ok: Sequence 's' already exists"},
      {"DROP SEQUENCE Person", "Sequence 'Person' not found"},
      {"DROP SEQUENCE IF EXISTS Person", "ok: Sequence 'Person' not found"},
      {"DROP SEQUENCE s", "ok: Sequence 's' dropped"},
      {"DROP SEQUENCE s", "Sequence 's' not found"},
      {"CREATE MACRO twice(x) AS x * 2", "ok: Macro 'twice' created"},
      {"CREATE MACRO twice(x) AS x * 3", "Macro 'twice' already exists"},
      {"CREATE TYPE M AS DOUBLE", "ok: Type alias 'M' created"},
      {"COMMENT ON TABLE Person IS 'people'", "ok: Comment set on table 'Person'"},
      {"CREATE GRAPH g", "ok: Graph 'g' created"},
      {"CREATE GRAPH g", "..."},
      {"DROP GRAPH g", "ok: Graph 'g' dropped"},
      {"ATTACH 'a.db' AS a", "ok: Database attached as 'a' from 'a.db'"},
      {"ATTACH 'b.db' AS b (source_type = 'csv')", "ok: Database attached as 'b' from 'b.db'"},
      {"DETACH a", "ok: Database 'a' detached"},
      {"DETACH Person", "..."},
  };
  expect_outcomes(c, cases);
  auto catalog = f.db->catalog()->lock();
  // Neither DROP SEQUENCE Person nor DETACH Person may have removed the table that bears the name.
  EXPECT_NE(catalog->find_entry("Person"), nullptr);
  // An attached database is kept under its alias as a foreign table entry, which holds the source
  // type given in the parentheses.
  EXPECT_EQ(catalog->find_entry("b")->as<ForeignTableEntry>()->source_type, "csv");
  EXPECT_EQ(catalog->table_comment("Person"), "people");
}

// --- sequences ----------------------------------------------------------------

struct SequenceCase {
  // Labels the row in failure messages; the sequence itself is named s in every row.
  const char* name;
  // In the order create_sequence takes them.
  int64_t start, increment, min, max;
  bool cycle;
  std::vector<int64_t> values;  // of nextval, in order
  int64_t current;              // currval afterwards
};

TEST(Sequences, StepAndWrap) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The current value is the next one to be handed out, not the last: from 5 by 2, two calls give
  // 5 and 7 and leave 9. Wrapping goes to the minimum when counting up and to the maximum when
  // counting down, also when the step would leave int64: after kMax comes 7, leaving 8; after kMin
  // comes -4, leaving -5. Without cycle a maximum of 3 does not stop 4 and 5.
  const SequenceCase cases[] = {
      {"start 5 by 2", 5, 2, 1, kMax, false, {5, 7}, 9},
      {"cycle up", 1, 1, 1, 3, true, {1, 2, 3, 1, 2, 3}, 1},
      {"bounds stop nothing", 1, 1, 1, 3, false, {1, 2, 3, 4, 5}, 6},
      {"cycle down", 3, -1, 1, 3, true, {3, 2, 1, 3, 2}, 1},
      {"serial", 0, 1, 0, kMax, false, {0, 1, 2}, 3},
      {"overflow wraps with cycle", kMax - 1, 1, 7, kMax, true, {kMax - 1, kMax, 7}, 8},
      {"underflow wraps with cycle", kMin + 1, -1, kMin, -4, true, {kMin + 1, kMin, -4}, -5},
  };
  for (const auto& tc : cases) {
    Catalog catalog;
    catalog.create_sequence("s", tc.start, tc.increment, tc.min, tc.max, tc.cycle);
    std::vector<int64_t> values;
    for (size_t i = 0; i < tc.values.size(); ++i) {
      auto v = next_sequence_value(catalog, "s");
      ASSERT_TRUE(v.ok()) << tc.name;
      values.push_back(*v);
    }
    EXPECT_EQ(values, tc.values) << tc.name;
    EXPECT_EQ(*current_sequence_value(catalog, "s"), tc.current) << tc.name;
    // Goes up by one for each value handed out, wrapped or not.
    EXPECT_EQ(catalog.find_entry("s")->as<SequenceEntry>()->usage_count, tc.values.size());
  }
}

// The limit itself is still a valid value; only the step beyond it has nowhere to go.
TEST(Sequences, OverflowWithoutCycleHandsOutTheLastValueThenFailsAndChangesNothing) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Each row starts on the very limit, so the first call already has no successor to store.
  const std::tuple<int64_t, int64_t, const char*> cases[] = {
      {kMax, 1, "Sequence 's' reached its maximum value"},
      {kMin, -1, "Sequence 's' reached its minimum value"},
  };
  for (const auto& [start, increment, text] : cases) {
    Catalog catalog;
    catalog.create_sequence("s", start, increment, kMin, kMax, false);
    auto last = next_sequence_value(catalog, "s");
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(*last, start);
    // The same number as before the call, so the current value alone does not tell a used-up
    // sequence from one that can still give its last value.
    EXPECT_EQ(*current_sequence_value(catalog, "s"), start);
    // Copied after the last good value. Unlike in the statement tests, the version is not evened
    // out before the comparison.
    const Catalog before = catalog;
    // Asks twice, to show that the first refusal neither wraps nor resets the sequence.
    for (int i = 0; i < 2; ++i) {
      auto v = next_sequence_value(catalog, "s");
      ASSERT_FALSE(v.ok());
      EXPECT_EQ(v.error().message(), text);
    }
    EXPECT_EQ(catalog, before);
  }
  Catalog catalog;
  catalog.create_node_table("S", {make_catalog_column("id", LogicalType::Int64, true)});
  // Differs from the table S only in case: looking up S must meet the table, not this sequence,
  // and then answer just as for a name that does not exist.
  catalog.create_sequence("s", 1, 1, 1, kMax, false);
  for (const char* name : {"S", "nope"}) {
    EXPECT_EQ(next_sequence_value(catalog, name).error().message(),
              std::string("Sequence '") + name + "' not found");
    EXPECT_EQ(current_sequence_value(catalog, name).error().message(),
              std::string("Sequence '") + name + "' not found");
  }
}

// --- persistence ------------------------------------------------------------------

TEST(CatalogPersistence, SchemaAndSequenceValuesSurviveAReopen) {
  TempDir dir;
  const std::string path = dir.path() + "/db";
  // The gtest ASSERT macros return from the function they stand in and need it to return void.
  // This lambda does; the one below returns a number, so it uses EXPECT and gives -1 on failure.
  auto first = [&](Connection& c) {
    for (const char* text : {"CREATE NODE TABLE Doc(id SERIAL, body STRING, PRIMARY KEY(id))",
                             "CREATE SEQUENCE s START WITH 10", "ALTER TABLE Doc ADD tag STRING",
                             "ALTER TABLE Doc RENAME TO Paper"}) {
      ASSERT_TRUE(c.query(text).ok()) << text;
    }
  };
  auto nextval = [](Connection& c) {
    auto r = c.query("RETURN nextval('s')");
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? r->chunks.at(0).get_value(0, 0)->as_int64() : -1;
  };
  {
    // The block ends the connection and then the database, so the second open reads the files and
    // does not share state with the first.
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok());
    Connection c(*db);
    first(c);
    EXPECT_EQ(nextval(c), 10);
    EXPECT_EQ(nextval(c), 11);
  }
  // The temporary file of a catalog save must not be left beside the saved catalog.
  EXPECT_FALSE(fs::exists(path + "/catalog.json.tmp"));
  auto db = Database::open(path);
  ASSERT_TRUE(db.ok());
  Connection c(*db);
  // Starting with 10, the first run used 10 and 11. A 12 here means that both calls were saved; a
  // sequence stored only at its creation would give 10 again.
  EXPECT_EQ(nextval(c), 12);
  auto rows = c.query("MATCH (p:Paper) RETURN p.id, p.tag");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  EXPECT_EQ(rows->total_rows, 0u);
  EXPECT_TRUE((*db)->storage().storage_manager().node_table_id("Paper"));
  // rfind with position 0 looks only at the start of the text, so a result of 0 means it begins
  // with the prefix.
  EXPECT_EQ(outcome(c, "MATCH (p:Doc) RETURN p.id").rfind("Bind error: ", 0), 0u);
}

// The database at path, its files reached through io.
EngineResult<std::shared_ptr<Database>> open_through(const std::string& path,
                                                     std::shared_ptr<FileIo> io) {
  DatabaseOptions options;
  options.io = std::move(io);
  return Database::open(path, options);
}

// Every call of kind op on a path holding `part` fails from now on.
void fail_on(FaultInjectionFileIo& io, FaultInjectionFileIo::Op op, std::string part) {
  // The rule outlives this call, so op and part are captured by value. The path is matched by
  // substring: catalog.json also covers catalog.json.tmp.
  io.set_rule([op, part](FaultInjectionFileIo::Op o, const std::string& p, uint64_t) {
    return o == op && p.find(part) != std::string::npos ? FaultInjectionFileIo::Fault::Fail
                                                        : FaultInjectionFileIo::Fault::None;
  });
}

TEST(CatalogPersistence, AFailedSaveFailsTheStatementAndChangesNothing) {
  using Op = FaultInjectionFileIo::Op;
  // Each kind of failure gets its own directory and database, so none starts from what another
  // left.
  for (const Op op : {Op::Write, Op::Sync, Op::Rename}) {
    TempDir dir;
    const std::string path = dir.path() + "/db";
    auto io = std::make_shared<FaultInjectionFileIo>();
    auto db = open_through(path, io);
    ASSERT_TRUE(db.ok());
    Connection c(*db);
    ASSERT_TRUE(c.query("CREATE NODE TABLE A(id INT64, PRIMARY KEY(id))").ok());
    // Read with a plain stream, outside the fault layer, and before the rule is set: these are the
    // bytes of the last good save.
    std::ifstream in(path + "/catalog.json");
    const std::string saved((std::istreambuf_iterator<char>(in)), {});
    const Catalog before = *(*db)->catalog()->lock();
    fail_on(*io, op, "catalog.json");
    // Each text relies on the one before having been undone: the rename can reach the save only if
    // the failed DROP TABLE left A in place.
    for (const char* text : {"CREATE NODE TABLE B(id INT64, PRIMARY KEY(id))", "DROP TABLE A",
                             "ALTER TABLE A RENAME TO C", "CREATE SEQUENCE s"}) {
      const std::string got = outcome(c, text);
      EXPECT_TRUE(got.starts_with("Failed to persist catalog: invalid operation: failed to "))
          << text << ": " << got;
      Catalog after = *(*db)->catalog()->lock();
      after.version = before.version;
      EXPECT_EQ(after, before) << text;
    }
    auto& tables = (*db)->storage().storage_manager();
    // The storage manager has to be taken back along with the catalog: B must not linger in it and
    // A must still be there.
    EXPECT_FALSE(tables.node_table_id("B"));
    EXPECT_TRUE(tables.node_table_id("A"));
    std::ifstream again(path + "/catalog.json");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), saved);
  }
}

// The values of one table row by column name, as the open store holds them.
std::vector<std::string> stored_row(Database& db, const std::string& table, uint64_t row) {
  // Reads the store directly and not through a query, so the result does not depend on the binder.
  // An unknown table gives an empty list and a missing value shows as a dash, for example id=1,
  // name=-, age=30.
  std::vector<std::string> out;
  auto t = db.storage().storage_manager().node_table_by_name(table);
  if (!t) return out;
  for (size_t c = 0; c < (*t)->columns().size(); ++c) {
    const storage::StoredValue v = (*t)->get_value(row, c);
    out.push_back((*t)->columns()[c].name + "=" + (v ? v->to_display_string() : "-"));
  }
  return out;
}

// ALTER TABLE ... DROP: a failure while the table's files or the catalog are
// written leaves the table whole, open and after a reopen; the drop that
// succeeds holds after a reopen, the other columns keeping their values.
TEST(CatalogPersistence, DroppedColumnIsDroppedWholeOrNotAtAll) {
  using Op = FaultInjectionFileIo::Op;
  const std::vector<std::string> whole = {"id=1", "name=ann", "age=30"};
  for (const Op op : {Op::Write, Op::Sync, Op::Rename, Op::SyncDir}) {
    // Names the failing kind of file call by its number, since the assertions below are the same
    // for each.
    SCOPED_TRACE(static_cast<int>(op));
    TempDir dir;
    const std::string path = dir.path() + "/db";
    auto io = std::make_shared<FaultInjectionFileIo>();
    {
      auto db = open_through(path, io);
      ASSERT_TRUE(db.ok());
      Connection c(*db);
      ASSERT_TRUE(
          c.query("CREATE NODE TABLE P(id INT64, name STRING, age INT64, PRIMARY KEY(id))").ok());
      ASSERT_TRUE(c.query("CREATE (:P {id: 1, name: 'ann', age: 30})").ok());
      // Done before any fault is armed, so the row is checkpointed when the drop starts to write.
      ASSERT_TRUE(c.query("CHECKPOINT").ok());
      fail_on(*io, op, ".staging");
      EXPECT_TRUE(outcome(c, "ALTER TABLE P DROP name").starts_with("ALTER DROP: "));
      EXPECT_EQ(stored_row(**db, "P", 0), whole);
      // The store and the catalog must agree: the column is still in the schema as well as in the
      // row.
      EXPECT_TRUE((*db)->catalog()->lock()->column_type("P", "name"));
    }
    // Comes after the block, so the first database is also closed with the fault armed; from here
    // on file calls work again.
    io->clear_faults();
    {
      auto db = open_through(path, io);
      ASSERT_TRUE(db.ok()) << db.error().message();
      EXPECT_EQ(stored_row(**db, "P", 0), whole);
      Connection c(*db);
      ASSERT_EQ(outcome(c, "ALTER TABLE P DROP name"), "ok: Column 'name' dropped from table 'P'");
      // Inserted after the drop and without a name, so the last check covers a row written in the
      // new layout beside one carried over from the old.
      ASSERT_TRUE(c.query("CREATE (:P {id: 2, age: 40})").ok());
    }
    auto db = Database::open(path);
    ASSERT_TRUE(db.ok()) << db.error().message();
    // Age moves from the third place to the second and must keep its 30; values matched to the
    // wrong column would show here.
    EXPECT_EQ(stored_row(**db, "P", 0), (std::vector<std::string>{"id=1", "age=30"}));
    EXPECT_EQ(stored_row(**db, "P", 1), (std::vector<std::string>{"id=2", "age=40"}));
    EXPECT_FALSE((*db)->catalog()->lock()->column_type("P", "name"));
  }
}

// A crash after DROP TABLE saved the catalog without the table's full-text
// index, before the index's directory was removed: the next open removes
// the directory, and an index of that name over another table is made anew
// and finds only that table's rows.
TEST(CatalogPersistence, DirectoryOfAnIndexDroppedBeforeACrashIsRemovedOnOpen) {
  using Op = FaultInjectionFileIo::Op;
  TempDir dir;
  const std::string path = dir.path() + "/db";
  // One file layer serves both opens, since it has to know after the first which writes were never
  // synced.
  auto io = std::make_shared<FaultInjectionFileIo>();
  {
    auto db = open_through(path, io);
    ASSERT_TRUE(db.ok());
    Connection c(*db);
    for (const char* text :
         {"CREATE NODE TABLE Doc(id INT64, body STRING, PRIMARY KEY(id))",
          "CREATE (:Doc {id: 1, body: 'apple pie'})", "CREATE FTS INDEX fi ON (Doc.body)"}) {
      ASSERT_TRUE(c.query(text).ok()) << text;
    }
    ASSERT_TRUE(fs::exists(path + "/fts/fi"));
    // The process dies once the catalog's rename is durable.
    auto renamed = std::make_shared<bool>(false);
    // Shared pointers, because the rule holds copies of them and stays installed after this block
    // has ended, until the faults are cleared.
    auto crashed = std::make_shared<bool>(false);
    // The rename of the catalog sets the first flag, and the next directory sync sets the second
    // but still goes through, which makes the rename durable. Every call after that sync fails, as
    // if the process were gone.
    io->set_rule([=](Op op, const std::string& p, uint64_t) {
      if (*crashed) return FaultInjectionFileIo::Fault::Fail;
      if (op == Op::Rename && p.find("catalog.json") != std::string::npos) *renamed = true;
      if (op == Op::SyncDir && *renamed) *crashed = true;
      return FaultInjectionFileIo::Fault::None;
    });
    (void)c.query("DROP TABLE Doc");
    // Makes sure the crash point was reached; otherwise the rest would test an ordinary drop.
    ASSERT_TRUE(*crashed);
  }
  // Throws away what was written but not synced, so the files look as they would after the crash.
  // The database has to be closed by then.
  ASSERT_TRUE(io->drop_unsynced_writes().ok());
  io->clear_faults();
  // The directory must still be there at this point, or its absence after the open would prove
  // nothing.
  ASSERT_TRUE(fs::exists(path + "/fts/fi"));
  auto db = open_through(path, io);
  ASSERT_TRUE(db.ok()) << db.error().message();
  EXPECT_FALSE(fs::exists(path + "/fts/fi"));
  Connection c(*db);
  for (const char* text :
       {"CREATE NODE TABLE Note(key INT64, text STRING, n INT64, PRIMARY KEY(key))",
        "CREATE (:Note {key: 7, text: 'apple tart', n: 0})",
        "CREATE FTS INDEX fi ON (Note.text)"}) {
    const std::string got = outcome(c, text);
    ASSERT_EQ(got.rfind("ok: ", 0), 0u) << text << ": " << got;
  }
  auto rows = c.query("MATCH (n:Note) USING FTS INDEX fi('apple') RETURN n.key");
  ASSERT_TRUE(rows.ok()) << rows.error().message();
  // The dropped table's text held the word apple too, under id 1. A single hit with key 7 shows
  // that nothing of the old index was taken over.
  ASSERT_EQ(rows->total_rows, 1u);
  EXPECT_EQ(rows->chunks.front().get_i64(0, 0), 7);
}

TEST(CatalogPersistence, SerialSequencesFollowRenames) {
  EngineFixture f;
  Connection c(f.db);
  // The refused rename shows that a table takes its SERIAL sequence along: S to T needs the name
  // T_id_serial, which is taken, and S must stay as it was for the next row. Then S_id_serial
  // becomes U_id_serial, and renaming the column makes it U_key_serial.
  const TextCase cases[] = {
      {"CREATE NODE TABLE S(id SERIAL, n INT64, PRIMARY KEY(id))", "ok: Node table 'S' created"},
      {"CREATE SEQUENCE T_id_serial", "ok: Sequence 'T_id_serial' created"},
      {"ALTER TABLE S RENAME TO T", "ALTER RENAME TABLE: Sequence 'T_id_serial' already exists"},
      {"ALTER TABLE S RENAME TO U", "ok: Table 'S' renamed to 'U'"},
      {"ALTER TABLE U RENAME id TO key", "ok: Column 'id' renamed to 'key' in table 'U'"},
  };
  expect_outcomes(c, cases);
  auto catalog = f.db->catalog()->lock();
  EXPECT_EQ(catalog->find_entry("S_id_serial"), nullptr);
  EXPECT_EQ(catalog->find_entry("U_id_serial"), nullptr);
  auto value = current_sequence_value(*catalog, "U_key_serial");
  ASSERT_TRUE(value.ok()) << value.error().message();
  EXPECT_EQ(*value, 0);
}

// A cached plan is planned again after each catalog change: the binder sees
// the new names, never stale rows.
TEST(CatalogPersistence, CachedPlansFollowEveryCatalogChange) {
  EngineFixture f;
  Connection c(f.db);
  // The same text throughout, so that each run could meet the plan cached for an earlier one.
  const char* query = "MATCH (p:Person) RETURN p.name";
  ASSERT_TRUE(c.query(query).ok());
  ASSERT_TRUE(c.query("ALTER TABLE Person RENAME name TO full_name").ok());
  EXPECT_EQ(outcome(c, query).rfind("Bind error: ", 0), 0u);
  // Bringing the old name back must make the text work again: neither the first plan nor the bind
  // error may stick to it.
  ASSERT_TRUE(c.query("ALTER TABLE Person RENAME full_name TO name").ok());
  ASSERT_TRUE(c.query(query).ok());
  ASSERT_TRUE(c.query("ALTER TABLE Person RENAME TO People").ok());
  EXPECT_EQ(outcome(c, query).rfind("Bind error: ", 0), 0u);
}

}  // namespace
}  // namespace ruvo::main
