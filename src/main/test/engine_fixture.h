#pragma once

// An in-memory database with a stand-in plan executor that records what it
// ran and, for a statement with a transaction, inserts one Person row per
// run through the statement's writer (so the transaction road can be seen
// in the table), failing afterwards when asked to. Its catalog holds the
// node table Person(id, name, age) and the relationship table
// KNOWS(Person -> Person), mirrored in storage.

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "binder/statement_binding.h"
#include "catalog/catalog_file.h"
#include "main/connection.h"
#include "parser/parse_statement.h"
#include "processor/execution_error.h"

namespace ruvo::main::testing {

struct ExecutorLog {
  int runs = 0;
  int64_t next_key = 1;
  bool fail_after_write = false;
  std::vector<binder::BoundStatementKind> kinds;
};

inline PlanExecutor recording_executor(std::shared_ptr<ExecutorLog> log) {
  return [log](const PlanRun& run) -> Result<std::vector<DataChunk>, ExecutionError> {
    ++log->runs;
    log->kinds.push_back(run.statement.kind());
    if (run.writer != nullptr) {
      auto& tables = run.database.storage().storage_manager();
      const auto id = tables.node_table_id("Person");
      auto table = tables.node_tables().get_mut(*id);
      auto inserted = run.writer->insert_node(
          **table, {Value::make_int64(log->next_key++), Value::null(), Value::null()});
      if (!inserted.ok())
        return make_unexpected(ExecutionError::other(inserted.error().to_string()));
      if (log->fail_after_write) return make_unexpected(ExecutionError::other("stand-in failure"));
    }
    return std::vector<DataChunk>{};
  };
}

struct EngineFixture {
  explicit EngineFixture(DatabaseSettings settings = {},
                         std::shared_ptr<StatementExecutor> statements = nullptr,
                         const std::string& path = ":memory:") {
    DatabaseOptions options;
    options.settings = settings;
    options.services.execute = recording_executor(log);
    options.services.statements = std::move(statements);
    auto opened = Database::open(path, std::move(options));
    EXPECT_TRUE(opened.ok()) << opened.error().message();
    db = *opened;
    if (db->catalog()->lock()->name_to_id.get("Person")) return;  // reopened
    define("CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))");
    define("CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)");
    auto& tables = db->storage().storage_manager();
    auto catalog = db->catalog()->lock();
    const uint64_t person = *catalog->name_to_id.get("Person");
    tables.restore_node_table(
        storage::NodeTable(person, "Person", {{"id", true}, {"name", false}, {"age", false}}));
    tables.restore_rel_table(
        storage::RelTable(*catalog->name_to_id.get("KNOWS"), "KNOWS", person, person, {{"since"}}));
    EXPECT_TRUE(save_catalog_locked(path, *catalog, db->io()).ok());
  }

  // Binds a DDL statement against the catalog, which is where binding puts it.
  void define(std::string_view ddl) {
    binder::BinderContext ctx{db->catalog(), db->functions()};
    auto bound = binder::bind_statement(ctx, *parser::parse_statement(ddl));
    ASSERT_TRUE(bound.ok()) << ddl;
  }

  // Whether Person holds a live row with that key.
  bool has_person(int64_t key) {
    auto& tables = db->storage().storage_manager();
    auto table = tables.node_tables().get(*tables.node_table_id("Person"));
    return (*table)->find_key(Value::make_int64(key)).has_value();
  }

  std::shared_ptr<ExecutorLog> log = std::make_shared<ExecutorLog>();
  std::shared_ptr<Database> db;
};

// The text of a failed statement, or "ok: " and its message.
inline std::string outcome(Connection& c, std::string_view text) {
  auto r = c.query(text);
  if (!r.ok()) return r.error().message();
  return "ok: " + r->message.value_or("");
}

struct TextCase {
  const char* text;
  // The message after "ok: ", or the error text; one ending in "..." is
  // the start of the text.
  const char* expected;
};

inline void expect_outcomes(Connection& c, std::span<const TextCase> cases) {
  for (const auto& tc : cases) {
    const std::string got = outcome(c, tc.text);
    const std::string expected = tc.expected;
    if (expected.ends_with("...")) {
      EXPECT_TRUE(got.starts_with(expected.substr(0, expected.size() - 3)))
          << tc.text << ": " << got;
    } else {
      EXPECT_EQ(got, expected) << tc.text;
    }
  }
}

}  // namespace ruvo::main::testing
