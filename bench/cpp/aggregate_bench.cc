// The Aggregate operator over one in-memory chunk of 1M rows (g, x) with
// g_i = (i * 2654435761) mod groups and x_i = i mod 1000: GROUP BY g with
// COUNT(*) and SUM(x) for 10, 1k and 1M groups, and COUNT(DISTINCT g). The
// same data and queries run in DuckDB in bench/python/aggregate_bench.py,
// which reads these figures and prints the ratios.

#include <benchmark/benchmark.h>

#include <vector>

#include "processor/operator/aggregate/aggregate.h"

namespace ruvo::processor {
namespace {

constexpr int64_t kRows = 1000000;

DataChunk make_rows(int64_t groups) {
  arrow::Int64Builder g;
  arrow::Int64Builder x;
  (void)g.Reserve(kRows);
  (void)x.Reserve(kRows);
  for (int64_t i = 0; i < kRows; ++i) {
    g.UnsafeAppend((i * 2654435761LL) % groups);
    x.UnsafeAppend(i % 1000);
  }
  return DataChunk({*g.Finish(), *x.Finish()}, {PhysicalType::Int64, PhysicalType::Int64})
      .with_field_names({"g", "x"});
}

parser::Expression var(const char* name) { return parser::expr::Variable{name}; }

void run(benchmark::State& state, const planner::LogicalAggregate& agg, int64_t groups) {
  const std::vector<DataChunk> input = {make_rows(groups)};
  const planner::LogicalOperator op(agg);
  for (auto _ : state) {
    auto out = execute_aggregate(op, input, {});
    if (!out.ok()) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void group_count_sum(benchmark::State& state, int64_t groups) {
  planner::LogicalAggregate agg;
  agg.group_by.push_back(var("g"));
  agg.aggregates.emplace_back("COUNT", std::vector<parser::Expression>{parser::expr::Star{}});
  agg.aggregates.emplace_back("sum", std::vector<parser::Expression>{var("x")});
  run(state, agg, groups);
}

void BM_GroupCountSum_10(benchmark::State& state) { group_count_sum(state, 10); }
void BM_GroupCountSum_1k(benchmark::State& state) { group_count_sum(state, 1000); }
void BM_GroupCountSum_1M(benchmark::State& state) { group_count_sum(state, kRows); }

void BM_CountDistinct_1k(benchmark::State& state) {
  planner::LogicalAggregate agg;
  agg.aggregates.emplace_back("count_DISTINCT", std::vector<parser::Expression>{var("g")});
  run(state, agg, 1000);
}

BENCHMARK(BM_GroupCountSum_10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupCountSum_1k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupCountSum_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountDistinct_1k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvo::processor
