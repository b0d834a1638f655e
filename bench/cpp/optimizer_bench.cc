// Optimizer latency, figures only (no peer).
//
// BM_Optimize/<name>: one Optimizer::optimize call over the plan of a
// typical statement (parsed, bound and planned once over a small schema of
// Person, City, KNOWS and LIVES_IN; each iteration copies the plan outside
// the clock), with table statistics for both node tables and the catalog's
// facts.
//
// BM_JoinOrder/<n>: join_optimization over a segment of n node scans
// (estimates 1000, 2000, ... rows) tied by a chain of equalities
// r0.x = r1.x AND r1.x = r2.x ..., so that the search visits every subset
// of the n relations; n from 10 to 15.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench_schema.h"
#include "binder/binder.h"
#include "optimizer/catalog_facts.h"
#include "optimizer/join_order.h"
#include "optimizer/optimizer.h"
#include "optimizer/table_statistics.h"
#include "parser/parse_statement.h"
#include "planner/plan_statement.h"

namespace {

using namespace ruvo;

struct Workload {
  const char* name;
  const char* cypher;
};

constexpr Workload kWorkloads[] = {
    {"scan_filter_return", "MATCH (a:Person) WHERE a.age > 30 RETURN a.name"},
    {"extend_order_limit",
     "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 1 RETURN b.name ORDER BY b.name "
     "LIMIT 10"},
    {"key_lookup", "MATCH (n:Person) WHERE n.id = 7 RETURN n.name"},
    {"two_way_join", "MATCH (a:Person), (b:City) WHERE a.id = b.id RETURN count(*)"},
    {"three_way_join",
     "MATCH (a:Person), (b:City), (c:Person) WHERE a.age = b.population AND b.id = c.id "
     "RETURN count(*)"},
    {"grouped_count", "MATCH (a:Person)-[:LIVES_IN]->(c:City) RETURN c.name, count(*)"},
    {"optional_match",
     "MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b:Person) RETURN a.name, b.name"},
};

struct Schema {
  binder::BinderContext ctx = bench::person_city_context();
  std::shared_ptr<optimizer::TableStatistics> statistics =
      std::make_shared<optimizer::TableStatistics>();

  Schema() {
    uint64_t rows = 100000;
    for (const char* table : {"Person", "City"}) {
      if (const CatalogEntry* entry = ctx.catalog->lock()->find_entry(table)) {
        statistics->set_row_count(entry->id(), rows);
      }
      rows /= 10;
    }
  }
};

void BM_Optimize(benchmark::State& state, const Workload* w) {
  const Schema schema;
  auto parsed = parser::parse_statement(w->cypher);
  if (!parsed.ok()) {
    state.SkipWithError(("parse: " + parsed.error()).c_str());
    return;
  }
  auto bound = binder::bind_statement(schema.ctx, std::move(parsed).value());
  if (!bound.ok()) {
    state.SkipWithError(("bind: " + bound.error().to_string()).c_str());
    return;
  }
  const planner::PlanTables tables = planner::PlanTables::of(*schema.ctx.catalog->lock());
  auto plan = planner::plan_statement(std::move(bound).value(), tables);
  if (!plan.ok()) {
    state.SkipWithError("the statement does not plan");
    return;
  }
  const auto facts = std::make_shared<const optimizer::CatalogFacts>(
      optimizer::CatalogFacts::of(*schema.ctx.catalog->lock()));
  const optimizer::Optimizer optimizer =
      optimizer::Optimizer::create(schema.statistics, nullptr, facts);
  for (auto _ : state) {
    planner::Plan copy = *plan;
    const auto start = std::chrono::steady_clock::now();
    planner::Plan out = optimizer.optimize(std::move(copy));
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(out);
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

// n scans r0..r{n-1} followed by the chain of equalities between them.
planner::Plan join_segment(int n) {
  planner::Plan plan;
  std::string chain;
  for (int i = 0; i < n; ++i) {
    const std::string alias = "r" + std::to_string(i);
    plan.push_back(planner::LogicalScanNode{.table_name = "Person",
                                            .table_id = 1,
                                            .alias = alias,
                                            .cardinality = 1000 * static_cast<uint64_t>(i + 1)});
    if (i > 0) {
      chain += (i > 1 ? " AND r" : "r") + std::to_string(i - 1) + ".x = " + alias + ".x";
    }
  }
  auto parsed = parser::parse_statement("RETURN " + chain);
  if (!parsed.ok()) return {};
  const auto& query = parsed->as<parser::StatementKind::Query>();
  plan.push_back(planner::LogicalFilter{
      .expression =
          query.clauses.back().as<parser::ClauseKind::Return>().expressions.front().expression});
  return plan;
}

void BM_JoinOrder(benchmark::State& state) {
  const planner::Plan plan = join_segment(static_cast<int>(state.range(0)));
  if (plan.empty()) {
    state.SkipWithError("the join chain does not parse");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(optimizer::join_optimization(plan));
}

int register_all = [] {
  for (const Workload& w : kWorkloads) {
    benchmark::RegisterBenchmark((std::string("BM_Optimize/") + w.name).c_str(), BM_Optimize, &w)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  benchmark::RegisterBenchmark("BM_JoinOrder", BM_JoinOrder)
      ->DenseRange(10, 15)
      ->Unit(benchmark::kMillisecond);
  return 0;
}();

}  // namespace
