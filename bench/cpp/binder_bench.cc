// Parse + bind throughput: statements per second for typical queries over a
// small schema and over one of 1000 tables, and the same with 8 threads
// sharing one catalog (the catalog lock is taken per label and property).
// Beside it, when SQLite is installed, sqlite3_prepare_v2 of comparable SQL
// over the same schema (parse, name resolution and planning of a prepared
// statement), per thread: "ratio" is SQLite's time over ours (> 1: ruvo
// ahead).

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "binder/binder.h"
#include "parser/parse_statement.h"

#ifdef RUVO_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

using namespace ruvo;
using binder::BinderContext;

// Compares how fast a set of query texts is turned into bound statements, with small and large
// schemas behind them. Each workload holds a Cypher text and an SQL text meant to do the same
// work. Benchmarks read their first argument as an index into the workloads and their second as
// the number of extra tables, which selects one of two cached catalogs. Catalogs, connections and
// query texts are prepared before the timed loops, so those loops cover only parsing, binding or
// preparing. All threads share the workloads and catalogs.
struct Workload {
  const char* name;
  std::string cypher;
  std::string sql;
};

const std::vector<Workload>& workloads() {
  // The list is built by the first caller and kept until exit, so references into it stay valid.
  // As a function-local static it can also be used while the benchmarks are being registered, when
  // Args asks for its size.
  static const std::vector<Workload> kWorkloads = [] {
    std::string pattern = "MATCH (p0:Person {id: 0})";
    std::string sql = "SELECT p9.name FROM person p0";
    // Nine passes chain p0 to p9. The first adds `-[:KNOWS {since: 2001}]->(p1:Person {age: 21})`
    // to the pattern, and to the SQL a join of k1 on src = p0.id and since = 2001, then of p1 on
    // id = k1.dst and age = 21.
    for (int i = 1; i < 10; ++i) {
      const std::string a = "p" + std::to_string(i - 1);
      const std::string b = "p" + std::to_string(i);
      pattern += "-[:KNOWS {since: " + std::to_string(2000 + i) + "}]->(" + b +
                 ":Person {age: " + std::to_string(20 + i) + "})";
      sql += " JOIN knows k" + std::to_string(i) + " ON k" + std::to_string(i) + ".src = " + a +
             ".id AND k" + std::to_string(i) + ".since = " + std::to_string(2000 + i) +
             " JOIN person " + b + " ON " + b + ".id = k" + std::to_string(i) + ".dst AND " + b +
             ".age = " + std::to_string(20 + i);
    }
    // SQL wants WHERE after the last JOIN, so the condition on p0 is added here, while the Cypher
    // pattern carries it in its first node.
    sql += " WHERE p0.id = 0";
    // The position in this list is the workload index. The threaded registrations name index 0
    // directly, so putting another entry first changes what they measure.
    return std::vector<Workload>{
        {"knows_where_order",
         "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 30 RETURN b.name ORDER BY b.name "
         "LIMIT 10",
         "SELECT b.name FROM person a JOIN knows k ON k.src = a.id JOIN person b ON b.id = k.dst "
         "WHERE a.age > 30 ORDER BY b.name LIMIT 10"},
        {"aggregate",
         "MATCH (p:Person)-[:LIVES_IN]->(c:City) WITH c, count(*) AS n WHERE n > 2 "
         "RETURN c.name, n ORDER BY n DESC",
         "SELECT c.name, count(*) AS n FROM person p JOIN lives_in l ON l.src = p.id JOIN city c "
         "ON c.id = l.dst GROUP BY c.id HAVING n > 2 ORDER BY n DESC"},
        {"path_10_with_maps", pattern + " RETURN p9.name", sql},
        {"update", "MATCH (p:Person) WHERE p.id = 9 SET p.age = p.age + 1, p.name = 'Bob'",
         "UPDATE person SET age = age + 1, name = 'Bob' WHERE id = 9"},
    };
  }();
  return kWorkloads;
}

// Person, City, KNOWS, LIVES_IN and `extra` further node tables.
Catalog make_catalog(int extra) {
  // Only table definitions are bound here, and that is done without a function registry.
  BinderContext ctx{std::make_shared<SharedCatalog>(), nullptr};
  std::vector<std::string> ddl = {
      "CREATE NODE TABLE Person(id INT64, name STRING, age INT64, PRIMARY KEY(id))",
      "CREATE NODE TABLE City(id INT64, name STRING, population INT64, PRIMARY KEY(id))",
      "CREATE REL TABLE KNOWS(FROM Person TO Person, since INT64)",
      "CREATE REL TABLE LIVES_IN(FROM Person TO City)",
  };
  for (int i = 0; i < extra; ++i) {
    ddl.push_back("CREATE NODE TABLE T" + std::to_string(i) +
                  "(id INT64, v STRING, w DOUBLE, PRIMARY KEY(id))");
  }
  for (const std::string& s : ddl) {
    auto parsed = parser::parse_statement(s);
    if (parsed.ok()) (void)binder::bind_statement(ctx, std::move(parsed).value());
  }
  // The context is local, so the caller gets a Catalog of its own, made while the object returned
  // by lock() still exists.
  return *ctx.catalog->lock();
}

// Both catalogs are built on the first call, whichever is asked for. Any non-zero `extra` selects
// the one with 1000 further tables, so 5 would not give five. Callers receive shared pointers to
// the same catalog, which is what makes the 8 threads meet on one lock.
BinderContext shared_context(int extra) {
  static std::shared_ptr<SharedCatalog> small = std::make_shared<SharedCatalog>(make_catalog(0));
  static std::shared_ptr<SharedCatalog> large = std::make_shared<SharedCatalog>(make_catalog(1000));
  static const std::shared_ptr<const SharedFunctionRegistry> functions =
      SharedFunctionRegistry::with_builtins();
  return BinderContext{extra ? large : small, functions};
}

void BM_ParseBind(benchmark::State& state) {
  const Workload& w = workloads()[state.range(0)];
  const BinderContext ctx = shared_context(static_cast<int>(state.range(1)));
  for (auto _ : state) {
    // Parsing is inside the loop because binding takes the statement by move, so each pass needs a
    // fresh one.
    auto parsed = parser::parse_statement(w.cypher);
    auto bound = binder::bind_statement(ctx, std::move(parsed).value());
    if (!bound.ok()) state.SkipWithError(bound.error().to_string().c_str());
    benchmark::DoNotOptimize(bound);
  }
  state.SetLabel(w.name);
  // kIsRate divides the count by the measured time: 1000 iterations in 0.5 s show as 2000 stmts/s.
  state.counters["stmts/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Binding alone, from a parsed statement copied each time.
void BM_BindOnly(benchmark::State& state) {
  const Workload& w = workloads()[state.range(0)];
  const BinderContext ctx = shared_context(static_cast<int>(state.range(1)));
  // Parsed once outside the timing. Being const, it cannot be moved from and serves every pass.
  const parser::Statement parsed = parser::parse_statement(w.cypher).value();
  for (auto _ : state) {
    auto bound = binder::bind_statement(ctx, parsed);
    benchmark::DoNotOptimize(bound);
  }
  state.SetLabel(w.name);
  state.counters["stmts/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

#ifdef RUVO_HAVE_SQLITE3
// The caller owns the connection and must close it. Each open of ":memory:" creates a separate
// private database, so threads share nothing here.
sqlite3* sqlite_db(int extra) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  std::string schema =
      "CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT, age INTEGER);"
      "CREATE TABLE city(id INTEGER PRIMARY KEY, name TEXT, population INTEGER);"
      "CREATE TABLE knows(src INTEGER, dst INTEGER, since INTEGER);"
      "CREATE TABLE lives_in(src INTEGER, dst INTEGER);";
  for (int i = 0; i < extra; ++i) {
    schema += "CREATE TABLE t" + std::to_string(i) + "(id INTEGER PRIMARY KEY, v TEXT, w REAL);";
  }
  // sqlite3_exec runs all the semicolon-separated statements of the string in one call.
  sqlite3_exec(db, schema.c_str(), nullptr, nullptr, nullptr);
  return db;
}

// ruvo parse + bind and SQLite prepare of the same workload, alternated in
// one loop so both see the same machine state. Each thread has its own
// SQLite connection; ruvo threads share one catalog.
void BM_SideBySide(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Workload& w = workloads()[state.range(0)];
  const BinderContext ctx = shared_context(static_cast<int>(state.range(1)));
  sqlite3* db = sqlite_db(static_cast<int>(state.range(1)));
  Clock::duration ruvo{};
  Clock::duration sqlite{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto bound = binder::bind_statement(ctx, parser::parse_statement(w.cypher).value());
    benchmark::DoNotOptimize(bound);
    // One clock reading ends the ruvo interval and starts the SQLite one, so nothing falls between
    // them.
    const auto t1 = Clock::now();
    sqlite3_stmt* stmt = nullptr;
    // The length -1 makes SQLite read up to the terminating NUL. On an error the loop has to be
    // left explicitly, since SkipWithError does not end a range-based loop; the connection is
    // still closed below.
    if (sqlite3_prepare_v2(db, w.sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
    // Releasing the statement counts towards SQLite's time. It is also required before
    // sqlite3_close, which refuses to close a connection with unfinalized statements.
    sqlite3_finalize(stmt);
    sqlite += Clock::now() - t1;
    ruvo += t1 - t0;
  }
  sqlite3_close(db);
  const double n = static_cast<double>(state.iterations());
  const double ruvo_s = std::chrono::duration<double>(ruvo).count();
  const double sqlite_s = std::chrono::duration<double>(sqlite).count();
  state.SetLabel(w.name);
  // Rates use the separately summed times, because the loop's own time covers both systems. With
  // 1000 iterations, 0.01 s for ruvo and 0.02 s for SQLite, they are 100000 and 50000 and the
  // ratio is 2. kAvgThreads divides the sum over threads by their number.
  state.counters["ruvo_stmts/s"] = benchmark::Counter(n / ruvo_s, benchmark::Counter::kAvgThreads);
  state.counters["sqlite_stmts/s"] =
      benchmark::Counter(n / sqlite_s, benchmark::Counter::kAvgThreads);
  state.counters["ratio"] = benchmark::Counter(sqlite_s / ruvo_s, benchmark::Counter::kAvgThreads);
}
#endif

// Workload index x extra tables (0 or 1000).
void Args(benchmark::internal::Benchmark* b) {
  for (int extra : {0, 1000}) {
    // Four workloads and two schema sizes give eight runs, and a workload added to the list is
    // picked up here by itself.
    for (int i = 0; i < static_cast<int>(workloads().size()); ++i) b->Args({i, extra});
  }
}

BENCHMARK(BM_ParseBind)->Apply(Args);
BENCHMARK(BM_BindOnly)->Apply(Args);
// Wall-clock time is used so that the rate shows what the 8 threads achieve together, waiting for
// the lock included.
BENCHMARK(BM_ParseBind)->Args({0, 1000})->Threads(8)->UseRealTime();
#ifdef RUVO_HAVE_SQLITE3
BENCHMARK(BM_SideBySide)->Apply(Args);
BENCHMARK(BM_SideBySide)->Args({0, 1000})->Threads(8)->UseRealTime();
#endif

}  // namespace
