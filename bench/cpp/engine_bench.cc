// The statement road of an open database, beside SQLite (libsqlite3-dev)
// when it is installed.
//
// BM_KeyLookups: 10,000 primary-key lookups of distinct keys,
//   MATCH (n:T) WHERE n.id = k RETURN n.x, through Connection::query over a
//   node table of 1M rows, and SQLite's SELECT x FROM t WHERE id=? on a
//   table of the same rows (a prepared statement, rebound per key). "ratio"
//   is SQLite's time over ours (> 1: ruvo ahead). Each text is a new plan
//   cache key, as parameters are written into the text. Skipped while plan
//   execution is not built into the engine.
// BM_StatementStart: one reading statement (a plan-cache hit, a stand-in
//   executor that returns no rows) after 1k commits (each syncs the log, so
//   more make the set-up slow): the road does not copy the commit history
//   per statement, so the figure does not grow with it.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "main/connection.h"
#include "processor/execution_error.h"

#ifdef RUVO_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace ruvo::main {
namespace {

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kLookups = 10'000;

// A key spread over the table for lookup i.
int64_t key_of(int64_t i) { return (i * 7919) % kRows; }

std::shared_ptr<Database> open_with_rows(DatabaseOptions options = {}) {
  auto db = *Database::open(":memory:", std::move(options));
  uint64_t id = 0;
  {
    auto catalog = db->catalog()->lock();
    id = catalog
             ->create_node_table("T", {make_catalog_column("id", LogicalType::Int64, true),
                                       make_catalog_column("x", LogicalType::Int64)})
             .table_id;
  }
  auto& tables = db->storage().storage_manager();
  tables.restore_node_table(storage::NodeTable(id, "T", {{"id", true}, {"x", false}}));
  auto table = tables.node_tables().get_mut(id);
  std::vector<std::vector<Value>> rows;
  rows.reserve(kRows);
  for (int64_t k = 0; k < kRows; ++k) {
    rows.push_back({Value::make_int64(k), Value::make_int64(k * 3)});
  }
  (void)(*table)->insert_batch(std::move(rows), false, 0);
  return db;
}

void BM_KeyLookups(benchmark::State& state) {
  if (!default_plan_execution()) {
    state.SkipWithError("plan execution is not built into the engine yet");
    return;
  }
  auto db = open_with_rows();
  Connection c(db);
  using Clock = std::chrono::steady_clock;
  Clock::duration ruvo{};
  [[maybe_unused]] Clock::duration sqlite{};
#ifdef RUVO_HAVE_SQLITE3
  sqlite3* lite = nullptr;
  sqlite3_open(":memory:", &lite);
  sqlite3_exec(lite, "CREATE TABLE t(id INTEGER PRIMARY KEY, x INTEGER)", nullptr, nullptr,
               nullptr);
  sqlite3_exec(lite, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(lite, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
  for (int64_t k = 0; k < kRows; ++k) {
    sqlite3_bind_int64(insert, 1, k);
    sqlite3_bind_int64(insert, 2, k * 3);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(lite, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(lite, "SELECT x FROM t WHERE id=?", -1, &select, nullptr);
#endif
  int64_t found = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int64_t i = 0; i < kLookups; ++i) {
      auto r = c.query("MATCH (n:T) WHERE n.id = " + std::to_string(key_of(i)) + " RETURN n.x");
      if (!r.ok()) {
        state.SkipWithError(r.error().message().c_str());
        return;
      }
      found += static_cast<int64_t>(r->total_rows);
    }
    ruvo += Clock::now() - start;
#ifdef RUVO_HAVE_SQLITE3
    start = Clock::now();
    for (int64_t i = 0; i < kLookups; ++i) {
      sqlite3_bind_int64(select, 1, key_of(i));
      while (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_int64(select, 0) >= 0;
      sqlite3_reset(select);
    }
    sqlite += Clock::now() - start;
#endif
  }
  benchmark::DoNotOptimize(found);
  const double n = static_cast<double>(state.iterations());
  state.counters["ruvo_ms"] = std::chrono::duration<double, std::milli>(ruvo).count() / n;
#ifdef RUVO_HAVE_SQLITE3
  state.counters["sqlite_ms"] = std::chrono::duration<double, std::milli>(sqlite).count() / n;
  state.counters["ratio"] =
      std::chrono::duration<double>(sqlite).count() / std::chrono::duration<double>(ruvo).count();
  sqlite3_finalize(select);
  sqlite3_close(lite);
#endif
}
BENCHMARK(BM_KeyLookups)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_StatementStart(benchmark::State& state) {
  DatabaseOptions options;
  options.services.execute = [](const PlanRun&) -> Result<std::vector<DataChunk>, ExecutionError> {
    return std::vector<DataChunk>{};
  };
  auto db = *Database::open(":memory:", std::move(options));
  Connection c(db);
  for (int i = 0; i < 1'000; ++i) {
    auto txn = c.begin_transaction();
    (void)c.commit_transaction(**txn);
  }
  (void)c.query("RETURN 1");
  for (auto _ : state) {
    auto r = c.query("RETURN 1");
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_StatementStart);

}  // namespace
}  // namespace ruvo::main
