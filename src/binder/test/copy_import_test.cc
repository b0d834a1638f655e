/*
 * Binds COPY, EXPORT and IMPORT statements against real files in a temporary directory and
 * compares the outcome. The fixture writes the files, and its bind helper cuts each result down to
 * an error text or a statement kind, which keeps the case tables short. Where the details matter,
 * a test compares the whole bound form or reads the bound fields. Files must be written before the
 * statement is bound, because the binder examines them at that moment.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binder/test/binder_fixture.h"
#include "binder/test/temp_dir.h"

namespace ruvo::binder {
namespace {

namespace fs = std::filesystem;
using testing::bind_or_error;
using testing::fixture_context;

class FilesTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  void write(const std::string& name, const std::string& text) const {
    // Creates the missing parent directories, so a name like "all/schema.cypher" needs no separate
    // step; opening the stream would fail without them.
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << text;
  }
  // The error, or the bound kind's first word.
  std::string bind(const std::string& statement) const {
    std::string out = bind_or_error(fixture_context(), statement);
    // Seven is the length of "error: ", so the bare message remains.
    if (out.starts_with("error: ")) return out.substr(7);
    // "CopyFrom { table_name: ..." becomes "CopyFrom". A form without a space is kept whole, since
    // find then gives npos.
    return out.substr(0, out.find(' '));
  }

  testing::TempDir dir_;
};

TEST_F(FilesTest, CopyFromChecksTheFileAndItsHeader) {
  // Four columns against Person's three, on purpose: a COPY of this file that binds shows that the
  // header was not compared. Split at a comma, the same line counts as 1 column.
  write("people.csv", "id|name|age|extra\n1|a|2|b\n");
  write("knows.csv", "from,to,since\n");
  write("blank.csv", " \t\n1,a\n");
  write("two.csv", "id,name,age\n");
  const std::string people = path("people.csv");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"COPY Person FROM '" + people + "'", "CopyFrom"},
      {"COPY Person FROM '" + people + "' (HEADER true)", "CopyFrom"},
      {"COPY Person FROM '" + people + "' (HEADER true, DELIM '|')",
       "Column count mismatch: CSV header has 4 columns but table 'Person' has 3 columns"},
      {"COPY City FROM '" + people + "' (HEADER TRUE, DELIM ',')",
       "Column count mismatch: CSV header has 1 columns but table 'City' has 3 columns"},
      {"COPY Person FROM '" + people + "' (HEADER false, DELIM '|')", "CopyFrom"},
      {"COPY Person FROM '" + path("two.csv") + "' (HEADER True, DELIM '')", "CopyFrom"},
      {"COPY KNOWS FROM '" + path("knows.csv") + "' (HEADER true, DELIM ',')", "CopyFrom"},
      {"COPY Person FROM '" + path("blank.csv") + "' (HEADER true, DELIM ',')",
       "File '" + path("blank.csv") + "' is empty, cannot validate header"},
      {"COPY Person FROM '" + path("missing.csv") + "'",
       "File '" + path("missing.csv") + "' not found"},
      {"COPY Person FROM '" + dir_.path() + "'", "'" + dir_.path() + "' is not a file"},
      {"COPY Nope FROM '" + people + "'", "Table 'Nope' not found"},
  };
  for (const auto& [statement, expected] : cases) {
    EXPECT_EQ(bind(statement), expected) << statement;
  }
}

TEST_F(FilesTest, CopyFromKeepsTheTableAsBound) {
  write("p.csv", "1\n");
  // The context is a temporary that ends with this statement, so the checks below rely on the
  // bound statement holding its own table id and columns.
  auto bound = testing::bind_text(fixture_context(), "COPY City FROM '" + path("p.csv") + "'");
  ASSERT_TRUE(bound.ok());
  const auto& copy = bound->as<BoundStatementKind::CopyFrom>();
  // Ids count from 0 in order of creation, and City is the fixture's second table.
  EXPECT_EQ(copy.table_id, 1u);
  // Must stop the test on failure, since the next line reads index 2.
  ASSERT_EQ(copy.columns.size(), 3u);
  EXPECT_EQ(copy.columns[2].name, "population");
}

TEST_F(FilesTest, CopyToAndExport) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"COPY (MATCH (n:Person) RETURN n.name) TO 'x.parquet' (FORMAT PARQUET, HEADER true)",
       "CopyTo"},
      {"COPY (MATCH (n:Nope) RETURN n) TO 'x.csv'", "Table 'Nope' not found"},
      {"EXPORT DATABASE 'out' (format = 'Parquet')", "ExportDatabase"},
      {"EXPORT DATABASE 'out' (format = 'json')",
       "Unsupported export format 'json'. Supported: csv, parquet"},
  };
  for (const auto& [statement, expected] : cases) {
    EXPECT_EQ(bind(statement), expected) << statement;
  }
  // The value 'TRUE' is kept in the options but leaves schema_only false; the exact text 'true' in
  // the next check turns it on.
  EXPECT_EQ(bind_or_error(fixture_context(),
                          "EXPORT DATABASE 'out' (format = 'Parquet', schema_only = 'TRUE')"),
            "ExportDatabase { file_path: \"out\", file_type: \"parquet\", schema_only: false, "
            "options: {\"FORMAT\": \"Parquet\", \"SCHEMA_ONLY\": \"TRUE\"} }");
  EXPECT_EQ(bind_or_error(fixture_context(), "EXPORT DATABASE 'out' (schema_only = 'true')"),
            "ExportDatabase { file_path: \"out\", file_type: \"csv\", schema_only: true, "
            "options: {\"SCHEMA_ONLY\": \"true\"} }");
}

TEST_F(FilesTest, ImportReadsScriptsInsideTheDirectory) {
  write("only/schema.cypher", "CREATE NODE TABLE A(id INT64, PRIMARY KEY(id));\n");
  write("all/schema.cypher", "S;\n");
  write("all/copy.cypher", "C;");
  write("all/index.cypher", "I;");
  write("nocopy/copy.cypher", "C;");
  write("outside.cypher", "X;");
  // A placeholder whose writing creates the directory that the link below is placed in.
  write("linked/x", "");
  // The link sits inside the import directory but leads out of it, so checking the path as written
  // would not catch it; the target has to be resolved.
  fs::create_symlink(path("outside.cypher"), path("linked/schema.cypher"));
  write("dirindex/schema.cypher", "S;");
  // A directory in place of the script: it exists, so it must give a read error and not pass as
  // the optional index.cypher being absent.
  fs::create_directories(path("dirindex/index.cypher"));
  write("plain.txt", "");
  auto import = [&](const std::string& where) { return "IMPORT DATABASE '" + where + "'"; };
  EXPECT_EQ(bind_or_error(fixture_context(), import(path("only"))),
            "ImportDatabase { file_path: \"" + path("only") +
                "\", query: \"CREATE NODE TABLE A(id INT64, PRIMARY KEY(id));\\n\", index_query: "
                "None }");
  // The schema text, a line break and the copy text are joined into one query: "S;\n" and "C;"
  // give "S;\n\nC;". The index script stays apart in its own field.
  EXPECT_EQ(bind_or_error(fixture_context(), import(path("all"))),
            "ImportDatabase { file_path: \"" + path("all") +
                "\", query: \"S;\\n\\nC;\", index_query: Some(\"I;\") }");
  // The message for the link names the resolved directory, which differs from the path as written
  // if the temporary directory is itself reached through a link.
  const std::string canonical = fs::canonical(dir_.path()).string();
  // The path with ".." is refused although it leads back to the same directory, so the rule looks
  // at the text of the path. The nocopy directory holds a copy.cypher but no schema.cypher, which
  // shows that the schema script is required.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {import(""), "IMPORT DATABASE requires a non-empty directory path"},
      {import(path("all") + "/../all"),
       "IMPORT DATABASE path '" + path("all") +
           "/../all' contains '..' \u2014 path traversal is not allowed"},
      {import(path("missing")), "Import directory '" + path("missing") + "' not found"},
      {import(path("plain.txt")), "'" + path("plain.txt") + "' is not a directory"},
      {import(path("nocopy")), "schema.cypher not found in '" + path("nocopy") + "'"},
      {import(path("linked")),
       "'schema.cypher' resolves outside the import directory (" + canonical + "/linked)"},
      {import(path("dirindex")), "Cannot read index.cypher: Is a directory"},
  };
  for (const auto& [statement, expected] : cases) {
    EXPECT_EQ(bind(statement), expected) << statement;
  }
}

}  // namespace
}  // namespace ruvo::binder
