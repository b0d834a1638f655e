// Node tables: insert_batch of 1M rows (Int64 key, String, Double), and a
// full scan of one Int64 column of a 1M-row table into an Arrow array beside
// pread of the bytes of the same column's file (the physical limit of a
// scan that reads the column from disk, here from the OS page cache).
//
//   BM_InsertBatch       1M rows into a new keyed table (rows built outside
//                        the timed part)
//   BM_ScanInt64ToArrow  NodeTable::scan_int64_column over 1M rows
//   BM_PreadColumnFile   pread of the column file written by DiskColumn for
//                        the same 1M values, 1 MiB per call
//
// The closing line gives the scan / pread ratio (> 1: the scan is ahead).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/test/temp_dir.h"
#include "common/memory_account.h"
#include "storage/column/disk_column.h"
#include "storage/table/node_table.h"

namespace {

using namespace ruvo;
using namespace ruvo::storage;

constexpr uint64_t kRows = 1'000'000;

struct Rates {
  double scan = 0;
  double pread = 0;
  ~Rates() {
    if (scan > 0 && pread > 0) {
      std::printf("\nInt64 column scan %.0f rows/s, pread %.0f rows/s, scan/pread %.2f\n", scan,
                  pread, scan / pread);
    }
  }
};
Rates rates;

std::vector<std::vector<Value>> make_rows() {
  std::vector<std::vector<Value>> rows;
  rows.reserve(kRows);
  for (uint64_t r = 0; r < kRows; ++r) {
    rows.push_back({Value::make_int64(static_cast<int64_t>(r)),
                    Value::make_string("name" + std::to_string(r % 1000)),
                    Value::make_double(static_cast<double>(r) * 0.5)});
  }
  return rows;
}

NodeTable make_table() {
  return NodeTable(1, "Person",
                   {{"id", true, CompressionType::Uncompressed, LogicalType::Int64},
                    {"name", false, CompressionType::Uncompressed, LogicalType::String},
                    {"score", false, CompressionType::Uncompressed, LogicalType::Double}});
}

// A 1M-row table and the column file of its key column.
struct Fixture {
  NodeTable table = make_table();
  ruvo::testing::TempDir dir{"ruvo-bench"};
  std::string data_path;
  Fixture() {
    if (!table.insert_batch(make_rows(), false, 0).ok()) std::abort();
    auto bm = std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
    auto column = DiskColumn::open(LogicalType::Int64, 1, 0, dir.path(), bm, 8192,
                                   CompressionType::Uncompressed);
    if (!column.ok()) std::abort();
    table.for_each_value(0, [&](uint64_t, const Value& v) {
      if (!column->append_value(v).ok()) std::abort();
    });
    if (!column->flush().ok() || !column->write_meta().ok()) std::abort();
    data_path = column->path();
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

double seconds_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

void BM_InsertBatch(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::vector<Value>> rows = make_rows();
    NodeTable table = make_table();
    state.ResumeTiming();
    auto inserted = table.insert_batch(std::move(rows), false, 0);
    if (!inserted.ok() || *inserted != kRows) std::abort();
    state.PauseTiming();
    {
      NodeTable gone = std::move(table);  // freed outside the timed part
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_InsertBatch)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScanInt64ToArrow(benchmark::State& state) {
  const Fixture& f = fixture();
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    auto array = f.table.scan_int64_column(0);
    if (!array.ok() || (*array)->length() != static_cast<int64_t>(kRows)) std::abort();
    benchmark::DoNotOptimize((*array)->raw_values());
    seconds += seconds_since(begin);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  rates.scan = static_cast<double>(state.iterations() * kRows) / seconds;
}
BENCHMARK(BM_ScanInt64ToArrow)->Unit(benchmark::kMillisecond);

void BM_PreadColumnFile(benchmark::State& state) {
  const Fixture& f = fixture();
  const int fd = ::open(f.data_path.c_str(), O_RDONLY);
  if (fd < 0) std::abort();
  const auto size = static_cast<size_t>(std::filesystem::file_size(f.data_path));
  std::vector<uint8_t> buf(size);
  constexpr size_t kBlock = 1 << 20;
  double seconds = 0;
  for (auto _ : state) {
    const auto begin = std::chrono::steady_clock::now();
    for (size_t at = 0; at < size; at += kBlock) {
      const size_t n = std::min(kBlock, size - at);
      if (::pread(fd, buf.data() + at, n, static_cast<off_t>(at)) != static_cast<ssize_t>(n)) {
        std::abort();
      }
    }
    benchmark::DoNotOptimize(buf.data());
    seconds += seconds_since(begin);
  }
  ::close(fd);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  rates.pread = static_cast<double>(state.iterations() * kRows) / seconds;
}
BENCHMARK(BM_PreadColumnFile)->Unit(benchmark::kMillisecond);

}  // namespace
