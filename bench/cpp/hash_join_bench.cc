// The hash join of two 1M-row sides on an Int64 key, measured here and set
// beside DuckDB by bench/python/hash_join_bench.py.
//
// BM_HashJoin_1Mx1M: build rows (k = i, x = i), probe rows
// (k = (i * 7919) mod 1M, y = i), i < 1M, each side in chunks of 128k rows;
// every probe row meets exactly one build row, so 1M rows come out. Process
// CPU time, since the build of a large side runs on the worker pool.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "processor/operator/join/hash_join.h"

namespace ruvo::processor {
namespace {

constexpr int64_t kRows = 1'000'000;
constexpr int64_t kChunkRows = 128 * 1024;

std::shared_ptr<arrow::Array> int64_column(int64_t first, int64_t count, bool permuted) {
  arrow::Int64Builder builder;
  (void)builder.Reserve(count);
  for (int64_t i = first; i < first + count; ++i) {
    builder.UnsafeAppend(permuted ? (i * 7919) % kRows : i);
  }
  return *builder.Finish();
}

std::vector<DataChunk> side(bool permuted, const char* key, const char* tag) {
  std::vector<DataChunk> out;
  for (int64_t first = 0; first < kRows; first += kChunkRows) {
    const int64_t n = std::min(kChunkRows, kRows - first);
    out.push_back(DataChunk({int64_column(first, n, permuted), int64_column(first, n, false)},
                            {PhysicalType::Int64, PhysicalType::Int64})
                      .with_field_names({key, tag}));
  }
  return out;
}

void BM_HashJoin_1Mx1M(benchmark::State& state) {
  PreparedJoin prepared{.build_chunks = side(false, "a.k", "a.x"),
                        .probe_chunks = side(true, "b.k", "b.y"),
                        .build_key_columns = {0},
                        .probe_key_columns = {0}};
  uint64_t rows = 0;
  for (auto _ : state) {
    auto joined = hash_join(prepared);
    if (!joined.ok()) {
      state.SkipWithError(joined.error().to_string().c_str());
      return;
    }
    rows = 0;
    for (const DataChunk& c : *joined) rows += c.num_rows();
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_HashJoin_1Mx1M)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace ruvo::processor
