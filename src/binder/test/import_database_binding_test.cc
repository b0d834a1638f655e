// IMPORT DATABASE: the directory checks, the scripts read while binding, and
// the refusal of every script that resolves outside the directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "statement_cases.h"
#include "temp_dir.h"

namespace ruvo::binder::testing {
namespace {

// Builds the statement directly, so a path reaches the binder as it is, without passing through a
// quoted string in statement text. The case with an embedded NUL byte is fed in this way.
std::string import(const std::string& path) {
  const BinderContext ctx = fixture_context();
  return bind_built(ctx, parser::stmt::ImportDatabase{{path, {}}});
}

// The query is put between quotes here, while index_query comes with its own wrapping, None or
// Some("I;"). Both must be given as printed: a line feed is the two characters backslash and n.
std::string imported(const std::string& path, std::string_view query,
                     std::string_view index_query) {
  std::string form = "ImportDatabase { file_path: \"";
  form += path;
  form += "\", query: \"";
  form += query;
  form += "\", index_query: ";
  form += index_query;
  form += " }";
  return form;
}

TEST(ImportDatabaseBinding, ScriptsOfTheDirectory) {
  TempDir dir;
  dir.make_dir("schema_only");
  dir.write("schema_only/schema.cypher", "CREATE NODE TABLE A(id INT64, PRIMARY KEY(id));");
  dir.make_dir("full");
  dir.write("full/schema.cypher", "S;\n");
  dir.write("full/copy.cypher", "C;");
  dir.write("full/index.cypher", "I;");
  dir.make_dir("copy_only");
  dir.write("copy_only/copy.cypher", "C;");
  dir.make_dir("linked_inside");
  dir.write("linked_inside/real.cypher", "R;");
  // The first argument is the link, the second its target. Here the target lies in the import
  // directory itself; for linked_outside it lies one level up, and that is the whole difference
  // between the accepted and the refused case.
  dir.link("linked_inside/schema.cypher", dir / "linked_inside/real.cypher");
  dir.make_dir("linked_outside");
  dir.write("outside.cypher", "O;");
  dir.link("linked_outside/schema.cypher", dir / "outside.cypher");
  dir.make_dir("index_dir");
  dir.write("index_dir/schema.cypher", "S;");
  // A directory by the name of a script: it exists, so it is not passed over like an absent
  // index.cypher, and reading it fails.
  dir.make_dir("index_dir/index.cypher");
  dir.make_dir("not_utf8");
  // The byte 0xff occurs in no valid UTF-8 text. The escape ends at the semicolon, which is not a
  // hex digit.
  dir.write("not_utf8/schema.cypher", "S\xff;");
  dir.link("dir_link", dir / "full");
  dir.write("plain_file", "x");
  // The message about a script outside the directory gives the resolved path, which differs from
  // the temporary path when that runs through links. The other messages repeat the path as it was
  // given.
  const std::string canonical = std::filesystem::canonical(dir.path()).string();

  struct Case {
    std::string path;
    std::string expected;
  };
  // schema.cypher is required; copy.cypher and index.cypher are not. The NUL case passes the
  // length 3, without which the string would end after its first letter.
  const std::vector<Case> cases = {
      {dir / "schema_only",
       imported(dir / "schema_only", "CREATE NODE TABLE A(id INT64, PRIMARY KEY(id));", "None")},
      // One line feed joins the scripts, whatever the schema script ends with.
      {dir / "full", imported(dir / "full", "S;\\n\\nC;", "Some(\"I;\")")},
      {dir / "dir_link", imported(dir / "dir_link", "S;\\n\\nC;", "Some(\"I;\")")},
      {dir / "./full/", imported(dir / "./full/", "S;\\n\\nC;", "Some(\"I;\")")},
      {dir / "linked_inside", imported(dir / "linked_inside", "R;", "None")},
      {dir / "copy_only", "error: schema.cypher not found in '" + (dir / "copy_only") + "'"},
      {dir / "linked_outside", "error: 'schema.cypher' resolves outside the import directory (" +
                                   canonical + "/linked_outside)"},
      {dir / "index_dir", "error: Cannot read index.cypher: Is a directory"},
      {dir / "not_utf8", "error: Cannot read schema.cypher: stream did not contain valid UTF-8"},
      {dir / "plain_file", "error: '" + (dir / "plain_file") + "' is not a directory"},
      {dir / "missing", "error: Import directory '" + (dir / "missing") + "' not found"},
      // '..' is refused even where the path would stay inside.
      {dir / "full/../full", "error: IMPORT DATABASE path '" + (dir / "full/../full") +
                                 "' contains '..' \u2014 path traversal is not allowed"},
      {"..", "error: IMPORT DATABASE path '..' contains '..' \u2014 path traversal is not allowed"},
      {"", "error: IMPORT DATABASE requires a non-empty directory path"},
      {std::string("a\0b", 3), "error: IMPORT DATABASE path contains a NUL byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(import(c.path), c.expected) << c.path;
}

// The grammar's form: the statement's options play no part.
TEST(ImportDatabaseBinding, StatementText) {
  run_text_cases({
      {"IMPORT DATABASE ''", "error: IMPORT DATABASE requires a non-empty directory path"},
      {"IMPORT DATABASE 'exports/../other' (a = 1)",
       "error: IMPORT DATABASE path 'exports/../other' contains '..' \u2014 path traversal is "
       "not allowed"},
      {"IMPORT DATABASE '/no/such/ruvo/dir'",
       "error: Import directory '/no/such/ruvo/dir' not found"},
  });
}

}  // namespace
}  // namespace ruvo::binder::testing
