// A node scan followed by a Filter on an Int64 column, run as a plan through
// the plan executor over a table of 1M rows (id_i = i, k_i = (i * 2654435761)
// mod 1000000, scattered so that no node group can be skipped). The filter
// "t.k < c" keeps 1% (c = 10000) or 50% (c = 500000) of the rows. The same
// query runs through a connection beside DuckDB in bench/python/scan_bench.py.
// Each run reports rows scanned per second and the process's peak resident
// memory.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "processor/execution_context.h"
#include "processor/plan_executor.h"

namespace ruvo::processor {
namespace {

constexpr int64_t kRows = 1000000;

int64_t key_at(int64_t i) { return (i * 2654435761LL) % 1000000; }

std::shared_ptr<storage::StorageManager> make_table() {
  auto storage = std::make_shared<storage::StorageManager>();
  storage->create_node_table(
      "T", {storage::TableColumn{"id", false, CompressionType::Uncompressed, LogicalType::Int64},
            storage::TableColumn{"k", false, CompressionType::Uncompressed, LogicalType::Int64}});
  auto table = storage->node_table_by_name_mut("T");
  std::vector<std::vector<Value>> rows;
  rows.reserve(kRows);
  for (int64_t i = 0; i < kRows; ++i) {
    rows.push_back({Value::make_int64(i), Value::make_int64(key_at(i))});
  }
  if (!(*table)->insert_batch(std::move(rows), false, 0).ok()) return nullptr;
  return storage;
}

const std::shared_ptr<storage::StorageManager>& table() {
  static const std::shared_ptr<storage::StorageManager> storage = make_table();
  return storage;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_ScanFilter(benchmark::State& state) {
  const int64_t bound = state.range(0);
  planner::LogicalScanNode scan;
  scan.table_name = "T";
  scan.alias = "t";
  scan.columns = {"id", "k"};
  planner::LogicalFilter filter;
  filter.expression = parser::Expression::binary(
      parser::BinaryOperator::LessThan, parser::Expression(parser::expr::Variable{"t.k"}),
      parser::Expression::constant(parser::Literal::integer(bound)));
  const std::vector<planner::LogicalOperator> plan = {scan, filter};
  if (!table()) {
    state.SkipWithError("the table could not be built");
    return;
  }
  ExecutionContext ctx(SharedFunctionRegistry::with_builtins(), table(), nullptr);
  uint64_t kept = 0;
  for (auto _ : state) {
    auto out = execute_plan(ctx, plan, true);
    if (!out.ok()) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    kept = 0;
    for (const DataChunk& chunk : *out) kept += chunk.num_rows();
    benchmark::DoNotOptimize(kept);
  }
  state.counters["kept"] = static_cast<double>(kept);
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(kRows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ScanFilter)->Name("BM_ScanFilter_1pct")->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanFilter)->Name("BM_ScanFilter_50pct")->Arg(500000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvo::processor
