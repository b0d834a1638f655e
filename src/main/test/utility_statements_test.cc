// The utility statements through a connection: splitting import scripts,
// the export's scripts byte for byte, EXPORT then IMPORT into a fresh
// database (CSV and Parquet), names that are not plain identifiers, a
// failing import script, CHECKPOINT emptying the log, and ANALYZE's counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/test/temp_dir.h"
#include "main/checkpoint_analyze.h"
#include "main/connection.h"
#include "main/database.h"
#include "main/export_database.h"
#include "main/schema_catalog.h"

namespace ruvo::main {
namespace {

// Checks the script helpers first as plain functions over case tables: split_script, cypher_name
// and cypher_string. The fixtures after that open databases in a temporary directory, send
// statements through a Connection and compare answer texts, sorted rows and file bytes. RoundTrip
// adds a database with many column kinds, which goes through EXPORT into a new directory and
// through IMPORT into a second database, and the two are then compared by the same queries. A few
// tests skip the connection and call copy_script, analyze_table or the schema-catalog service
// directly. Tables have to exist before their rows are loaded, and node rows before the
// relationships that refer to them.
struct SplitCase {
  const char* name;
  std::string script;
  std::vector<std::string> statements;
};

TEST(SplitScript, Statements) {
  // A semicolon ends a statement only outside quotes and backticks, and pieces holding nothing but
  // blanks and comment lines yield no statement. Comment lines are dropped ahead of a statement
  // but kept inside one. In the escaped quote case the script text is 'it\'s;x.csv': if the quote
  // after the backslash closed the string, the split would fall at the semicolon before x.csv and
  // give three pieces instead of two.
  const SplitCase cases[] = {
      {"empty", "", {}},
      {"semicolons only", ";;; ;", {}},
      {"blank and comment lines only", "\n  \n// a note\n;\n// more\n", {}},
      {"create, blank, comment, copy with a quoted semicolon",
       "CREATE NODE TABLE A (id INT64, PRIMARY KEY (id));\n\n// data\nCOPY A FROM 'a;b.csv';\n",
       {"CREATE NODE TABLE A (id INT64, PRIMARY KEY (id))", "COPY A FROM 'a;b.csv'"}},
      {"a comment after the first line stays",
       "MATCH (a:A)\n// kept\nRETURN a.id;",
       {"MATCH (a:A)\n// kept\nRETURN a.id"}},
      {"CRLF lines", "// x\r\nRETURN 1;\r\nRETURN 2\r\n", {"RETURN 1", "RETURN 2"}},
      {"last statement without a semicolon", "RETURN 1; RETURN 2", {"RETURN 1", "RETURN 2"}},
      {"escaped quote inside a string",
       "COPY A FROM 'it\\'s;x.csv'; RETURN 1",
       {"COPY A FROM 'it\\'s;x.csv'", "RETURN 1"}},
      {"semicolon in a backtick name",
       "CREATE NODE TABLE `a;b` (id INT64); RETURN 1",
       {"CREATE NODE TABLE `a;b` (id INT64)", "RETURN 1"}},
      {"semicolon in a double-quoted string",
       "RETURN \"x;y\"; RETURN 2",
       {"RETURN \"x;y\"", "RETURN 2"}},
  };
  for (const SplitCase& c : cases) {
    // The whole vectors are compared, so the number and order of the statements count as well as
    // their text. The case name tells which script failed.
    EXPECT_EQ(split_script(c.script), c.statements) << c.name;
  }
}

// A name as the catalog holds it, and the text that stands for it in a script.
struct NameCase {
  std::string name;
  std::string written;
};

TEST(ExportNames, PlainNamesAsTheyAreOthersInBackticks) {
  // A backtick inside a name is doubled and the result is wrapped in one more pair, so a name that
  // already begins and ends with a backtick comes out with three at each end. A leading digit is
  // enough to need backticks, and the empty name becomes a bare pair.
  const NameCase cases[] = {
      {"Person", "Person"}, {"_x1", "_x1"},   {"my table", "`my table`"},
      {"it's", "`it's`"},   {"a;b", "`a;b`"}, {"`a b`", "```a b```"},
      {"a`b", "`a``b`"},    {"1st", "`1st`"}, {"", "``"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(cypher_name(c.name), c.written) << c.name;
  EXPECT_EQ(cypher_string("/tmp/out/a.csv"), "'/tmp/out/a.csv'");
  EXPECT_EQ(cypher_string("it's\\x"), "'it\\'s\\\\x'");
}

// --- through a database --------------------------------------------------------

class UtilityStatements : public ::testing::Test {
 protected:
  // Opening the same name twice in one test reaches the same directory, which is how a test
  // reopens a database. The check is an EXPECT because an ASSERT can only stand in a function
  // returning void; after a failed open the caller gets a null pointer.
  std::shared_ptr<Database> open(const std::string& name, DatabaseSettings settings = {}) {
    DatabaseOptions options;
    options.settings = settings;
    auto db = Database::open(dir_.path() + "/" + name, std::move(options));
    EXPECT_TRUE(db.ok()) << db.error().message();
    return db.ok() ? *db : nullptr;
  }

  // Folds the three outcomes into one string so that a test can compare it directly: a failure
  // gets the prefix "error: ", a statement with a message gives that message, and a result without
  // one gives "rows".
  static std::string run(Connection& c, const std::string& statement) {
    auto result = c.query(statement);
    if (!result.ok()) return "error: " + result.error().message();
    return result->message.value_or("rows");
  }

  // For statements that only prepare a test. A failed ASSERT leaves this helper, not the calling
  // test, which goes on with its next line.
  static void ok(Connection& c, const std::string& statement) {
    auto result = c.query(statement);
    ASSERT_TRUE(result.ok()) << statement << "\n" << result.error().message();
  }

  // Gives one string per row, the columns joined by "|". The debug form carries the value's kind,
  // as in Int64(5), so two results are equal only if the kinds match too. A failed query is
  // recorded and gives an empty list.
  static std::vector<std::string> rows(Connection& c, const std::string& statement) {
    auto result = c.query(statement);
    EXPECT_TRUE(result.ok()) << statement << "\n" << (result.ok() ? "" : result.error().message());
    std::vector<std::string> out;
    if (!result.ok()) return out;
    for (const DataChunk& chunk : result->chunks) {
      for (uint64_t r = 0; r < chunk.num_rows(); ++r) {
        std::string row;
        for (size_t col = 0; col < chunk.num_columns(); ++col) {
          // A Null has no value here and is written as the bare word NULL, which cannot be
          // confused with an empty string, written String("").
          const auto v = chunk.get_value(col, r);
          row += (col ? "|" : "") + (v ? v->to_debug_string() : std::string("NULL"));
        }
        out.push_back(row);
      }
    }
    // The queries have no ORDER BY, so the rows are sorted before they are compared. Duplicates
    // stay, and a row returned twice still makes a difference.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Binary mode keeps line ends as they are on disk, which the byte for byte comparisons depend
  // on. A file that cannot be opened reads as the empty string.
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Replaces an existing file but creates no directory, so a test that writes into a subdirectory
  // makes it first. The stream closes on return, and the text is complete before the next
  // statement reads it.
  void write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }

  // Holds the databases, the CSV inputs and the exports of a test side by side.
  ruvo::testing::TempDir dir_{"utility"};
};

TEST_F(UtilityStatements, SchemaAndCopyScriptsByteForByte) {
  auto db = open("db");
  Connection c(db);
  ok(c, "CREATE NODE TABLE Person(name STRING, age INT64, PRIMARY KEY(name))");
  ok(c, "CREATE NODE TABLE City(id SERIAL, born DATE, emb FLOAT[3], PRIMARY KEY(id))");
  ok(c, "CREATE REL TABLE Knows(FROM Person TO Person)");
  ok(c, "CREATE REL TABLE LivesIn(FROM Person TO City, since DATE, score DOUBLE, hops INT64[])");
  const std::string out = dir_.path() + "/out";
  EXPECT_EQ(run(c, "EXPORT DATABASE '" + out + "'"), "Database exported to '" + out + "'");
  // Node tables stand before relationship tables, because CREATE REL TABLE names its end tables
  // and fails to bind if one is missing. Each statement is followed by a blank line, the last one
  // too.
  EXPECT_EQ(read(out + "/schema.cypher"),
            "CREATE NODE TABLE Person (\n"
            "  name STRING,\n"
            "  age INT64,\n"
            "  PRIMARY KEY (name)\n"
            ");\n\n"
            "CREATE NODE TABLE City (\n"
            "  id SERIAL,\n"
            "  born DATE,\n"
            "  emb FLOAT[3],\n"
            "  PRIMARY KEY (id)\n"
            ");\n\n"
            "CREATE REL TABLE Knows (FROM Person TO Person);\n\n"
            "CREATE REL TABLE LivesIn (FROM Person TO City, since DATE, score DOUBLE, hops "
            "INT64[]);\n\n");
  // The files are written in the reader's default dialect.
  const std::string csv = "';\n";
  // The data file's path is the directory given to EXPORT joined with the table name and the
  // format's extension. The variable csv closes the quoted path and ends the statement, with no
  // option list between them.
  EXPECT_EQ(read(out + "/copy.cypher"), "COPY Person FROM '" + out + "/Person.csv" + csv +
                                            "COPY City FROM '" + out + "/City.csv" + csv +
                                            "COPY Knows FROM '" + out + "/Knows.csv" + csv +
                                            "COPY LivesIn FROM '" + out + "/LivesIn.csv" + csv);
  // Tables without rows give their header alone; edges lead with their ends.
  EXPECT_EQ(read(out + "/Person.csv"), "name,age\n");
  EXPECT_EQ(read(out + "/LivesIn.csv"), "from,to,since,score,hops\n");
}

// Every table of a database with the column kinds COPY FROM reads, node
// and relationship tables with and without properties, Nulls, empty
// strings, dates, timestamps and a SERIAL key; its rows are loaded from CSV
// files, exported and imported into a fresh database.
class RoundTrip : public UtilityStatements {
 protected:
  void fill(Connection& c) {
    ok(c,
       "CREATE NODE TABLE Kinds(id INT64, b BOOL, i8 INT8, i16 INT16, i32 INT32, u8 UINT8, "
       "u16 UINT16, u32 UINT32, u64 UINT64, f FLOAT, d DOUBLE, s STRING, iv INTERVAL, day DATE, "
       "at TIMESTAMP, PRIMARY KEY(id))");
    ok(c, "CREATE NODE TABLE Tag(id SERIAL, label STRING, PRIMARY KEY(id))");
    ok(c, "CREATE REL TABLE Near(FROM Kinds TO Kinds)");
    ok(c, "CREATE REL TABLE Tagged(FROM Kinds TO Tag, since DATE, note STRING)");
    // Row 1 holds negative numbers, a comma inside quotes and the largest UINT64, which no signed
    // 64-bit value can hold. Row 2 is Null in everything but its key. Row 3 sets an empty string
    // (the quoted pair under s) right beside a Null (nothing at all under iv).
    write(dir_.path() + "/kinds.csv",
          "id,b,i8,i16,i32,u8,u16,u32,u64,f,d,s,iv,day,at\n"
          "1,true,-8,-16,-32,8,16,32,18446744073709551615,1.5,-2.25,\"quoted, text\","
          "1 year 2 days 3 hours,2022-01-08,2022-01-08 10:30:00.5\n"
          "2,,,,,,,,,,,,,,\n"
          "3,false,1,2,3,4,5,6,7,0.25,10000000000.5,\"\",,1999-12-31,1970-01-01 00:00:00\n");
    // The three labels are a word, an empty string and a Null. In tagged.csv the empty since and
    // the quoted empty note do the same within one row.
    write(dir_.path() + "/tags.csv", "id,label\n0,red\n1,\"\"\n2,\n");
    write(dir_.path() + "/near.csv", "from,to\n1,2\n2,3\n3,1\n");
    write(dir_.path() + "/tagged.csv", "from,to,since,note\n1,0,2020-02-29,x\n3,2,,\"\"\n");
    // Node tables are loaded first, since the two relationship files refer to their keys.
    ok(c, "COPY Kinds FROM '" + dir_.path() + "/kinds.csv'");
    ok(c, "COPY Tag FROM '" + dir_.path() + "/tags.csv'");
    ok(c, "COPY Near FROM '" + dir_.path() + "/near.csv'");
    ok(c, "COPY Tagged FROM '" + dir_.path() + "/tagged.csv'");
  }

  // One sorted row list for each table, in fixed order: Kinds, Tag, Near, Tagged. Positions 0 and
  // 2 are used by round_trip, so a new query belongs at the end. Relationship rows are identified
  // by the keys of their ends, not by internal ids.
  static std::vector<std::vector<std::string>> contents(Connection& c) {
    return {
        rows(c,
             "MATCH (k:Kinds) RETURN k.id, k.b, k.i8, k.i16, k.i32, k.u8, k.u16, k.u32, k.u64, "
             "k.f, k.d, k.s, k.iv, k.day, k.at"),
        rows(c, "MATCH (t:Tag) RETURN t.id, t.label"),
        rows(c, "MATCH (a:Kinds)-[:Near]->(b:Kinds) RETURN a.id, b.id"),
        rows(c, "MATCH (a:Kinds)-[r:Tagged]->(t:Tag) RETURN a.id, t.id, r.since, r.note"),
    };
  }

  // Exports the filled source in the given format and imports it into an empty target; the
  // contents must be equal afterwards.
  void round_trip(const std::string& format) {
    auto source = open("source");
    Connection from(source);
    fill(from);
    const auto before = contents(from);
    // Guards the final comparison: if loading had failed, both sides could be empty and still be
    // equal.
    ASSERT_EQ(before[0].size(), 3u);
    ASSERT_EQ(before[2].size(), 3u);
    const std::string out = dir_.path() + "/export-" + format;
    ASSERT_EQ(run(from, "EXPORT DATABASE '" + out + "' (FORMAT = '" + format + "')"),
              "Database exported to '" + out + "'");

    // The target is a directory of its own, so its tables and rows can only come from the import.
    auto target = open("target-" + format);
    Connection to(target);
    // The imported statements take the writer gate one after the other;
    // the IMPORT statement holds none of its own.
    ok(to, "SET concurrent_writes = false");
    ASSERT_EQ(run(to, "IMPORT DATABASE '" + out + "'"), "Database imported from '" + out + "'");
    EXPECT_EQ(contents(to), before);
  }
};

TEST_F(RoundTrip, Csv) { round_trip("csv"); }
TEST_F(RoundTrip, Parquet) { round_trip("parquet"); }

// Empty strings stay apart from Nulls in the CSV data file.
TEST_F(RoundTrip, CsvFieldsOfNullsAndEmptyStrings) {
  auto db = open("db");
  Connection c(db);
  fill(c);
  const std::string out = dir_.path() + "/out";
  ASSERT_EQ(run(c, "EXPORT DATABASE '" + out + "'"), "Database exported to '" + out + "'");
  // The exported bytes equal the input file of fill, including the row order, as nothing is sorted
  // here. Plain words such as red get no quotes.
  EXPECT_EQ(read(out + "/Tag.csv"), "id,label\n0,red\n1,\"\"\n2,\n");
  EXPECT_EQ(read(out + "/Tagged.csv"), "from,to,since,note\n1,0,2020-02-29,x\n3,2,,\"\"\n");
  EXPECT_EQ(read(out + "/Near.csv"), "from,to\n1,2\n2,3\n3,1\n");
}

// Names with spaces, quotes and semicolons are written so that the import
// reads them back as names: no other statement runs.
TEST_F(UtilityStatements, NamesThatAreNotPlainIdentifiers) {
  auto source = open("source");
  Connection from(source);
  ok(from, "CREATE NODE TABLE Keep(id INT64, PRIMARY KEY(id))");
  // Written without backticks, this name would break the script at its first semicolon and leave
  // DROP TABLE Keep as a statement of its own. Within backticks split_script passes over the
  // semicolons, and the name stays one piece.
  ok(from,
     "CREATE NODE TABLE `my table; DROP TABLE Keep; x`(`it's` INT64, `a b` STRING, "
     "PRIMARY KEY(`it's`))");
  // The table name reaches the copy script twice: in backticks after COPY, and in the
  // single-quoted file path, where its own quote needs a backslash.
  ok(from,
     "CREATE REL TABLE `r'; RETURN 1; --`(FROM `my table; DROP TABLE Keep; x` TO Keep, "
     "`x;y` INT64)");
  // The headers a,b and x are not the column names of the tables; the values are expected to land
  // by position.
  write(dir_.path() + "/t.csv", "a,b\n1,\"one; two\"\n");
  write(dir_.path() + "/k.csv", "id\n5\n");
  write(dir_.path() + "/r.csv", "from,to,x\n1,5,9\n");
  ok(from, "COPY `my table; DROP TABLE Keep; x` FROM '" + dir_.path() + "/t.csv'");
  ok(from, "COPY Keep FROM '" + dir_.path() + "/k.csv'");
  ok(from, "COPY `r'; RETURN 1; --` FROM '" + dir_.path() + "/r.csv'");
  // The export directory has a quote and a semicolon too. The statement needs the escaped form
  // from cypher_string, while the answer shows the path as it is.
  const std::string out = dir_.path() + "/it's; out";
  ASSERT_EQ(run(from, "EXPORT DATABASE " + cypher_string(out)),
            "Database exported to '" + out + "'");

  auto target = open("target");
  Connection to(target);
  ASSERT_EQ(run(to, "IMPORT DATABASE " + cypher_string(out)),
            "Database imported from '" + out + "'");
  // Keep must still exist with its one row: the DROP TABLE text inside the other table's name has
  // not run.
  EXPECT_EQ(rows(to, "MATCH (k:Keep) RETURN k.id"), std::vector<std::string>{"Int64(5)"});
  EXPECT_EQ(rows(to,
                 "MATCH (t:`my table; DROP TABLE Keep; x`)-[r:`r'; RETURN 1; --`]->(k:Keep) "
                 "RETURN t.`it's`, t.`a b`, r.`x;y`, k.id"),
            std::vector<std::string>{"Int64(1)|String(\"one; two\")|Int64(9)|Int64(5)"});
}

// A table name that would leave the export directory as a file name is
// refused before any data file is written (the binder refuses such names,
// so the catalog here is written directly).
TEST_F(UtilityStatements, UnsafeFileNamesAreRefused) {
  // The entries are built by hand and passed straight to copy_script, so no database is opened.
  const std::vector<CatalogColumn> key{
      {"id", LogicalType::Int64, true, CompressionType::Uncompressed, std::nullopt}};
  const NodeTableEntry up{1, "..", key, 0, std::nullopt, std::nullopt};
  const NodeTableEntry slash{2, "a/b", key, 0, std::nullopt, std::nullopt};
  // As a file name, a/b would lie in a subdirectory of the export. Both entries must give an error
  // that quotes the name, and no script at all.
  for (const NodeTableEntry& entry : {up, slash}) {
    auto copies = copy_script({CatalogEntry(entry)}, "out", "csv");
    ASSERT_FALSE(copies.ok()) << entry.name;
    EXPECT_EQ(copies.error().message(),
              "Cannot export name '" + entry.name + "': it is not a safe file name");
  }
  // A backtick and a space are allowed in a file name. The same name is written in two ways: a``b
  // in the identifier, but a single backtick in the path. The directory's backslashes become
  // forward slashes, and only its quote is escaped, so C:\x\it's turns into C:/x/it\'s.
  auto copies =
      copy_script({CatalogEntry(NodeTableEntry{1, "a`b c", {}, 0, std::nullopt, std::nullopt})},
                  "C:\\x\\it's", "parquet");
  ASSERT_TRUE(copies.ok());
  EXPECT_EQ(*copies, "COPY `a``b c` FROM 'C:/x/it\\'s/a`b c.parquet';\n");
}

// The import answers only when every statement succeeded; otherwise it
// names the first failure, and the statements that succeeded stay.
TEST_F(UtilityStatements, ImportFailsOnAFailingStatement) {
  const std::string in = dir_.path() + "/in";
  std::filesystem::create_directories(in);
  // The failing statement stands in the middle, so the test can see both that A, created before
  // it, is kept and that B, after it, is still created. The directory has no copy.cypher, and the
  // count in the answer stays at three.
  write(in + "/schema.cypher",
        "CREATE NODE TABLE A (\n  id INT64,\n  PRIMARY KEY (id)\n);\n\n"
        "CREATE REL TABLE R (FROM A TO Missing);\n\n"
        "CREATE NODE TABLE B (\n  id INT64,\n  PRIMARY KEY (id)\n);\n\n");
  auto db = open("db");
  Connection c(db);
  const std::string answer = run(c, "IMPORT DATABASE '" + in + "'");
  // Only the beginning is compared, which leaves the wording of the bind error open. The quoted
  // statement has lost its semicolon in the splitting.
  EXPECT_TRUE(answer.starts_with("error: Database import from '" + in +
                                 "' failed: 1 of 3 statement(s) failed; first: CREATE REL TABLE R "
                                 "(FROM A TO Missing) -- Bind error: "))
      << answer;
  // An empty list alone would not prove the table exists; it is the check inside rows that fails
  // if the query cannot be bound.
  EXPECT_EQ(rows(c, "MATCH (a:A) RETURN a.id"), std::vector<std::string>{});
  EXPECT_EQ(rows(c, "MATCH (b:B) RETURN b.id"), std::vector<std::string>{});
}

TEST_F(UtilityStatements, CheckpointEmptiesTheLog) {
  // With the threshold at 0 the log is expected to keep the records of both statements until
  // CHECKPOINT is run by hand.
  auto db = open("db", DatabaseSettings{.checkpoint_threshold = 0});
  Connection c(db);
  ok(c, "CREATE NODE TABLE A(id INT64, PRIMARY KEY(id))");
  ok(c, "UNWIND [1, 2, 3] AS i CREATE (:A {id: i})");
  const std::string wal = dir_.path() + "/db/wal.log";
  // 11 bytes is the size the log has after a checkpoint, as checked below, so a larger file means
  // that records are waiting in it.
  EXPECT_GT(std::filesystem::file_size(wal), 11u);
  EXPECT_EQ(run(c, "CHECKPOINT"), "Checkpoint completed");
  EXPECT_EQ(std::filesystem::file_size(wal), 11u);
  ok(c, "BEGIN TRANSACTION");
  // The refused checkpoint leaves the transaction open, and the ROLLBACK that follows must
  // succeed.
  EXPECT_EQ(run(c, "CHECKPOINT"),
            "error: Checkpoint failed: CHECKPOINT cannot run inside an explicit transaction");
  ok(c, "ROLLBACK");
}

TEST_F(UtilityStatements, AnalyzeCountsAndReplacesOnlyItsTables) {
  auto db = open("db");
  Connection c(db);
  // Without tables the statement succeeds with the usual message but stores no record.
  EXPECT_EQ(run(c, "ANALYZE *"), "Statistics collected for all tables");
  EXPECT_EQ(db->table_statistics()->size(), 0u);
  ok(c, "CREATE NODE TABLE A(id INT64, v INT64, PRIMARY KEY(id))");
  ok(c, "CREATE NODE TABLE B(id INT64, PRIMARY KEY(id))");
  ok(c, "CREATE REL TABLE R(FROM A TO B, w STRING)");
  // Column v holds 1, 1, 2 and two Nulls: 5 rows, 2 distinct values, 2 Nulls. A Null is not
  // counted as a distinct value.
  write(dir_.path() + "/a.csv", "id,v\n1,1\n2,1\n3,2\n4,\n5,\n");
  write(dir_.path() + "/b.csv", "id\n7\n");
  write(dir_.path() + "/r.csv", "from,to,w\n1,7,x\n2,7,x\n3,7,\n");
  ok(c, "COPY A FROM '" + dir_.path() + "/a.csv'");
  ok(c, "COPY B FROM '" + dir_.path() + "/b.csv'");
  ok(c, "COPY R FROM '" + dir_.path() + "/r.csv'");
  EXPECT_EQ(run(c, "ANALYZE *"), "Statistics collected for all tables");
  const uint64_t a = *db->catalog()->lock()->name_to_id.get("A");
  const uint64_t r = *db->catalog()->lock()->name_to_id.get("R");
  const auto stats = db->table_statistics()->table(a);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->row_count, 5u);
  // After the table id come the distinct count, the Null count and the column's position: 5, 0, 0
  // for the key id and 2, 2, 1 for v.
  EXPECT_EQ(stats->columns.at(0), (optimizer::ColumnStatistics{{}, {}, a, 5, 0, 0}));
  EXPECT_EQ(stats->columns.at(1), (optimizer::ColumnStatistics{{}, {}, a, 2, 2, 1}));
  const auto edges = db->table_statistics()->table(r);
  ASSERT_TRUE(edges);
  EXPECT_EQ(edges->row_count, 3u);
  // A relationship table's columns are its properties alone, so position 0 is w and not one of the
  // ends. Its values x, x and Null give 1 distinct value and 1 Null.
  EXPECT_EQ(edges->columns.at(0), (optimizer::ColumnStatistics{{}, {}, r, 1, 1, 0}));
  EXPECT_EQ(db->table_statistics()->size(), 3u);

  // ANALYZE of one table replaces its record alone.
  write(dir_.path() + "/b2.csv", "id\n8\n");
  // A grows as well, to six rows. Without this the last check could not tell a record left alone
  // from one counted again.
  write(dir_.path() + "/a2.csv", "id,v\n8,8\n");
  ok(c, "COPY B FROM '" + dir_.path() + "/b2.csv'");
  ok(c, "COPY A FROM '" + dir_.path() + "/a2.csv'");
  EXPECT_EQ(run(c, "ANALYZE B"), "Statistics collected for B");
  const uint64_t b = *db->catalog()->lock()->name_to_id.get("B");
  // B is counted again as 1 + 1 = 2 rows, while the record of A still says 5.
  EXPECT_EQ(db->table_statistics()->table(b)->row_count, 2u);
  EXPECT_EQ(db->table_statistics()->table(a)->row_count, 5u);
}

// Values of different kinds are different values, also when they print
// alike.
TEST(AnalyzeTable, DistinctByKindAndPayload) {
  // Works on a storage manager alone, without a database or catalog. The rows are inserted before
  // the table is moved into the storage, where analyze_table finds it by its id 9.
  storage::StorageManager storage;
  storage::NodeTable table(9, "T", {{"v", false}});
  ASSERT_TRUE(table
                  .insert_batch({{Value::make_int64(5)},
                                 {Value::make_int32(5)},
                                 {Value::make_int64(5)},
                                 {Value::null()}},
                                false, 0)
                  .ok());
  storage.restore_node_table(std::move(table));
  const auto stats = analyze_table(storage, 9);
  ASSERT_TRUE(stats);
  // Int64 5 occurs twice and counts once, Int32 5 counts separately, and the Null goes only into
  // the Null count: 2 distinct values and 1 Null from 4 rows. An id without a table gives no
  // statistics.
  EXPECT_EQ(stats->columns.at(0).distinct_count, 2u);
  EXPECT_EQ(stats->columns.at(0).null_count, 1u);
  EXPECT_FALSE(analyze_table(storage, 10));
}

// The requests a plan's operators hand to the schema-catalog service.
TEST_F(UtilityStatements, SchemaCatalogService) {
  using namespace processor::schema_request;
  auto db = open("db");
  Connection c(db);
  ok(c, "CREATE NODE TABLE P(id INT64, PRIMARY KEY(id))");
  SchemaCatalogService service(db);
  // Only a successful answer gets the prefix "ok: ". This separates the two replies with the same
  // words, where an existing sequence is accepted in one request and an error in the other.
  const auto call = [&](const processor::SchemaCatalogRequest& request) {
    auto answer = service.call(request);
    return answer.ok() ? "ok: " + *answer : answer.error().to_string();
  };
  EXPECT_EQ(call(CreateSequence{"s", 1, 1, 0, 100, false, false}), "ok: Sequence 's' created");
  // The sixth field decides what an existing name means: true gives a normal answer, false an
  // error. The second field of DropSequence does the same for a missing one.
  EXPECT_EQ(call(CreateSequence{"s", 1, 1, 0, 100, true, false}),
            "ok: Sequence 's' already exists");
  EXPECT_EQ(call(CreateSequence{"s", 1, 1, 0, 100, false, false}), "Sequence 's' already exists");
  EXPECT_EQ(call(DropSequence{"s", false}), "ok: Sequence 's' dropped");
  EXPECT_EQ(call(DropSequence{"s", true}), "ok: Sequence 's' not found");
  EXPECT_EQ(call(DropSequence{"s", false}), "Sequence 's' not found");
  // A table is no sequence: it stays.
  EXPECT_EQ(call(DropSequence{"P", false}), "Sequence 'P' not found");
  EXPECT_TRUE(db->catalog()->lock()->name_to_id.get("P"));

  const std::string out = dir_.path() + "/out";
  // With the third field true only the schema is written, so there is no copy.cypher.
  EXPECT_EQ(call(ExportDatabase{out, "csv", true}), "ok: Database exported to '" + out + "'");
  EXPECT_EQ(read(out + "/schema.cypher"),
            "CREATE NODE TABLE P (\n  id INT64,\n  PRIMARY KEY (id)\n);\n\n");
  EXPECT_FALSE(std::filesystem::exists(out + "/copy.cypher"));

  // The service's import goes on after a failure and counts it.
  EXPECT_EQ(call(ImportDatabase{"in",
                                "CREATE NODE TABLE Q(id INT64, PRIMARY KEY(id));\n"
                                "CREATE NODE TABLE P(id INT64, PRIMARY KEY(id));",
                                "CREATE NODE TABLE R(id INT64, PRIMARY KEY(id))"}),
            "ok: Imported 2 statement(s) from 'in' (1 skipped)");
  EXPECT_TRUE(db->catalog()->lock()->name_to_id.get("Q"));
  EXPECT_TRUE(db->catalog()->lock()->name_to_id.get("R"));
}

// COPY FROM logs its rows in the statement's transaction: with no
// checkpoint after the commit they come back from the log at reopen.
TEST_F(UtilityStatements, CopyFromRowsComeBackFromTheLog) {
  write(dir_.path() + "/a.csv", "id,name\n1,x\n2,\"\"\n");
  write(dir_.path() + "/r.csv", "from,to\n1,2\n");
  {
    // The inner scope ends the connection and the database before the same directory is opened
    // again, so the rows read below come from disk and not from memory.
    auto db = open("db", DatabaseSettings{.checkpoint_threshold = 0});
    Connection c(db);
    ok(c, "CREATE NODE TABLE A(id INT64, name STRING, PRIMARY KEY(id))");
    ok(c, "CREATE REL TABLE R(FROM A TO A)");
    ok(c, "COPY A FROM '" + dir_.path() + "/a.csv'");
    ok(c, "COPY R FROM '" + dir_.path() + "/r.csv'");
  }
  auto db = open("db", DatabaseSettings{.checkpoint_threshold = 0});
  Connection c(db);
  // The empty name must come back as String("") and not as NULL, so the log keeps the two apart as
  // well.
  EXPECT_EQ(rows(c, "MATCH (a:A) RETURN a.id, a.name"),
            (std::vector<std::string>{"Int64(1)|String(\"x\")", "Int64(2)|String(\"\")"}));
  EXPECT_EQ(rows(c, "MATCH (a:A)-[:R]->(b:A) RETURN a.id, b.id"),
            std::vector<std::string>{"Int64(1)|Int64(2)"});
}

TEST_F(UtilityStatements, EmptyDatabaseExportsEmptyScripts) {
  auto db = open("db");
  Connection c(db);
  const std::string out = dir_.path() + "/out";
  ASSERT_EQ(run(c, "EXPORT DATABASE '" + out + "'"), "Database exported to '" + out + "'");
  EXPECT_EQ(read(out + "/schema.cypher"), "");
  EXPECT_EQ(read(out + "/copy.cypher"), "");
  auto target = open("target");
  Connection to(target);
  // Importing two empty scripts runs no statement and still counts as success.
  EXPECT_EQ(run(to, "IMPORT DATABASE '" + out + "'"), "Database imported from '" + out + "'");
}

}  // namespace
}  // namespace ruvo::main
