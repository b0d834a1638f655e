/*
 * Binds schema statements against a fixture catalog and compares the printed bound form, or the
 * error text, with an expected string. Most statements are parsed from text; vector index metrics
 * that the grammar cannot produce come from hand-made statements. Table-style tests judge each
 * statement by itself, while the catalog test keeps one context through a chain of statements,
 * because binding an index statement changes the catalog and later statements, including a MATCH,
 * must see that change.
 */
#include <string>
#include <vector>

#include "binder/test/binder_fixture.h"

namespace ruvo::binder {
namespace {

using testing::bind_or_error;
using testing::fixture_context;

// DROP INDEX pk is refused although rows above it create pk, so the rows do not build on each
// other. No row creates seq either: the fixture already holds that name, and a vector index may
// not take it. The backticks let a name with a slash through the grammar, so that the name check
// is what refuses it.
TEST(SchemaObjects, Indexes) {
  testing::expect_bound_forms({
      {"CREATE HASH INDEX pk FOR (p:Person) ON (p.id)",
       "CreateIndex { index_type: Hash, index_name: \"pk\", table_name: \"Person\", column_name: "
       "\"id\" }"},
      {"CREATE ART INDEX IF NOT EXISTS pk FOR (p:Person) ON (p.id)",
       "CreateIndex { index_type: Art, index_name: \"pk\", table_name: \"Person\", column_name: "
       "\"id\" }"},
      {"CREATE ART INDEX pk FOR (p:Person) ON (p.name)",
       "error: Cannot create index on non-PK column 'name'. Only PK columns are supported."},
      {"CREATE ART INDEX pk FOR (p:Person) ON (p.nope)",
       "error: Column 'nope' not found in table 'Person'"},
      {"CREATE ART INDEX pk FOR (p:Nope) ON (p.id)", "error: Table 'Nope' not found"},
      {"CREATE ART INDEX pk FOR (k:KNOWS) ON (k.since)",
       "error: Cannot create index on non-PK column 'since'. Only PK columns are supported."},
      // The catalog's not-found errors arrive as TableNotFound.
      {"DROP INDEX pk ON Person", "error: table not found: Index 'pk' not found on table 'Person'"},
      {"CREATE VECTOR INDEX emb ON (Person.name) WITH (metric = cosine, dims = 3)",
       "CreateVectorIndex { index_name: \"emb\", table_name: \"Person\", column_name: \"name\", "
       "metric: \"cosine\", dimensions: 3 }"},
      {"CREATE VECTOR INDEX emb ON (Person.name) WITH (metric = cosine, dims = 0)",
       "error: Dimensions must be greater than 0"},
      {"CREATE VECTOR INDEX emb ON (Person.nope) WITH (metric = l2, dims = 3)",
       "error: Column 'nope' not found in table 'Person'"},
      {"CREATE VECTOR INDEX seq ON (Person.name) WITH (metric = l2, dims = 3)",
       "error: Vector index 'seq' already exists"},
      {"CREATE FTS INDEX docs ON (Person.name) WITH TOKENIZER ('simple')",
       "CreateFtsIndex { index_name: \"docs\", table_name: \"Person\", column_name: \"name\", "
       "tokenizer: Some(\"simple\"), if_not_exists: false }"},
      {"CREATE FTS INDEX docs ON (City.nope)", "error: Column 'nope' not found in table 'City'"},
      {"CREATE FTS INDEX `../docs` ON (City.name)",
       "error: Invalid name '../docs': a name may not contain '/', '\\' or NUL, nor be '.' or "
       "'..'"},
  });
}

// Metrics the grammar does not write, from hand-made statements.
TEST(SchemaObjects, VectorIndexMetrics) {
  // The first row is wrong twice, with an empty metric and 0 dimensions, and the metric is the one
  // reported. An unknown metric is lowered in the message, while an accepted one keeps its
  // spelling.
  const std::vector<std::pair<parser::stmt::CreateVectorIndex, std::string>> cases = {
      {{"emb", "Person", "name", "", 0},
       "error: Metric must be specified (cosine, euclidean, l2, or dot)"},
      {{"emb", "Person", "name", "Manhattan", 3},
       "error: Unknown metric 'manhattan'. Supported: cosine, euclidean, l2, dot"},
      {{"emb", "Person", "name", "COSINE", 3},
       "CreateVectorIndex { index_name: \"emb\", table_name: \"Person\", column_name: "
       "\"name\", metric: \"COSINE\", dimensions: 3 }"},
      {{"", "Person", "name", "l2", 3}, "error: Index name cannot be empty"},
  };
  for (const auto& [statement, expected] : cases) {
    // Each row gets its own fixture, so an emb registered by one row cannot make another fail as a
    // duplicate.
    auto bound = bind_statement(fixture_context(), statement);
    // Success and failure are folded into one string, so a single comparison covers both. The
    // result is dereferenced only when it is ok.
    EXPECT_EQ(bound.ok() ? bound_form(*bound) : "error: " + bound.error().to_string(), expected);
  }
}

TEST(SchemaObjects, IndexesEnterTheCatalog) {
  // The context is shared by all the steps below, each of which relies on the catalog the previous
  // ones left.
  BinderContext ctx = fixture_context();
  ASSERT_EQ(bind_or_error(ctx, "CREATE HASH INDEX pk FOR (p:Person) ON (p.id)").substr(0, 11),
            "CreateIndex");
  // This drop succeeds only because the CREATE above really registered pk; on an untouched fixture
  // the same text is refused as not found.
  EXPECT_EQ(bind_or_error(ctx, "DROP INDEX pk ON Person"),
            "DropIndex { index_name: \"pk\", table_name: \"Person\" }");
  ASSERT_EQ(bind_or_error(ctx, "CREATE FTS INDEX docs ON (Person.name)").substr(0, 14),
            "CreateFtsIndex");
  // The same index again is a rebuild; the name over another column is taken.
  ASSERT_EQ(bind_or_error(ctx, "CREATE FTS INDEX docs ON (Person.name)").substr(0, 14),
            "CreateFtsIndex");
  EXPECT_EQ(bind_or_error(ctx, "CREATE FTS INDEX IF NOT EXISTS docs ON (Person.age)"),
            "error: Failed to register FTS index: invalid operation: FTS index 'docs' already "
            "exists");
  // Three requests for docs leave one entry: the first added it, the second rebuilt it in place
  // and the third was refused.
  EXPECT_EQ(ctx.catalog->lock()->fts_indexes.size(), 1u);
  // A MATCH names the index's table and column.
  auto bound = testing::bind_text(ctx, "MATCH (p:Person) USING FTS INDEX docs('x') RETURN p");
  // Stops the test with the binder's message before the result is dereferenced below.
  ASSERT_TRUE(bound.ok()) << bound.error().to_string();
  // Follows the bound query to its first clause, the MATCH, and refers to the full-text part
  // inside it. The reference points into bound, which has to stay alive while it is used.
  const auto& fts =
      bound->as<BoundStatementKind::Query>().clauses.front().as<BoundClauseKind::Match>().fts_query;
  ASSERT_TRUE(fts.has_value());
  // The query text never mentions the column, so name must come from the registered index. It also
  // shows that the refused attempt over age did not alter docs.
  EXPECT_EQ(bound_form(*fts),
            "BoundFtsQuery { index_name: \"docs\", query_string: \"x\", table_name: \"Person\", "
            "column_name: \"name\" }");
}

// START 5 moves only the start value and leaves the minimum at 1. The row with bounds 10 and 5 and
// a start of 100 breaks two rules, and the crossed bounds are reported first. In the macro, x has
// no default and is positional, while y = 2 goes to the default arguments with its value printed
// as an expression.
TEST(SchemaObjects, SequencesTypesMacros) {
  testing::expect_bound_forms({
      {"CREATE SEQUENCE s INCREMENT BY -2",
       "CreateSequence { name: \"s\", start_with: -1, increment: -2, min_value: "
       "-9223372036854775808, max_value: -1, if_not_exists: false, or_replace: false, cycle: "
       "false }"},
      {"CREATE OR REPLACE SEQUENCE IF NOT EXISTS s START 5 CYCLE",
       "CreateSequence { name: \"s\", start_with: 5, increment: 1, min_value: 1, max_value: "
       "9223372036854775807, if_not_exists: true, or_replace: true, cycle: true }"},
      {"CREATE SEQUENCE s INCREMENT BY 0", "error: INCREMENT must not be zero"},
      {"CREATE SEQUENCE s START WITH 0",
       "error: START WITH (0) must be between MINVALUE (1) and MAXVALUE (9223372036854775807)"},
      {"CREATE SEQUENCE s MINVALUE 10 MAXVALUE 5 START WITH 100",
       "error: MINVALUE (10) cannot be greater than MAXVALUE (5)"},
      {"CREATE TYPE cash AS money", "CreateType { name: \"cash\", type_name: \"money\" }"},
      {"CREATE TYPE cash AS NOPE", "error: Unknown type: NOPE"},
      {"CREATE TYPE MONEY AS DOUBLE", "error: Type alias 'MONEY' already exists"},
      {"CREATE MACRO twice(x, y = 2) AS x * y",
       "CreateMacro { name: \"twice\", positional_args: [\"x\"], default_args: [\"y = "
       "Constant(Integer(2))\"], expression: \"BinaryOp(Multiply, Variable(\\\"x\\\"), "
       "Variable(\\\"y\\\"))\" }"},
  });
}

}  // namespace
}  // namespace ruvo::binder
