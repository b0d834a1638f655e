// Planning latency: time per plan_statement call for typical queries over a
// small schema (Person, City, KNOWS, LIVES_IN) and a comma pattern of ten
// node parts tied by equalities (the join tree). Each statement is parsed
// and bound once; an iteration copies the bound statement outside the
// clock and times the planning alone. bench/python/planner_bench.py sets
// DuckDB's PREPARE of equivalent SQL beside these figures.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench_schema.h"
#include "binder/binder.h"
#include "parser/parse_statement.h"
#include "planner/plan_statement.h"

namespace {

using namespace ruvo;

struct Workload {
  const char* name;
  std::string cypher;
};

std::string comma_pattern(int parts) {
  std::string match = "MATCH ";
  std::string where;
  for (int i = 0; i < parts; ++i) {
    const std::string p = "p" + std::to_string(i);
    match += (i ? ", (" : "(") + p + ":Person)";
    if (i > 0) {
      where +=
          (i > 1 ? " AND " : "") + std::string("p") + std::to_string(i - 1) + ".id = " + p + ".age";
    }
  }
  return match + " WHERE " + where + " AND p0.age > 30 RETURN p" + std::to_string(parts - 1) +
         ".name";
}

const std::vector<Workload>& workloads() {
  static const std::vector<Workload> kWorkloads = {
      {"scan_return", "MATCH (a:Person) RETURN a.name"},
      {"extend_where_order_limit",
       "MATCH (a:Person)-[:KNOWS]->(b:Person) WHERE a.age > 1 RETURN b.name ORDER BY b.name "
       "LIMIT 10"},
      {"cross_product", "MATCH (a:Person), (b:City) RETURN a, b"},
      {"hash_join", "MATCH (a:Person), (b:City) WHERE a.id = b.id RETURN a, b"},
      {"with_count_where", "MATCH (a:Person) WITH a, count(*) AS c WHERE c > 1 RETURN a"},
      {"unwind_join", "UNWIND [1, 2] AS x MATCH (n:Person) WHERE n.age = x RETURN n"},
      {"var_length", "MATCH (a:Person)-[:KNOWS*1..3]->(b:Person) RETURN b"},
      {"optional_match", "MATCH (a:Person) OPTIONAL MATCH (a)-[r:KNOWS]->(b:Person) RETURN a, b"},
      {"delete", "MATCH (n:Person) WHERE n.id = 1 DELETE n"},
      {"set", "MATCH (a:Person) SET a.age = 1"},
      {"return_only", "RETURN 1"},
      {"comma_10", comma_pattern(10)},
  };
  return kWorkloads;
}

void BM_Plan(benchmark::State& state, const Workload* w) {
  const binder::BinderContext ctx = bench::person_city_context();
  auto parsed = parser::parse_statement(w->cypher);
  if (!parsed.ok()) {
    state.SkipWithError(("parse: " + parsed.error()).c_str());
    return;
  }
  auto bound = binder::bind_statement(ctx, std::move(parsed).value());
  if (!bound.ok()) {
    state.SkipWithError(("bind: " + bound.error().to_string()).c_str());
    return;
  }
  const planner::PlanTables tables = planner::PlanTables::of(*ctx.catalog->lock());
  size_t operators = 0;
  for (auto _ : state) {
    binder::BoundStatement copy = *bound;
    const auto start = std::chrono::steady_clock::now();
    auto plan = planner::plan_statement(std::move(copy), tables);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(plan);
    operators = plan.ok() ? plan->size() : 0;
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.counters["operators"] = static_cast<double>(operators);
}

int register_all = [] {
  for (const Workload& w : workloads()) {
    benchmark::RegisterBenchmark((std::string("BM_Plan/") + w.name).c_str(), BM_Plan, &w)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  return 0;
}();

}  // namespace
