// COPY FROM planned from statement text over a small catalog mirrored in
// storage, run through its routine: the file kinds and options, node and
// relationship loads with their log records and undo entries, and the
// failures that must leave table, log and undo list untouched.

#include "processor/operator/write/copy_from.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_io.h"
#include "base/test/temp_dir.h"
#include "binder/statement_binding.h"
#include "formats/export_input.h"
#include "formats/parquet_writer.h"
#include "parser/parse_statement.h"
#include "planner/plan_statement.h"
#include "processor/execution_context.h"
#include "storage/wal/wal_record_buffer.h"

namespace ruvo::processor {
namespace {

using storage::TableColumn;

// Checks COPY FROM at two levels: helper functions that pick a file kind and its CSV options are
// called directly, while the fixture pushes statement text through bind, plan and run. A run ends
// in a single string, the row count or the error text, so success and failure are compared the
// same way. The fixture's storage, log list and undo list are shared by the runs of one test, so
// their contents build up from run to run. Rows seeded through add_person and add_city go straight
// into storage, which leaves the log and undo lists to what COPY itself recorded.
Value I(int64_t v) { return Value::make_int64(v); }
Value S(std::string v) { return Value::make_string(std::move(v)); }

// ---- file kinds and options -------------------------------------------------

TEST(CopyFromFileKind, ByTheLastComponentsExtension) {
  struct Case {
    std::string path;
    std::string expected;  // the kind's name, or the error text
  };
  const std::string supported = " (supported: .csv, .tsv, .parquet)";
  const std::vector<Case> cases = {
      {"data/people.csv", "csv"},
      {"PEOPLE.CSV", "csv"},
      {"a.b/people.Tsv", "tsv"},
      {"x.parquet", "parquet"},
      {"x.PARQUET/.", "parquet"},
      {"dir.csv/", "csv"},
      {"people.csv.gz", "Unsupported file type: .gz" + supported},
      {"people", "Unsupported file type: ." + supported},
      {".csv", "Unsupported file type: ." + supported},
      {"people.", "Unsupported file type: ." + supported},
      {"data.csv/..", "Unsupported file type: ." + supported},
      {"/", "Unsupported file type: ." + supported},
      {"people.json", "Unsupported file type: .json" + supported},
      {"people.\xc3\x89", "Unsupported file type: .\xc3\xa9" + supported},
      {"people.\xff", "Unsupported file type: ." + supported},
  };
  for (const Case& c : cases) {
    auto kind = copy_file_kind(c.path);
    // Folds both outcomes into one string, so supported and rejected paths can share a table.
    const std::string got =
        kind.ok() ? std::string(kCopyFileKinds.name(*kind)) : kind.error().message();
    EXPECT_EQ(got, c.expected) << c.path;
  }
}

// An option name is recognised in all capitals or all lower case. Mixed case such as "Delim" or
// "Header" is ignored without an error, which leaves the default standing. When both spellings are
// present the capital one wins, as with DELIM '|' over delim ';'.
TEST(CopyFromOptions, NamesDefaultsAndCharacters) {
  struct Case {
    parser::OptionMap options;
    CopyFileKind kind;
    bool has_header;
    char delimiter;
    char quote = '"';
    char escape = '\\';
    std::string null_string = "";
  };
  // The default delimiter follows the file kind, but an option that is present and empty gives a
  // comma even for TSV, not a tab. Longer values are cut to their first character, so ";;" becomes
  // ';'. The header is on by default, and once the option is given it stays on just for "true" in
  // whatever case; "yes", "1" and the empty string turn it off. An empty quote or escape falls
  // back to '"' and '\'.
  const std::vector<Case> cases = {
      {{}, CopyFileKind::Csv, true, ','},
      {{}, CopyFileKind::Tsv, true, '\t'},
      {{{"delim", ","}}, CopyFileKind::Tsv, true, ','},
      {{{"DELIM", ""}}, CopyFileKind::Tsv, true, ','},
      {{{"DELIMITER", "|"}}, CopyFileKind::Tsv, true, '|'},
      {{{"Delim", "|"}}, CopyFileKind::Tsv, true, '\t'},
      {{{"delim", ";;"}}, CopyFileKind::Csv, true, ';'},
      {{{"DELIM", "|"}, {"delim", ";"}}, CopyFileKind::Csv, true, '|'},
      // U+0141 keeps its low byte 0x41.
      {{{"delim", "\xc5\x81"}}, CopyFileKind::Csv, true, 'A'},
      {{{"header", "TRUE"}}, CopyFileKind::Csv, true, ','},
      {{{"HEADER", "tRuE"}}, CopyFileKind::Csv, true, ','},
      {{{"header", "yes"}}, CopyFileKind::Csv, false, ','},
      {{{"header", "1"}}, CopyFileKind::Csv, false, ','},
      {{{"header", ""}}, CopyFileKind::Csv, false, ','},
      {{{"Header", "false"}}, CopyFileKind::Csv, true, ','},
      {{{"quote", "'"}, {"ESCAPE", "~"}}, CopyFileKind::Csv, true, ',', '\'', '~'},
      {{{"quote", ""}, {"escape", ""}}, CopyFileKind::Csv, true, ','},
      {{{"NULL", "NA"}}, CopyFileKind::Csv, true, ',', '"', '\\', "NA"},
      {{{"null", "\\N"}, {"Null", "x"}}, CopyFileKind::Csv, true, ',', '"', '\\', "\\N"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const formats::CsvOptions o = copy_csv_options(c.options, c.kind);
    EXPECT_EQ(o.has_header, c.has_header) << i;
    EXPECT_EQ(o.delimiter, c.delimiter) << i;
    EXPECT_EQ(o.quote, c.quote) << i;
    EXPECT_EQ(o.escape, c.escape) << i;
    EXPECT_EQ(o.null_string, c.null_string) << i;
  }
}

// ---- loading ----------------------------------------------------------------

// Person(id INT64 key, name, score DOUBLE, born DATE), City(name STRING
// key, pop), LIVES_IN(Person -> City, since), KNOWS(Person -> Person), in
// the catalog and in storage under the catalog's ids, and a directory for
// the files.
class CopyFromTest : public ::testing::Test {
 protected:
  // Binding the CREATE statements fills the catalog, with node tables first because the
  // relationship statements refer to them. Storage is then filled from the catalog entries,
  // reusing their ids: a relationship table finds its endpoint tables by src_table_id and
  // dst_table_id, so ids that differed between the two sides would break key lookups.
  void SetUp() override {
    for (std::string_view ddl : {
             "CREATE NODE TABLE Person(id INT64, name STRING, score DOUBLE, born DATE, "
             "PRIMARY KEY(id))",
             "CREATE NODE TABLE City(name STRING, pop INT64, PRIMARY KEY(name))",
             "CREATE REL TABLE LIVES_IN(FROM Person TO City, since INT64)",
             "CREATE REL TABLE KNOWS(FROM Person TO Person)",
         }) {
      ASSERT_TRUE(bind(ddl).ok()) << ddl;
    }
    auto catalog = binder_.catalog->lock();
    for (const char* name : {"Person", "City", "LIVES_IN", "KNOWS"}) {
      const CatalogEntry* entry = catalog->find_entry(name);
      std::vector<TableColumn> columns;
      // KNOWS declares no properties, so its column list stays empty; its endpoints are passed as
      // table ids and not as columns.
      for (const CatalogColumn& c : *entry->columns()) {
        columns.push_back({c.name, c.is_primary_key, c.compression, c.logical_type});
      }
      if (const auto* rel = entry->as<RelTableEntry>()) {
        storage_->restore_rel_table(storage::RelTable(entry->id(), name, rel->src_table_id,
                                                      rel->dst_table_id, std::move(columns)));
      } else {
        storage_->restore_node_table(storage::NodeTable(entry->id(), name, std::move(columns)));
      }
    }
  }

  binder::BindResult<binder::BoundStatement> bind(std::string_view text) {
    auto parsed = parser::parse_statement(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return binder::bind_statement(binder_, std::move(parsed).value());
  }

  std::string write(const std::string& name, std::string_view content) {
    const std::string path = dir_.path() + "/" + name;
    EXPECT_TRUE(
        replace_file(*local_file_io(), path,
                     std::span(reinterpret_cast<const uint8_t*>(content.data()), content.size()))
            .ok());
    return path;
  }

  // The one operator of the statement's plan.
  planner::LogicalOperator plan(const std::string& statement) {
    auto bound = bind(statement);
    EXPECT_TRUE(bound.ok()) << statement << ": " << (bound.ok() ? "" : bound.error().to_string());
    auto planned = planner::plan_statement(std::move(bound).value(),
                                           planner::PlanTables::of(*binder_.catalog->lock()));
    EXPECT_TRUE(planned.ok() && planned->size() == 1) << statement;
    return planned->front();
  }

  // Runs the operator with a fresh context; the count, or the error text.
  std::string run(const planner::LogicalOperator& op) {
    // The context is new for each run, but it is handed the fixture's own lists, so entries remain
    // readable after the context is gone and a second run appends behind the first.
    ExecutionContext ctx(nullptr, storage_, file_systems_);
    ctx.undo_entries = undo_;
    ctx.wal_records = wal_;
    OperatorContext op_context(ctx);
    auto out = run_copy_from(OperatorRun{op, nullptr, std::nullopt, op_context}, {});
    if (!out.ok()) return out.error().message();
    // A successful run yields one chunk with one unnamed column, whose first value is the number
    // of rows loaded in this run, not the size of the table.
    EXPECT_EQ(out->size(), 1u);
    EXPECT_EQ(out->front().num_columns(), 1u);
    EXPECT_TRUE(out->front().field_names().empty());
    return out->front().get_value(0, 0)->to_display_string();
  }
  std::string copy(const std::string& table, const std::string& path,
                   const std::string& options = "") {
    return run(plan("COPY " + table + " FROM '" + path + "'" + options));
  }

  // Reads the table back in row order, so an index into the result is also the row number used in
  // log records and undo entries.
  std::vector<std::vector<Value>> node_rows(const std::string& name) {
    auto table = storage_->node_table_by_name(name);
    std::vector<std::vector<Value>> rows;
    for (uint64_t r = 0; r < (*table)->num_rows(); ++r) {
      std::vector<Value> row;
      for (size_t c = 0; c < (*table)->columns().size(); ++c)
        row.push_back(*(*table)->get_value(r, c));
      rows.push_back(std::move(row));
    }
    return rows;
  }
  uint64_t num_edges(const std::string& name) {
    return (*storage_->rel_table_by_name(name))->num_edges();
  }
  uint64_t table_id(const std::string& name) {
    return binder_.catalog->lock()->find_entry(name)->id();
  }
  // Inserts directly into storage, past the operator, so nothing reaches wal_ or undo_. Row
  // numbers follow the order of the calls, starting at 0, and the relationship tests depend on
  // that.
  void add_person(int64_t id, std::string name) {
    auto table = storage_->node_table_by_name_mut("Person");
    ASSERT_TRUE(
        (*table)->insert({I(id), S(std::move(name)), Value::null(), Value::null()}, false, 0).ok());
  }
  void add_city(std::string name) {
    auto table = storage_->node_table_by_name_mut("City");
    ASSERT_TRUE((*table)->insert({S(std::move(name)), Value::null()}, false, 0).ok());
  }
  void expect_nothing_logged() {
    EXPECT_EQ(wal_->size(), 0u);
    EXPECT_EQ(undo_->size(), 0u);
  }

  binder::BinderContext binder_{std::make_shared<SharedCatalog>(), nullptr};
  std::shared_ptr<storage::StorageManager> storage_ = std::make_shared<storage::StorageManager>();
  std::shared_ptr<const FileSystemRegistry> file_systems_ = std::make_shared<FileSystemRegistry>();
  std::shared_ptr<SharedList<transaction::UndoEntry>> undo_ =
      std::make_shared<SharedList<transaction::UndoEntry>>();
  std::shared_ptr<SharedList<storage::WalRecord>> wal_ =
      std::make_shared<SharedList<storage::WalRecord>>();
  ruvo::testing::TempDir dir_{"copy-from"};
};

TEST_F(CopyFromTest, NodeRowsLogAndUndoInFileOrderFromTheOldRowCount) {
  // Occupies row 0, so line i of the data lands in row i + 1, and offsets counted from zero
  // instead of the old row count would show up. Key -1 stays clear of the loaded keys 0 to 9999.
  add_person(-1, "old");
  std::string csv = "id,name,score,born\n";
  constexpr int kRows = 10000;
  for (int i = 0; i < kRows; ++i) {
    // 1 + i % 9 stays within 1 to 9, so the single digit after "2024-02-0" always makes a valid
    // day. For i = 0 the line is "0,p0,0.5,2024-02-01".
    csv += std::to_string(i) + ",p" + std::to_string(i) + "," + std::to_string(i) + ".5,2024-02-0" +
           std::to_string(1 + i % 9) + "\n";
  }
  EXPECT_EQ(copy("Person", write("people.csv", csv)), std::to_string(kRows));

  const auto rows = node_rows("Person");
  ASSERT_EQ(rows.size(), kRows + 1u);
  // Dates are held as days since 1970-01-01: 2024-01-01 is day 19723, and 31 days later 2024-02-01
  // is day 19754.
  EXPECT_EQ(rows[1],
            (std::vector<Value>{I(0), S("p0"), Value::make_double(0.5), Value::make_date(19754)}));
  EXPECT_EQ(rows[kRows][0], I(kRows - 1));

  const auto records = wal_->take();
  const auto undo = undo_->take();
  ASSERT_EQ(records.size(), static_cast<size_t>(kRows));
  ASSERT_EQ(undo.size(), static_cast<size_t>(kRows));
  for (size_t i = 0; i < records.size(); ++i) {
    // The expected record is built from the row as read back from storage, so the log must carry
    // the coerced values at the row they were stored in, in file order. ASSERT stops at the first
    // mismatch instead of reporting thousands.
    ASSERT_EQ(records[i], storage::WalRecord::insert_at(table_id("Person"), i + 1,
                                                        storage::encode_row(rows[i + 1])))
        << i;
    ASSERT_EQ(undo[i], (transaction::UndoEntry{
                           {}, table_id("Person"), i + 1, 0, transaction::UndoKind::Insert}))
        << i;
  }
}

TEST_F(CopyFromTest, HeaderAndDelimiterOptionsReachTheReader) {
  struct Case {
    std::string file;
    std::string content;
    std::string options;
  };
  // The cases load into one table without clearing it, so each needs its own id. In b.TSV the
  // option replaces the tab chosen by the extension. In c.csv, HEADER 1 is not "true", so the
  // first line is data; taken as a header, it would leave a count of 0.
  const std::vector<Case> cases = {
      {"a.tsv", "id\tname\tscore\tborn\n1\tAda\t1.5\t2024-01-01\n", ""},
      {"b.TSV", "2,Bo,2,2024-01-02\n", " (DELIM ',', HEADER false)"},
      {"c.csv", "3;Cy;3;2024-01-03\n", " (HEADER 1, DELIM ';')"},
      {"d.CSV", "id,name,score,born\n4,\"D, quoted\",4,2024-01-04\n", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copy("Person", write(c.file, c.content), c.options), "1") << c.file;
  }
  const auto rows = node_rows("Person");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][1], S("Ada"));
  EXPECT_EQ(rows[1][1], S("Bo"));
  EXPECT_EQ(rows[2][1], S("Cy"));
  EXPECT_EQ(rows[3][1], S("D, quoted"));
}

// A file with just a header is a success with count 0, not an error.
TEST_F(CopyFromTest, HeaderWithoutRowsLoadsNothing) {
  EXPECT_EQ(copy("Person", write("empty.csv", "id,name,score,born\n")), "0");
  EXPECT_TRUE(node_rows("Person").empty());
  expect_nothing_logged();
}

TEST_F(CopyFromTest, FailuresLeaveTableLogAndUndoUntouched) {
  add_person(1, "Ada");
  const std::string good = "id,name,score,born\n7,G,1,2024-01-01\n";
  struct Case {
    std::string file;
    std::string content;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"coerce.csv", good + "x,B,1,2024-01-01\n",
       "CSV read error: Type coercion error at line 3, column 0 ('id'): cannot coerce 'x' to "
       "INT64: cannot parse 'x' as INT64"},
      {"count.csv", good + "8,B,1\n",
       "CSV read error: Column count mismatch at line 3: expected 4 columns, got 3"},
      {"dup.csv", good + "1,again,1,2024-01-01\n",
       "Batch insert error: index: Duplicate primary key value: '1' in table 'Person'"},
      {"dup_in_file.csv", good + "7,again,1,2024-01-01\n",
       "Batch insert error: index: Duplicate primary key value: '7' in table 'Person'"},
      {"broken.parquet", "PAR1 not a parquet file", "Parquet read error: "},
  };
  for (const Case& c : cases) {
    const std::string got = copy("Person", write(c.file, c.content));
    // Compares the beginning only, because the Parquet case fixes the prefix and leaves the
    // reader's own detail open.
    EXPECT_TRUE(got.starts_with(c.expected)) << c.file << ": " << got;
  }
  // A file gone between planning and running, and one of another kind.
  planner::LogicalOperator op = plan("COPY Person FROM '" + write("gone.csv", good) + "'");
  for (const auto& [path, expected] : std::vector<std::pair<std::string, std::string>>{
           {dir_.path() + "/missing.csv", "CSV read error: "},
           {dir_.path() + "/people.csv.gz",
            "Unsupported file type: .gz (supported: .csv, .tsv, .parquet)"}}) {
    // Changing the path in the finished plan shows that the file is opened, and its kind decided,
    // when the operator runs: the plan was made for a .csv file, yet the .gz path is rejected.
    op.get_if<planner::LogicalCopyFrom>()->file_path = path;
    EXPECT_TRUE(run(op).starts_with(expected)) << path << ": " << run(op);
  }
  EXPECT_EQ(node_rows("Person").size(), 1u);
  expect_nothing_logged();
}

TEST_F(CopyFromTest, RelationshipEndpointsResolveByStringAndIntegerKeys) {
  add_person(1, "Ada");
  add_person(2, "Bo");
  add_city("Lyon");
  add_city("Oslo");
  EXPECT_EQ(copy("LIVES_IN", write("lives.csv", "from,to,since\n2,Oslo,2019\n1,Lyon,\n")), "2");
  EXPECT_EQ(copy("KNOWS", write("knows.csv", "from,to\n1,2\n")), "1");

  auto lives = storage_->rel_table_by_name("LIVES_IN");
  // Edges hold row numbers, not keys. Ada and Lyon are row 0 of their tables, Bo and Oslo row 1,
  // so "2,Oslo" becomes {1, 1} and "1,Lyon" becomes {0, 0}.
  EXPECT_EQ((*lives)->edges(), (std::vector<storage::EdgeEndpoints>{{1, 1}, {0, 0}}));
  // Properties are stored by column: entry 0 is "since" for both edges, and the empty field of the
  // second line is read as null.
  EXPECT_EQ((*lives)->properties()[0], (std::vector<Value>{I(2019), Value::null()}));

  const auto records = wal_->take();
  ASSERT_EQ(records.size(), 3u);
  // An edge is logged as the source row, the destination row and then the properties, with the row
  // numbers as unsigned values.
  const Value first_edge[] = {Value::make_uint64(1), Value::make_uint64(1), I(2019)};
  EXPECT_EQ(records[0], storage::WalRecord::insert_at(table_id("LIVES_IN"), 0,
                                                      storage::encode_row(first_edge)));
  EXPECT_EQ(records[2].table_id(), table_id("KNOWS"));
  const auto undo = undo_->take();
  ASSERT_EQ(undo.size(), 3u);
  EXPECT_EQ(undo[1], (transaction::UndoEntry{
                         {}, table_id("LIVES_IN"), 1, 0, transaction::UndoKind::Insert}));
  // Row numbers count per relationship table, so the first KNOWS edge is row 0 although two
  // LIVES_IN edges were loaded before it.
  EXPECT_EQ(undo[2].row, 0u);
}

TEST_F(CopyFromTest, UnknownEndpointFailsBeforeAnyEdge) {
  add_person(1, "Ada");
  add_city("Lyon");
  struct Case {
    std::string content;
    std::string expected;
  };
  // The first line of each file resolves, so an edge inserted before all endpoints were checked
  // would be counted below. The message names the relationship table, not the endpoint's table,
  // and quotes string keys but not integers.
  const std::vector<Case> cases = {
      {"from,to,since\n1,Lyon,1\n9,Lyon,2\n",
       "COPY rel: source node with PK 9 not found in table 'LIVES_IN'"},
      {"from,to,since\n1,Lyon,1\n1,Rome,2\n",
       "COPY rel: destination node with PK 'Rome' not found in table 'LIVES_IN'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(copy("LIVES_IN", write("bad.csv", c.content)), c.expected);
  }
  EXPECT_EQ(num_edges("LIVES_IN"), 0u);
  expect_nothing_logged();
}

// An endpoint table without a key reads its column as Int64 and finds no
// node; one the store lost finds none either.
TEST_F(CopyFromTest, EndpointWithoutKeyOrTable) {
  // Tag's one column is not a primary key, and TAGGED's destination id 999 belongs to no table.
  const uint64_t tag = storage_->create_node_table("Tag", {{"label", false}});
  {
    auto t = storage_->node_table_by_name_mut("Tag");
    ASSERT_TRUE((*t)->insert({S("x")}, false, 0).ok());
  }
  storage_->create_rel_table("TAGGED", tag, 999, {});
  // TAGGED exists in storage alone, so a statement naming it could not be planned from the
  // catalog. A KNOWS plan is made instead and its table name swapped.
  planner::LogicalOperator op = plan("COPY KNOWS FROM '" + write("t.csv", "from,to\n0,1\n") + "'");
  op.get_if<planner::LogicalCopyFrom>()->table_name = "TAGGED";
  // Tag does have a row 0, so the failure also shows that a key value is not taken as a row number
  // when the table has no key.
  EXPECT_EQ(run(op), "COPY rel: source node with PK 0 not found in table 'TAGGED'");
  op.get_if<planner::LogicalCopyFrom>()->file_path = write("u.csv", "from,to\nx,1\n");
  EXPECT_EQ(run(op),
            "CSV read error: Type coercion error at line 2, column 0 ('from'): cannot coerce 'x' "
            "to INT64: cannot parse 'x' as INT64");
  // The path still points at u.csv with its bad "x", yet the missing table is what gets reported:
  // the table is looked up before rows are read.
  op.get_if<planner::LogicalCopyFrom>()->table_name = "Nowhere";
  EXPECT_EQ(run(op), "Table 'Nowhere' not found in storage catalog");
  expect_nothing_logged();
}

TEST_F(CopyFromTest, ParquetIgnoresOptionsAndFindsColumnsByName) {
  const std::vector<std::vector<Value>> rows = {
      {S("Ada"), I(1), Value::make_date(19000), Value::make_double(2.5)},
      {S("Bo"), I(2), Value::null(), Value::null()},
  };
  // The file's column order differs from the table's and "NAME" differs in case, so values reach
  // the right columns just by a case-insensitive name match. Matching by position would put "Ada"
  // into id.
  const formats::RowExportInput input(rows, {"NAME", "id", "born", "score"}, 4);
  const std::string path = dir_.path() + "/people.parquet";
  ASSERT_TRUE(
      formats::write_parquet_file(*local_file_io(), path, input, std::nullopt, std::nullopt).ok());
  // Both options would change how a CSV file is read; here the two rows load as if none had been
  // given.
  EXPECT_EQ(copy("Person", path, " (HEADER false, DELIM '|')"), "2");
  EXPECT_EQ(node_rows("Person"),
            (std::vector<std::vector<Value>>{
                {I(1), S("Ada"), Value::make_double(2.5), Value::make_date(19000)},
                {I(2), S("Bo"), Value::null(), Value::null()}}));
  EXPECT_EQ(wal_->size(), 2u);
}

}  // namespace
}  // namespace ruvo::processor
