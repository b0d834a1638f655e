// Node tables beside peers on the same data, timed as interleaved rounds
// (CPU-time medians, bench/cpp/interleaved_rounds.h):
//
//   insert_batch   250k, 1M and 4M rows (Int64 key, String, Double) into a
//                  new keyed table, rows built outside the timed part; peer
//                  SQLite in memory (when libsqlite3-dev is installed): one
//                  prepared INSERT per row in one transaction into a table
//                  whose INTEGER PRIMARY KEY is the key. Also the time of 4M
//                  rows over the time of 1M rows (4.0 is linear).
//   column scan    NodeTable::scan_int64_column over 1M rows into an Arrow
//                  array; peers read the same values from the OS page cache
//                  in 1 MiB reads: the column file DiskColumn writes (32
//                  bytes per Int64 value) and a file of the plain 8-byte
//                  values.
//
// The closing tables give the medians and the ratio peer time / ruvo time
// (> 1: ruvo ahead).
//
// With --serve the binary answers, through bench::serve, the works
// "rows <n>" (builds n rows as make_rows does and a new table; not a timed
// figure) and "insert <n>" (insert_batch of those rows into that table),
// for n in 1M and 4M: bench/python/insert_batch_bench.py times the inserts
// beside DuckDB's.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#if defined(RUVO_HAVE_SQLITE3)
#include <sqlite3.h>
#endif

#include "base/file_io.h"
#include "base/test/temp_dir.h"
#include "common/memory_account.h"
#include "interleaved_rounds.h"
#include "storage/column/disk_column.h"
#include "storage/table/node_table.h"

namespace {

using namespace ruvo;
using namespace ruvo::storage;
using ruvo::bench::InterleavedRounds;
using ruvo::bench::print_ratio;

constexpr uint64_t kScanRows = 1'000'000;
constexpr int kInsertRounds = 5;
constexpr int kScanRounds = 5;

std::string name_of(uint64_t r) { return "name" + std::to_string(r % 1000); }
double score_of(uint64_t r) { return static_cast<double>(r) * 0.5; }

std::vector<std::vector<Value>> make_rows(uint64_t count) {
  std::vector<std::vector<Value>> rows;
  rows.reserve(count);
  for (uint64_t r = 0; r < count; ++r) {
    rows.push_back({Value::make_int64(static_cast<int64_t>(r)), Value::make_string(name_of(r)),
                    Value::make_double(score_of(r))});
  }
  return rows;
}

NodeTable make_table() {
  return NodeTable(1, "Person",
                   {{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
                    {"name", false, CompressionType::Uncompressed, LogicalType::String},
                    {"score", false, CompressionType::Uncompressed, LogicalType::Double}});
}

#if defined(RUVO_HAVE_SQLITE3)
void sqlite_exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// The same rows as make_rows, bound from plain C++ data.
struct SqliteInsert {
  std::vector<std::string> names;
  sqlite3* db = nullptr;
  explicit SqliteInsert(uint64_t count) {
    names.reserve(count);
    for (uint64_t r = 0; r < count; ++r) names.push_back(name_of(r));
  }
  void open() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) std::abort();
    sqlite_exec(db, "CREATE TABLE person(id INTEGER PRIMARY KEY, name TEXT, score REAL)");
  }
  void insert() {
    sqlite_exec(db, "BEGIN");
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO person VALUES (?, ?, ?)", -1, &stmt, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    for (uint64_t r = 0; r < names.size(); ++r) {
      sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(r));
      sqlite3_bind_text(stmt, 2, names[r].data(), static_cast<int>(names[r].size()),
                        SQLITE_STATIC);
      sqlite3_bind_double(stmt, 3, score_of(r));
      if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite_exec(db, "COMMIT");
  }
  void close() {
    sqlite3_close(db);
    db = nullptr;
  }
};
#endif

void BM_InsertBatch(benchmark::State& state) {
  const std::vector<std::pair<const char*, uint64_t>> sizes = {
      {"250k", 250'000}, {"1M", 1'000'000}, {"4M", 4'000'000}};
  for (auto _ : state) {
    InterleavedRounds r;
    std::vector<std::vector<Value>> rows;
    std::optional<NodeTable> table;
    for (const auto& [label, count] : sizes) {
      r.add(
          std::string("ruvo ") + label,
          [&, count = count] {
            auto inserted = table->insert_batch(std::move(rows), false, 0);
            if (!inserted.ok() || *inserted != count) std::abort();
          },
          [&, count = count] {
            rows = make_rows(count);
            table.emplace(make_table());
          },
          [&] { table.reset(); });
#if defined(RUVO_HAVE_SQLITE3)
      auto sqlite = std::make_shared<SqliteInsert>(count);
      r.add(
          std::string("sqlite ") + label, [sqlite] { sqlite->insert(); },
          [sqlite] { sqlite->open(); }, [sqlite] { sqlite->close(); });
#endif
    }
    r.run(kInsertRounds);
    ruvo::bench::print_ratio_header(kInsertRounds);
    for (const auto& [label, count] : sizes) {
      print_ratio(std::string("insert_batch ") + label + " vs SQLite",
                  r.median(std::string("ruvo ") + label), r.median(std::string("sqlite ") + label));
    }
    std::printf("insert_batch time 4M / 1M: ruvo %.2f", r.median("ruvo 4M") / r.median("ruvo 1M"));
#if defined(RUVO_HAVE_SQLITE3)
    std::printf(", SQLite %.2f", r.median("sqlite 4M") / r.median("sqlite 1M"));
#endif
    std::printf(" (4.00 is linear)\n");
  }
}
BENCHMARK(BM_InsertBatch)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reads a whole file in 1 MiB reads through the file seam.
void read_file(OpenFile& file, std::vector<uint8_t>& buf) {
  constexpr size_t kBlock = 1 << 20;
  for (size_t at = 0; at < buf.size(); at += kBlock) {
    const size_t n = std::min(kBlock, buf.size() - at);
    auto got = file.read_at(at, std::span<uint8_t>(buf.data() + at, n));
    if (!got.ok() || *got != n) std::abort();
  }
}

void BM_ColumnScan(benchmark::State& state) {
  NodeTable table = make_table();
  if (!table.insert_batch(make_rows(kScanRows), false, 0).ok()) std::abort();
  ruvo::testing::TempDir dir{"ruvo-bench"};
  auto bm = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
  auto column = DiskColumn::open(LogicalType::Int64, 1, 0, dir.path(), bm, 8192,
                                 CompressionType::Uncompressed);
  if (!column.ok()) std::abort();
  std::vector<uint8_t> packed;
  packed.reserve(kScanRows * 8);
  table.for_each_value(0, [&](uint64_t, const Value& v) {
    if (!column->append_value(v).ok()) std::abort();
    const int64_t x = v.as_int64();
    const auto* bytes = reinterpret_cast<const uint8_t*>(&x);
    packed.insert(packed.end(), bytes, bytes + 8);
  });
  if (!column->flush().ok() || !column->write_meta().ok()) std::abort();
  FileIo& io = *local_file_io();
  const std::string packed_path = dir.path() + "/packed_int64";
  {
    auto out = io.open(packed_path, OpenMode::WriteTruncate);
    if (!out.ok() || !(*out)->write_at(0, packed).ok() || !(*out)->close().ok()) std::abort();
  }
  auto column_file = io.open(column->path(), OpenMode::Read);
  auto packed_file = io.open(packed_path, OpenMode::Read);
  if (!column_file.ok() || !packed_file.ok()) std::abort();
  std::vector<uint8_t> column_buf(*(*column_file)->size());
  std::vector<uint8_t> packed_buf(packed.size());

  for (auto _ : state) {
    InterleavedRounds r;
    r.add("scan", [&] {
      auto array = table.scan_int64_column(0);
      if (!array.ok() || (*array)->length() != static_cast<int64_t>(kScanRows)) std::abort();
      benchmark::DoNotOptimize((*array)->raw_values());
    });
    r.add("read 32", [&] { read_file(**column_file, column_buf); });
    r.add("read 8", [&] { read_file(**packed_file, packed_buf); });
    r.run(kScanRounds);
    ruvo::bench::print_ratio_header(kScanRounds);
    print_ratio("Int64 scan 1M vs read of 32-byte file", r.median("scan"), r.median("read 32"));
    print_ratio("Int64 scan 1M vs read of 8-byte file", r.median("scan"), r.median("read 8"));
  }
  benchmark::DoNotOptimize(column_buf.data());
  benchmark::DoNotOptimize(packed_buf.data());
}
BENCHMARK(BM_ColumnScan)->Iterations(1)->Unit(benchmark::kMillisecond);

// The works of --serve: rows and a new table are made by "rows <n>" and
// taken by the next "insert <n>".
int serve_inserts() {
  struct Size {
    const char* rows_work;
    const char* insert_work;
    uint64_t count;
  };
  static constexpr Size kSizes[] = {{"rows 1M", "insert 1M", 1'000'000},
                                    {"rows 4M", "insert 4M", 4'000'000}};
  std::vector<std::vector<Value>> rows;
  std::optional<NodeTable> table;
  std::vector<ruvo::bench::ServedWork> works;
  for (const Size& size : kSizes) {
    const uint64_t count = size.count;
    works.push_back({size.rows_work, [&rows, &table, count] {
                       table.reset();
                       rows = make_rows(count);
                       table.emplace(make_table());
                       return static_cast<int64_t>(rows.size());
                     }});
    works.push_back({size.insert_work, [&rows, &table, count] {
                       if (!table || rows.size() != count) return int64_t{-1};
                       auto inserted = table->insert_batch(std::move(rows), false, 0);
                       rows.clear();
                       return inserted.ok() ? static_cast<int64_t>(*inserted) : int64_t{-1};
                     }});
  }
  return ruvo::bench::serve(works);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) return serve_inserts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
