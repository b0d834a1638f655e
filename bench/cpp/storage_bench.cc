// Column reads through the buffer manager (rows/s) beside plain pread of the
// same bytes: a sequential scan of a 1M-row Int64 column and random row reads.
//
//   BM_ScanColumn/warm:0   a new buffer manager per pass: every page is a miss
//                          (read ahead four at a time) from the OS page cache
//   BM_ScanColumn/warm:1   the pages stay resident between passes
//   BM_ScanRowByRow        read_value per row (one pin and unpin per row)
//   BM_RandomRowReads      read_value of uniformly random rows, pages resident
//   BM_PreadScan           pread of each page on a kept-open descriptor, with
//                          the values decoded in place
//   BM_PreadRandomRows     pread of the random row's page, its value decoded
//   BM_AppendAndFlush      appending 1M Int64 values to a new column and
//                          writing its pages and metadata (the persist path)

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/test/temp_dir.h"
#include "common/memory_account.h"
#include "storage/column/disk_column.h"
#include "storage/buffer/page.h"

namespace {

using namespace ruvo;
using namespace ruvo::storage;

constexpr uint64_t kRows = 1'000'000;

struct Fixture {
  ruvo::testing::TempDir dir{"ruvo-bench"};
  std::string data_path;
  Fixture() {
    auto bm = new_bm();
    DiskColumn c = open(bm, false);
    for (uint64_t r = 0; r < kRows; ++r) {
      if (!c.append_value(Value::make_int64(static_cast<int64_t>(r * 3))).ok()) std::abort();
    }
    if (!c.flush().ok() || !c.write_meta().ok()) std::abort();
    data_path = c.path();
  }

  static SharedBufferManager new_bm() {
    return std::make_shared<LockedBufferManager>(std::make_shared<MemoryAccount>());
  }
  DiskColumn open(SharedBufferManager bm, bool load) const {
    auto c = DiskColumn::open(LogicalType::Int64, 1, 0, dir.path(), std::move(bm), 8192,
                              CompressionType::Uncompressed);
    if (!c.ok()) std::abort();
    if (load && !c->read_meta().ok()) std::abort();
    return std::move(c).value();
  }
};

const Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ScanColumn(benchmark::State& state) {
  const Fixture& f = fixture();
  const bool warm = state.range(0) != 0;
  auto bm = Fixture::new_bm();
  DiskColumn c = f.open(bm, true);
  std::vector<Value> out;
  int64_t sum = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      bm = Fixture::new_bm();
      c = f.open(bm, true);
      state.ResumeTiming();
    }
    for (uint64_t row = 0; row < kRows; row += 4096) {
      out.clear();
      if (!c.read_values(row, std::min<uint64_t>(4096, kRows - row), out).ok()) std::abort();
      for (const Value& v : out) sum += v.as_int64();
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ScanColumn)->ArgName("warm")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ScanRowByRow(benchmark::State& state) {
  const Fixture& f = fixture();
  DiskColumn c = f.open(Fixture::new_bm(), true);
  int64_t sum = 0;
  for (auto _ : state) {
    for (uint64_t row = 0; row < kRows; ++row) sum += c.read_value(row)->as_int64();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_ScanRowByRow)->Unit(benchmark::kMillisecond);

std::vector<uint64_t> random_rows() {
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<uint64_t> dist(0, kRows - 1);
  std::vector<uint64_t> rows(100'000);
  for (uint64_t& r : rows) r = dist(rng);
  return rows;
}

void BM_RandomRowReads(benchmark::State& state) {
  const Fixture& f = fixture();
  DiskColumn c = f.open(Fixture::new_bm(), true);
  const std::vector<uint64_t> rows = random_rows();
  int64_t sum = 0;
  for (uint64_t r : rows) sum += c.read_value(r)->as_int64();  // make the pages resident
  for (auto _ : state) {
    for (uint64_t r : rows) sum += c.read_value(r)->as_int64();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_RandomRowReads)->Unit(benchmark::kMillisecond);

// The Int64 value i of a page read with pread, decoded in place.
int64_t value_at(const uint8_t* page, uint32_t i) {
  const uint32_t start = i == 0 ? 0 : page::load_u32(page + 4 + 4 * (i - 1));
  int64_t v;
  std::memcpy(&v, page + page::kHeaderSize + start + 1, 8);
  return v;
}

void BM_PreadScan(benchmark::State& state) {
  const Fixture& f = fixture();
  const int fd = ::open(f.data_path.c_str(), O_RDONLY);
  std::vector<uint8_t> buf(8192);
  const uint64_t pages = std::filesystem::file_size(f.data_path) / 8192;
  int64_t sum = 0;
  for (auto _ : state) {
    for (uint64_t p = 0; p < pages; ++p) {
      if (::pread(fd, buf.data(), 8192, static_cast<off_t>(p * 8192)) != 8192) std::abort();
      const uint32_t n = page::count(buf);
      for (uint32_t i = 0; i < n; ++i) sum += value_at(buf.data(), i);
    }
  }
  ::close(fd);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_PreadScan)->Unit(benchmark::kMillisecond);

void BM_PreadRandomRows(benchmark::State& state) {
  const Fixture& f = fixture();
  const int fd = ::open(f.data_path.c_str(), O_RDONLY);
  std::vector<uint8_t> buf(8192);
  const std::vector<uint64_t> rows = random_rows();
  int64_t sum = 0;
  for (auto _ : state) {
    for (uint64_t r : rows) {
      // 256 values of 9 bytes fill each page of this column.
      if (::pread(fd, buf.data(), 8192, static_cast<off_t>((r / 256) * 8192)) != 8192) std::abort();
      sum += value_at(buf.data(), static_cast<uint32_t>(r % 256));
    }
  }
  ::close(fd);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_PreadRandomRows)->Unit(benchmark::kMillisecond);

void BM_AppendAndFlush(benchmark::State& state) {
  const Fixture& f = fixture();
  uint32_t column = 1;
  for (auto _ : state) {
    auto c = DiskColumn::open(LogicalType::Int64, 2, column++, f.dir.path(), Fixture::new_bm(),
                              8192, CompressionType::Uncompressed);
    if (!c.ok()) std::abort();
    for (uint64_t r = 0; r < kRows; ++r) {
      if (!c->append_value(Value::make_int64(static_cast<int64_t>(r))).ok()) std::abort();
    }
    if (!c->flush().ok() || !c->write_meta().ok()) std::abort();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_AppendAndFlush)->Unit(benchmark::kMillisecond);

}  // namespace
