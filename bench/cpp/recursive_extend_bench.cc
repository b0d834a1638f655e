// Variable-length traversal through the statement road, measured here and
// set beside networkx by bench/python/recursive_extend_bench.py.
//
// BM_VarLength1to3_100Sources: 100 statements
//   MATCH (a:P)-[:K*1..3]->(b:P) WHERE a.id = s RETURN count(b)
// through Connection::query over a node table P of 100k rows (id = row)
// and 1M relationships K drawn by the generator below (the Python side
// draws the same ones), one statement per source s_i = (i * 7919) mod 100k.
// Skipped while plan execution is not built into the engine. With --serve
// the binary answers the work "var_length" (the 100 statements; rows: the
// reached count) through bench::serve.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interleaved_rounds.h"
#include "main/connection.h"

namespace ruvo::main {
namespace {

constexpr uint64_t kNodes = 100'000;
constexpr uint64_t kEdges = 1'000'000;
constexpr uint64_t kSources = 100;

// The k-th relationship's endpoints: two draws of a 64-bit LCG (state
// seeded with 46), each taking the high bits modulo the node count.
struct EdgeDraws {
  uint64_t state = 46;
  uint64_t next() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % kNodes;
  }
};

std::shared_ptr<Database> open_graph() {
  auto db = *Database::open(":memory:");
  uint64_t person = 0;
  uint64_t knows = 0;
  {
    auto catalog = db->catalog()->lock();
    person =
        catalog->create_node_table("P", {make_catalog_column("id", LogicalType::Int64, true)})
            .table_id;
    knows = catalog->create_rel_table("K", person, person, {}).table_id;
  }
  auto& tables = db->storage().storage_manager();
  tables.restore_node_table(storage::NodeTable(person, "P", {{"id", true}}));
  tables.restore_rel_table(storage::RelTable(knows, "K", person, person, {}));
  {
    auto p = tables.node_tables().get_mut(person);
    std::vector<std::vector<Value>> rows;
    rows.reserve(kNodes);
    for (uint64_t i = 0; i < kNodes; ++i) rows.push_back({Value::make_int64(static_cast<int64_t>(i))});
    (void)(*p)->insert_batch(std::move(rows), false, 0);
  }
  {
    auto k = tables.rel_tables().get_mut(knows);
    std::vector<storage::NewEdge> edges;
    edges.reserve(kEdges);
    EdgeDraws draws;
    for (uint64_t e = 0; e < kEdges; ++e) {
      const uint64_t src = draws.next();
      edges.push_back({src, draws.next(), {}});
    }
    (void)(*k)->insert_edges(std::move(edges));
  }
  return db;
}

// The reached count of the 100 statements, or the error's text.
Result<int64_t, std::string> query_sources(Connection& c) {
  int64_t reached = 0;
  for (uint64_t i = 0; i < kSources; ++i) {
    auto r =
        c.query("MATCH (a:P)-[:K*1..3]->(b:P) WHERE a.id = " + std::to_string((i * 7919) % kNodes) +
                " RETURN count(b)");
    if (!r.ok()) return make_unexpected(r.error().message());
    reached += r->chunks.front().get_i64(0, 0).value_or(0);
  }
  return reached;
}

void BM_VarLength1to3_100Sources(benchmark::State& state) {
  auto db = open_graph();
  Connection c(db);
  int64_t reached = 0;
  for (auto _ : state) {
    auto r = query_sources(c);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    reached = *r;
  }
  state.counters["reached"] = static_cast<double>(reached);
}
BENCHMARK(BM_VarLength1to3_100Sources)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ruvo::main

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--serve") == 0) {
    auto db = ruvo::main::open_graph();
    ruvo::main::Connection c(db);
    return ruvo::bench::serve({{"var_length", [&c]() -> int64_t {
                                  auto r = ruvo::main::query_sources(c);
                                  return r.ok() ? *r : -1;
                                }}});
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
