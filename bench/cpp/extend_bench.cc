// One-hop traversal through the plan executor.
//
// Two-hop friends-of-friends count: Person has 100k rows and KNOWS 1M
// relationships, the i-th from i mod 100000 to (i * 2654435761) mod 100000;
// the plan is ScanNode(a) -> Extend(a->b) -> Extend(b->c) -> COUNT(*).
// bench/python/extend_bench.py runs the same count as a self-join of the
// same edge list in DuckDB, in interleaved rounds against this binary's
// --serve mode, and prints the ratio.
//
// One-row Extend: the latency of an Extend from one bound node over a
// relationship table of 1M relationships into a node table of 1M rows.
//
// With --serve the binary answers the workloads "two_hop" and "one_row"
// through bench::serve (process CPU time of one run, row count); otherwise
// it runs as a Google Benchmark binary.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interleaved_rounds.h"
#include "processor/execution_context.h"
#include "processor/plan_executor.h"

namespace ruvo::processor {
namespace {

constexpr int64_t kPeople = 100000;
constexpr int64_t kKnows = 1000000;
constexpr int64_t kLinked = 1000000;

storage::TableColumn int_column(const char* name, bool key) {
  return storage::TableColumn{name, key, CompressionType::Uncompressed, LogicalType::Int64};
}

// A node table of `rows` rows (id = row) and a relationship table over it
// whose i-th relationship runs from i mod rows to (i * 2654435761) mod rows.
void add_graph(storage::StorageManager& storage, const char* nodes, const char* rel,
               int64_t rows, int64_t edges) {
  const uint64_t table = storage.create_node_table(nodes, {int_column("id", true)});
  storage.create_rel_table(rel, table, table, {});
  {
    std::vector<std::vector<Value>> values;
    values.reserve(static_cast<size_t>(rows));
    for (int64_t i = 0; i < rows; ++i) values.push_back({Value::make_int64(i)});
    if (!(*storage.node_table_by_name_mut(nodes))->insert_batch(std::move(values), false, 0).ok()) {
      std::abort();
    }
  }
  std::vector<storage::NewEdge> batch;
  batch.reserve(static_cast<size_t>(edges));
  for (int64_t i = 0; i < edges; ++i) {
    batch.push_back({static_cast<uint64_t>(i % rows),
                     static_cast<uint64_t>((i * 2654435761LL) % rows), {}});
  }
  if (!(*storage.rel_table_by_name_mut(rel))->insert_edges(std::move(batch)).ok()) std::abort();
}

const std::shared_ptr<storage::StorageManager>& graph() {
  static const std::shared_ptr<storage::StorageManager> storage = [] {
    auto s = std::make_shared<storage::StorageManager>();
    add_graph(*s, "Person", "KNOWS", kPeople, kKnows);
    add_graph(*s, "Big", "LINKS", kLinked, kLinked);
    return s;
  }();
  return storage;
}

// The registry every run shares, as a database's statements share one.
const std::shared_ptr<SharedFunctionRegistry>& functions() {
  static const std::shared_ptr<SharedFunctionRegistry> registry =
      SharedFunctionRegistry::with_builtins();
  return registry;
}

planner::LogicalExtend hop(const char* rel, const char* from, const char* to, const char* table) {
  return planner::LogicalExtend{.rel_table_name = rel,
                                .bound_node_var = from,
                                .direction = parser::Direction::LeftToRight,
                                .dst_node_var = to,
                                .dst_table_name = table};
}

std::vector<planner::LogicalOperator> two_hop_plan() {
  planner::LogicalAggregate count;
  count.aggregates.emplace_back("COUNT", std::vector<parser::Expression>{parser::expr::Star{}});
  return {planner::LogicalScanNode{.table_name = "Person", .alias = "a"},
          hop("KNOWS", "a", "b", "Person"), hop("KNOWS", "b", "c", "Person"), count};
}

// The rows a workload gives: the count of the two-hop plan, the row count of
// the one-row Extend. -1 on an error.
int64_t run_two_hop() {
  ExecutionContext ctx(functions(), graph(), nullptr);
  static const std::vector<planner::LogicalOperator> plan = two_hop_plan();
  auto out = execute_plan(ctx, plan, true);
  if (!out.ok() || out->empty()) return -1;
  return out->front().get_i64(0, 0).value_or(-1);
}

int64_t run_one_row() {
  ExecutionContext ctx(functions(), graph(), nullptr);
  static const std::vector<planner::LogicalOperator> plan = {hop("LINKS", "a", "b", "Big")};
  std::vector<DataChunk> input;
  input.push_back(DataChunk({std::make_shared<arrow::Int64Array>(
                                1, arrow::Buffer::FromVector(std::vector<int64_t>{123457}))},
                            {PhysicalType::Int64}, 1)
                      .with_field_names({"a._id"}));
  auto out = execute_plan_on(ctx, plan, true, std::move(input));
  if (!out.ok()) return -1;
  int64_t rows = 0;
  for (const DataChunk& c : *out) rows += static_cast<int64_t>(c.num_rows());
  return rows;
}

void BM_TwoHopCount(benchmark::State& state) {
  graph();
  for (auto _ : state) {
    if (run_two_hop() != kKnows * (kKnows / kPeople)) state.SkipWithError("wrong count");
  }
}

void BM_ExtendOneRow(benchmark::State& state) {
  graph();
  functions();
  for (auto _ : state) {
    if (run_one_row() < 0) state.SkipWithError("extend failed");
  }
}

BENCHMARK(BM_TwoHopCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtendOneRow)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvo::processor

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
    ruvo::processor::graph();
    ruvo::processor::functions();
    return ruvo::bench::serve(
        {{"two_hop", ruvo::processor::run_two_hop}, {"one_row", ruvo::processor::run_one_row}});
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
