// Catalog costs that every DDL or utility statement pays: serialising the
// whole schema, reading it back at open, and the durable save (write, flush,
// rename, directory flush) that follows each statement.

#include <benchmark/benchmark.h>

#include <string>

#include "base/test/temp_dir.h"
#include "catalog/catalog.h"
#include "catalog/catalog_file.h"
#include "catalog/shared_catalog.h"

namespace {

// Measures what it costs to write, read and save a catalog as the number of tables grows from 10
// to 1000. The benchmark argument is that number, and every table gets the same five columns of
// different types, so size varies only with the count. The catalog is built before each timed
// loop.
ruvo::Catalog make_catalog(int tables) {
  ruvo::Catalog c;
  for (int t = 0; t < tables; ++t) {
    std::vector<ruvo::CatalogColumn> columns = {
        ruvo::make_catalog_column("id", ruvo::LogicalType::Int64, true),
        ruvo::make_catalog_column("name", ruvo::LogicalType::String),
        ruvo::make_catalog_column("score", ruvo::LogicalType::Double),
        ruvo::make_catalog_column("created", ruvo::LogicalType::Timestamp),
        ruvo::make_catalog_column("tags", ruvo::LogicalType::List),
    };
    (void)c.create_node_table("Table" + std::to_string(t), std::move(columns));
  }
  return c;
}

void BM_CatalogWriteJson(benchmark::State& state) {
  const ruvo::Catalog c = make_catalog(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = c.write_json();
    // The size is kept outside the loop to compute the throughput: 2,000 bytes over 500 iterations
    // count as 1,000,000 bytes.
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_CatalogWriteJson)->Arg(10)->Arg(100)->Arg(1000);

void BM_CatalogReadJson(benchmark::State& state) {
  // The text is written once, so only reading is timed.
  const std::string text = make_catalog(static_cast<int>(state.range(0))).write_json();
  for (auto _ : state) {
    auto c = ruvo::Catalog::read_json(text);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_CatalogReadJson)->Arg(10)->Arg(100)->Arg(1000);

void BM_CatalogSave(benchmark::State& state) {
  // The directory lives as long as the benchmark, and all passes save the same catalog to the same
  // path.
  const ruvo::testing::TempDir dir("ruvo-catalog-bench");
  ruvo::SharedCatalog shared(make_catalog(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto saved = ruvo::save_catalog(dir.path(), shared);
    if (!saved.ok()) state.SkipWithError(saved.error().to_string().c_str());
  }
}
BENCHMARK(BM_CatalogSave)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
