// The statement road of an open database, beside SQLite (libsqlite3-dev)
// when it is installed. Interleaved rounds, CPU-time medians
// (interleaved_rounds.h); ratio = SQLite's time over ours (> 1: ruvo ahead).
//
// BM_KeyLookups: 10,000 primary-key lookups of distinct keys over a node
//   table of 1M rows, beside SQLite's SELECT x FROM t WHERE id=? on a table
//   of the same rows (a prepared statement, rebound per key). Two roads:
//   "text": MATCH (n:T) WHERE n.id = k RETURN n.x with the key written into
//   each text, so every text is a new plan-cache key; "values": the same
//   statement with $k, the key passed as a value, so every lookup after the
//   first runs on the connection's kept plan.
// BM_StatementStart: a trivial statement (a plan-cache hit, a stand-in
//   executor that returns no rows) after 0 and after RUVO_BENCH_COMMITS
//   (default 100,000) committed transactions (their log is not synced, which
//   only durability needs): the road shares the commit state instead of
//   copying it per statement, so the two figures match.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "interleaved_rounds.h"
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

// The table is made and filled through statements, so that its key carries
// the index a lookup reads.
std::shared_ptr<Database> open_with_rows() {
  auto db = *Database::open(":memory:");
  Connection c(db);
  (void)c.query("CREATE NODE TABLE T(id INT64, x INT64, PRIMARY KEY(id))");
  constexpr int64_t kBatch = 50'000;
  for (int64_t first = 0; first < kRows; first += kBatch) {
    (void)c.query("UNWIND range(" + std::to_string(first) + ", " +
                  std::to_string(first + kBatch - 1) + ") AS i CREATE (:T {id: i, x: i * 3})");
  }
  return db;
}

void BM_KeyLookups(benchmark::State& state) {
  auto db = open_with_rows();
  Connection c(db);
  int64_t found = 0;
  std::string error;
  auto check = [&](const EngineResult<QueryResult>& r) {
    if (!r.ok()) {
      error = r.error().message();
      return;
    }
    found += static_cast<int64_t>(r->total_rows);
  };
  bench::InterleavedRounds rounds;
  rounds.add("text", [&] {
    for (int64_t i = 0; i < kLookups; ++i) {
      check(c.query("MATCH (n:T) WHERE n.id = " + std::to_string(key_of(i)) + " RETURN n.x"));
    }
  });
  rounds.add("values", [&] {
    for (int64_t i = 0; i < kLookups; ++i) {
      const Value key = Value::make_int64(key_of(i));
      auto r = c.query("MATCH (n:T) WHERE n.id = $k RETURN n.x", {{"k", &key}}, 1);
      if (!r) {
        error = "the engine declined the parameter";
        return;
      }
      check(*r);
    }
  });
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
  rounds.add("sqlite", [&] {
    for (int64_t i = 0; i < kLookups; ++i) {
      sqlite3_bind_int64(select, 1, key_of(i));
      while (sqlite3_step(select) == SQLITE_ROW) found += sqlite3_column_int64(select, 0) >= 0;
      sqlite3_reset(select);
    }
  });
#endif
  constexpr int kRounds = 3;
  for (auto _ : state) rounds.run(kRounds);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
  } else {
    const Connection::PlanCounts counts = c.plan_counts();
    bench::print_ratio_header(kRounds);
    bench::print_ratio("10k key lookups, key in the text", rounds.median("text"),
                       rounds.median("sqlite"));
    bench::print_ratio("10k key lookups, key as a value", rounds.median("values"),
                       rounds.median("sqlite"));
    std::printf("plans made %llu, kept plans reused %llu\n",
                static_cast<unsigned long long>(counts.planned),
                static_cast<unsigned long long>(counts.reused));
    state.counters["text_ms"] = rounds.median("text") * 1e3;
    state.counters["values_ms"] = rounds.median("values") * 1e3;
  }
  benchmark::DoNotOptimize(found);
#ifdef RUVO_HAVE_SQLITE3
  sqlite3_finalize(select);
  sqlite3_close(lite);
#endif
}
BENCHMARK(BM_KeyLookups)->Unit(benchmark::kMillisecond)->Iterations(1);

// The local file system without its syncs: the commits of the statement
// start set-up write their log but do not wait for the disk, which only
// durability needs.
class UnsyncedFile : public OpenFile {
 public:
  explicit UnsyncedFile(std::unique_ptr<OpenFile> file) : file_(std::move(file)) {}
  IoResult<size_t> read_at(uint64_t offset, std::span<uint8_t> out) override {
    return file_->read_at(offset, out);
  }
  IoResult<size_t> write_at(uint64_t offset, std::span<const uint8_t> bytes) override {
    return file_->write_at(offset, bytes);
  }
  IoResult<uint64_t> size() override { return file_->size(); }
  IoResult<void> sync() override { return {}; }
  IoResult<void> truncate(uint64_t length) override { return file_->truncate(length); }
  IoResult<void> close() override { return file_->close(); }

 private:
  std::unique_ptr<OpenFile> file_;
};

class UnsyncedFileIo : public FileIo {
 public:
  IoResult<std::unique_ptr<OpenFile>> open(const std::string& path, OpenMode mode,
                                           Links links) override {
    auto file = io_->open(path, mode, links);
    if (!file.ok()) return make_unexpected(std::move(file).error());
    return std::unique_ptr<OpenFile>(std::make_unique<UnsyncedFile>(std::move(*file)));
  }
  IoResult<std::optional<uint64_t>> file_size(const std::string& path) override {
    return io_->file_size(path);
  }
  IoResult<FileKind> file_kind(const std::string& path) override { return io_->file_kind(path); }
  IoResult<std::string> canonical_path(const std::string& path) override {
    return io_->canonical_path(path);
  }
  IoResult<void> remove(const std::string& path) override { return io_->remove(path); }
  IoResult<void> remove_dir(const std::string& dir) override { return io_->remove_dir(dir); }
  IoResult<void> rename(const std::string& from, const std::string& to) override {
    return io_->rename(from, to);
  }
  IoResult<void> sync_dir(const std::string&) override { return {}; }
  IoResult<std::vector<std::string>> list_dir(const std::string& dir, Links links) override {
    return io_->list_dir(dir, links);
  }
  IoResult<void> create_dir(const std::string& dir, Links links) override {
    return io_->create_dir(dir, links);
  }
  IoResult<std::string> make_private_dir(const std::string& prefix) override {
    return io_->make_private_dir(prefix);
  }
  IoResult<std::unique_ptr<FileLock>> lock_file(const std::string& path) override {
    return io_->lock_file(path);
  }

 private:
  std::shared_ptr<FileIo> io_ = local_file_io();
};

int64_t committed_transactions() {
  const char* text = std::getenv("RUVO_BENCH_COMMITS");
  return text != nullptr ? std::atoll(text) : 100'000;
}

void BM_StatementStart(benchmark::State& state) {
  auto open = [] {
    DatabaseOptions options;
    options.io = std::make_shared<UnsyncedFileIo>();
    options.services.execute =
        [](const PlanRun&) -> Result<std::vector<DataChunk>, ExecutionError> {
      return std::vector<DataChunk>{};
    };
    return *Database::open(":memory:", std::move(options));
  };
  auto fresh = open();
  auto busy = open();
  Connection fresh_connection(fresh);
  Connection busy_connection(busy);
  for (int64_t i = 0, n = committed_transactions(); i < n; ++i) {
    auto txn = busy_connection.begin_transaction();
    (void)busy_connection.commit_transaction(**txn);
  }
  constexpr int kStatements = 100'000;
  auto statements = [](Connection& c) {
    return [&c] {
      for (int i = 0; i < kStatements; ++i) benchmark::DoNotOptimize(c.query("RETURN 1"));
    };
  };
  bench::InterleavedRounds rounds;
  rounds.add("after none", statements(fresh_connection));
  rounds.add("after many", statements(busy_connection));
  constexpr int kRounds = 5;
  for (auto _ : state) rounds.run(kRounds);
  std::printf("\n100k trivial statements, CPU-time medians of %d interleaved rounds:\n"
              "  after 0 commits %.2f ms, after %lld commits %.2f ms\n",
              kRounds, rounds.median("after none") * 1e3,
              static_cast<long long>(committed_transactions()), rounds.median("after many") * 1e3);
  state.counters["ratio"] = rounds.median("after none") / rounds.median("after many");
}
BENCHMARK(BM_StatementStart)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace ruvo::main
