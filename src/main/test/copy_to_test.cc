// COPY TO: the CSV records and header of result chunks, the Parquet file
// read back, the failure texts, the old file kept whole by a failed export,
// and the inner query run through a connection.

#include "main/copy_to.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "base/test/temp_dir.h"
#include "binder/statement_binding.h"
#include "formats/parquet_reader.h"
#include "main/connection.h"
#include "main/database.h"
#include "parser/parse_statement.h"
#include "processor/chunk_helpers.h"

namespace ruvo::main {
namespace {

using parser::CopyFormat;

Value I(int64_t v) { return Value::make_int64(v); }
Value S(std::string v) { return Value::make_string(std::move(v)); }

// Builds a chunk from literal rows. Without rows there are no values to take the column count and
// types from, so empty_width Int64 columns of length zero stand in; with rows that argument is
// ignored. Leaving names empty produces a chunk without field names, which the writer has to name
// itself.
DataChunk chunk(std::vector<std::vector<Value>> rows, std::vector<std::string> names = {},
                size_t empty_width = 1) {
  if (rows.empty()) {
    std::vector<std::shared_ptr<arrow::Array>> columns;
    std::vector<PhysicalType> types;
    for (size_t c = 0; c < empty_width; ++c) {
      columns.push_back(*arrow::MakeEmptyArray(arrow::int64()));
      types.push_back(PhysicalType::Int64);
    }
    return DataChunk(std::move(columns), std::move(types)).with_field_names(std::move(names));
  }
  auto built = processor::rows_to_chunk(rows);
  EXPECT_TRUE(built.ok());
  return DataChunk(built->columns, built->types).with_field_names(std::move(names));
}

// Gives errors and a missing file as marker texts instead of failing, so a comparison with the
// expected contents shows what went wrong.
std::string read_file(FileIo& io, const std::string& path) {
  auto bytes = read_whole_file(io, path);
  if (!bytes.ok()) return "<unreadable: " + bytes.error().message + ">";
  // A successful read can still hold no value, which means the file does not exist. An empty file
  // gives an empty string instead.
  if (!*bytes) return "<missing>";
  return std::string((*bytes)->begin(), (*bytes)->end());
}

// GoogleTest makes a new fixture object for each test, so every test starts with its own temporary
// directory. Tests that need failures wrap io_ in a faulty layer and keep io_ itself for honest
// reads.
class CopyToTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }

  ruvo::testing::TempDir dir_{"copy-to"};
  std::shared_ptr<FileIo> io_ = local_file_io();
};

TEST_F(CopyToTest, CsvRecordsAndHeader) {
  struct Case {
    std::string name;
    std::vector<DataChunk> chunks;
    bool header;
    std::string file;
    uint64_t rows;
  };
  std::vector<Case> cases;
  // A null becomes an empty field, so the second record ends right after its comma.
  cases.push_back({"names as they are",
                   {chunk({{I(1), S("Ada")}, {I(2), Value::null()}}, {"p.id", "p.name"})},
                   true,
                   "p.id,p.name\n1,Ada\n2,\n",
                   2});
  cases.push_back({"no header", {chunk({{I(1), S("Ada")}}, {"a", "b"})}, false, "1,Ada\n", 1});
  cases.push_back({"default names", {chunk({{I(1), I(2)}})}, true, "column_0,column_1\n1,2\n", 1});
  // The header takes its names from the chunks, so with none there is nothing to write and the
  // file stays empty. The next case shows that a chunk without rows is enough.
  cases.push_back({"no chunk gets no header", {}, true, "", 0});
  cases.push_back(
      {"chunks without rows get the header", {chunk({}, {"x", "y"}, 2)}, true, "x,y\n", 0});
  // A comma, a quote or a line break makes a field quoted, and quotes inside it are doubled. The
  // line break itself is kept as it is.
  cases.push_back({"quoted only where needed",
                   {chunk({{S("a,b"), S("say \"hi\""), S("line\nbreak"), S("plain")}})},
                   false,
                   "\"a,b\",\"say \"\"hi\"\"\",\"line\nbreak\",plain\n",
                   1});
  // In a file of one column, an empty field written bare would be a blank line, which many CSV
  // readers skip. The quotes keep the record.
  cases.push_back({"a lone empty field is quoted",
                   {chunk({{Value::null()}, {I(3)}}, {"n"})},
                   false,
                   "\"\"\n3\n",
                   2});
  // The first chunk fixes the width at two columns. The row holding only 3 is filled up to "3,",
  // and the row 4, 5, 6 loses its third cell. Three rows are counted, since the empty chunk adds
  // none.
  cases.push_back({"rows of every chunk, absent cells empty",
                   {chunk({{I(1), I(2)}}, {"a", "b"}), chunk({{I(3)}}), chunk({}, {}, 2),
                    chunk({{I(4), I(5), I(6)}})},
                   true,
                   "a,b\n1,2\n3,\n4,5\n",
                   3});
  // The cases share one path, so each export must also replace the previous file entirely, even
  // when the new contents are empty.
  for (const Case& c : cases) {
    const std::string file = path("out.csv");
    auto answer = write_copy_to(*io_, file, CopyFormat::Csv, c.header, c.chunks);
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().message();
    // The count covers data rows only: a header on its own reports 0.
    EXPECT_EQ(answer->message,
              "COPY TO '" + file + "' completed, " + std::to_string(c.rows) + " rows exported")
        << c.name;
    EXPECT_EQ(read_file(*io_, file), c.file) << c.name;
  }
}

TEST_F(CopyToTest, ParquetReadsBackEqualRows) {
  // 1.5 and -0.25 have exact binary forms, so the doubles can be compared for equality after the
  // round trip. The second row puts a null in each column that allows it to be told apart from a
  // real value.
  const std::vector<std::vector<Value>> rows = {
      {I(1), S("Ada"), Value::make_bool(true), Value::make_double(1.5)},
      {I(2), Value::null(), Value::null(), Value::null()},
      {I(3), S("Cy"), Value::make_bool(false), Value::make_double(-0.25)},
  };
  // The last chunk lacks three columns: their cells there are Nulls, built
  // beside the arrays the other chunks lend whole.
  const std::vector<DataChunk> chunks = {
      chunk({rows[0], rows[1]}, {"p.id", "p.name", "p.ok", "p.score"}), chunk({rows[2]}),
      chunk({{I(4)}})};
  const std::string file = path("out.parquet");
  auto answer = write_copy_to(*io_, file, CopyFormat::Parquet, false, chunks);
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->message, "COPY TO '" + file + "' completed, 4 rows exported");

  // These names lack the "p." prefix of the exported ones, so the read does not depend on equal
  // names, but the types and their order must agree with the file.
  const std::vector<CatalogColumn> columns = {make_catalog_column("id", LogicalType::Int64),
                                              make_catalog_column("name", LogicalType::String),
                                              make_catalog_column("ok", LogicalType::Bool),
                                              make_catalog_column("score", LogicalType::Double)};
  auto back = formats::read_parquet_file(file, FileSystemRegistry(io_), columns);
  ASSERT_TRUE(back.ok()) << back.error().to_string();
  std::vector<std::vector<Value>> expected = rows;
  // The one-column chunk comes back as a full row, with nulls in the three columns it lacked.
  expected.push_back({I(4), Value::null(), Value::null(), Value::null()});
  EXPECT_EQ(*back, expected);
}

TEST_F(CopyToTest, FailuresNameTheFileAndKeepTheOldOne) {
  const std::vector<DataChunk> chunks = {chunk({{I(1), S("new")}}, {"a", "b"})};
  // The parent directories do not exist, so the export fails before any data is written.
  const std::string missing = path("no/such/dir/out");
  for (const auto& [format, prefix] : std::vector<std::pair<CopyFormat, std::string>>{
           {CopyFormat::Csv, "Cannot create file '" + missing + "': "},
           {CopyFormat::Parquet,
            "Parquet export error: storage: reader: Cannot create file '" + missing + "': "}}) {
    auto answer = write_copy_to(*io_, missing, format, true, chunks);
    ASSERT_FALSE(answer.ok());
    // Only the start is compared, because what follows is the operating system's own error text.
    EXPECT_TRUE(answer.error().message().starts_with(prefix)) << answer.error().message();
  }

  // A write, sync or rename that fails leaves the earlier file as it was and
  // no temporary file beside it.
  auto faulty = std::make_shared<FaultInjectionFileIo>(io_);
  const std::string file = path("kept.csv");
  // Written through the working io_, this file is what each failing export below must leave alone.
  ASSERT_TRUE(write_copy_to(*io_, file, CopyFormat::Csv, false, chunks).ok());
  const std::string old = read_file(*io_, file);
  struct Case {
    CopyFormat format;
    FaultInjectionFileIo::Op op;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {CopyFormat::Csv, FaultInjectionFileIo::Op::Write, "CSV flush error: "},
      {CopyFormat::Csv, FaultInjectionFileIo::Op::Sync, "CSV flush error: "},
      {CopyFormat::Csv, FaultInjectionFileIo::Op::Rename, "CSV flush error: "},
      {CopyFormat::Parquet, FaultInjectionFileIo::Op::Write, "Parquet export error: storage: "},
      {CopyFormat::Parquet, FaultInjectionFileIo::Op::Rename, "Parquet export error: storage: "},
  };
  // The rows differ from those in the file, so even a complete but wrongly placed export would
  // show in the comparison.
  const std::vector<DataChunk> other = {chunk({{I(2), S("other")}}, {"a", "b"})};
  for (const Case& c : cases) {
    // Faults from the previous case are cleared first, otherwise an earlier step might fail and
    // give the wrong result. The index 0 means the first call of that operation.
    faulty->clear_faults();
    faulty->fail_nth(c.op, 0);
    auto answer = write_copy_to(*faulty, file, c.format, true, other);
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().message().starts_with(c.prefix)) << answer.error().message();
    // Reads through io_ and not through faulty, so a planted fault cannot affect the check itself.
    EXPECT_EQ(read_file(*io_, file), old);
    // The export writes to the target's name plus ".tmp" and renames it at the end. Missing is an
    // ordinary answer of file_kind, so the call itself must succeed.
    const auto temp = io_->file_kind(file + ".tmp");
    EXPECT_TRUE(temp.ok() && *temp == FileKind::Missing);
  }

  // A later chunk holding a value the column does not take fails the
  // export after the first chunk's array was taken whole.
  const std::vector<DataChunk> refused = {chunk({{I(3), S("ok")}}, {"a", "b"}),
                                          chunk({{I(4), I(5)}})};
  // The first chunk makes column b a string column through "ok". The 5 in the second chunk is then
  // refused, not converted.
  auto answer = write_copy_to(*io_, file, CopyFormat::Parquet, false, refused);
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message(),
            "Parquet export error: storage: reader: Failed to create RecordBatch: column 'b' of "
            "type Utf8 cannot hold a Int64 value");
  EXPECT_EQ(read_file(*io_, file), old);
}

TEST(DefaultColumnNames, CountFromZero) {
  EXPECT_TRUE(default_column_names(0).empty());
  // The same names head a CSV file whose chunk has none, as in the "default names" case above.
  EXPECT_EQ(default_column_names(3),
            (std::vector<std::string>{"column_0", "column_1", "column_2"}));
}

// The inner query runs through the connection; the header keeps its
// result's field names.
TEST_F(CopyToTest, InnerQueryThroughTheConnection) {
  auto db = Database::open(":memory:", DatabaseOptions{});
  ASSERT_TRUE(db.ok()) << db.error().message();
  binder::BinderContext ctx{(*db)->catalog(), (*db)->functions()};
  // Dereferences the parse result unchecked, so the texts passed in must be valid statements. Only
  // the binding can report an error.
  const auto bind = [&](std::string_view text) {
    return binder::bind_statement(ctx, *parser::parse_statement(text));
  };
  // Binding alone already enters the table in the catalog, which is why its id can be looked up
  // next without running anything.
  ASSERT_TRUE(bind("CREATE NODE TABLE P(id INT64, name STRING, PRIMARY KEY(id))").ok());
  const uint64_t id = *(*db)->catalog()->lock()->name_to_id.get("P");
  // Binding made no rows, so the storage table is built by hand. It must carry the catalog's id
  // and list the columns in the order of the CREATE statement for the query to find its data.
  storage::NodeTable table(id, "P",
                           {{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
                            {"name", false, CompressionType::Uncompressed, LogicalType::String}});
  // Id 2 goes in before id 1, so the sorted file shows that the inner ORDER BY was carried out.
  // The comma in "b,c" brings in quoting as well.
  ASSERT_TRUE(table.insert_batch({{I(2), S("b,c")}, {I(1), S("a")}}, false, 0).ok());
  (*db)->storage().storage_manager().restore_node_table(std::move(table));

  Connection connection(*db);
  const std::string file = path("p.csv");
  auto bound =
      bind("COPY (MATCH (p:P) RETURN p.id, p.name ORDER BY p.id) TO '" + file + "' (HEADER true)");
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  // Calls the COPY TO step directly with the bound payload, so the connection is used only for the
  // inner query. std::get would throw if the text had bound to another kind of statement.
  auto answer = execute_copy_to(connection, std::get<binder::bound::CopyTo>(bound->payload()));
  ASSERT_TRUE(answer.ok()) << answer.error().message();
  EXPECT_EQ(answer->message, "COPY TO '" + file + "' completed, 2 rows exported");
  EXPECT_EQ(read_file(*io_, file), "p.id,p.name\n1,a\n2,\"b,c\"\n");
}

}  // namespace
}  // namespace ruvo::main
