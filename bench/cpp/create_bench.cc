// CREATE through the engine connection beside SQLite (libsqlite3-dev), on
// the same rows, timed as interleaved rounds (CPU-time medians,
// bench/cpp/interleaved_rounds.h):
//
//   ruvo    UNWIND range(1, 100000) AS i CREATE (:T {id: i, x: i * 2, s: 'v'})
//           as one statement (one transaction) of a Connection on an
//           in-memory database whose table T(id key, x, s) is fresh in
//           every round;
//   SQLite  the same 100,000 rows through one prepared INSERT inside one
//           BEGIN ... COMMIT on a fresh in-memory table t(id INTEGER PRIMARY
//           KEY, x INTEGER, s TEXT).
//
// The closing line gives the medians and the ratio SQLite time / ruvo time
// (> 1: ruvo ahead). Skipped while plan execution is not built in.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "interleaved_rounds.h"
#include "main/connection.h"

#if defined(RUVO_HAVE_SQLITE3)
#include <sqlite3.h>
#endif

namespace ruvo::main {
namespace {

constexpr int64_t kRows = 100'000;
constexpr int kRounds = 7;

std::shared_ptr<Database> open_with_table() {
  auto db = *Database::open(":memory:");
  uint64_t id = 0;
  {
    auto catalog = db->catalog()->lock();
    id = catalog
             ->create_node_table("T", {make_catalog_column("id", LogicalType::Int64, true),
                                       make_catalog_column("x", LogicalType::Int64),
                                       make_catalog_column("s", LogicalType::String)})
             .table_id;
  }
  db->storage().storage_manager().restore_node_table(storage::NodeTable(
      id, "T",
      {{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
       {"x", false, CompressionType::Uncompressed, LogicalType::Int64},
       {"s", false, CompressionType::Uncompressed, LogicalType::String}}));
  return db;
}

#if defined(RUVO_HAVE_SQLITE3)
struct SqliteInsert {
  sqlite3* db = nullptr;
  void open() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    exec("CREATE TABLE t(id INTEGER PRIMARY KEY, x INTEGER, s TEXT)");
  }
  void exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void insert() {
    exec("BEGIN");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &stmt, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    for (int64_t i = 1; i <= kRows; ++i) {
      sqlite3_bind_int64(stmt, 1, i);
      sqlite3_bind_int64(stmt, 2, i * 2);
      sqlite3_bind_text(stmt, 3, "v", 1, SQLITE_STATIC);
      if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    exec("COMMIT");
  }
  void close() {
    sqlite3_close(db);
    db = nullptr;
  }
};
#endif

void BM_CreateNodes(benchmark::State& state) {
  const std::string statement =
      "UNWIND range(1, " + std::to_string(kRows) + ") AS i CREATE (:T {id: i, x: i * 2, s: 'v'})";
  for (auto _ : state) {
    bench::InterleavedRounds r;
    std::shared_ptr<Database> db;
    std::unique_ptr<Connection> connection;
    r.add(
        "ruvo",
        [&] {
          auto result = connection->query(statement);
          if (!result.ok()) {
            std::fprintf(stderr, "%s\n", result.error().message().c_str());
            std::abort();
          }
        },
        [&] {
          db = open_with_table();
          connection = std::make_unique<Connection>(db);
        },
        [&] {
          connection.reset();
          db.reset();
        });
#if defined(RUVO_HAVE_SQLITE3)
    SqliteInsert sqlite;
    r.add(
        "sqlite", [&] { sqlite.insert(); }, [&] { sqlite.open(); }, [&] { sqlite.close(); });
#endif
    r.run(kRounds);
    bench::print_ratio_header(kRounds);
    bench::print_ratio("CREATE 100k nodes vs SQLite INSERT", r.median("ruvo"),
                       r.median("sqlite"));
    std::printf("ruvo CREATE 100k nodes: %.2f ms\n", r.median("ruvo") * 1e3);
  }
}
BENCHMARK(BM_CreateNodes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvo::main
