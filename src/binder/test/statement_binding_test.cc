/*
 * Checks what binding a statement's text yields across many statement kinds: the kind, the printed
 * bound form or the error text. Most cases go through bind_or_error, which gives one string for
 * success and failure alike, so a result can be compared whole or by its prefix. Calls that pass
 * fixture_context() directly bind against a new catalog, while tests that hold a ctx follow one
 * catalog through several statements. The other tests cover copying of bound statements, a
 * poisoned catalog lock, binding from several threads and the translation of catalog errors.
 */
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "binder/test/binder_fixture.h"

namespace ruvo::binder {
namespace {

using testing::bind_or_error;
using testing::bind_text;
using testing::fixture_context;

struct KindCase {
  std::string statement;
  BoundStatementKind kind;
};

// Statement and bound kinds differ for CALL, ANALYZE and CREATE FTS INDEX.
TEST(StatementBinding, KindsOfTheBoundStatements) {
  const std::vector<KindCase> cases = {
      {"MATCH (n:Person) RETURN n", BoundStatementKind::Query},
      {"CALL anything(1, x)", BoundStatementKind::StandaloneCall},
      {"CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))", BoundStatementKind::CreateNodeTable},
      {"CREATE REL TABLE R(FROM Person TO City)", BoundStatementKind::CreateRelTable},
      {"DROP TABLE LIVES_IN", BoundStatementKind::DropTable},
      {"COPY (MATCH (n:Person) RETURN n.name) TO 'out.csv'", BoundStatementKind::CopyTo},
      {"ALTER TABLE Person RENAME TO People", BoundStatementKind::AlterTable},
      {"MATCH (a:Person) RETURN a UNION ALL MATCH (c:City) RETURN c", BoundStatementKind::Union},
      {"MERGE (p:Person {id: 1})", BoundStatementKind::Merge},
      {"CREATE (p:Person {id: 1})", BoundStatementKind::CreateDml},
      {"EXPLAIN MATCH (n:Person) RETURN n", BoundStatementKind::Explain},
      {"DROP SEQUENCE IF EXISTS nope", BoundStatementKind::DropSequence},
      {"ANALYZE Person", BoundStatementKind::Analyze},
      {"CREATE FTS INDEX docs ON (Person.name)", BoundStatementKind::CreateFtsIndex},
      {"BEGIN TRANSACTION", BoundStatementKind::Transaction},
      {"INSTALL EXTENSION json", BoundStatementKind::Extension},
      {"ATTACH 'other.db' AS other", BoundStatementKind::AttachDatabase},
      {"DETACH other", BoundStatementKind::DetachDatabase},
      {"USE other", BoundStatementKind::UseDatabase},
      {"CREATE GRAPH g", BoundStatementKind::CreateGraph},
      {"DROP GRAPH g", BoundStatementKind::DropGraph},
      {"COMMENT ON TABLE City IS 'c'", BoundStatementKind::CommentOn},
  };
  for (const KindCase& c : cases) {
    // Binding DDL changes the catalog (a bound CREATE NODE TABLE enters its table), so each case
    // gets a new fixture and the order of the cases does not matter.
    auto bound = bind_text(fixture_context(), c.statement);
    // The streamed operands are evaluated only when the check fails, so error() is not read on a
    // bound result. A failure also ends the test, because the next line needs a value.
    ASSERT_TRUE(bound.ok()) << c.statement << ": " << bound.error().to_string();
    // Names are compared instead of enum values so that a mismatch prints something readable.
    EXPECT_EQ(bound_statement_kind_name(bound->kind()), bound_statement_kind_name(c.kind))
        << c.statement;
  }
}

TEST(StatementBinding, PassThroughKindsKeepTheirPayload) {
  // Neither the procedure nor the variable y is known anywhere, yet binding succeeds: a standalone
  // CALL is carried over with its name and arguments as parsed.
  EXPECT_EQ(bind_or_error(fixture_context(), "CALL no_such_procedure(1, y)"),
            "StandaloneCall { function_name: \"no_such_procedure\", args: "
            "[Constant(Integer(1)), Variable(\"y\")] }");
  // The option value is the string "TRUE" and not a Bool, since options are kept as text.
  EXPECT_EQ(bind_or_error(fixture_context(), "ATTACH 'other.db' AS other (read_only = TRUE)"),
            "AttachDatabase { path: \"other.db\", alias: \"other\", options: {\"read_only\": "
            "\"TRUE\"} }");
}

TEST(StatementBinding, PrintedQuery) {
  // The sort key nm is an alias from RETURN and no pattern variable. It takes its String type from
  // n.name, and the query's variables list still holds only n.
  EXPECT_EQ(
      bind_or_error(fixture_context(),
                    "MATCH (n:Person) WHERE n.age > 1 RETURN n.name AS nm ORDER BY nm LIMIT 3"),
      "BoundQuery { clauses: [Match(BoundPatternClause { patterns: [BoundPattern { "
      "node_table_id: Some(0), edge: None, node_properties: [], node_variable: Some(\"n\"), "
      "node_label: Some(\"Person\") }], variables: [BoundVariable { name: \"n\", "
      "table_name: Some(\"Person\"), table_id: 0, is_node: true }], fts_query: None }), "
      "Where(BoundExpression { expression: BinaryOp(GreaterThan, "
      "PropertyAccess(Variable(\"n\"), \"age\"), Constant(Integer(1))), resolved_type: "
      "Bool, is_constant: false, alias: None }), Return(BoundProjection { items: "
      "[BoundExpression { expression: PropertyAccess(Variable(\"n\"), \"name\"), "
      "resolved_type: String, is_constant: false, alias: Some(\"nm\") }], distinct: false, "
      "order_by: Some([BoundSortKey { expression: BoundExpression { expression: "
      "Variable(\"nm\"), resolved_type: String, is_constant: false, alias: None }, "
      "ascending: true }]), limit: Some(3), skip: None, limit_param: None, skip_param: None "
      "})], variables: [BoundVariable { name: \"n\", table_name: Some(\"Person\"), "
      "table_id: 0, is_node: true }] }");
}

// EXPLAIN runs the checks of its inner statement without its catalog changes. The order of the
// steps is the proof: the plain CREATE and DROP at the end could not succeed if the explained ones
// had already entered T or removed LIVES_IN.
TEST(StatementBinding, ExplainBindsFullyAndLeavesTheCatalog) {
  BinderContext ctx = fixture_context();
  // This is a copy made under a temporary guard, which ends with the statement. The binds below
  // can then take the lock, and the snapshot stays fixed whatever they do.
  const Catalog before = *ctx.catalog->lock();
  EXPECT_EQ(bind_or_error(ctx, "EXPLAIN LOGICAL DROP TABLE LIVES_IN"),
            "Explain { inner: DropTable { name: \"LIVES_IN\" }, explain_type: LogicalPlan }");
  // The prefix is 17 characters for "Explain { inner: " plus 15 for the kind name, which makes 32;
  // the columns after it are not compared.
  EXPECT_EQ(
      bind_or_error(ctx, "EXPLAIN CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))").substr(0, 32),
      "Explain { inner: CreateNodeTable");
  EXPECT_EQ(bind_or_error(ctx, "EXPLAIN DROP TABLE LIVES_IN").substr(0, 27),
            "Explain { inner: DropTable ");
  EXPECT_TRUE(*ctx.catalog->lock() == before);
  EXPECT_EQ(bind_or_error(ctx, "CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))").substr(0, 15),
            "CreateNodeTable");
  EXPECT_EQ(bind_or_error(ctx, "DROP TABLE LIVES_IN"), "DropTable { name: \"LIVES_IN\" }");
  // An error inside EXPLAIN comes back as it is, with no Explain wrapper around it.
  EXPECT_EQ(bind_or_error(ctx, "EXPLAIN MATCH (n:Nope) RETURN n"), "error: Table 'Nope' not found");
}

TEST(StatementBinding, CopiesAreIndependent) {
  // EXPLAIN nests one bound statement in another, so the copy has to reach the inner query as well
  // as the outer statement.
  auto bound = bind_text(fixture_context(), "EXPLAIN MATCH (n:Person) RETURN n.name AS nm");
  ASSERT_TRUE(bound.ok());
  const std::string before = bound_form(*bound);
  BoundStatement copy = *bound;
  {
    // The original's content moves into a local that is destroyed at the closing brace. A copy
    // that merely pointed into the original would be left dangling when it is printed below.
    BoundStatement moved = std::move(*bound);
  }
  EXPECT_EQ(bound_form(copy), before);
  EXPECT_EQ(copy, copy);
}

TEST(StatementBinding, UnionReportsTheLeftErrorFirst) {
  // Both sides are wrong here and only the left error is reported; the second case shows that the
  // right side is checked once the left one binds.
  EXPECT_EQ(
      bind_or_error(fixture_context(), "MATCH (a:Nope) RETURN a UNION MATCH (b:Other) RETURN b"),
      "error: Table 'Nope' not found");
  EXPECT_EQ(
      bind_or_error(fixture_context(), "MATCH (a:Person) RETURN a UNION MATCH (b:Other) RETURN b"),
      "error: Table 'Other' not found");
}

TEST(StatementBinding, PoisonedCatalog) {
  // The same lock failure has two wordings, and the statement decides which one appears: DROP
  // TABLE gives the first, ANALYZE the second.
  const std::string poisoned = "error: Lock poisoned: poisoned lock: another task failed inside";
  const std::string error = "error: Lock error: poisoned lock: another task failed inside";
  // Cases that expect a kind name bind without needing the catalog. MATCH (n) is one of them,
  // while MATCH (n:Person) fails because its label must be looked up.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"CREATE NODE TABLE T(id INT64, PRIMARY KEY(id))", poisoned},
      {"CREATE REL TABLE R(FROM Person TO City)", poisoned},
      {"DROP TABLE City", poisoned},
      {"ALTER TABLE City DROP name", poisoned},
      {"MATCH (n:Person) RETURN n", poisoned},
      {"MATCH (n) RETURN n.age", "BoundQuery"},
      {"ANALYZE *", error},
      {"COMMENT ON TABLE City IS 'c'", error},
      {"CREATE TYPE cash AS DOUBLE", error},
      {"CREATE FTS INDEX docs ON (Person.name)", error},
      {"CALL x()", "StandaloneCall"},
      {"BEGIN TRANSACTION", "Transaction"},
      {"CREATE GRAPH g", "CreateGraph"},
      {"DROP SEQUENCE seq", "DropSequence"},
  };
  for (const auto& [statement, expected] : cases) {
    BinderContext ctx = fixture_context();
    ctx.catalog->mark_poisoned();
    // Expected texts are compared as prefixes, so complete error messages and bare kind names such
    // as BoundQuery fit in the same column.
    EXPECT_EQ(bind_or_error(ctx, statement).substr(0, expected.size()), expected) << statement;
  }
}

// Connections binding at once meet only at the catalog lock: every query
// binds and every table is entered once.
TEST(StatementBinding, ConcurrentBindingSharesOneCatalog) {
  BinderContext ctx = fixture_context();
  // Only the count is kept, so the guard is released here, before the threads need the lock.
  const size_t before = ctx.catalog->lock()->entries.size();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. Everything else is
    // shared by reference and outlives them only because of the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        if (!bind_text(ctx, "MATCH (a:Person)-[k:KNOWS]->(b) WHERE a.age > 1 RETURN b.name").ok()) {
          ++failures;
        }
        // The names run from T0_0 to T3_49 without a repeat, so no CREATE can fail because its
        // table already exists.
        const std::string name = "T" + std::to_string(t) + "_" + std::to_string(i);
        if (!bind_text(ctx, "CREATE NODE TABLE " + name + "(id INT64, PRIMARY KEY(id))").ok()) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // Four threads with 50 tables each add 200 entries; a lost insertion would make the count
  // smaller.
  EXPECT_EQ(ctx.catalog->lock()->entries.size(), before + 200);
}

// Converted catalog errors keep their own wording, "table not found: t", where the binder itself
// writes "Table 'Nope' not found". The text of an invalid operation passes through without a
// prefix.
TEST(StatementBinding, CatalogErrorsAsBinderErrors) {
  const std::vector<std::pair<CatalogError, std::string>> cases = {
      {CatalogError::already_exists("t"), "already exists: t"},
      {CatalogError::not_found("t"), "table not found: t"},
      {CatalogError::column_already_exists("c", "t"), "column 'c' already exists on table 't'"},
      {CatalogError::column_not_found("c", "t"), "column 'c' not found in table 't'"},
      {CatalogError::invalid_operation("nope"), "nope"},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(binder_error_from_catalog(error).to_string(), expected);
  }
  // The cases above compare text only, so the kind is checked separately here.
  EXPECT_EQ(binder_error_from_catalog(CatalogError::not_found("t")).kind(),
            BinderError::Kind::TableNotFound);
}

}  // namespace
}  // namespace ruvo::binder
