/*
 * Checks the catalog's create, drop, rename, attach, index, alias and graph operations, looking at
 * both the reply and the state left behind. Most tests start from a fixture holding one entry of
 * each kind, built in a fixed order so that ids 0 to 7 are taken and the next is 8. Two
 * table-driven tests run many operations through a copy, act, compare and restore cycle: one for
 * refusals, which must change nothing, and one for schema changes, which must raise the version by
 * one. The remaining tests follow longer sequences and then cover Unicode name folding and alias
 * resolution on empty catalogs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "catalog/catalog.h"

namespace ruvo {
namespace {

// The third argument marks the key column, so id is the key at position 0. Tests rely on this
// order, on the exact spelling of the names and on only id being indexable.
std::vector<CatalogColumn> person_columns() {
  return {make_catalog_column("id", LogicalType::Int64, true),
          make_catalog_column("name", LogicalType::String),
          make_catalog_column("age", LogicalType::Int32)};
}

// A catalog holding one entry of every kind and something in every side map.
class CatalogOpsTest : public ::testing::Test {
 protected:
  // The order of the calls is part of the fixture, since ids are handed out in sequence and later
  // tests expect Person at 0, City at 1 and so on. A fatal failure here makes GoogleTest skip the
  // test body, so no test runs on a half-built catalog.
  void SetUp() override {
    ASSERT_EQ(c.create_node_table("Person", person_columns()), CatalogOutcome::created(0));
    ASSERT_EQ(c.create_node_table("City", {make_catalog_column("cid", LogicalType::Int64, true)}),
              CatalogOutcome::created(1));
    // The rel table names its end points by id, so Person (0) and City (1) must already have been
    // created.
    ASSERT_EQ(
        c.create_rel_table("LivesIn", 0, 1, {make_catalog_column("since", LogicalType::Date)}),
        CatalogOutcome::created(2));
    ASSERT_EQ(c.create_sequence("seq", 1, 1, 1, 100, false), CatalogOutcome::created(3));
    // The macro is stored under the key ADD2 while its entry keeps the written name add2. Several
    // cases below depend on that difference.
    ASSERT_EQ(c.create_macro("add2", {"x"}, {{"y", "2"}}, "x + y"), CatalogOutcome::created(4));
    ASSERT_EQ(c.create_vector_index("vidx", "Person", "name", "cosine", 3),
              CatalogOutcome::created(5));
    // The caller puts the id in a foreign entry, so it is read from the counter just before the
    // entry is added. Here that is 6, and adding the entry moves the counter on to 7.
    ForeignTableEntry ext{
        c.next_id, "ext", {make_catalog_column("c", LogicalType::String)}, "ruvo"};
    ASSERT_EQ(c.add_foreign_entry(ext), CatalogOutcome::created(6));
    // An alias draws from the same counter as entries and takes id 7. The graph, the full-text
    // index and the comment below take none, which leaves 8 as the next id.
    ASSERT_TRUE(c.create_type_alias("MyInt", "INT64").ok());
    ASSERT_TRUE(c.create_projected_graph({"G", "NATIVE", std::nullopt}).ok());
    ASSERT_TRUE(c.register_fts_index("fts1", "Person", "name").ok());
    c.set_table_comment("Person", "people");
    // A name whose entry is missing (a damaged file loads unchanged).
    c.name_to_id.insert("ghost", 999);
  }

  // GoogleTest builds a new fixture object for each test, so changes made to this catalog by one
  // test are not seen by another.
  Catalog c;
};

// Outcomes are turned into text such as "AlreadyExists" or "Created(8)". Together with the
// overload for statuses, this lets one table of cases hold operations with different result types
// and compare them all as strings.
std::string describe(const CatalogOutcome& o) {
  std::ostringstream os;
  os << o;
  return os.str();
}
// A success becomes "ok" and a failure becomes its full error text, so a change in the wording of
// an error message breaks the cases that expect it.
std::string describe(const CatalogStatus& s) { return s.ok() ? "ok" : s.error().to_string(); }

// Cases are grouped by operation, and many differ only in which check must win. For example, a
// vector index named vidx on the unknown table Nope gives AlreadyExists, while v2 on the same
// table gives NotFound, so the name is tested before the table.
TEST_F(CatalogOpsTest, EveryRefusalLeavesTheCatalogUnchanged) {
  struct Case {
    const char* what;
    // The operation receives the catalog as an argument instead of capturing the fixture, so the
    // loop decides which catalog it acts on.
    std::function<std::string(Catalog&)> op;
    std::string expected;
  };
  // The add-column cases capture this helper by reference, so it has to be declared before the
  // table and live as long as it does.
  const auto col = [](const char* name) { return make_catalog_column(name, LogicalType::Int64); };
  const Case cases[] = {
      // One namespace for every kind of entry.
      {"table named like a table",
       [](Catalog& k) { return describe(k.create_node_table("Person", {})); }, "AlreadyExists"},
      {"table named like a sequence",
       [](Catalog& k) { return describe(k.create_node_table("seq", {})); }, "AlreadyExists"},
      {"table named like a macro key",
       [](Catalog& k) { return describe(k.create_node_table("ADD2", {})); }, "AlreadyExists"},
      {"table named like a vector index",
       [](Catalog& k) { return describe(k.create_node_table("vidx", {})); }, "AlreadyExists"},
      {"table named like an attached db",
       [](Catalog& k) { return describe(k.create_node_table("ext", {})); }, "AlreadyExists"},
      {"table named like a dangling name",
       [](Catalog& k) { return describe(k.create_node_table("ghost", {})); }, "AlreadyExists"},
      {"rel table taken",
       [](Catalog& k) { return describe(k.create_rel_table("LivesIn", 0, 1, {})); },
       "AlreadyExists"},
      {"sequence taken",
       [](Catalog& k) { return describe(k.create_sequence("Person", 0, 1, 0, 9, false)); },
       "AlreadyExists"},
      {"macro taken in another case",
       [](Catalog& k) { return describe(k.create_macro("Add2", {}, {}, "1")); }, "AlreadyExists"},
      {"vector index taken, table unknown",
       [](Catalog& k) { return describe(k.create_vector_index("vidx", "Nope", "a", "l2", 2)); },
       "AlreadyExists"},
      {"vector index on unknown table",
       [](Catalog& k) { return describe(k.create_vector_index("v2", "Nope", "a", "l2", 2)); },
       "NotFound"},
      {"attach under a taken name",
       [](Catalog& k) {
         // The id offered is the current counter value, as for a valid attach, so the taken name
         // is the only reason for the refusal.
         return describe(k.add_foreign_entry({k.next_id, "Person", {}, "unknown"}));
       },
       "AlreadyExists"},
      {"attach under a macro key",
       [](Catalog& k) {
         // The clash is with the macro's key, not its written name. Foreign entries share the one
         // name map with macros, so the upper-cased spelling is what collides.
         return describe(k.add_foreign_entry({k.next_id, "ADD2", {}, "unknown"}));
       },
       "AlreadyExists"},
      {"drop unknown", [](Catalog& k) { return describe(k.drop_entry("nope")); }, "NotFound"},
      {"drop macro by written name", [](Catalog& k) { return describe(k.drop_entry("add2")); },
       "NotFound"},
      {"remove unknown", [](Catalog& k) { return describe(k.remove_entry("Nope")); }, "NotFound"},
      // Renaming tables.
      {"rename unknown", [](Catalog& k) { return describe(k.rename_table("nope", "x")); },
       "not found: Table 'nope' not found"},
      {"rename onto a taken name",
       [](Catalog& k) { return describe(k.rename_table("Person", "City")); },
       "already exists: Table 'City' already exists"},
      {"rename to itself", [](Catalog& k) { return describe(k.rename_table("Person", "Person")); },
       "already exists: Table 'Person' already exists"},
      {"rename a dangling name", [](Catalog& k) { return describe(k.rename_table("ghost", "x")); },
       "not found: Table not found"},
      {"rename a vector index", [](Catalog& k) { return describe(k.rename_table("vidx", "v3")); },
       "invalid operation: Use rename method for vector indexes"},
      // Detaching.
      {"detach unknown", [](Catalog& k) { return describe(k.detach_database("nope")); },
       "not found: Attached database 'nope' not found"},
      {"detach a table", [](Catalog& k) { return describe(k.detach_database("Person")); },
       "invalid operation: 'Person' is not an attached database"},
      {"detach a dangling name", [](Catalog& k) { return describe(k.detach_database("ghost")); },
       "invalid operation: 'ghost' is not an attached database"},
      // Adding columns.
      {"add to unknown", [&](Catalog& k) { return describe(k.add_column("nope", col("a"))); },
       "not found: Table 'nope' not found"},
      {"add to dangling", [&](Catalog& k) { return describe(k.add_column("ghost", col("a"))); },
       "not found: Table 'ghost' not found"},
      {"add to a vector index",
       [&](Catalog& k) { return describe(k.add_column("vidx", col("a"))); },
       "invalid operation: Cannot add column to a vector index"},
      {"add to a sequence", [&](Catalog& k) { return describe(k.add_column("seq", col("a"))); },
       "invalid operation: Cannot add column to a sequence"},
      {"add to a foreign table",
       [&](Catalog& k) { return describe(k.add_column("ext", col("a"))); },
       "invalid operation: Cannot add column to a foreign table"},
      {"add to a macro", [&](Catalog& k) { return describe(k.add_column("ADD2", col("a"))); },
       "invalid operation: Cannot add column to a macro"},
      {"add a name taken ignoring case",
       [&](Catalog& k) { return describe(k.add_column("Person", col("NAME"))); },
       "column 'NAME' already exists on table 'Person'"},
      {"add a rel column taken",
       [&](Catalog& k) { return describe(k.add_column("LivesIn", col("Since"))); },
       "column 'Since' already exists on table 'LivesIn'"},
      // Dropping columns.
      {"drop from unknown", [](Catalog& k) { return describe(k.drop_column("nope", "a")); },
       "not found: Table 'nope' not found"},
      {"drop from a vector index", [](Catalog& k) { return describe(k.drop_column("vidx", "a")); },
       "invalid operation: Cannot drop column from a vector index"},
      {"drop from a sequence", [](Catalog& k) { return describe(k.drop_column("seq", "a")); },
       "invalid operation: Cannot drop column from a sequence"},
      {"drop from a foreign table", [](Catalog& k) { return describe(k.drop_column("ext", "c")); },
       "invalid operation: Cannot drop column from a foreign table"},
      {"drop from a macro", [](Catalog& k) { return describe(k.drop_column("ADD2", "a")); },
       "invalid operation: Cannot drop column from a macro"},
      {"drop matches exactly", [](Catalog& k) { return describe(k.drop_column("Person", "NAME")); },
       "column 'NAME' not found on table 'Person'"},
      // Renaming columns.
      {"rename column of unknown",
       [](Catalog& k) { return describe(k.rename_column("nope", "a", "b")); },
       "not found: Table 'nope' not found"},
      {"rename column of a sequence",
       [](Catalog& k) { return describe(k.rename_column("seq", "a", "b")); },
       "column 'a' not found on table 'seq'"},
      {"rename column of a foreign table",
       [](Catalog& k) { return describe(k.rename_column("ext", "c", "d")); },
       "invalid operation: Cannot rename column on a foreign table"},
      {"rename missing column",
       [](Catalog& k) { return describe(k.rename_column("Person", "Name", "x")); },
       "column 'Name' not found on table 'Person'"},
      {"rename onto a taken column",
       [](Catalog& k) { return describe(k.rename_column("Person", "name", "age")); },
       "column 'age' already exists on table 'Person'"},
      {"rename column to itself",
       [](Catalog& k) { return describe(k.rename_column("Person", "name", "name")); },
       "column 'name' already exists on table 'Person'"},
      // Primary-key indexes.
      {"index on unknown",
       [](Catalog& k) { return describe(k.create_index("nope", "i", IndexType::Art, "id")); },
       "not found: Table 'nope' not found"},
      {"index on a rel table",
       [](Catalog& k) { return describe(k.create_index("LivesIn", "i", IndexType::Art, "since")); },
       "invalid operation: Table 'LivesIn' is not a node table"},
      {"index on a missing column",
       [](Catalog& k) { return describe(k.create_index("Person", "i", IndexType::Art, "nope")); },
       "column 'nope' not found on table 'Person'"},
      {"index on a non-key column",
       [](Catalog& k) { return describe(k.create_index("Person", "i", IndexType::Hash, "name")); },
       "invalid operation: Cannot create index on non-PK column 'name'. Only PK columns are "
       "supported."},
      {"drop index of a sequence", [](Catalog& k) { return describe(k.drop_index("seq", "i")); },
       "invalid operation: Table 'seq' is not a node table"},
      {"drop index that is absent",
       [](Catalog& k) { return describe(k.drop_index("Person", "i")); },
       "not found: Index 'i' not found on table 'Person'"},
      {"drop index of unknown", [](Catalog& k) { return describe(k.drop_index("nope", "i")); },
       "not found: Table 'nope' not found"},
      // Side maps.
      {"alias taken in another case",
       [](Catalog& k) { return describe(k.create_type_alias("MYINT", "INT32")); },
       "already exists: type alias 'MYINT'"},
      {"fts index taken",
       [](Catalog& k) { return describe(k.register_fts_index("fts1", "City", "cid")); },
       "invalid operation: FTS index 'fts1' already exists"},
      {"graph taken in another case",
       [](Catalog& k) {
         // Graphs are keyed by the lower-cased name, so g meets the fixture's G. The error quotes
         // the name as the caller wrote it, not the stored one.
         return describe(k.create_projected_graph({"g", "NATIVE", std::nullopt}));
       },
       "already exists: Projected graph 'g' already exists"},
      {"drop unknown graph", [](Catalog& k) { return describe(k.drop_projected_graph("H")); },
       "not found: Projected graph 'H' not found"},
  };
  for (const auto& tc : cases) {
    // The copy is both the reference for the comparison and the means of undoing the case
    // afterwards.
    Catalog before = c;
    EXPECT_EQ(tc.op(c), tc.expected) << tc.what;
    // The reply alone would not reveal an operation that changed something before noticing the
    // error, so the catalog itself is compared with the copy.
    EXPECT_TRUE(c == before) << tc.what << ": the catalog changed";
    // Restoring even after a failed expectation keeps one faulty case from spoiling the ones after
    // it, because EXPECT does not stop the loop.
    c = before;
  }
}

// The successful counterpart of the refusal test. Besides the reply, it checks two counters: the
// version, which must rise by exactly one for each operation, and the id counter, which moves only
// for operations that hand out an id.
TEST_F(CatalogOpsTest, EverySchemaChangeRaisesTheVersionOnce) {
  struct Case {
    const char* what;
    std::function<std::string(Catalog&)> op;
    std::string expected;
    // How far next_id must move: 1 for new entries and type aliases, 0 for drops, renames, column
    // and index changes, comments, full-text indexes and graphs.
    uint64_t id_delta;
  };
  // Each creation expects id 8 because the fixture used 0 to 7 and the loop restores the catalog
  // after each case. Drops report the id of the entry removed, such as 4 for the macro.
  const Case cases[] = {
      {"create node table", [](Catalog& k) { return describe(k.create_node_table("T", {})); },
       "Created(8)", 1},
      {"create rel table", [](Catalog& k) { return describe(k.create_rel_table("R", 0, 0, {})); },
       "Created(8)", 1},
      {"create vector index",
       [](Catalog& k) { return describe(k.create_vector_index("v", "City", "cid", "L2", 2)); },
       "Created(8)", 1},
      {"create sequence",
       [](Catalog& k) { return describe(k.create_sequence("s2", 5, 2, 0, 9, true)); }, "Created(8)",
       1},
      {"create macro", [](Catalog& k) { return describe(k.create_macro("m", {}, {}, "1")); },
       "Created(8)", 1},
      {"attach",
       [](Catalog& k) {
         // The next_id read here is 8, which becomes the id of the entry. The attach then advances
         // the counter to 9, in line with the delta of 1.
         return describe(k.add_foreign_entry({k.next_id, "db2", {}, "unknown"}));
       },
       "Created(8)", 1},
      {"create type alias", [](Catalog& k) { return describe(k.create_type_alias("t", "INT8")); },
       "ok", 1},
      {"drop entry", [](Catalog& k) { return describe(k.drop_entry("City")); }, "Dropped(1)", 0},
      {"drop macro by key", [](Catalog& k) { return describe(k.drop_entry("ADD2")); }, "Dropped(4)",
       0},
      {"remove entry", [](Catalog& k) { return describe(k.remove_entry("seq")); }, "Dropped(3)", 0},
      {"rename table", [](Catalog& k) { return describe(k.rename_table("City", "Town")); }, "ok",
       0},
      {"detach", [](Catalog& k) { return describe(k.detach_database("ext")); }, "ok", 0},
      {"add column",
       [](Catalog& k) {
         return describe(k.add_column("Person", make_catalog_column("email", LogicalType::String)));
       },
       "ok", 0},
      {"drop column", [](Catalog& k) { return describe(k.drop_column("Person", "age")); }, "ok", 0},
      {"rename column",
       [](Catalog& k) { return describe(k.rename_column("Person", "age", "years")); }, "ok", 0},
      {"create index",
       [](Catalog& k) { return describe(k.create_index("Person", "pk", IndexType::Art, "id")); },
       "ok", 0},
      {"set comment",
       [](Catalog& k) {
         // A comment can be set for a name that has no table, and it still counts as a schema
         // change. The call's own result is not checked, so the case supplies a fixed "ok".
         k.set_table_comment("nowhere", "x");
         return std::string("ok");
       },
       "ok", 0},
      {"register fts index",
       [](Catalog& k) { return describe(k.register_fts_index("fts2", "City", "cid")); }, "ok", 0},
      {"create graph",
       [](Catalog& k) {
         // This graph is keyed as h. The next case drops the fixture's G by the name g, which
         // works because the lookup folds case.
         return describe(k.create_projected_graph({"H", "CYPHER", "MATCH (n) RETURN n"}));
       },
       "ok", 0},
      {"drop graph", [](Catalog& k) { return describe(k.drop_projected_graph("g")); }, "ok", 0},
  };
  for (const auto& tc : cases) {
    Catalog before = c;
    EXPECT_EQ(tc.op(c), tc.expected) << tc.what;
    // The version is compared with the copy, not with a fixed number, so adding steps to the
    // fixture does not upset this check.
    EXPECT_EQ(c.version, before.version + 1) << tc.what;
    EXPECT_EQ(c.next_id, before.next_id + tc.id_delta) << tc.what;
    c = before;
  }
  // Dropping an index needs one to exist, and the fixture has none, so this operation cannot be a
  // single-step case in the table. The version is read after the creation so that only the drop is
  // measured.
  ASSERT_TRUE(c.create_index("Person", "pk", IndexType::Art, "id").ok());
  const uint64_t v = c.version;
  ASSERT_TRUE(c.drop_index("Person", "pk").ok());
  EXPECT_EQ(c.version, v + 1);
}

// Shows which lookups fold case. find_entry, get_entry and column_type match the stored key or
// column name exactly, while find_macro folds its argument to upper case and table_comment to
// lower case.
TEST_F(CatalogOpsTest, EntriesAreFoundByNameAndKey) {
  const CatalogEntry* macro = c.find_entry("ADD2");
  ASSERT_NE(macro, nullptr);
  EXPECT_EQ(macro->kind(), CatalogEntryKind::Macro);
  EXPECT_EQ(macro->name(), "add2");
  EXPECT_EQ(c.find_entry("add2"), nullptr);
  ASSERT_NE(c.find_macro("Add2"), nullptr);
  EXPECT_EQ(c.find_macro("Add2")->expression, "x + y");
  // The name is in the map but its id, 999, has no entry. The lookup must answer with an empty
  // result, the same as for a name that is not known.
  EXPECT_EQ(c.get_entry("ghost"), std::nullopt);
  EXPECT_EQ(c.get_entry("person"), std::nullopt);
  auto seq = c.get_entry("seq");
  ASSERT_TRUE(seq);
  const auto* s = seq->as<SequenceEntry>();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(*s, (SequenceEntry{3, "seq", 0, 1, 1, 1, 1, 100, false}));
  EXPECT_EQ(c.column_type("Person", "age"), LogicalType::Int32);
  // A column differing only in case, an entry that is not a table and an unknown name all give an
  // empty result, not an error.
  EXPECT_EQ(c.column_type("Person", "Age"), std::nullopt);
  EXPECT_EQ(c.column_type("seq", "age"), std::nullopt);
  EXPECT_EQ(c.column_type("nope", "age"), std::nullopt);
  EXPECT_EQ(c.table_comment("PERSON"), "people");
}

TEST_F(CatalogOpsTest, IdsComeFromOneCounter) {
  // The fixture's type alias took id 7.
  EXPECT_EQ(c.find_type_alias("myint")->type_alias_id, 7u);
  // The table takes 8, the alias 9 and the next table 10, which shows that aliases and entries
  // interleave on one counter.
  ASSERT_EQ(c.create_node_table("A", {}), CatalogOutcome::created(8));
  ASSERT_TRUE(c.create_type_alias("between", "INT64").ok());
  EXPECT_EQ(c.find_type_alias("BETWEEN")->type_alias_id, 9u);
  ASSERT_EQ(c.create_node_table("B", {}), CatalogOutcome::created(10));
  // A refused vector index consumes no id; a dropped id is never reused.
  ASSERT_EQ(c.create_vector_index("v", "Nope", "a", "dot", 1), CatalogOutcome::not_found());
  ASSERT_EQ(c.drop_entry("B"), CatalogOutcome::dropped(10));
  // The result of 11 settles both rules at once: it would be 12 if the refused vector index had
  // used an id, and 10 if the dropped id had been handed out again.
  EXPECT_EQ(c.create_node_table("B", {}), CatalogOutcome::created(11));
  // A table without a flagged key column records no key position.
  const auto* a = c.find_entry("A")->as<NodeTableEntry>();
  // Position 0 is a valid key position, as Person shows on the next line, so the lack of a key
  // needs a separate marker value.
  EXPECT_EQ(a->primary_key_column, kNoPrimaryKeyColumn);
  EXPECT_EQ(c.find_entry("Person")->as<NodeTableEntry>()->primary_key_column, 0u);
}

// The key is stored as a position in the column list, so removing a column in front of it must
// shift that position. With a, b and key at 0, 1 and 2, dropping b has to move the key from 2 to
// 1.
TEST_F(CatalogOpsTest, DroppingColumnsKeepsTheKeyPosition) {
  ASSERT_TRUE(c.create_node_table("K", {make_catalog_column("a", LogicalType::Int64),
                                        make_catalog_column("b", LogicalType::Int64),
                                        make_catalog_column("key", LogicalType::Int64, true)})
                  .kind == CatalogOutcome::Kind::Created);
  // Looks the entry up again on each call, so it reports the current position and does not depend
  // on a pointer obtained before a change.
  const auto key_pos = [&] { return c.find_entry("K")->as<NodeTableEntry>()->primary_key_column; };
  EXPECT_EQ(key_pos(), 2u);
  ASSERT_TRUE(c.drop_column("K", "b").ok());
  const auto* k = c.find_entry("K")->as<NodeTableEntry>();
  ASSERT_EQ(k->columns.size(), 2u);
  EXPECT_EQ(k->columns[0].name, "a");
  EXPECT_EQ(k->columns[1].name, "key");
  EXPECT_EQ(key_pos(), 1u);
  // The key column is still recognised as such.
  EXPECT_TRUE(c.create_index("K", "pk", IndexType::Art, "key").ok());
  // The other side of the check: after the shift, a at position 0 must still be treated as an
  // ordinary column.
  EXPECT_EQ(c.create_index("K", "pk", IndexType::Art, "a").error().to_string(),
            "invalid operation: Cannot create index on non-PK column 'a'. Only PK columns are "
            "supported.");
  // Dropping the key column is allowed even though the index pk was created on it just above. The
  // position then becomes the no-key marker.
  ASSERT_TRUE(c.drop_column("K", "key").ok());
  EXPECT_EQ(key_pos(), kNoPrimaryKeyColumn);
  // With the key gone, a is the only column left, and it must not be taken for the key merely
  // because it now sits at position 0.
  EXPECT_FALSE(c.create_index("K", "pk", IndexType::Art, "a").ok());
}

// Column order matters: a drop closes the gap, an added column goes to the end and a rename keeps
// its place. Person therefore goes from id, name, age to id, age and finally to id, years, Name.
TEST_F(CatalogOpsTest, ColumnChanges) {
  ASSERT_TRUE(c.drop_column("Person", "name").ok());
  auto cols = *c.find_entry("Person")->columns();
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0].name, "id");
  EXPECT_EQ(cols[1].name, "age");
  // This works only because name was dropped first. Column names clash regardless of ASCII case,
  // so Name would otherwise be refused.
  ASSERT_TRUE(c.add_column("Person", make_catalog_column("Name", LogicalType::String)).ok());
  ASSERT_TRUE(c.rename_column("Person", "age", "years").ok());
  // The columns are read again because the first read was made before the add and the rename.
  cols = *c.find_entry("Person")->columns();
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[1], make_catalog_column("years", LogicalType::Int32));
  EXPECT_EQ(cols[2].name, "Name");
  ASSERT_TRUE(c.add_column("LivesIn", make_catalog_column("w", LogicalType::Double)).ok());
  EXPECT_EQ(c.column_type("LivesIn", "w"), LogicalType::Double);
}

// A rename must update both the name map and the name inside the entry while keeping the id.
// Checking only one of the two would miss a half-done rename.
TEST_F(CatalogOpsTest, RenamingEntries) {
  ASSERT_TRUE(c.rename_table("Person", "Human").ok());
  EXPECT_EQ(c.find_entry("Person"), nullptr);
  ASSERT_NE(c.find_entry("Human"), nullptr);
  EXPECT_EQ(c.find_entry("Human")->id(), 0u);
  EXPECT_EQ(c.find_entry("Human")->name(), "Human");
  // Side maps keep the old name.
  EXPECT_EQ(c.table_comment("person"), "people");
  // The full-text index refers to its table by name, and that name is not updated, so it still
  // says Person after the table has become Human.
  EXPECT_EQ(c.fts_indexes.at("fts1").table_name, "Person");
  // Despite its name, rename_table also accepts sequences and, below, macros. Vector indexes are
  // refused, as the refusal cases show.
  ASSERT_TRUE(c.rename_table("seq", "seq2").ok());
  EXPECT_EQ(c.find_entry("seq2")->kind(), CatalogEntryKind::Sequence);
  // A renamed macro stays keyed by its upper-cased name.
  ASSERT_TRUE(c.rename_table("ADD2", "plus").ok());
  // The rename was asked for under the key ADD2, since add2 is not in the map. The old key must
  // vanish and the new one be PLUS, which is why both spellings passed to find_macro succeed.
  EXPECT_EQ(c.find_entry("ADD2"), nullptr);
  ASSERT_NE(c.find_macro("plus"), nullptr);
  EXPECT_EQ(c.find_macro("PLUS")->name, "plus");
  // Plus folds to PLUS, so the renamed macro now blocks that name.
  EXPECT_EQ(c.create_macro("Plus", {}, {}, "1"), CatalogOutcome::already_exists());
}

// A node table has room for one index. Creating i2 replaces i1 without an error, so a later drop
// of i1 is reported as not found.
TEST_F(CatalogOpsTest, PrimaryKeyIndexes) {
  ASSERT_TRUE(c.create_index("Person", "i1", IndexType::Hash, "id").ok());
  ASSERT_TRUE(c.create_index("Person", "i2", IndexType::Art, "id").ok());
  const auto* p = c.find_entry("Person")->as<NodeTableEntry>();
  EXPECT_EQ(p->index_type, IndexType::Art);
  EXPECT_EQ(p->index_name, "i2");
  EXPECT_EQ(c.drop_index("Person", "i1").error().to_string(),
            "not found: Index 'i1' not found on table 'Person'");
  ASSERT_TRUE(c.drop_index("Person", "i2").ok());
  // The entry is fetched again after the drop. Type and name must be cleared together, so that a
  // table without an index has neither.
  p = c.find_entry("Person")->as<NodeTableEntry>();
  EXPECT_EQ(p->index_type, std::nullopt);
  EXPECT_EQ(p->index_name, std::nullopt);
}

// Detaching has to remove both the name and the entry stored under id 6. A name left behind would
// block a new attach, as a dangling name does.
TEST_F(CatalogOpsTest, AttachAndDetach) {
  ASSERT_TRUE(c.detach_database("ext").ok());
  EXPECT_EQ(c.find_entry("ext"), nullptr);
  EXPECT_EQ(c.entries.count(6), 0u);
  // A table keeps its name when DETACH or ATTACH name it.
  EXPECT_FALSE(c.detach_database("Person").ok());
  EXPECT_EQ(c.add_foreign_entry({c.next_id, "City", {}, "unknown"}),
            CatalogOutcome::already_exists());
  ASSERT_NE(c.find_entry("City"), nullptr);
  EXPECT_EQ(c.find_entry("City")->kind(), CatalogEntryKind::NodeTable);
  // The returning database gets the new id 8, not its former 6. The refused attach of City also
  // offered 8 but did not use it up, so the counter ends at 9.
  EXPECT_EQ(c.add_foreign_entry({c.next_id, "ext", {}, "unknown"}), CatalogOutcome::created(8));
  EXPECT_EQ(c.next_id, 9u);
}

TEST(CatalogKeyCaseTest, UnicodeKeysAndAsciiColumnNames) {
  Catalog c;
  // Macros are keyed by the full upper-case mapping of their name: ß -> SS.
  const std::string strasse =
      "stra\xC3\x9F"
      "e";
  // The literal above is split because a hex escape takes in all the hex digits that follow, and
  // the letter e is one of them. On an empty catalog the first id is 0.
  ASSERT_EQ(c.create_macro(strasse, {}, {}, "1"), CatalogOutcome::created(0));
  ASSERT_NE(c.find_entry("STRASSE"), nullptr);
  EXPECT_EQ(c.find_entry("STRASSE")->name(), strasse);
  // The macro's key is STRASSE, longer than its written name in letters, and it occupies the
  // shared namespace. A table of that name and a macro written with ss are therefore both refused.
  EXPECT_EQ(c.create_node_table("STRASSE", {}), CatalogOutcome::already_exists());
  EXPECT_EQ(c.create_macro("Strasse", {}, {}, "2"), CatalogOutcome::already_exists());
  // Comments and projected graphs are keyed by the full lower-case mapping.
  c.set_table_comment("\xC3\x84RGER", "x");  // ÄRGER
  // Checks the stored key itself, not a lookup that would fold its argument: C3 84 must have
  // become C3 A4.
  EXPECT_EQ(c.table_comments.count("\xC3\xA4rger"), 1u);
  ASSERT_TRUE(c.create_projected_graph({"\xCE\x9F\xCE\xA3", "NATIVE", std::nullopt}).ok());  // ΟΣ
  // Lower-casing depends on position here. A sigma ending a word becomes CF 82, whereas a
  // letter-by-letter mapping would give CF 83 and a different key. The entry still keeps the name
  // as written.
  EXPECT_EQ(c.projected_graphs.count("\xCE\xBF\xCF\x82"), 1u);  // ος, with a final sigma
  EXPECT_EQ(c.projected_graphs.at("\xCE\xBF\xCF\x82").name, "\xCE\x9F\xCE\xA3");
  EXPECT_TRUE(c.drop_projected_graph("\xCE\xBF\xCF\x82").ok());
  // Adding a column compares names ignoring ASCII case only: É and é differ.
  ASSERT_EQ(c.create_node_table("T", {make_catalog_column("\xC3\x89", LogicalType::Int64)}),
            CatalogOutcome::created(1));
  // Accepted because the two letters differ outside ASCII, where this comparison does not fold.
  // Adding the same bytes a second time is refused.
  EXPECT_TRUE(c.add_column("T", make_catalog_column("\xC3\xA9", LogicalType::Int64)).ok());
  EXPECT_EQ(
      c.add_column("T", make_catalog_column("\xC3\xA9", LogicalType::Int64)).error().to_string(),
      "column '\xC3\xA9' already exists on table 'T'");
}

// A name that is not an alias comes back unchanged, while a chain that never ends gives an empty
// result. Callers must tell these two apart.
TEST(CatalogTypeAliasTest, Resolution) {
  Catalog c;
  EXPECT_EQ(c.resolve_type_alias("INT64"), "INT64");
  ASSERT_TRUE(c.create_type_alias("myint", "INT64").ok());
  EXPECT_EQ(c.resolve_type_alias("MYINT"), "INT64");
  EXPECT_EQ(c.find_type_alias("MyInt")->name, "myint");
  // Creation accepts an alias that leads back to itself: x points to X, which folds to the same
  // key. The loop is found only on resolving, and the same holds for ping and pong below.
  ASSERT_TRUE(c.create_type_alias("x", "X").ok());
  EXPECT_EQ(c.resolve_type_alias("x"), std::nullopt);
  ASSERT_TRUE(c.create_type_alias("ping", "pong").ok());
  ASSERT_TRUE(c.create_type_alias("pong", "ping").ok());
  EXPECT_EQ(c.resolve_type_alias("ping"), std::nullopt);
  // Alias keys fold with full Unicode mapping: ΣΑΣ and σας are one alias.
  ASSERT_TRUE(c.create_type_alias("\xCE\xA3\xCE\x91\xCE\xA3", "STRING").ok());
  // Both spellings fold to the same lower-case key with a final sigma. The error repeats the
  // spelling of the refused request, not that of the existing alias.
  EXPECT_EQ(c.create_type_alias("\xCF\x83\xCE\xB1\xCF\x82", "INT8").error().to_string(),
            "already exists: type alias '\xCF\x83\xCE\xB1\xCF\x82'");
}

// Fixes the exact limit on chain length: 31 aliases resolve and 32 do not. A chain that is too
// long gives the same empty result as a loop, even though it would end.
TEST(CatalogTypeAliasTest, ChainsOfUpTo31AliasesResolve) {
  // a0 -> a1 -> ... -> a{n-1} -> INT64 is a chain of n aliases.
  const auto chain = [](int n) {
    Catalog c;
    for (int i = 0; i < n; ++i) {
      // For n = 3 this gives a0 to a1, a1 to a2 and a2 to INT64. Each target but the last is named
      // before it exists, so creation must accept targets that are not yet known.
      const std::string target = i + 1 < n ? "a" + std::to_string(i + 1) : "INT64";
      EXPECT_TRUE(c.create_type_alias("a" + std::to_string(i), target).ok());
    }
    return c.resolve_type_alias("a0");
  };
  EXPECT_EQ(chain(1), "INT64");
  EXPECT_EQ(chain(31), "INT64");
  EXPECT_EQ(chain(32), std::nullopt);
  EXPECT_EQ(chain(40), std::nullopt);
}

}  // namespace
}  // namespace ruvo
