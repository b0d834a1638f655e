// ORDER BY and TOP K operators over one chunk of generated rows: an Int64
// key k_i = (i * 2654435761) mod 1000003, a Double key k_i / 7 and a String
// key "s" followed by k_i's digits, beside a row-number column. The same
// data and queries run in DuckDB in bench/python/order_bench.py, which reads
// these figures and prints the ratios.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parser/parse_statement.h"
#include "processor/expression/typed_array.h"
#include "processor/operator/order/order_by.h"

namespace ruvo::processor {
namespace {

// Scatters the row numbers without a random source, so each run sorts the same data: rows 0, 1, 2
// and 3 get 0, 427799, 855598 and 283394. 1000003 is prime and does not divide the multiplier, so
// keys repeat only after 1000003 rows and the sizes used here have no ties. The product for a
// million rows, about 2.7e15, fits in int64_t.
int64_t key_at(int64_t i) { return (i * 2654435761LL) % 1000003; }

enum class KeyType { Int64, Double, String };

// Builds the chunk column by column; the id column holds each row's number before sorting.
DataChunk make_rows(int64_t n, KeyType type) {
  arrow::Int64Builder ids;
  (void)ids.Reserve(n);
  std::shared_ptr<arrow::Array> keys;
  PhysicalType key_type = PhysicalType::Int64;
  if (type == KeyType::Int64) {
    // UnsafeAppend does not check capacity, so the Reserve for n values must come first.
    arrow::Int64Builder b;
    (void)b.Reserve(n);
    for (int64_t i = 0; i < n; ++i) b.UnsafeAppend(key_at(i));
    keys = *b.Finish();
  } else if (type == KeyType::Double) {
    arrow::DoubleBuilder b;
    (void)b.Reserve(n);
    // Dividing by 7 keeps the order of the Int64 keys: 427799 becomes about 61114.14.
    for (int64_t i = 0; i < n; ++i) b.UnsafeAppend(static_cast<double>(key_at(i)) / 7.0);
    keys = *b.Finish();
    key_type = PhysicalType::Double;
  } else {
    arrow::StringBuilder b;
    // The digits are not padded, so text order differs from number order: "s427799" comes before
    // "s5". Append grows the buffers itself, as the text length varies.
    for (int64_t i = 0; i < n; ++i) (void)b.Append("s" + std::to_string(key_at(i)));
    keys = *b.Finish();
    key_type = PhysicalType::String;
  }
  for (int64_t i = 0; i < n; ++i) ids.UnsafeAppend(i);
  // Arrays, physical types and field names are matched by position, so all three lists must change
  // together.
  return DataChunk({keys, *ids.Finish()}, {key_type, PhysicalType::Int64})
      .with_field_names({"k", "id"});
}

std::vector<planner::SortKey> key_k() {
  std::vector<planner::SortKey> keys;
  // The variable name must equal the field name "k" that make_rows gives the key column.
  keys.emplace_back(parser::expr::Variable{"k"}, true);
  return keys;
}

void run_order_by(benchmark::State& state, int64_t n, KeyType type) {
  // Built once before the loop, so making the rows is not timed.
  const DataChunk rows = make_rows(n, type);
  ExecutionContext ctx(nullptr, nullptr, nullptr);
  planner::LogicalOrderBy order_by;
  order_by.sort_keys = key_k();
  for (auto _ : state) {
    OperatorContext op_ctx(ctx);
    auto out = execute_order_by(order_by, {rows}, op_ctx);
    if (!out.ok()) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out);
  }
  // Counts input rows, so the reported rate is rows sorted per second.
  state.SetItemsProcessed(state.iterations() * n);
}

void BM_TopK10_Int64_1M(benchmark::State& state) {
  const DataChunk rows = make_rows(1000000, KeyType::Int64);
  ExecutionContext ctx(nullptr, nullptr, nullptr);
  planner::LogicalTopK top_k;
  top_k.sort_keys = key_k();
  top_k.limit = 10;
  for (auto _ : state) {
    OperatorContext op_ctx(ctx);
    auto out = execute_top_k(top_k, {rows}, op_ctx);
    if (!out.ok()) state.SkipWithError(out.error().to_string().c_str());
    benchmark::DoNotOptimize(out);
  }
  // Must equal the row count passed to make_rows above; the rate counts rows read, not the 10
  // kept.
  state.SetItemsProcessed(state.iterations() * 1000000);
}

void BM_OrderBy_Int64_1M(benchmark::State& state) { run_order_by(state, 1000000, KeyType::Int64); }
void BM_OrderBy_Double_1M(benchmark::State& state) {
  run_order_by(state, 1000000, KeyType::Double);
}
void BM_OrderBy_String_1M(benchmark::State& state) {
  run_order_by(state, 1000000, KeyType::String);
}
// This size and the next differ by one row, so the pair shows any jump in time just past 10,000
// rows.
void BM_OrderBy_Int64_10000(benchmark::State& state) { run_order_by(state, 10000, KeyType::Int64); }
void BM_OrderBy_Int64_10001(benchmark::State& state) { run_order_by(state, 10001, KeyType::Int64); }

// The macro reports each benchmark under its function's name, so renaming a function changes the
// output.
BENCHMARK(BM_TopK10_Int64_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderBy_Int64_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderBy_Double_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderBy_String_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderBy_Int64_10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderBy_Int64_10001)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ruvo::processor
