// CREATE/DROP INDEX, CREATE VECTOR INDEX, CREATE FTS INDEX, CREATE SEQUENCE,
// CREATE TYPE and CREATE MACRO: their bound forms, their refusals in the
// order the checks run, and what the index statements leave in the catalog.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statement_cases.h"

namespace ruvo::binder::testing {
namespace {

namespace stmt = parser::stmt;

// The first row binds pidx, yet a later DROP INDEX pidx is answered with not found, so a row must
// not count on what an earlier row created. Each kind of index statement pairs accepted forms with
// refusals for an unknown table or column. Hash and ART indexes also demand the key column, while
// vector and full-text indexes accept ordinary columns such as age and name.
TEST(SchemaObjectBinding, IndexStatements) {
  run_text_cases({
      {"CREATE HASH INDEX pidx FOR (n:Person) ON (n.id)",
       "CreateIndex { index_type: Hash, index_name: \"pidx\", table_name: \"Person\", "
       "column_name: \"id\" }"},
      // IF NOT EXISTS and the node variable are not carried.
      {"CREATE ART INDEX IF NOT EXISTS pidx FOR (n:Person) ON (m.id)",
       "CreateIndex { index_type: Art, index_name: \"pidx\", table_name: \"Person\", "
       "column_name: \"id\" }"},
      {"CREATE HASH INDEX pidx FOR (n:Person) ON (n.name)",
       "error: Cannot create index on non-PK column 'name'. Only PK columns are supported."},
      // A relationship table has no key column.
      {"CREATE HASH INDEX pidx FOR (n:KNOWS) ON (n.since)",
       "error: Cannot create index on non-PK column 'since'. Only PK columns are supported."},
      {"CREATE HASH INDEX pidx FOR (n:Nope) ON (n.id)", "error: Table 'Nope' not found"},
      {"CREATE HASH INDEX pidx FOR (n:Person) ON (n.nope)",
       "error: Column 'nope' not found in table 'Person'"},
      {"DROP INDEX pidx ON Person",
       "error: table not found: Index 'pidx' not found on table 'Person'"},
      {"DROP INDEX pidx ON Nope", "error: table not found: Table 'Nope' not found"},
      {"DROP INDEX pidx ON KNOWS", "error: Table 'KNOWS' is not a node table"},
      {"CREATE VECTOR INDEX v ON (Person.age) WITH (metric = cosine, dims = 3)",
       "CreateVectorIndex { index_name: \"v\", table_name: \"Person\", column_name: \"age\", "
       "metric: \"cosine\", dimensions: 3 }"},
      {"CREATE VECTOR INDEX v ON (Person.age) WITH (metric = cosine, dims = 0)",
       "error: Dimensions must be greater than 0"},
      {"CREATE VECTOR INDEX v ON (Nope.age) WITH (metric = l2, dims = 3)",
       "error: Table 'Nope' not found"},
      {"CREATE VECTOR INDEX v ON (Person.emb) WITH (metric = dot, dims = 3)",
       "error: Column 'emb' not found in table 'Person'"},
      {"CREATE FTS INDEX fidx ON (Person.name) WITH TOKENIZER('en_stem')",
       "CreateFtsIndex { index_name: \"fidx\", table_name: \"Person\", column_name: \"name\", "
       "tokenizer: Some(\"en_stem\"), if_not_exists: false }"},
      {"CREATE FTS INDEX fidx ON (Nope.name)", "error: Table 'Nope' not found"},
      {"CREATE FTS INDEX fidx ON (Person.nope)",
       "error: Column 'nope' not found in table 'Person'"},
  });
}

// Only the type text and the name vary. Person and its key column id are fixed because they pass
// the table and column checks, so a refusal can come only from the type or the name.
stmt::CreateIndex create_index(std::string type, std::string name) {
  return stmt::CreateIndex{std::move(type), std::move(name), "Person", "n", "id", std::nullopt};
}

// The column is fixed to age, which Person has, so a row can break the name, table, metric or
// dimensions without also tripping over the column check. Rows that break two of these at once pin
// down the order of the checks.
stmt::CreateVectorIndex vector_index(std::string name, std::string table, std::string metric,
                                     uint64_t dimensions) {
  return stmt::CreateVectorIndex{std::move(name), std::move(table), "age", std::move(metric),
                                 dimensions};
}

// Shapes the grammar does not write: other index type and metric texts, and
// names that could not stand as one file name inside the database directory.
TEST(SchemaObjectBinding, BuiltIndexStatements) {
  // The statement is held as the general parser type, so one list can mix index and sequence
  // statements.
  struct Case {
    parser::Statement statement;
    std::string expected;
  };
  // Type and metric texts match in any letter case, but are echoed differently: hash becomes Hash,
  // an unknown Manhattan is reported in lower case, and an accepted COSINE is carried as written.
  // The name rule is shared by index, full-text and sequence statements. In the backslash row the
  // C++ literal is doubled, so the name has three characters. The last row leaves its sequence
  // options empty, and the ascending defaults fill in: start 1, increment 1, minimum 1.
  const std::vector<Case> cases = {
      {create_index("hash", "pidx"),
       "CreateIndex { index_type: Hash, index_name: \"pidx\", table_name: \"Person\", "
       "column_name: \"id\" }"},
      {create_index("btree", "pidx"), "error: Unknown index type 'btree'. Use ART or HASH"},
      {create_index("HASH", ""), "error: Index name cannot be empty"},
      {stmt::DropIndex{"", "Person"}, "error: Index name cannot be empty"},
      {vector_index("v", "Person", "COSINE", 3),
       "CreateVectorIndex { index_name: \"v\", table_name: \"Person\", column_name: \"age\", "
       "metric: \"COSINE\", dimensions: 3 }"},
      {vector_index("v", "Person", "Manhattan", 3),
       "error: Unknown metric 'manhattan'. Supported: cosine, euclidean, l2, dot"},
      // The metric is tested before the dimensions, the table before the
      // metric's name.
      {vector_index("v", "Person", "", 0),
       "error: Metric must be specified (cosine, euclidean, l2, or dot)"},
      {vector_index("v", "Nope", "manhattan", 3), "error: Table 'Nope' not found"},
      {vector_index("", "Person", "cosine", 3), "error: Index name cannot be empty"},
      {create_index("HASH", "../escape"),
       "error: Invalid name '../escape': a name may not contain '/', '\\' or NUL, nor be '.' "
       "or '..'"},
      {create_index("HASH", ".."),
       "error: Invalid name '..': a name may not contain '/', '\\' or NUL, nor be '.' or '..'"},
      {vector_index("a\\b", "Person", "cosine", 3),
       "error: Invalid name 'a\\b': a name may not contain '/', '\\' or NUL, nor be '.' or "
       "'..'"},
      {stmt::CreateFtsIndex{"/tmp/f", "Person", "name", std::nullopt, false},
       "error: Invalid name '/tmp/f': a name may not contain '/', '\\' or NUL, nor be '.' or "
       "'..'"},
      {stmt::CreateSequence{"s/1", {}, {}, {}, {}, false, false, {}},
       "error: Invalid name 's/1': a name may not contain '/', '\\' or NUL, nor be '.' or '..'"},
      // A dot inside a name is harmless.
      {stmt::CreateSequence{"s.1", {}, {}, {}, {}, false, false, {}},
       "CreateSequence { name: \"s.1\", start_with: 1, increment: 1, min_value: 1, max_value: "
       "9223372036854775807, if_not_exists: false, or_replace: false, cycle: false }"},
  };
  for (const Case& c : cases) {
    // A fresh catalog for each case is needed because binding an index statement registers it.
    // With a shared one, the accepted COSINE row would leave v behind and a later row using v
    // could fail for that reason instead of its own.
    const BinderContext ctx = fixture_context();
    EXPECT_EQ(bind_built(ctx, c.statement), c.expected) << parser::structural_form(c.statement);
  }
}

// The index statements enter their change while they are bound; a refused
// statement leaves the catalog as it was.
TEST(SchemaObjectBinding, IndexStatementsChangeTheCatalog) {
  // One context serves the whole test, since each step checks what the earlier ones left behind.
  // The order of the steps therefore matters.
  const BinderContext ctx = fixture_context();
  // Gives the name and type of the index on Person as one string, with a dash for an absent part:
  // "-/-" without an index, "pidx/Art" with one. The guard is local, so the lock is released on
  // return and the next statement can take it.
  auto person_index = [&] {
    auto guard = ctx.catalog->lock();
    const auto* person = guard->find_entry("Person")->as<NodeTableEntry>();
    return person->index_name.value_or("-") + "/" +
           (person->index_type ? std::string(index_type_name(*person->index_type)) : "-");
  };
  EXPECT_EQ(person_index(), "-/-");
  // Only the prefix is compared here, as the full wording is covered by the text cases. What
  // matters is the unchanged catalog that follows.
  EXPECT_EQ(bind_or_error(ctx, "CREATE HASH INDEX pidx FOR (n:Person) ON (n.name)").substr(0, 6),
            "error:");
  EXPECT_EQ(person_index(), "-/-");
  // EXPLAIN binds the inner statement but must not register its index. The real CREATE further
  // down uses the same name and would otherwise find it already there.
  ASSERT_EQ(
      bind_or_error(ctx, "EXPLAIN CREATE ART INDEX pidx FOR (n:Person) ON (n.id)").substr(0, 7),
      "Explain");
  EXPECT_EQ(person_index(), "-/-");
  // The first 11 characters are exactly CreateIndex, enough to tell success from an error text. It
  // is an assertion that stops the test, because the drops below need this index.
  ASSERT_EQ(bind_or_error(ctx, "CREATE ART INDEX pidx FOR (n:Person) ON (n.id)").substr(0, 11),
            "CreateIndex");
  EXPECT_EQ(person_index(), "pidx/Art");
  // A wrong name must leave pidx in place, which the successful drop right after it confirms.
  EXPECT_EQ(bind_or_error(ctx, "DROP INDEX other ON Person"),
            "error: table not found: Index 'other' not found on table 'Person'");
  EXPECT_EQ(bind_or_error(ctx, "DROP INDEX pidx ON Person"),
            "DropIndex { index_name: \"pidx\", table_name: \"Person\" }");
  // The drop has to clear both the name and the type. Clearing just one would show up as a string
  // other than "-/-".
  EXPECT_EQ(person_index(), "-/-");

  // Kept in a variable because the identical text is bound three times: to create the index, to
  // collide with it, and to create it again after the drop.
  const char* vector = "CREATE VECTOR INDEX v ON (Person.age) WITH (metric = cosine, dims = 3)";
  ASSERT_EQ(bind_or_error(ctx, vector).substr(0, 17), "CreateVectorIndex");
  {
    // The braces end the guard's life before the next statement is bound, which needs the catalog
    // lock itself. The entry pointer must not be used beyond them.
    auto guard = ctx.catalog->lock();
    // A vector index is a catalog entry under its own name, unlike a hash or ART index, which is
    // recorded in fields of the table's entry.
    const auto* entry = guard->find_entry("v");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind(), CatalogEntryKind::VectorIndex);
  }
  EXPECT_EQ(bind_or_error(ctx, vector), "error: Vector index 'v' already exists");
  // DROP INDEX of a vector index removes its entry; on another table it is
  // not found.
  EXPECT_EQ(bind_or_error(ctx, "DROP INDEX v ON City"),
            "error: table not found: Index 'v' not found on table 'City'");
  EXPECT_EQ(bind_or_error(ctx, "DROP INDEX v ON Person"),
            "DropIndex { index_name: \"v\", table_name: \"Person\" }");
  // The temporary guard lives until the end of this full expression, so the lock is free again for
  // the next statement.
  EXPECT_EQ(ctx.catalog->lock()->find_entry("v"), nullptr);
  // Dropping the index frees its name, so the text that was refused a moment ago binds again.
  ASSERT_EQ(bind_or_error(ctx, vector).substr(0, 17), "CreateVectorIndex");

  // IF NOT EXISTS does not turn a taken full-text index name into success.
  ASSERT_EQ(bind_or_error(ctx, "CREATE FTS INDEX fidx ON (Person.name)").substr(0, 14),
            "CreateFtsIndex");
  // The new request is over City.name while fidx stands over Person.name, so it asks for a
  // different index under a taken name.
  EXPECT_EQ(bind_or_error(ctx, "CREATE FTS INDEX IF NOT EXISTS fidx ON (City.name)"),
            "error: Failed to register FTS index: invalid operation: FTS index 'fidx' already "
            "exists");
  // Still one entry: the refused request neither added an index nor removed the existing one.
  EXPECT_EQ(ctx.catalog->lock()->fts_indexes.size(), 1u);
}

// The sign of the increment picks the defaults. An ascending sequence runs from 1 to the largest
// 64-bit value and starts at 1; a descending one runs from the smallest 64-bit value to -1 and
// starts at -1.
TEST(SchemaObjectBinding, Sequences) {
  // Both bounds are inclusive: START WITH -3 with MINVALUE -3 binds. NO MINVALUE and NO MAXVALUE
  // fall back to the defaults for the direction, so with INCREMENT -1 the maximum is -1 and a
  // start of 5 is refused.
  run_text_cases({
      {"CREATE SEQUENCE s",
       "CreateSequence { name: \"s\", start_with: 1, increment: 1, min_value: 1, max_value: "
       "9223372036854775807, if_not_exists: false, or_replace: false, cycle: false }"},
      {"CREATE SEQUENCE s INCREMENT BY -2",
       "CreateSequence { name: \"s\", start_with: -1, increment: -2, min_value: "
       "-9223372036854775808, max_value: -1, if_not_exists: false, or_replace: false, cycle: "
       "false }"},
      // A taken name is decided when the statement runs.
      {"CREATE OR REPLACE SEQUENCE IF NOT EXISTS seq START WITH 5 MINVALUE 5 MAXVALUE 9 CYCLE",
       "CreateSequence { name: \"seq\", start_with: 5, increment: 1, min_value: 5, max_value: "
       "9, if_not_exists: true, or_replace: true, cycle: true }"},
      {"CREATE SEQUENCE s START 5 INCREMENT -1 NO MINVALUE NO MAXVALUE NO CYCLE",
       "error: START WITH (5) must be between MINVALUE (-9223372036854775808) and MAXVALUE "
       "(-1)"},
      {"CREATE SEQUENCE s START WITH -3 INCREMENT BY -1 MINVALUE -3",
       "CreateSequence { name: \"s\", start_with: -3, increment: -1, min_value: -3, max_value: "
       "-1, if_not_exists: false, or_replace: false, cycle: false }"},
      {"CREATE SEQUENCE s START WITH 0",
       "error: START WITH (0) must be between MINVALUE (1) and MAXVALUE (9223372036854775807)"},
      {"CREATE SEQUENCE s START WITH 10 MAXVALUE 9",
       "error: START WITH (10) must be between MINVALUE (1) and MAXVALUE (9)"},
      // The bounds are compared before the start value.
      {"CREATE SEQUENCE s START WITH 0 MINVALUE 10 MAXVALUE 5",
       "error: MINVALUE (10) cannot be greater than MAXVALUE (5)"},
      {"CREATE SEQUENCE s INCREMENT BY 0", "error: INCREMENT must not be zero"},
  });
}

// The target type must resolve, but its text is carried on as written: money stays money. The same
// alias is found as MONEY when a new type tries to take that name. Macro parameters are split by
// whether they have a default, and defaults and body are stored as printed expressions, which is
// why their quotes are escaped twice in the expected text.
TEST(SchemaObjectBinding, TypesAndMacros) {
  run_text_cases({
      {"CREATE TYPE cash AS money", "CreateType { name: \"cash\", type_name: \"money\" }"},
      {"CREATE TYPE point AS STRUCT(x DOUBLE, y DOUBLE)",
       "CreateType { name: \"point\", type_name: \"STRUCT(x DOUBLE, y DOUBLE)\" }"},
      // A built-in type's name is no alias.
      {"CREATE TYPE INT64 AS STRING", "CreateType { name: \"INT64\", type_name: \"STRING\" }"},
      {"CREATE TYPE t AS NOPE", "error: Unknown type: NOPE"},
      {"CREATE TYPE MONEY AS DOUBLE", "error: Type alias 'MONEY' already exists"},
      {"CREATE MACRO add(a, b = 1) AS a + b",
       "CreateMacro { name: \"add\", positional_args: [\"a\"], default_args: [\"b = "
       "Constant(Integer(1))\"], expression: \"BinaryOp(Add, Variable(\\\"a\\\"), "
       "Variable(\\\"b\\\"))\" }"},
      // The catalog is not consulted: a taken macro name binds.
      {"CREATE MACRO add_one() AS 'x'",
       "CreateMacro { name: \"add_one\", positional_args: [], default_args: [], expression: "
       "\"Constant(String(\\\"x\\\"))\" }"},
  });
}

// A catalog whose holder failed: the statements that read or change it
// refuse in their own wording; those that never touch it still bind.
TEST(SchemaObjectBinding, PoisonedCatalog) {
  // This inner message is the same throughout; the prefix depends on the statement. Hash, ART and
  // vector index statements and DROP INDEX say "Lock poisoned", full-text indexes and types say
  // "Lock error".
  const std::string poisoned = "poisoned lock: another task failed inside";
  // On a healthy catalog DROP INDEX pidx would report a missing index, so its row also shows that
  // the lock failure is reported before any lookup.
  const std::vector<TextCase> cases = {
      {"CREATE HASH INDEX pidx FOR (n:Person) ON (n.id)", "error: Lock poisoned: " + poisoned},
      {"DROP INDEX pidx ON Person", "error: Lock poisoned: " + poisoned},
      {"CREATE VECTOR INDEX v ON (Person.age) WITH (metric = cosine, dims = 3)",
       "error: Lock poisoned: " + poisoned},
      {"CREATE FTS INDEX fidx ON (Person.name)", "error: Lock error: " + poisoned},
      {"CREATE TYPE cash AS DOUBLE", "error: Lock error: " + poisoned},
      {"CREATE SEQUENCE s START WITH 3",
       "CreateSequence { name: \"s\", start_with: 3, increment: 1, min_value: 1, max_value: "
       "9223372036854775807, if_not_exists: false, or_replace: false, cycle: false }"},
      {"CREATE MACRO one() AS 1",
       "CreateMacro { name: \"one\", positional_args: [], default_args: [], expression: "
       "\"Constant(Integer(1))\" }"},
  };
  for (const TextCase& c : cases) {
    const BinderContext ctx = fixture_context();
    // The catalog is poisoned only after the fixture is fully built and before the statement is
    // bound, so the failure can come from binding alone.
    ctx.catalog->mark_poisoned();
    EXPECT_EQ(bind_or_error(ctx, c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace ruvo::binder::testing
