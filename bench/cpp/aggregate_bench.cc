// The Aggregate operator over one in-memory chunk of 1M rows (g, x) with
// g_i = (i * 2654435761) mod groups and x_i = i mod 1000: GROUP BY g with
// COUNT(*) and SUM(x) for 10, 1k and 1M groups (the 1k groups also with g
// as a Double and as a text), and COUNT(DISTINCT g). The same queries run
// through a connection beside DuckDB in bench/python/aggregate_bench.py.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "processor/operator/aggregate/aggregate.h"

namespace ruvo::processor {
namespace {

constexpr int64_t kRows = 1000000;

// The key column: g_i as Int64, as Double or as the text "g<g_i>".
enum class KeyType { Int64, Double, Text };

std::shared_ptr<arrow::Array> make_keys(int64_t groups, KeyType type) {
  arrow::Int64Builder ints;
  arrow::DoubleBuilder doubles;
  arrow::StringBuilder texts;
  for (int64_t i = 0; i < kRows; ++i) {
    const int64_t g = (i * 2654435761LL) % groups;
    switch (type) {
      case KeyType::Int64:
        (void)ints.Append(g);
        break;
      case KeyType::Double:
        (void)doubles.Append(static_cast<double>(g));
        break;
      case KeyType::Text:
        (void)texts.Append("g" + std::to_string(g));
        break;
    }
  }
  if (type == KeyType::Int64) return *ints.Finish();
  if (type == KeyType::Double) return *doubles.Finish();
  return *texts.Finish();
}

DataChunk make_rows(int64_t groups, KeyType type = KeyType::Int64) {
  arrow::Int64Builder x;
  (void)x.Reserve(kRows);
  for (int64_t i = 0; i < kRows; ++i) x.UnsafeAppend(i % 1000);
  const PhysicalType key_type = type == KeyType::Int64    ? PhysicalType::Int64
                                : type == KeyType::Double ? PhysicalType::Double
                                                          : PhysicalType::String;
  return DataChunk({make_keys(groups, type), *x.Finish()}, {key_type, PhysicalType::Int64})
      .with_field_names({"g", "x"});
}

parser::Expression var(const char* name) { return parser::expr::Variable{name}; }

void run(benchmark::State& state, const planner::LogicalAggregate& agg, int64_t groups,
         KeyType type = KeyType::Int64) {
  const std::vector<DataChunk> input = {make_rows(groups, type)};
  const planner::LogicalOperator op(agg);
  for (auto _ : state) {
    auto out = execute_aggregate(op, input, {});
    if (!out.ok()) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void group_count_sum(benchmark::State& state, int64_t groups, KeyType type = KeyType::Int64) {
  planner::LogicalAggregate agg;
  agg.group_by.push_back(var("g"));
  agg.aggregates.emplace_back("COUNT", std::vector<parser::Expression>{parser::expr::Star{}});
  agg.aggregates.emplace_back("sum", std::vector<parser::Expression>{var("x")});
  run(state, agg, groups, type);
}

void BM_GroupCountSum_10(benchmark::State& state) { group_count_sum(state, 10); }
void BM_GroupCountSum_1k(benchmark::State& state) { group_count_sum(state, 1000); }
void BM_GroupCountSum_1M(benchmark::State& state) { group_count_sum(state, kRows); }
void BM_GroupCountSum_1k_DoubleKey(benchmark::State& state) {
  group_count_sum(state, 1000, KeyType::Double);
}
void BM_GroupCountSum_1k_TextKey(benchmark::State& state) {
  group_count_sum(state, 1000, KeyType::Text);
}

void BM_CountDistinct_1k(benchmark::State& state) {
  planner::LogicalAggregate agg;
  agg.aggregates.emplace_back("count_DISTINCT", std::vector<parser::Expression>{var("g")});
  run(state, agg, 1000);
}

BENCHMARK(BM_GroupCountSum_10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupCountSum_1k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupCountSum_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupCountSum_1k_DoubleKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GroupCountSum_1k_TextKey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CountDistinct_1k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvo::processor
