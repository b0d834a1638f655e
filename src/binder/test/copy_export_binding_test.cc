// COPY FROM (table, source file and header checks), COPY TO (its query) and
// EXPORT DATABASE (format and schema-only flag).

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/fault_injection_file_io.h"
#include "statement_cases.h"
#include "temp_dir.h"

namespace ruvo::binder::testing {
namespace {

// GoogleTest builds a new fixture object for each test, so SetUp writes these files anew into a
// directory of that test's own. Their first lines differ in column count, delimiter and white
// space, which is what the header check looks at.
class CopyFromBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("people.csv", "id,name,age\n1,a,2\n");
    dir_.write("two.csv", "id,name\n1,a\n");
    dir_.write("pipes.csv", "id|name|extra\n");
    // The first line is white space though data follows; it has to count as an empty header rather
    // than be skipped in favour of the second line.
    dir_.write("blank.csv", " \t \n1,a,2\n");
    dir_.write("ideographic.csv", "\xE3\x80\x80\n");  // U+3000 is white space
    dir_.write("empty.csv", "");
    // Ends without a line break and has outer spaces, yet must still count as three columns.
    dir_.write("no_newline.csv", " id,name,age ");
    dir_.write("knows.csv", "from,to,since\n");
    dir_.write("lives.csv", "from;to\n");
    dir_.make_dir("folder");
    // A link to a regular file has to be accepted like the file itself.
    dir_.link("people_link.csv", dir_ / "people.csv");
  }

  // Binds COPY table FROM the file, with the option list as written.
  std::string copy(std::string_view table, std::string_view file, std::string_view options) {
    const BinderContext ctx = fixture_context();
    std::string text = "COPY " + std::string(table) + " FROM '" + (dir_ / file) + "'";
    // Empty options leave out the parentheses as well, giving a COPY with no option list at all.
    if (!options.empty()) text += " (" + std::string(options) + ")";
    const std::string form = bind_or_error(ctx, text);
    // Searching from position 0 makes this a starts-with test. Success shrinks to "ok", so the
    // case tables spell out errors only; BoundForm checks the full form.
    return form.rfind("error: ", 0) == 0 ? form : "ok";
  }

  TempDir dir_;
};

// The option keys come out in lower case and sorted, whatever the order written. The columns list
// holds the property since but not the from and to ends, and the table id is 2 because the fixture
// creates Person and City first, as 0 and 1.
TEST_F(CopyFromBinding, BoundForm) {
  const BinderContext ctx = fixture_context();
  EXPECT_EQ(bind_or_error(ctx, "COPY KNOWS FROM '" + (dir_ / "knows.csv") +
                                   "' (HEADER true, DELIM ',', QUOTE '~', ESCAPE '^')"),
            "CopyFrom { table_name: \"KNOWS\", file_path: \"" + (dir_ / "knows.csv") +
                "\", options: {\"delim\": \",\", \"escape\": \"^\", \"header\": \"true\", "
                "\"quote\": \"~\"}, columns: [CatalogColumn { name: \"since\", logical_type: "
                "Int64, is_primary_key: false, compression: Uncompressed }], table_id: 2 }");
}

TEST_F(CopyFromBinding, TableFileAndHeader) {
  struct Case {
    const char* table;
    const char* file;
    const char* options;
    const char* expected;
  };
  // An expected count is the table's columns, plus two for a relationship table: KNOWS has one
  // property and needs 3, LIVES_IN has none and needs 2. An empty DELIM acts as a comma, so
  // "id,name" counts as 2, and ';;' splits at ';'. With the wrong delimiter the whole line is one
  // column, as for pipes.csv read with a comma. HEADER 1 is not true, so the check is skipped.
  const std::vector<Case> cases = {
      {"Person", "people.csv", "", "ok"},
      // Without options, or without a delimiter, the file is not opened.
      {"Person", "blank.csv", "", "ok"},
      {"Person", "two.csv", "HEADER true", "ok"},
      {"Person", "people.csv", "HEADER true, DELIM ','", "ok"},
      {"Person", "people_link.csv", "HEADER True, DELIM ','", "ok"},
      {"Person", "no_newline.csv", "HEADER TRUE, DELIM ','", "ok"},
      {"Person", "two.csv", "HEADER true, DELIM ','",
       "error: Column count mismatch: CSV header has 2 columns but table 'Person' has 3 "
       "columns"},
      {"Person", "two.csv", "HEADER false, DELIM ','", "ok"},
      {"Person", "two.csv", "HEADER 1, DELIM ','", "ok"},
      // Quotes are not read: the delimiter is the first character given.
      {"Person", "pipes.csv", "HEADER true, DELIM '|'", "ok"},
      {"City", "two.csv", "HEADER true, DELIM ''",
       "error: Column count mismatch: CSV header has 2 columns but table 'City' has 3 columns"},
      {"City", "pipes.csv", "HEADER true, DELIM ','",
       "error: Column count mismatch: CSV header has 1 columns but table 'City' has 3 columns"},
      // A relationship table also has its from and to columns.
      {"KNOWS", "knows.csv", "HEADER true, DELIM ','", "ok"},
      {"LIVES_IN", "lives.csv", "HEADER true, DELIM ';;'", "ok"},
      {"LIVES_IN", "knows.csv", "HEADER true, DELIM ','",
       "error: Column count mismatch: CSV header has 3 columns but table 'LIVES_IN' has 2 "
       "columns"},
      {"Person", "blank.csv", "HEADER true, DELIM ','",
       "error: File '{dir}/blank.csv' is empty, cannot validate header"},
      {"Person", "ideographic.csv", "HEADER true, DELIM ','",
       "error: File '{dir}/ideographic.csv' is empty, cannot validate header"},
      {"Person", "empty.csv", "HEADER true, DELIM ','",
       "error: File '{dir}/empty.csv' is empty, cannot validate header"},
      {"Person", "missing.csv", "", "error: File '{dir}/missing.csv' not found"},
      {"Person", "folder", "", "error: '{dir}/folder' is not a file"},
      // The table is looked up before the file.
      {"Nope", "missing.csv", "", "error: Table 'Nope' not found"},
  };
  for (const Case& c : cases) {
    // The marker {dir} in an expected text stands for the temporary directory, whose path is known
    // only at run time.
    EXPECT_EQ(copy(c.table, c.file, c.options), with_dir(c.expected, dir_.path()))
        << c.table << " " << c.file << " " << c.options;
  }
}

// Option keys the grammar does not write: upper-case keys are read first,
// and a header value other than true (any ASCII case) skips the check.
TEST_F(CopyFromBinding, OptionKeys) {
  // The option map is built by hand and bound without the parser, which lets a case hold both
  // spellings of one key.
  struct Case {
    parser::OptionMap options;
    const char* expected;
  };
  // The file has 2 columns and the table 3, so this message proves that the header was checked and
  // "ok" proves that it was not.
  const char* mismatch =
      "error: Column count mismatch: CSV header has 2 columns but table 'Person' has 3 columns";
  // The last case shows which key wins: splitting "id,name" at '|' would count 1 column, but the
  // message says 2, so DELIM was used and delim ignored. DELIMITER is not a known key, so that
  // case has no delimiter and skips the check, and "true " with its trailing space does not equal
  // true.
  const std::vector<Case> cases = {
      {{{"HEADER", "tRUE"}, {"DELIM", ","}}, mismatch},
      {{{"HEADER", "true"}, {"header", "false"}, {"delim", ","}}, mismatch},
      {{{"HEADER", "false"}, {"header", "true"}, {"delim", ","}}, "ok"},
      {{{"header", "yes"}, {"delim", ","}}, "ok"},
      {{{"header", "true "}, {"delim", ","}}, "ok"},
      {{{"header", "true"}, {"DELIMITER", ","}}, "ok"},
      {{{"header", "true"}, {"DELIM", ","}, {"delim", "|"}}, mismatch},
  };
  for (const Case& c : cases) {
    const BinderContext ctx = fixture_context();
    const std::string form =
        bind_built(ctx, parser::stmt::CopyFrom{"Person", dir_ / "two.csv", c.options});
    EXPECT_EQ(form.rfind("error: ", 0) == 0 ? form : "ok", c.expected);
  }
}

// A failure of the binder's file system while COPY checks a header or
// IMPORT reads its scripts is the statement's error; a path that cannot be
// examined counts as missing.
TEST(FileFaultBinding, FailedFileCallsAreBindErrors) {
  using Op = FaultInjectionFileIo::Op;
  // The files are all present and well formed, so each error below comes from the injected fault.
  TempDir dir;
  dir.write("people.csv", "id,name,age\n");
  dir.make_dir("import");
  dir.write("import/schema.cypher", "S;");
  const std::string copy =
      "COPY Person FROM '" + (dir / "people.csv") + "' (HEADER true, DELIM ',')";
  const std::string import = "IMPORT DATABASE '" + (dir / "import") + "'";
  struct Case {
    // A reference, so the two statement strings must outlive the case list.
    const std::string& statement;
    Op op;
    // Counts calls of the same operation from 0. For IMPORT, Stat 0 and Resolve 0 concern the
    // directory, Stat 1 and Resolve 1 concern schema.cypher.
    uint64_t nth;
    const char* expected;
  };
  // A failed Stat yields a "not found" text without the system's reason, while failures of the
  // other operations end with the text for EIO.
  const std::vector<Case> cases = {
      {copy, Op::Stat, 0, "error: File '{dir}/people.csv' not found"},
      {copy, Op::Open, 0, "error: Cannot open file '{dir}/people.csv': Input/output error"},
      {copy, Op::Read, 0, "error: Cannot read file '{dir}/people.csv': Input/output error"},
      {import, Op::Stat, 0, "error: Import directory '{dir}/import' not found"},
      {import, Op::Resolve, 0,
       "error: Cannot resolve import directory '{dir}/import': Input/output error"},
      {import, Op::Stat, 1, "error: schema.cypher not found in '{dir}/import'"},
      {import, Op::Resolve, 1, "error: Cannot read schema.cypher: Input/output error"},
      {import, Op::Open, 0, "error: Cannot read schema.cypher: Input/output error"},
      {import, Op::Read, 0, "error: Cannot read schema.cypher: Input/output error"},
  };
  for (const Case& c : cases) {
    // A new object for each case starts the call count afresh; a shared one would carry over the
    // calls of earlier cases.
    auto io = std::make_shared<FaultInjectionFileIo>();
    io->set_errno(EIO);
    io->fail_nth(c.op, c.nth);
    BinderContext ctx = fixture_context();
    // Replaces the file access of this context alone; the test files were already written by
    // TempDir.
    ctx.io = io;
    EXPECT_EQ(bind_or_error(ctx, c.statement), with_dir(c.expected, dir.path()))
        << c.statement << " " << static_cast<int>(c.op) << " " << c.nth;
  }
}

// The inner query is bound like any other, so an unknown table or property in it becomes the error
// of the COPY. Without options the format is Csv and the header is off.
TEST(CopyToBinding, BindsItsQuery) {
  run_text_cases({
      {"COPY (MATCH (p:Person) RETURN p.name) TO 'out.parquet' (FORMAT PARQUET, HEADER true)",
       "CopyTo { file_path: \"out.parquet\", query: BoundQuery { clauses: "
       "[Match(BoundPatternClause { patterns: [BoundPattern { node_table_id: Some(0), edge: "
       "None, node_properties: [], node_variable: Some(\"p\"), node_label: Some(\"Person\") }], "
       "variables: [BoundVariable { name: \"p\", table_name: Some(\"Person\"), table_id: 0, "
       "is_node: true }], fts_query: None }), Return(BoundProjection { items: "
       "[BoundExpression { expression: PropertyAccess(Variable(\"p\"), \"name\"), "
       "resolved_type: String, is_constant: false, alias: None }], distinct: false, order_by: "
       "None, limit: None, skip: None, limit_param: None, skip_param: None })], variables: "
       "[BoundVariable { name: \"p\", table_name: Some(\"Person\"), table_id: 0, is_node: true "
       "}] }, format: Parquet, header: true }"},
      // The path is not examined.
      {"COPY (RETURN 1) TO '/no/such/dir/x.csv'",
       "CopyTo { file_path: \"/no/such/dir/x.csv\", query: BoundQuery { clauses: "
       "[Return(BoundProjection { items: [BoundExpression { expression: "
       "Constant(Integer(1)), resolved_type: Int64, is_constant: true, alias: None }], "
       "distinct: false, order_by: None, limit: None, skip: None, limit_param: None, "
       "skip_param: None })], variables: [] }, format: Csv, header: false }"},
      {"COPY (MATCH (p:Nope) RETURN p) TO 'x'", "error: Table 'Nope' not found"},
      {"COPY (MATCH (p:Person) RETURN p.nope) TO 'x'",
       "error: Property 'nope' not found on table 'Person'"},
  });
}

// Option keys are stored in upper case and a later duplicate replaces an earlier one: format =
// 'parquet' followed by FORMAT = 'CSV' gives csv. The file type is lower-cased while the options
// keep the value as written, and an unknown key such as extra is kept without error.
TEST(ExportBinding, FormatAndSchemaOnly) {
  run_text_cases({
      {"EXPORT DATABASE 'backup'",
       "ExportDatabase { file_path: \"backup\", file_type: \"csv\", schema_only: false, "
       "options: {} }"},
      {"EXPORT DATABASE 'b' (format = 'Parquet')",
       "ExportDatabase { file_path: \"b\", file_type: \"parquet\", schema_only: false, "
       "options: {\"FORMAT\": \"Parquet\"} }"},
      {"EXPORT DATABASE 'b' (format = 'parquet', FORMAT = 'CSV', extra = 1)",
       "ExportDatabase { file_path: \"b\", file_type: \"csv\", schema_only: false, options: "
       "{\"EXTRA\": \"1\", \"FORMAT\": \"CSV\"} }"},
      {"EXPORT DATABASE 'b' (format = 'json')",
       "error: Unsupported export format 'json'. Supported: csv, parquet"},
      {"EXPORT DATABASE 'b' (format = 'JSON')",
       "error: Unsupported export format 'json'. Supported: csv, parquet"},
      // Only the exact lower-case text turns schema_only on.
      {"EXPORT DATABASE 'b' (SCHEMA_ONLY = TRUE)",
       "ExportDatabase { file_path: \"b\", file_type: \"csv\", schema_only: false, options: "
       "{\"SCHEMA_ONLY\": \"TRUE\"} }"},
      {"EXPORT DATABASE 'b' (schema_only = 'true')",
       "ExportDatabase { file_path: \"b\", file_type: \"csv\", schema_only: true, options: "
       "{\"SCHEMA_ONLY\": \"true\"} }"},
  });
}

}  // namespace
}  // namespace ruvo::binder::testing
