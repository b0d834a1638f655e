// The hash join of two 1M-row sides on an Int64 key, measured here and set
// beside DuckDB by bench/python/hash_join_bench.py.
//
// BM_HashJoin_1Mx1M: build rows (k = i, x = i), probe rows
// (k = (i * 7919) mod 1M, y = i), i < 1M, each side in chunks of 128k rows;
// every probe row meets exactly one build row, so 1M rows come out. Process
// CPU time, since a join may run on the worker pool. With --serve the binary
// answers the work "join" (rows: the joined row count) through bench::serve.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "interleaved_rounds.h"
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

const PreparedJoin& prepared() {
  static const PreparedJoin join{.build_chunks = side(false, "a.k", "a.x"),
                                 .probe_chunks = side(true, "b.k", "b.y"),
                                 .build_key_columns = {0},
                                 .probe_key_columns = {0},
                                 .build_kept = {},
                                 .probe_kept = {}};
  return join;
}

// The rows of one join, -1 on an error.
int64_t run_join() {
  auto joined = hash_join(prepared());
  if (!joined.ok()) return -1;
  int64_t rows = 0;
  for (const DataChunk& c : *joined) rows += static_cast<int64_t>(c.num_rows());
  return rows;
}

void BM_HashJoin_1Mx1M(benchmark::State& state) {
  prepared();
  int64_t rows = 0;
  for (auto _ : state) {
    rows = run_join();
    if (rows < 0) {
      state.SkipWithError("the join failed");
      return;
    }
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_HashJoin_1Mx1M)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace ruvo::processor

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
    ruvo::processor::prepared();
    return ruvo::bench::serve({{"join", ruvo::processor::run_join}});
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
