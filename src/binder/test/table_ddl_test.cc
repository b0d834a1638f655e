/*
 * Pins how table statements bind and what they do to the catalog while binding: create, drop,
 * alter, comment and ANALYZE. Forms and errors are listed as pairs for expect_bound_forms, while
 * tests that follow a change from one statement to the next hold a ctx and read its catalog
 * through the lock. The expected ids are those of the fixture's entries, with Person 0, City 1,
 * KNOWS 2 and seq 6, so a change to the fixture shows up here.
 */
#include <string>
#include <vector>

#include "binder/test/binder_fixture.h"

namespace ruvo::binder {
namespace {

using testing::bind_or_error;
using testing::fixture_context;

TEST(TableDdl, CreateNodeTable) {
  // The type money is an alias that resolves to Double, and 'constant' matches its compression
  // whatever the case. The key name is matched exactly, however: PRIMARY KEY(ID) does not find the
  // column id. A key that names no column and a missing key clause have different messages.
  testing::expect_bound_forms({
      {"CREATE NODE TABLE T(id INT64, v money COMPRESSION 'constant', PRIMARY KEY(id))",
       "CreateNodeTable { name: \"T\", columns: [CatalogColumn { name: \"id\", logical_type: "
       "Int64, is_primary_key: true, compression: Uncompressed }, CatalogColumn { name: \"v\", "
       "logical_type: Double, is_primary_key: false, compression: Constant }], primary_key: "
       "\"id\", if_not_exists: false }"},
      {"CREATE NODE TABLE T(id INT64, PRIMARY KEY(ID))",
       "error: CREATE NODE TABLE requires a PRIMARY KEY (missing 'ID')"},
      {"CREATE NODE TABLE T(id INT64)",
       "error: CREATE NODE TABLE requires a PRIMARY KEY: name one of its columns after them, as "
       "in CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))"},
      {"CREATE NODE TABLE Person(id INT64, PRIMARY KEY(id))",
       "error: Table 'Person' already exists"},
      // The type is checked before the catalog is tried.
      {"CREATE NODE TABLE Person(id nope, PRIMARY KEY(id))", "error: Unknown type: nope"},
      {"CREATE NODE TABLE T(id INT64 COMPRESSION 'zstd', PRIMARY KEY(id))",
       "error: Unknown compression type: zstd"},
      {"CREATE NODE TABLE `a/b`(id INT64, PRIMARY KEY(id))",
       "error: Invalid name 'a/b': a name may not contain '/', '\\' or NUL, nor be '.' or '..'"},
  });
}

TEST(TableDdl, CreateNodeTableEntersTheCatalogOnce) {
  BinderContext ctx = fixture_context();
  const std::string create = "CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))";
  ASSERT_EQ(bind_or_error(ctx, create).substr(0, 15), "CreateNodeTable");
  // Binding alone has already entered T, so the same text fails the second time with no execution
  // in between.
  EXPECT_EQ(bind_or_error(ctx, create), "error: Table 'T' already exists");
  // The version is read once T exists, so any change made by the IF NOT EXISTS statement would
  // show as a difference below.
  const uint64_t version = ctx.catalog->lock()->version;
  // IF NOT EXISTS succeeds and leaves the entry as it was.
  EXPECT_EQ(bind_or_error(ctx, "CREATE NODE TABLE IF NOT EXISTS T(x STRING, PRIMARY KEY(x))")
                .substr(0, 15),
            "CreateNodeTable");
  // The guard is taken after the last bind, since binding uses the same lock, and it is held while
  // the entry is read.
  auto guard = ctx.catalog->lock();
  EXPECT_EQ(guard->version, version);
  // The column is still id and not x, so the second declaration left no trace in the catalog.
  EXPECT_EQ(guard->find_entry("T")->columns()->front().name, "id");
}

TEST(TableDdl, CreateRelTable) {
  // An endpoint only has to exist in the catalog: seq, with id 6, is accepted at both ends. A
  // missing source and a missing destination are reported differently. With IF NOT EXISTS the form
  // shows the new statement, even though KNOWS is already there.
  testing::expect_bound_forms({
      {"CREATE REL TABLE LIKES(FROM Person TO City, w DOUBLE)",
       "CreateRelTable { name: \"LIKES\", from: \"Person\", to: \"City\", columns: "
       "[CatalogColumn { name: \"w\", logical_type: Double, is_primary_key: false, compression: "
       "Uncompressed }], from_table_id: 0, to_table_id: 1, if_not_exists: false }"},
      {"CREATE REL TABLE E(FROM seq TO seq)",
       "CreateRelTable { name: \"E\", from: \"seq\", to: \"seq\", columns: [], from_table_id: 6, "
       "to_table_id: 6, if_not_exists: false }"},
      {"CREATE REL TABLE E(FROM Nope TO City)", "error: Source table 'Nope' not found"},
      {"CREATE REL TABLE E(FROM Person TO Nope)", "error: Destination table 'Nope' not found"},
      {"CREATE REL TABLE KNOWS(FROM Person TO Person)", "error: Rel table 'KNOWS' already exists"},
      {"CREATE REL TABLE IF NOT EXISTS KNOWS(FROM Person TO Person)",
       "CreateRelTable { name: \"KNOWS\", from: \"Person\", to: \"Person\", columns: [], "
       "from_table_id: 0, to_table_id: 0, if_not_exists: true }"},
      {"CREATE REL TABLE E(FROM Person TO City, w nope)", "error: Unknown type: nope"},
  });
}

TEST(TableDdl, DropAlterCommentAnalyze) {
  // City cannot be dropped while LIVES_IN refers to it, but LIVES_IN itself can. Column lookup
  // ignores case and the form keeps the written spelling: DROP NAME finds name and prints "NAME",
  // and renaming name to AGE collides with age. Renaming a column to its own name is refused as
  // well, since that name is taken.
  testing::expect_bound_forms({
      {"DROP TABLE City", "error: Cannot drop table 'City': relationship tables use it: LIVES_IN"},
      {"DROP TABLE LIVES_IN", "DropTable { name: \"LIVES_IN\" }"},
      {"DROP TABLE seq", "DropTable { name: \"seq\" }"},
      {"DROP TABLE Nope", "error: Table 'Nope' not found"},
      {"ALTER TABLE Person ADD email STRING",
       "AlterTable { table_name: \"Person\", action: AddColumn { name: \"email\", type_name: "
       "\"STRING\" } }"},
      {"ALTER TABLE Person ADD email nope", "error: Unknown type: nope"},
      {"ALTER TABLE Person DROP NAME",
       "AlterTable { table_name: \"Person\", action: DropColumn { name: \"NAME\" } }"},
      {"ALTER TABLE Person DROP x", "error: Column 'x' not found in table 'Person'"},
      {"ALTER TABLE seq DROP x", "error: Column 'x' not found in table 'seq'"},
      {"ALTER TABLE Person RENAME name TO name",
       "error: Column 'name' already exists in table 'Person'"},
      {"ALTER TABLE Person RENAME name TO AGE",
       "error: Column 'AGE' already exists in table 'Person'"},
      {"ALTER TABLE Person RENAME x TO y", "error: Column 'x' not found in table 'Person'"},
      {"ALTER TABLE Nope RENAME TO Other", "error: Table 'Nope' not found"},
      {"ALTER TABLE Person RENAME TO People",
       "AlterTable { table_name: \"Person\", action: RenameTable { new_name: \"People\" } }"},
      {"ALTER TABLE Person RENAME TO `../x`",
       "error: Invalid name '../x': a name may not contain '/', '\\' or NUL, nor be '.' or '..'"},
      {"COMMENT ON TABLE Person IS 'people'",
       "CommentOn { table_name: \"Person\", comment: \"people\" }"},
      {"COMMENT ON TABLE Nope IS 'x'", "error: Table 'Nope' not found"},
      {"ANALYZE KNOWS", "Analyze { table_ids: [2], table_name: Some(\"KNOWS\") }"},
      {"ANALYZE Nope", "error: Table 'Nope' not found"},
  });
}

TEST(TableDdl, DropTableRemovesAnyEntryKind) {
  BinderContext ctx = fixture_context();
  // The drop takes effect during binding, so the entry is gone as soon as the form is returned.
  ASSERT_EQ(bind_or_error(ctx, "DROP TABLE seq"), "DropTable { name: \"seq\" }");
  EXPECT_EQ(ctx.catalog->lock()->find_entry("seq"), nullptr);
}

TEST(TableDdl, AnalyzeListsNodeAndRelTables) {
  auto bound = testing::bind_text(fixture_context(), "ANALYZE *");
  ASSERT_TRUE(bound.ok());
  // The ids are copied out of the bound statement so that they can be sorted.
  auto ids = bound->as<BoundStatementKind::Analyze>().table_ids;
  // Sorting keeps the test independent of the order in which the catalog lists its tables.
  std::sort(ids.begin(), ids.end());
  // Only ids 0 to 3 are listed; seq has id 6 and is left out.
  EXPECT_EQ(ids, (std::vector<uint64_t>{0, 1, 2, 3}));
  // With no tables at all, ANALYZE * still binds and gives an empty id list instead of an error.
  BinderContext empty{std::make_shared<SharedCatalog>(), nullptr};
  EXPECT_EQ(bind_or_error(empty, "ANALYZE *"), "Analyze { table_ids: [], table_name: None }");
}

}  // namespace
}  // namespace ruvo::binder
